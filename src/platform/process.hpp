#pragma once

#include <string>

#include "platform/file.hpp"
#include "platform/native_handle.hpp"
#include "platform/pipe.hpp"
#include "platform/result.hpp"

namespace corvane::platform {

/** A launched child process, owned exclusively.

    Dropping it releases the OS handles (the process and primary thread
    handles on Windows, the process descriptor on Linux) but does not end
    the process: only terminate_and_wait does that. An ended child that was
    never waited for stays a zombie until then, which also keeps its id from
    being reused.
*/
class ChildProcess {
 public:
  ChildProcess() = default;
#if defined(_WIN32)
  ChildProcess(NativeHandle process, NativeHandle thread) noexcept
      : process_(process), thread_(thread) {}
#else
  ChildProcess(int pid, int pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
#endif
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool is_open() const noexcept;

  /// The OS process id, for tests and diagnostics.
  long id() const noexcept;

 private:
  friend void terminate_and_wait(ChildProcess& child) noexcept;
  void release() noexcept;
#if defined(_WIN32)
  NativeHandle process_ = nullptr;
  NativeHandle thread_ = nullptr;
#else
  int pid_ = -1;
  int pidfd_ = -1;  // refers to this child alone, even after its id is reused
#endif
};

/** Launches the program held open in `image`, with arguments [path, arg].

    `image` must come from open_pinned_candidate: the program run is the
    file behind that handle, whatever `path` names by now. Standard input
    and output are the service's own; standard error is `stderr_write`,
    which is closed in the service whatever the outcome. No other handle of
    the service reaches the child, the environment and working directory are
    the service's. A failure is known synchronously and carries the OS error
    code; a NUL byte in `path` or `arg` fails with EINVAL (callers check
    first).

    POSIX: the child starts with an empty signal mask and default signal
    dispositions except SIGPIPE, which is ignored so that writing to its
    standard error after the service is gone fails with EPIPE instead of
    killing it. It leads a process group of its own, so a terminal's
    interrupt aimed at the service does not reach it.
*/
Result<ChildProcess> launch_child(const File& image, const std::string& path,
                                  const std::string& arg, PipeEnd stderr_write);

/// Ends the child (exit code 1 on Windows, SIGKILL on POSIX), waits until it
/// has ended, reaps it and releases it. Every failure is ignored.
void terminate_and_wait(ChildProcess& child) noexcept;

}  // namespace corvane::platform
