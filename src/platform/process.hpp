#pragma once

#include <string>

#include "platform/file.hpp"
#include "platform/native_handle.hpp"
#include "platform/pipe.hpp"
#include "platform/result.hpp"

namespace corvane::platform {

/** A launched child process, owned exclusively.

    Dropping it releases the OS handles (on Windows the process and primary
    thread handles) but does not end the process: only terminate_and_wait
    does that.
*/
class ChildProcess {
 public:
  ChildProcess() = default;
#if defined(_WIN32)
  ChildProcess(NativeHandle process, NativeHandle thread) noexcept : process_(process), thread_(thread) {}
#else
  explicit ChildProcess(int pid) noexcept : pid_(pid) {}
#endif
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  /// The OS process id, for tests and diagnostics.
  long id() const noexcept;

 private:
  friend void terminate_and_wait(ChildProcess& child) noexcept;
#if defined(_WIN32)
  NativeHandle process_ = nullptr;
  NativeHandle thread_ = nullptr;
#else
  int pid_ = -1;
#endif
};

/** Launches the program held open in `image` with argv [path, arg].

    Standard input and output are the service's own; standard error is
    `stderr_write`, which is closed in the service whatever the outcome. No
    other handle of the service reaches the child. A failure is known
    synchronously and carries the OS error code.
*/
Result<ChildProcess> launch_child(const File& image, const std::string& path,
                                  const std::string& arg, PipeEnd stderr_write);

/// Ends the child (exit code 1 on Windows, SIGKILL on POSIX), waits until it
/// has ended and releases it. Every failure is ignored.
void terminate_and_wait(ChildProcess& child) noexcept;

}  // namespace corvane::platform
