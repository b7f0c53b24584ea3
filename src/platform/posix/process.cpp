#include "platform/process.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <utility>

extern char** environ;

#ifndef P_PIDFD
#define P_PIDFD 3
#endif

namespace corvane::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::exchange(other.pidfd_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

bool ChildProcess::is_open() const noexcept {
  return pid_ > 0;
}

long ChildProcess::id() const noexcept {
  return pid_;
}

void ChildProcess::release() noexcept {
  if (pidfd_ >= 0) {
    ::close(pidfd_);
  }
  pidfd_ = -1;
  pid_ = -1;
}

void terminate_and_wait(ChildProcess& child) noexcept {
  if (!child.is_open()) {
    return;
  }
  if (child.pidfd_ >= 0) {
    // Through the descriptor: the signal and the wait can only reach this
    // child, even if something else reaped it and its id was reused.
    ::syscall(SYS_pidfd_send_signal, child.pidfd_, SIGKILL, nullptr, 0);
    siginfo_t info{};
    while (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child.pidfd_), &info,
                    WEXITED) != 0 &&
           errno == EINTR) {
    }
  } else {
    ::kill(child.pid_, SIGKILL);
    int status = 0;
    while (::waitpid(child.pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  child.release();
}

namespace {

// The child runs only a few system calls before exec; this is ample.
constexpr std::size_t CHILD_STACK_SIZE = std::size_t{32} * 1024;

// What the child needs, prepared by the parent: between clone and exec the
// child may not allocate, lock or touch anything another thread could hold.
struct LaunchPlan {
  int image_fd = -1;
  int stderr_fd = -1;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int error = 0;  // the child's errno when it gives up; read after it is gone
};

// The kernel's own sigaction layout, for rt_sigaction without libc.
struct KernelSigaction {
  void (*handler)(int);
  unsigned long flags;
  void (*restorer)();
  std::uint64_t mask;
};

// The child of clone(CLONE_VM | CLONE_VFORK): it runs in the parent's memory
// on a borrowed stack while the launching thread is suspended, and other
// threads of the service keep running. Hence raw system calls only (no
// locks, no allocation, no libc state), and no sanitizer hooks.
#define CORVANE_CHILD_CODE __attribute__((no_sanitize("address", "thread", "undefined")))

CORVANE_CHILD_CODE inline bool child_failed(LaunchPlan* plan, long result) {
  if (result >= 0) {
    return false;
  }
  plan->error = errno;
  return true;
}

CORVANE_CHILD_CODE int run_child(void* raw) {
  auto* plan = static_cast<LaunchPlan*>(raw);

  // Default dispositions everywhere (the service's handlers mean nothing
  // here, and an ignored signal would stay ignored across exec), except
  // SIGPIPE: the child must outlive the service and its reader, so a write
  // to its closed standard error pipe fails with EPIPE instead of killing it.
  for (int sig = 1; sig < 65; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) {
      continue;
    }
    KernelSigaction action{};
    action.handler = sig == SIGPIPE ? SIG_IGN : SIG_DFL;
    ::syscall(SYS_rt_sigaction, sig, &action, nullptr, sizeof action.mask);
  }

  // A process group of its own: Ctrl-C in the service's terminal must not
  // end the child along with the service.
  if (child_failed(plan, ::syscall(SYS_setpgid, 0, 0))) {
    ::syscall(SYS_exit_group, 127);
  }

  // Keep the image above 3 (it may sit at 0..2 when the service has closed
  // its standard handles), then put the pipe on 2.
  const long image = ::syscall(SYS_fcntl, plan->image_fd, F_DUPFD_CLOEXEC, 4);
  if (child_failed(plan, image)) {
    ::syscall(SYS_exit_group, 127);
  }
  if (plan->stderr_fd == 2) {
    if (child_failed(plan, ::syscall(SYS_fcntl, 2, F_SETFD, 0))) {
      ::syscall(SYS_exit_group, 127);
    }
  } else if (child_failed(plan, ::syscall(SYS_dup3, plan->stderr_fd, 2, 0))) {
    ::syscall(SYS_exit_group, 127);
  }

  // Descriptors opened elsewhere in the service without close-on-exec
  // (sockets, for instance) must not reach the child.
  if (image > 3) {
    ::syscall(SYS_close_range, 3U, static_cast<unsigned>(image - 1), 0U);
  }
  ::syscall(SYS_close_range, static_cast<unsigned>(image + 1), ~0U, 0U);

  const std::uint64_t empty_mask = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &empty_mask, nullptr, sizeof empty_mask);

  ::syscall(SYS_execveat, image, "", plan->argv, plan->envp, AT_EMPTY_PATH);
  if (errno == ENOENT) {
    // A "#!" script (or another interpreted format) whose file was passed as
    // a close-on-exec descriptor: the interpreter gets "/dev/fd/N" and could
    // not reopen it. Hand the script on descriptor 3, left open: it is the
    // hashed file still, at the cost of one extra descriptor in the child.
    if (!child_failed(plan, ::syscall(SYS_dup3, image, 3, 0))) {
      ::syscall(SYS_execveat, 3, "", plan->argv, plan->envp, AT_EMPTY_PATH);
    }
  }
  plan->error = errno;
  ::syscall(SYS_exit_group, 127);
  return 127;
}

using CloneFunction = int (*)(int (*)(void*), void*, int, void*, ...);

// The C library's own clone. A sanitizer runtime may wrap clone() and treat
// it like fork(), resetting its bookkeeping in the child; a CLONE_VM child
// shares that bookkeeping with the service, so the wrapper must be bypassed.
CloneFunction libc_clone() {
  static const CloneFunction function = [] {
    void* libc = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
    void* symbol = libc != nullptr ? ::dlsym(libc, "clone") : nullptr;
    return symbol != nullptr ? reinterpret_cast<CloneFunction>(symbol) : &::clone;
  }();
  return function;
}

}  // namespace

Result<ChildProcess> launch_child(const File& image, const std::string& path,
                                  const std::string& arg, PipeEnd stderr_write) {
  if (path.find('\0') != std::string::npos || arg.find('\0') != std::string::npos) {
    return OsError{EINVAL};
  }
  if (!image.is_open() || !stderr_write.is_open()) {
    return OsError{EBADF};
  }

  std::string argv0 = path;
  std::string argv1 = arg;
  char* argv[] = {argv0.data(), argv1.data(), nullptr};
  LaunchPlan plan;
  plan.image_fd = image.native_handle();
  plan.stderr_fd = stderr_write.native_handle();
  plan.argv = argv;
  plan.envp = environ;

  // The child borrows part of this frame as its stack: the launching thread
  // is suspended until the child has exec'd or given up, and its own calls
  // meanwhile run below this frame, not in it.
  alignas(16) char stack[CHILD_STACK_SIZE];

  // Every signal blocked across the clone: a handler of the service must
  // never run in the child while it shares the service's memory. The child
  // resets dispositions before it clears its mask.
  sigset_t all;
  sigset_t previous;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  int pidfd = -1;
  // CLONE_VFORK: clone returns once the child has exec'd or given up, so the
  // outcome is known here, with the child's errno in plan.error.
  const int pid = libc_clone()(run_child, stack + sizeof stack,
                               CLONE_VM | CLONE_VFORK | CLONE_PIDFD | SIGCHLD, &plan, &pidfd);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) {
    return OsError{clone_error};
  }

  ChildProcess child(pid, pidfd);
  if (plan.error != 0) {
    terminate_and_wait(child);  // reap the child that gave up
    return OsError{plan.error};
  }
  return child;
}

}  // namespace corvane::platform
