#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "service/hub/child/start_params.hpp"

namespace corvane::hub {

/** The last LOG_CAPACITY captured entries, oldest first; never cleared.

    Each entry ends in one line feed. Storage for all entries is reserved up
    front: the buffer is a ring, and the oldest entry is evicted before an
    append, so it never holds more than LOG_CAPACITY entries.
*/
class LogBuffer {
 public:
  static constexpr std::size_t LOG_CAPACITY = 100;

  LogBuffer();

  /// Appends `text` followed by "\n", evicting the oldest entry when full.
  void append_log_line(std::string text);

  /// The same entries as one append_log_line per text, in order, but under
  /// one hold of the lock, so texts that the batch itself would evict are
  /// never stored. The texts are consumed.
  void append_log_lines(std::span<std::string> texts);

  /// A copy of all entries, oldest first.
  std::vector<std::string> copy_log_entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;  // ring of LOG_CAPACITY slots
  std::size_t oldest_ = 0;
  std::size_t count_ = 0;
};

/// The one launched child. Dropping it releases its handles without ending
/// the process; only terminate_child ends it.
struct ChildRecord {
  platform::ChildProcess process;
};

/** The slot for the one launched child, guarded by its own lock.

    Lock order: the ChildSlot lock is taken before the LogBuffer lock, never
    after it. The slot is only reached through a Guard, so take_child and
    put_child cannot be called without holding the lock.
*/
class ChildSlot {
 public:
  class Guard {
   public:
    /// Removes and returns the recorded child, if any.
    std::optional<ChildRecord> take_child();
    /// Records a newly launched child; the slot must be empty.
    void put_child(ChildRecord record);

   private:
    friend class ChildSlot;
    explicit Guard(ChildSlot& slot) : slot_(slot), lock_(slot.mutex_) {}
    ChildSlot& slot_;
    std::unique_lock<std::mutex> lock_;
  };

  /// Blocks until the slot's lock is held.
  Guard lock() { return Guard(*this); }

 private:
  std::mutex mutex_;
  std::optional<ChildRecord> child_;
};

/// Ends a child taken from the slot: terminate, wait until it has ended,
/// release its handles. Failures are ignored.
void terminate_child(ChildRecord record);

/** The child process hub: the pinned digest, the child slot and the log.

    Production pins PINNED_DIGEST; tests pin their own fixtures.
*/
class Hub {
 public:
  explicit Hub(std::string pinned_digest);
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;
  ~Hub();

  /// The pinned digest text.
  const std::string& ping() const noexcept { return pinned_digest_; }

  /// All log entries joined with one line feed between consecutive entries.
  std::string logs() const;

  /// Hashes, and on a match ends the recorded child and launches the file.
  /// Returns "", the refusal text, or the launch error text.
  std::string start(StartParams params);

  /// Ends the recorded child, if any. Always returns "".
  std::string stop();

  LogBuffer& log_buffer() noexcept { return *log_; }
  ChildSlot& child_slot() noexcept { return slot_; }

 private:
  const std::string pinned_digest_;
  ChildSlot slot_;
  // Shared with the detached output readers, which may outlive the hub.
  const std::shared_ptr<LogBuffer> log_;
};

/// The text of a failed launch: the system's message for `code`, then
/// " (os error N)".
std::string launch_error_text(int code);

}  // namespace corvane::hub
