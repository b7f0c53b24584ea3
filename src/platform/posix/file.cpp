/*
 * POSIX side of File: open_pinned_candidate opens a path read-only, checks through fstat that it
 * is a regular file and returns it as a File owning the descriptor, which read_some then reads in
 * chunks.
 */
#include "platform/file.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace corvane::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) {
      ::close(handle_);
    }
    handle_ = std::exchange(other.handle_, INVALID_NATIVE_HANDLE);
  }
  return *this;
}

File::~File() {
  if (is_open()) {
    ::close(handle_);
  }
}

Result<File> open_pinned_candidate(std::string_view utf8_path) {
  const std::string path(utf8_path);
  if (path.find('\0') != std::string::npos) {
    return OsError{EINVAL};
  }
  // O_NONBLOCK keeps a FIFO or device from stalling the open; the type check
  // below then refuses everything that is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    return OsError{errno};
  }
  // Owned from here, so each early return below closes the descriptor.
  File file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return OsError{errno};
  }
  // Directories report EISDIR; FIFOs, devices and sockets report EINVAL.
  if (S_ISDIR(info.st_mode)) {
    return OsError{EISDIR};
  }
  if (!S_ISREG(info.st_mode)) {
    return OsError{EINVAL};
  }
  return file;
}

Result<std::size_t> read_some(File& file, std::span<std::byte> buffer) {
  // EINTR retries the read; any other failure returns errno.
  for (;;) {
    const ssize_t n = ::read(file.native_handle(), buffer.data(), buffer.size());
    if (n >= 0) {
      return static_cast<std::size_t>(n);
    }
    if (errno != EINTR) {
      return OsError{errno};
    }
  }
}

}  // namespace corvane::platform
