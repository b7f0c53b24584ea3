#include "service/hub/child/digest.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/sha256.hpp"

namespace corvane::hub {

namespace {

using Buffer = std::unique_ptr<std::byte[]>;

// Hashes the chunks that the reading thread hands over, on a thread of its
// own: copying the next chunk out of the page cache then overlaps hashing
// this one, which would otherwise cost a sixth of the throughput.
class OverlappedHasher {
 public:
  explicit OverlappedHasher(platform::Sha256& sha) : sha_(sha) {}
  OverlappedHasher(const OverlappedHasher&) = delete;
  OverlappedHasher& operator=(const OverlappedHasher&) = delete;
  ~OverlappedHasher() { finish(); }

  bool start() noexcept {
    try {
      thread_ = std::thread([this] { run(); });
      return true;
    } catch (...) {
      return false;
    }
  }

  /// Waits until the chunk handed over before has been hashed, then hands
  /// over `chunk`, which must stay untouched until the next call.
  void hand_over(std::span<const std::byte> chunk) {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !pending_; });
    chunk_ = chunk;
    pending_ = true;
    ready_.notify_one();
  }

  /// Waits until every chunk handed over has been hashed.
  void finish() {
    if (!thread_.joinable()) {
      return;
    }
    {
      std::unique_lock lock(mutex_);
      idle_.wait(lock, [this] { return !pending_; });
      done_ = true;
    }
    ready_.notify_one();
    thread_.join();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [this] { return pending_ || done_; });
      if (!pending_) {
        return;
      }
      lock.unlock();
      sha_.update(chunk_);
      lock.lock();
      pending_ = false;
      idle_.notify_one();
    }
  }

  platform::Sha256& sha_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable idle_;
  std::span<const std::byte> chunk_;
  bool pending_ = false;
  bool done_ = false;
  std::thread thread_;
};

// Reads on with one buffer, hashing on this thread; `first` bytes of it
// are already read.
bool hash_sequentially(platform::File& file, platform::Sha256& sha, std::span<std::byte> buffer,
                       std::size_t first) {
  for (std::size_t n = first; n != 0;) {
    sha.update(buffer.first(n));
    const platform::Result<std::size_t> read = platform::read_some(file, buffer);
    if (!read) {
      return false;
    }
    n = read.value();
  }
  return true;
}

}  // namespace

std::string file_digest_text(platform::File& file, std::size_t chunk_size) {
  const Buffer first_buffer = std::make_unique_for_overwrite<std::byte[]>(chunk_size);
  std::span<std::byte> chunks[2] = {{first_buffer.get(), chunk_size}, {}};
  platform::Sha256 sha;
  const platform::Result<std::size_t> first = platform::read_some(file, chunks[0]);
  if (!first) {
    return {};
  }

  // A file that fills the first chunk is worth a second thread; a small one
  // (the pinned program, typically) is hashed right here.
  bool ok = true;
  OverlappedHasher hasher(sha);
  if (first.value() < chunk_size || !hasher.start()) {
    ok = hash_sequentially(file, sha, chunks[0], first.value());
  } else {
    const Buffer second_buffer = std::make_unique_for_overwrite<std::byte[]>(chunk_size);
    chunks[1] = {second_buffer.get(), chunk_size};
    hasher.hand_over(chunks[0].first(first.value()));
    for (std::size_t i = 1;; ++i) {
      // The buffer read into now was last handed over two chunks ago, and
      // hand_over has waited until that one was hashed.
      const std::span<std::byte> chunk = chunks[i % 2];
      const platform::Result<std::size_t> n = platform::read_some(file, chunk);
      if (!n) {
        ok = false;
        break;
      }
      if (n.value() == 0) {
        break;
      }
      hasher.hand_over(chunk.first(n.value()));
    }
    hasher.finish();
  }
  if (!ok) {
    return {};
  }
  const std::optional<platform::Sha256Digest> digest = sha.finish();
  if (!digest) {
    return {};
  }

  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest->size());
  for (const std::uint8_t byte : *digest) {
    text.push_back(HEX[byte >> 4]);
    text.push_back(HEX[byte & 0x0f]);
  }
  return text;
}

}  // namespace corvane::hub
