/*
 * Runs the service binary as a forked child with its standard output and error sent to temporary
 * files, and provides the process helpers the e2e tests share. The Service constructor forks and
 * execs, then by default polls until the fixed loopback port accepts a connection. wait_listening
 * and wait_exit reap the child with a non-blocking waitpid and record that in reaped_, so the
 * destructor, send_signal and later waits never touch a reaped pid. The destructor kills and reaps
 * the service if it is still unreaped, then sweeps every remaining child of the test process found
 * in /proc. Because of the subreaper setting, that sweep also finds orphaned grandchildren.
 * run_command separately forks a command with both output streams on pipes and collects them under
 * a deadline.
 */
#include "support/service.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::e2e {

namespace {

// Copies the whole file as bytes. A missing or unreadable file gives an empty string, because the
// stream has nothing to copy.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// mkstemp replaces the six X characters in place and creates the file, so the returned name
// already exists and is unique. The descriptor is closed at once, and the child later reopens the
// file by name. Throws if the file cannot be created.
std::string temp_path(const char* tag) {
  std::string pattern = std::string("/tmp/corvane-e2e-") + tag + "-XXXXXX";
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::close(fd);
  return pattern;
}

// Maps a waitpid status to the shell convention: a normal exit gives its code, and death by a
// signal gives 128 plus the signal number, e.g. SIGKILL (9) gives 137. Any other status gives -1.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

bool port_accepts(unsigned short port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Orphaned descendants (a helper that outlived the service) are re-parented
// to us rather than to init, so the destructor can end them.
[[maybe_unused]] const bool SUBREAPER = [] {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  // The value exists only so that the prctl call runs while this file's globals are initialized.
  return true;
}();

}  // namespace

// The path comes from a macro set by the build.
std::string service_path() {
  return CORVANE_SERVICE_PATH;
}
std::string demo_helper_path() {
  return CORVANE_DEMO_HELPER_PATH;
}

// The char pointers in argv point into argv_storage, which must stay alive until execv. Both
// vectors are built before the fork, so the child only opens, dups and execs. The two output files
// already exist, so the child opens them without O_CREAT.
Service::Service(ServiceOptions options)
    : stdout_path_(temp_path("stdout")), stderr_path_(temp_path("stderr")) {
  std::vector<std::string> argv_storage{options.binary};
  argv_storage.insert(argv_storage.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  // In the child, descriptors 0 to 2 become /dev/null and the two files, and extra_env entries are
  // added before execv. Exit code 127 marks a failed exec, and decode_status later reports it as
  // 127.
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(stdout_path_.c_str(), O_WRONLY | O_TRUNC);
    const int err = ::open(stderr_path_.c_str(), O_WRONLY | O_TRUNC);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    for (const std::string& e : options.extra_env) ::putenv(const_cast<char*>(e.c_str()));
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // The exception message includes whatever the service wrote to standard error before it failed
  // to listen.
  if (options.wait_until_listening && !wait_listening()) {
    throw std::runtime_error("service did not start listening; stderr: " + stderr_text());
  }
}

// Only an unreaped pid is killed and waited for, so an id the kernel may already have reused is
// never signalled. Leftover children, including re-parented orphans, are ended before the output
// files are unlinked.
Service::~Service() {
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  kill_leftover_children();
  ::unlink(stdout_path_.c_str());
  ::unlink(stderr_path_.c_str());
}

// Each poll first checks whether the child has exited; an exit stops the polling early, and the
// final !reaped_ turns that early stop into failure. E.g. the service exits 200 ms in: waitpid
// returns its pid, eventually returns true, and the result is false. The probed port is always
// 47890, whatever arguments the service received.
bool Service::wait_listening(std::chrono::milliseconds timeout) {
  return eventually(
             [&] {
               if (reaped_) return true;
               int status = 0;
               if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                 reaped_ = true;
                 return true;
               }
               return port_accepts(47890);
             },
             timeout) &&
         !reaped_;
}

// code is set only by the call that performs the reap. If an earlier wait already reaped the
// child, reaped_ is already true, the loop ends at once and the result is nullopt.
std::optional<int> Service::wait_exit(std::chrono::milliseconds timeout) {
  std::optional<int> code;
  eventually(
      [&] {
        int status = 0;
        if (!reaped_ && ::waitpid(pid_, &status, WNOHANG) == pid_) {
          reaped_ = true;
          code = decode_status(status);
        }
        return reaped_;
      },
      timeout);
  return code;
}

// Does nothing once the child has been reaped.
void Service::send_signal(int signal) const {
  if (!reaped_) ::kill(pid_, signal);
}

std::string Service::stdout_text() const {
  return read_file(stdout_path_);
}
std::string Service::stderr_text() const {
  return read_file(stderr_path_);
}

// Kills and reaps each /proc entry whose parent id equals this process. The command name in stat
// is in parentheses and may itself contain spaces or ')', so parsing starts after the last ')':
// two characters past it come the state letter and then the parent id. An entry that vanishes
// during the scan reads as empty and is skipped.
void kill_leftover_children(pid_t keep) {
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // strtol must consume the whole name, which skips entries such as "self" and any name with
    // non-digit characters.
    if (*end != '\0' || pid <= 0 || pid == keep) continue;
    const std::string stat = read_file("/proc/" + std::string(entry->d_name) + "/stat");
    const std::size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(close_paren + 2));
    char state = 0;
    long ppid = 0;
    fields >> state >> ppid;
    // Each child is reaped right after SIGKILL, so no zombie is left behind.
    if (ppid == self) {
      ::kill(static_cast<pid_t>(pid), SIGKILL);
      ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
    }
  }
  ::closedir(proc);
}

// Uses the same parsing after the last ')'. A missing process gives an empty file and false, and
// states Z (zombie) and X (dead) count as not alive.
bool process_alive(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close_paren = stat.rfind(')');
  if (close_paren == std::string::npos || close_paren + 2 >= stat.size()) return false;
  return stat[close_paren + 2] != 'Z' && stat[close_paren + 2] != 'X';
}

// stdout and stderr go to separate pipes that are read under one deadline, so neither pipe can
// fill up and block the child. The pipes are close-on-exec; dup2 clears that flag only on the
// copies at 1 and 2, so the child keeps just those.
CommandResult run_command(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  CommandResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  std::vector<std::string> storage = args;
  std::vector<char*> argv;
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  // The loop ends when both pipes report end of file or an error. End of file only comes because
  // the parent closed its own write ends first.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buffer[65536];
  while (open_count > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // A poll error or timeout simply loops; the remaining-time check above handles the deadline.
    if (::poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      }
    }
  }
  for (pollfd& p : fds) {
    if (p.fd >= 0) ::close(p.fd);
  }
  // If a pipe is still open at the deadline, the child is killed and reaped and exit_code -1 marks
  // the timeout. Output read so far stays in out and err.
  if (open_count > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    result.exit_code = -1;
    return result;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.exit_code = decode_status(status);
  return result;
}

}  // namespace corvane::e2e
