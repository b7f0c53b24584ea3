#include "service/linux/host.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/error_text.hpp"
#include "service/control/control_handler.hpp"
#include "service/control/failure_line.hpp"
#include "service/hub/child/pinned_digest.hpp"
#include "service/hub/http/serve_api.hpp"
#include "service/linux/error_kind.hpp"
#include "service/linux/signals.hpp"

namespace corvane::host {

namespace {

// A failure to write is ignored: the exit code still tells.
void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

int dispatcher_failed(int code) {
  write_stderr(control::failure_line("", code, error_kind(code), platform::error_text(code)));
  return 1;
}

// _exit, not exit: static destructors must not run while the other threads
// are anywhere, and nothing may end the child on the way out.
[[noreturn]] void end_process(int exit_code) {
  std::fflush(stdout);
  ::_exit(exit_code);
}

[[noreturn]] void end_with_failure(std::string_view failure) {
  write_stderr(one_line(failure));
  end_process(1);
}

}  // namespace

std::string one_line(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') {
      c = ' ';
    }
  }
  line += '\n';
  return line;
}

std::uint32_t control_handler(std::uint32_t control_code) {
  const control::ControlDecision decision = control::decide_control(control_code);
  // Ends the process without a stopped report or a server shutdown;
  // requests in flight get no reply and a running child outlives us.
  if (decision.end_process) {
    end_process(control::STOP_EXIT_CODE);
  }
  return decision.result;
}

std::string run_service(http::Runtime& runtime, hub::Hub& hub, std::optional<NotifySocket> notify) {
  if (notify) {
    const platform::Status reported = notify->send(READY_MESSAGE);
    // One report in the service's life: the socket is not needed again.
    notify.reset();
    if (!reported) {
      return "error reporting readiness to the service manager: " +
             platform::error_text(reported.error().code);
    }
  }
  std::string failure = http::serve_api(runtime, hub);
  if (failure.empty()) {
    failure = "error serving 127.0.0.1:47890: the server stopped accepting connections";
  }
  return failure;
}

void service_main(std::optional<NotifySocket> notify) {
  try {
    http::Runtime runtime(http::Runtime::default_worker_count());
    hub::Hub hub{std::string(hub::PINNED_DIGEST)};
    const std::string failure = run_service(runtime, hub, std::move(notify));
    // Ends with the runtime and the hub still in place: their destructors
    // would wait for connections or touch the child.
    end_with_failure(failure);
  } catch (const std::exception& e) {
    end_with_failure(std::string("error starting the service: ") + e.what());
  } catch (...) {
    end_with_failure("error starting the service");
  }
}

int run_dispatcher() {
  // Writes to a closed standard stream or socket fail with EPIPE instead of
  // ending the service.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigemptyset(&ignore.sa_mask);
  if (::sigaction(SIGPIPE, &ignore, nullptr) != 0) {
    return dispatcher_failed(errno);
  }

  // Blocked before any thread exists, so every thread inherits the mask and
  // the control signals reach this thread's sigwaitinfo alone.
  const sigset_t signals = control_signals();
  if (const int error = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
    return dispatcher_failed(error);
  }

  std::optional<NotifySocket> notify;
  if (const std::optional<std::string> name = take_notify_socket_name()) {
    platform::Result<NotifySocket> connected = connect_notify_socket(*name);
    if (!connected) {
      return dispatcher_failed(connected.error().code);
    }
    notify.emplace(std::move(connected).value());
  }

  try {
    std::thread(service_main, std::move(notify)).detach();
  } catch (const std::system_error& e) {
    return dispatcher_failed(e.code().value());
  }

  for (;;) {
    siginfo_t info;
    const int signal_number = ::sigwaitinfo(&signals, &info);
    if (signal_number < 0) {
      continue;  // EINTR: a stopped-and-continued process
    }
    if (const std::optional<std::uint32_t> code = control_code_for_signal(signal_number)) {
      control_handler(*code);
    }
  }
}

}  // namespace corvane::host
