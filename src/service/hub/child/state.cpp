#include <utility>

#include "service/hub/child/hub.hpp"

namespace corvane::hub {

LogBuffer::LogBuffer() : entries_(LOG_CAPACITY) {}

void LogBuffer::append_log_line(std::string text) {
  text.push_back('\n');
  const std::lock_guard lock(mutex_);
  if (count_ == LOG_CAPACITY) {
    // Evict first: the buffer never holds more than LOG_CAPACITY entries.
    oldest_ = (oldest_ + 1) % LOG_CAPACITY;
    --count_;
  }
  entries_[(oldest_ + count_) % LOG_CAPACITY] = std::move(text);
  ++count_;
}

void LogBuffer::append_log_lines(std::span<std::string> texts) {
  if (texts.size() > LOG_CAPACITY) {
    texts = texts.last(LOG_CAPACITY);
  }
  for (std::string& text : texts) {
    text.push_back('\n');
  }
  const std::lock_guard lock(mutex_);
  for (std::string& text : texts) {
    if (count_ == LOG_CAPACITY) {
      oldest_ = (oldest_ + 1) % LOG_CAPACITY;
      --count_;
    }
    entries_[(oldest_ + count_) % LOG_CAPACITY] = std::move(text);
    ++count_;
  }
}

std::vector<std::string> LogBuffer::copy_log_entries() const {
  std::vector<std::string> copy;
  const std::lock_guard lock(mutex_);
  copy.reserve(count_);
  for (std::size_t i = 0; i < count_; ++i) {
    copy.push_back(entries_[(oldest_ + i) % LOG_CAPACITY]);
  }
  return copy;
}

std::optional<ChildRecord> ChildSlot::Guard::take_child() {
  return std::exchange(slot_.child_, std::nullopt);
}

void ChildSlot::Guard::put_child(ChildRecord record) {
  slot_.child_.emplace(std::move(record));
}

Hub::Hub(std::string pinned_digest)
    : pinned_digest_(std::move(pinned_digest)), log_(std::make_shared<LogBuffer>()) {}

// A recorded child outlives the hub: dropping the record releases its handles
// and leaves the process running.
Hub::~Hub() = default;

std::string Hub::logs() const {
  // Entries already end in "\n", so joining with "\n" leaves an empty line
  // between consecutive entries.
  const std::vector<std::string> entries = log_->copy_log_entries();
  std::size_t size = entries.empty() ? 0 : entries.size() - 1;
  for (const std::string& e : entries) {
    size += e.size();
  }
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i != 0) {
      text.push_back('\n');
    }
    text += entries[i];
  }
  return text;
}

}  // namespace corvane::hub
