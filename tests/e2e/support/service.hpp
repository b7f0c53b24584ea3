#pragma once

// End-to-end support: the real service binary in a child process. Every e2e
// test binary runs inside its own network namespace (netns_run.sh), so the
// fixed port is the test's own.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace corvane::e2e {

using namespace std::chrono_literals;

/// Paths of the binaries under test, from the build.
std::string service_path();
std::string demo_helper_path();

struct ServiceOptions {
  std::vector<std::string> args;       ///< extra command-line arguments
  std::vector<std::string> extra_env;  ///< "NAME=value" entries added to the environment
  std::string binary = service_path();
  bool wait_until_listening = true;
};

/** The service under test, started on construction.

    Its standard output and error go to files that the test can read. The
    destructor kills it (SIGKILL) if it still runs, and then every process
    it left behind: the test process is a child subreaper, so orphans such
    as a launched helper that outlived the service come back to it.
*/
class Service {
 public:
  explicit Service(ServiceOptions options = {});
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
  ~Service();

  pid_t pid() const { return pid_; }

  /// Waits until 127.0.0.1:47890 accepts connections; false on timeout or
  /// when the service exited first.
  bool wait_listening(std::chrono::milliseconds timeout = 30s);

  /// Waits for the service to exit; its exit code, or 128+signal, or
  /// nullopt on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s);

  void send_signal(int signal) const;

  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string stdout_path_;
  std::string stderr_path_;
};

/// Kills (SIGKILL) and reaps every child of the test process except `keep`.
void kill_leftover_children(pid_t keep = -1);

/// Waits until `predicate` holds, polling; false at the deadline.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = 20s);

/// Whether a process with this id exists and is not a zombie.
bool process_alive(pid_t pid);

struct CommandResult {
  int exit_code = -1;  ///< exit code, 128+signal when killed, -1 on timeout
  std::string out;
  std::string err;
};

/// Runs a command (argv[0] looked up in PATH) to completion with no input.
CommandResult run_command(const std::vector<std::string>& argv,
                          std::chrono::milliseconds timeout = 60s);

}  // namespace corvane::e2e

#include "support/service_inl.hpp"
