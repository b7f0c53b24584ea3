// The Linux host as a service manager sees it: the readiness report, the
// control signals, the exit codes and the one line on standard error.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/client.hpp"
#include "support/service.hpp"

namespace corvane::e2e {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

/// One "Name:\tvalue" line of /proc/<pid>/status.
std::string status_field(pid_t pid, const std::string& name) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(name + ":", 0) == 0) {
      const std::size_t value = line.find_first_not_of(" \t", name.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return "";
}

std::vector<pid_t> children_of(pid_t parent) {
  std::vector<pid_t> children;
  const CommandResult ps = run_command({"ps", "-o", "pid=", "--ppid", std::to_string(parent)});
  std::istringstream pids(ps.out);
  for (pid_t pid; pids >> pid;) children.push_back(pid);
  return children;
}

/// The service manager's end of the readiness protocol: a bound datagram
/// socket that also learns each sender's process id.
class ManagerSocket {
 public:
  explicit ManagerSocket(std::string name) : name_(std::move(name)) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t length = offsetof(sockaddr_un, sun_path);
    if (name_.front() == '@') {
      std::memcpy(address.sun_path + 1, name_.data() + 1, name_.size() - 1);
      length += static_cast<socklen_t>(name_.size());
    } else {
      std::memcpy(address.sun_path, name_.data(), name_.size());
      length += static_cast<socklen_t>(name_.size() + 1);
    }
    const int on = 1;
    bound_ = fd_ >= 0 && ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
             ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0;
  }
  ~ManagerSocket() {
    if (fd_ >= 0) ::close(fd_);
    if (name_.front() == '/') ::unlink(name_.c_str());
  }

  bool bound() const { return bound_; }
  std::string env() const { return "NOTIFY_SOCKET=" + name_; }

  struct Datagram {
    std::string text;
    pid_t sender = -1;
  };

  /// The next datagram already queued, without waiting.
  std::optional<Datagram> take() {
    char data[512];
    iovec io{data, sizeof data};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &message, 0);
    if (n < 0) return std::nullopt;
    Datagram datagram{std::string(data, static_cast<std::size_t>(n))};
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred credentials;
        std::memcpy(&credentials, CMSG_DATA(c), sizeof credentials);
        datagram.sender = credentials.pid;
      }
    }
    return datagram;
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

std::string temp_socket_path() {
  char directory[] = "/tmp/corvane-host-XXXXXX";
  if (::mkdtemp(directory) == nullptr) return "";
  return std::string(directory) + "/notify";
}

ServiceOptions with_env(std::string entry, bool wait_until_listening = true) {
  ServiceOptions options;
  options.extra_env = {std::move(entry)};
  options.wait_until_listening = wait_until_listening;
  return options;
}

constexpr const char* PING = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

void expect_ping_answered() {
  const std::optional<RawReply> reply = exchange(PING);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.size(), 64u) << reply->body;
}

// The report reaches the manager from the service's own process (what a
// manager that accepts the main process only checks), it is the only one,
// and it is queued before the port accepts: made before the bind.
TEST(Readiness, ReportedOnceToAbstractAndPathSocketsBeforeListening) {
  const std::string names[] = {"@corvane-host-test-" + std::to_string(::getpid()),
                               temp_socket_path()};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ManagerSocket manager(name);
    ASSERT_TRUE(manager.bound());
    Service service(with_env(manager.env()));
    const auto first = manager.take();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->text, "READY=1");
    EXPECT_EQ(first->sender, service.pid());
    EXPECT_FALSE(manager.take().has_value());
    EXPECT_EQ(service.stdout_text(), "");
    EXPECT_EQ(service.stderr_text(), "");
  }
}

// Without a manager the service simply runs in the foreground; an empty
// NOTIFY_SOCKET counts as none.
TEST(Readiness, NoManagerMeansNoReport) {
  for (const char* env : {"CORVANE_UNUSED=1", "NOTIFY_SOCKET="}) {
    Service service(with_env(env));
    expect_ping_answered();
    EXPECT_EQ(service.stderr_text(), "");
  }
}

// The counterpart of a dispatcher that cannot reach its service manager:
// one line, exit code 1, nothing on standard output, nothing served.
TEST(DispatcherFailure, UnusableNotifySocketGivesOneLineAndExitCode1) {
  struct Case {
    std::string notify_socket;
    std::string line;
  };
  const Case cases[] = {
      {"/nonexistent-corvane/notify",
       "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n"},
      {"@corvane-nobody-listens",
       "Error: Os { code: 111, kind: ConnectionRefused, message: \"Connection refused\" }\n"},
      {"relative/notify",
       "Error: Os { code: 22, kind: InvalidInput, message: \"Invalid argument\" }\n"},
      {"@" + std::string(200, 'x'),
       "Error: Os { code: 36, kind: InvalidFilename, message: \"File name too long\" }\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notify_socket);
    Service service(with_env("NOTIFY_SOCKET=" + c.notify_socket, false));
    EXPECT_EQ(service.wait_exit(), 1);
    EXPECT_EQ(service.stderr_text(), c.line);
    EXPECT_EQ(service.stdout_text(), "");
    EXPECT_FALSE(RawConnection().connected());
  }
}

TEST(Arguments, ChangeNothing) {
  ServiceOptions options;
  options.args = {"--help", "stop", "-d", "", "--port=1"};
  Service service(options);
  expect_ping_answered();
  EXPECT_EQ(service.stdout_text(), "");
  EXPECT_EQ(service.stderr_text(), "");
}

TEST(Stop, TermAndIntEndTheServiceWithExitCode0) {
  for (const int signal_number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal_number);
    Service service;
    service.send_signal(signal_number);
    EXPECT_EQ(service.wait_exit(), 0);
    EXPECT_EQ(service.stdout_text(), "");
    EXPECT_EQ(service.stderr_text(), "");
  }
}

// The body is still awaited when the stop arrives: the connection closes
// and not one byte of a reply is sent.
TEST(Stop, RequestInFlightGetsNoReply) {
  Service service;
  RawConnection connection;
  ASSERT_TRUE(connection.connected());
  ASSERT_TRUE(connection.send(
      "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: 100\r\n\r\n{\"path\":"));
  // A ping on a second connection proves the server is serving.
  expect_ping_answered();
  service.send_signal(SIGTERM);
  EXPECT_EQ(service.wait_exit(), 0);
  const std::optional<std::string> rest = connection.read_until_close();
  ASSERT_TRUE(rest.has_value());
  EXPECT_EQ(*rest, "");
}

// The child outlives the service: a stop ends the service alone. The child
// starts clean: no blocked signals, no manager socket in its environment,
// and a plain SIGTERM still ends it.
TEST(Stop, RunningChildSurvivesAndStaysStoppable) {
  ManagerSocket manager("@corvane-host-child-" + std::to_string(::getpid()));
  ASSERT_TRUE(manager.bound());
  Service service(with_env(manager.env()));
  const std::string body =
      "{\"path\":\"" + demo_helper_path() + "\",\"arg\":\"err:started\\\\n;sleep:60000\"}";
  const std::optional<RawReply> started = exchange(
      "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body);
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ(started->status, 200);
  ASSERT_EQ(started->body, "");

  std::vector<pid_t> children;
  ASSERT_TRUE(eventually([&] {
    children = children_of(service.pid());
    return children.size() == 1;
  }));
  const pid_t child = children.front();
  EXPECT_EQ(status_field(child, "SigBlk"), "0000000000000000");
  EXPECT_EQ(read_text("/proc/" + std::to_string(child) + "/environ").find("NOTIFY_SOCKET"),
            std::string::npos);

  service.send_signal(SIGTERM);
  EXPECT_EQ(service.wait_exit(), 0);
  EXPECT_TRUE(process_alive(child));

  ::kill(child, SIGTERM);
  EXPECT_TRUE(eventually([&] { return !process_alive(child); }));
}

// SIGHUP is the parameter-change control, which the service refuses: it is
// taken (no longer pending) and the service goes on as before.
TEST(Hangup, ChangesNothing) {
  Service service;
  for (int i = 0; i < 3; ++i) service.send_signal(SIGHUP);
  EXPECT_TRUE(eventually([&] {
    const std::string pending = status_field(service.pid(), "ShdPnd");
    return !pending.empty() && pending.find_first_not_of('0') == std::string::npos;
  }));
  EXPECT_TRUE(process_alive(service.pid()));
  expect_ping_answered();
  EXPECT_EQ(service.stdout_text(), "");
  EXPECT_EQ(service.stderr_text(), "");
}

// A service that cannot listen says so once and ends with exit code 1,
// instead of living on without serving. The readiness report still came
// first: it is made before the bind.
TEST(ListenerFailure, PortTakenGivesOneLineAndExitCode1) {
  const PortHolder holder;
  ASSERT_TRUE(holder.listening());

  ManagerSocket manager("@corvane-host-taken-" + std::to_string(::getpid()));
  ASSERT_TRUE(manager.bound());
  Service service(with_env(manager.env(), false));
  EXPECT_EQ(service.wait_exit(), 1);
  EXPECT_EQ(service.stderr_text(),
            "error binding to 127.0.0.1:47890: error creating server listener: Address already "
            "in use\n");
  EXPECT_EQ(service.stdout_text(), "");
  const auto report = manager.take();
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->text, "READY=1");
}

}  // namespace
}  // namespace corvane::e2e
