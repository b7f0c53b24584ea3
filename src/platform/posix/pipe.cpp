/*
 * POSIX side of PipeEnd and create_pipe: pipe2 makes both descriptors close-on-exec at once, and
 * each end closes its descriptor on close(), on move-assignment or on destruction.
 */
#include "platform/pipe.hpp"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace corvane::platform {

PipeEnd& PipeEnd::operator=(PipeEnd&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, INVALID_NATIVE_HANDLE);
  }
  return *this;
}

PipeEnd::~PipeEnd() {
  close();
}

// Clearing the handle before closing makes a second call, or the later destructor, do nothing.
void PipeEnd::close() noexcept {
  if (is_open()) {
    ::close(std::exchange(handle_, INVALID_NATIVE_HANDLE));
  }
}

Result<Pipe> create_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return OsError{errno};
  }
  return Pipe{PipeEnd(fds[0]), PipeEnd(fds[1])};
}

Result<std::size_t> read_some(PipeEnd& end, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(end.native_handle(), buffer.data(), buffer.size());
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return OsError{errno};
    }
  }
}

}  // namespace corvane::platform
