#include "platform/file.hpp"

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/windows/wide.hpp"

namespace corvane::platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) {
      ::CloseHandle(handle_);
    }
    handle_ = std::exchange(other.handle_, INVALID_NATIVE_HANDLE);
  }
  return *this;
}

File::~File() {
  if (is_open()) {
    ::CloseHandle(handle_);
  }
}

Result<File> open_pinned_candidate(std::string_view utf8_path) {
  if (utf8_path.find('\0') != std::string_view::npos) {
    return OsError{ERROR_INVALID_NAME};
  }
  const std::optional<std::wstring> path = detail::widen(utf8_path);
  if (!path) {
    return OsError{ERROR_NO_UNICODE_TRANSLATION};
  }
  // FILE_SHARE_READ alone: while the file is open nobody may write, delete or
  // rename it, so the file that gets launched is the file that was hashed.
  // Null security attributes: the handle is not inheritable. Without
  // FILE_FLAG_BACKUP_SEMANTICS a directory fails to open.
  const HANDLE handle =
      ::CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return OsError{static_cast<int>(::GetLastError())};
  }
  File file(handle);
  // Pipes and character devices (CON, NUL, COM1) are not program files.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    return OsError{ERROR_INVALID_FUNCTION};
  }
  return file;
}

Result<std::size_t> read_some(File& file, std::span<std::byte> buffer) {
  DWORD read = 0;
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  if (!::ReadFile(file.native_handle(), buffer.data(), size, &read, nullptr)) {
    return OsError{static_cast<int>(::GetLastError())};
  }
  return static_cast<std::size_t>(read);
}

}  // namespace corvane::platform
