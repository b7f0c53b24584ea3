#include "platform/process.hpp"

#include <windows.h>

#include <string>
#include <utility>

#include "platform/windows/command_line.hpp"
#include "platform/windows/wide.hpp"

namespace corvane::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)),
      thread_(std::exchange(other.thread_, nullptr)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    process_ = std::exchange(other.process_, nullptr);
    thread_ = std::exchange(other.thread_, nullptr);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

bool ChildProcess::is_open() const noexcept {
  return process_ != nullptr;
}

long ChildProcess::id() const noexcept {
  return process_ != nullptr ? static_cast<long>(::GetProcessId(process_)) : -1;
}

void ChildProcess::release() noexcept {
  if (thread_ != nullptr) {
    ::CloseHandle(std::exchange(thread_, nullptr));
  }
  if (process_ != nullptr) {
    ::CloseHandle(std::exchange(process_, nullptr));
  }
}

void terminate_and_wait(ChildProcess& child) noexcept {
  if (!child.is_open()) {
    return;
  }
  // Refused with ERROR_ACCESS_DENIED for a child that has already ended.
  ::TerminateProcess(child.process_, 1);
  ::WaitForSingleObject(child.process_, INFINITE);
  child.release();
}

Result<ChildProcess> launch_child(const File& image, const std::string& path,
                                  const std::string& arg, PipeEnd stderr_write) {
  // `image` stays open in the caller throughout: its share mode keeps the
  // file from being replaced before CreateProcessW opens it again by path.
  (void)image;
  if (path.find('\0') != std::string::npos || arg.find('\0') != std::string::npos) {
    return OsError{ERROR_INVALID_PARAMETER};
  }
  const std::optional<std::wstring> application = detail::widen(path);
  std::optional<std::wstring> command_line = detail::widen(windows_command_line(path, arg));
  if (!application || !command_line) {
    return OsError{ERROR_NO_UNICODE_TRANSLATION};
  }

  // The one inheritable handle of the service, and only for this call;
  // launches are serialised by the caller's lock.
  if (!::SetHandleInformation(stderr_write.native_handle(), HANDLE_FLAG_INHERIT,
                              HANDLE_FLAG_INHERIT)) {
    return OsError{static_cast<int>(::GetLastError())};
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = stderr_write.native_handle();
  PROCESS_INFORMATION info{};
  const BOOL created = ::CreateProcessW(application->c_str(), command_line->data(), nullptr,
                                        nullptr, TRUE, 0, nullptr, nullptr, &startup, &info);
  const DWORD error = ::GetLastError();
  // Whatever the outcome: once the child has its copy, the reader must see
  // the end of the stream when the child ends.
  stderr_write.close();
  if (!created) {
    return OsError{static_cast<int>(error)};
  }
  return ChildProcess(info.hProcess, info.hThread);
}

}  // namespace corvane::platform
