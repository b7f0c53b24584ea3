#include "platform/pipe.hpp"

#include <windows.h>

#include <algorithm>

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

void PipeEnd::close() noexcept {
  if (is_open()) {
    ::CloseHandle(std::exchange(handle_, INVALID_NATIVE_HANDLE));
  }
}

Result<Pipe> create_pipe() {
  // Neither end inheritable here; launch_child marks the write end just
  // before it creates the child.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) {
    return OsError{static_cast<int>(::GetLastError())};
  }
  return Pipe{PipeEnd(read_end), PipeEnd(write_end)};
}

Result<std::size_t> read_some(PipeEnd& end, std::span<char> buffer) {
  DWORD read = 0;
  const DWORD size = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), MAXDWORD));
  if (!::ReadFile(end.native_handle(), buffer.data(), size, &read, nullptr)) {
    const DWORD error = ::GetLastError();
    // Every write end closed: the end of the stream, not a failure.
    if (error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA) {
      return std::size_t{0};
    }
    return OsError{static_cast<int>(error)};
  }
  return static_cast<std::size_t>(read);
}

}  // namespace corvane::platform
