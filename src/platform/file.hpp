#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/native_handle.hpp"
#include "platform/result.hpp"

namespace corvane::platform {

/** A file opened for reading, owned exclusively; closed when dropped.

    Opened by open_pinned_candidate, it is also the handle a child is launched
    from (see launch_child), so that the launched program is the very file
    that was read.
*/
class File {
 public:
  File() = default;
  explicit File(NativeHandle handle) noexcept : handle_(handle) {}
  File(File&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_NATIVE_HANDLE)) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const noexcept { return handle_ != INVALID_NATIVE_HANDLE; }
  NativeHandle native_handle() const noexcept { return handle_; }

 private:
  NativeHandle handle_ = INVALID_NATIVE_HANDLE;
};

/** Opens the file at a UTF-8 path for hashing and later launch.

    Read-only and not inheritable. Only regular files open: a directory,
    FIFO, device or socket fails as a file that cannot be opened, without
    blocking. On Windows other openers may read but not write, delete or
    rename the file while it is open.
*/
Result<File> open_pinned_candidate(std::string_view utf8_path);

/// Reads up to buffer.size() bytes; 0 means end of file.
Result<std::size_t> read_some(File& file, std::span<std::byte> buffer);

}  // namespace corvane::platform
