#pragma once

#include <cstddef>
#include <span>
#include <utility>

#include "platform/native_handle.hpp"
#include "platform/result.hpp"

namespace corvane::platform {

/// One end of an anonymous pipe, owned exclusively; closed when dropped.
class PipeEnd {
 public:
  PipeEnd() = default;
  explicit PipeEnd(NativeHandle handle) noexcept : handle_(handle) {}
  PipeEnd(PipeEnd&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_NATIVE_HANDLE)) {}
  PipeEnd& operator=(PipeEnd&& other) noexcept;
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd();

  bool is_open() const noexcept { return handle_ != INVALID_NATIVE_HANDLE; }
  NativeHandle native_handle() const noexcept { return handle_; }
  void close() noexcept;

 private:
  NativeHandle handle_ = INVALID_NATIVE_HANDLE;
};

/// A pipe for a child's standard error: neither end is inheritable by
/// default; launch_child hands the write end to the child alone.
struct Pipe {
  PipeEnd read_end;
  PipeEnd write_end;
};

Result<Pipe> create_pipe();

/** Blocking read of up to buffer.size() bytes.

    Returns 0 at end of stream, including the broken-pipe condition (every
    write end closed).
*/
Result<std::size_t> read_some(PipeEnd& end, std::span<char> buffer);

}  // namespace corvane::platform
