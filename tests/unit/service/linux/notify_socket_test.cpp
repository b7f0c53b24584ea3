/*
 * Tests parsing a notify-socket name into a sockaddr_un, connecting a datagram socket to it, and
 * taking the name from the environment. A name starting with "/" is a filesystem path whose
 * terminating NUL counts in the length. A name starting with "@" becomes an abstract name whose
 * first byte is NUL and which has no terminator. ManagerSocket plays the receiving side so sends
 * can be checked. Failed connections are matched to errno values and error_kind names.
 */
#include "service/linux/notify_socket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include "service/linux/error_kind.hpp"

namespace corvane::host {
namespace {

// Address lengths are this offset plus the bytes used in sun_path.
constexpr std::size_t PATH_OFFSET = offsetof(sockaddr_un, sun_path);
constexpr std::size_t PATH_CAPACITY = sizeof(sockaddr_un::sun_path);

TEST(ParseNotifyAddress, PathIsNulTerminated) {
  const auto parsed = parse_notify_address("/run/systemd/notify");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed.value().address.sun_family, AF_UNIX);
  // The path has 19 characters; with its NUL that makes 20.
  EXPECT_EQ(parsed.value().length, PATH_OFFSET + 20);
  EXPECT_STREQ(parsed.value().address.sun_path, "/run/systemd/notify");
}

TEST(ParseNotifyAddress, AbstractNameStartsWithNulAndHasNoTerminator) {
  const auto parsed = parse_notify_address("@svc/notify");
  ASSERT_TRUE(parsed);
  // One leading NUL plus the 10 characters of "svc/notify", with no terminator.
  EXPECT_EQ(parsed.value().length, PATH_OFFSET + 1 + 10);
  EXPECT_EQ(parsed.value().address.sun_path[0], '\0');
  EXPECT_EQ(std::string(parsed.value().address.sun_path + 1, 10), "svc/notify");
}

TEST(ParseNotifyAddress, LongestNamesFitAndOneMoreByteFails) {
  // The path fills the capacity exactly, counting its NUL; the abstract name uses one NUL byte
  // plus capacity - 1 characters. One more character fails with ENAMETOOLONG.
  const std::string path = "/" + std::string(PATH_CAPACITY - 2, 'p');  // plus its NUL
  const std::string abstract = "@" + std::string(PATH_CAPACITY - 1, 'a');
  EXPECT_TRUE(parse_notify_address(path));
  EXPECT_TRUE(parse_notify_address(abstract));
  EXPECT_EQ(parse_notify_address(path + "p").error().code, ENAMETOOLONG);
  EXPECT_EQ(parse_notify_address(abstract + "a").error().code, ENAMETOOLONG);
}

TEST(ParseNotifyAddress, OtherFormsAreRefused) {
  struct Case {
    const char* name;
    int error;
  };
  // Relative names, "@" alone, the empty name and a leading space all give EINVAL; a vsock form
  // gives EAFNOSUPPORT.
  const Case cases[] = {
      {"relative/notify", EINVAL},
      {"notify", EINVAL},
      {"@", EINVAL},
      {"", EINVAL},
      {" /run/notify", EINVAL},
      {"vsock:2:1234", EAFNOSUPPORT},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_notify_address(c.name);
    ASSERT_FALSE(parsed) << c.name;
    EXPECT_EQ(parsed.error().code, c.error) << c.name;
  }
}

// A service manager's end: a bound datagram socket that the test reads.
class ManagerSocket {
 public:
  // Binds through parse_notify_address so both name forms work. A stream socket also listens, so
  // connecting to it meets a live socket of the wrong type.
  explicit ManagerSocket(const std::string& name, int type = SOCK_DGRAM) {
    fd_ = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    const auto address = parse_notify_address(name);
    if (fd_ < 0 || !address) return;
    // An old path is removed first because bind fails on an existing file.
    if (name.front() == '/') ::unlink(name.c_str());
    bound_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&address.value().address),
                    address.value().length) == 0;
    if (bound_ && type == SOCK_STREAM) bound_ = ::listen(fd_, 1) == 0;
  }
  ~ManagerSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool bound() const { return bound_; }

  std::string receive() {
    pollfd p{fd_, POLLIN, 0};
    // Waits up to 10 seconds and returns marker strings on timeout or error, so the comparison
    // fails readably.
    if (::poll(&p, 1, 10000) != 1) return "<nothing>";
    char buffer[256];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    return n < 0 ? "<error>" : std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

std::string unique_abstract_name(const char* tag) {
  // Abstract names have no file to clean up; the pid keeps separate test processes from colliding.
  return "@corvane-notify-test-" + std::to_string(::getpid()) + "-" + tag;
}

TEST(NotifySocket, ReachesAbstractAndPathSockets) {
  char directory[] = "/tmp/corvane-notify-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string path = std::string(directory) + "/notify";
  // The same send must arrive over an abstract name and over a path.
  for (const std::string& name : {unique_abstract_name("reach"), path}) {
    ManagerSocket manager(name);
    ASSERT_TRUE(manager.bound()) << name;
    auto socket = connect_notify_socket(name);
    ASSERT_TRUE(socket) << name << ": " << socket.error().code;
    ASSERT_TRUE(socket.value().send(READY_MESSAGE)) << name;
    EXPECT_EQ(manager.receive(), "READY=1") << name;
  }
  ::unlink(path.c_str());
  ::rmdir(directory);
}

TEST(NotifySocket, UnusableAddressesFailWithTheirErrno) {
  char directory[] = "/tmp/corvane-notify-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  const std::string stream_path = std::string(directory) + "/stream";
  const std::string plain_file = std::string(directory) + "/file";
  ManagerSocket stream_manager(stream_path, SOCK_STREAM);
  ASSERT_TRUE(stream_manager.bound());
  ::close(::open(plain_file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));

  struct Case {
    std::string name;
    int error;
    const char* kind;
  };
  // A missing file gives ENOENT. An abstract name nobody bound and a plain file both give
  // ECONNREFUSED. The stream socket gives EPROTOTYPE, which error_kind reports as "Uncategorized".
  // A relative name fails in parsing with EINVAL.
  const Case cases[] = {
      {std::string(directory) + "/missing", ENOENT, "NotFound"},
      {unique_abstract_name("nobody"), ECONNREFUSED, "ConnectionRefused"},
      {plain_file, ECONNREFUSED, "ConnectionRefused"},
      {stream_path, EPROTOTYPE, "Uncategorized"},
      {"relative", EINVAL, "InvalidInput"},
  };
  for (const Case& c : cases) {
    const auto socket = connect_notify_socket(c.name);
    ASSERT_FALSE(socket) << c.name;
    EXPECT_EQ(socket.error().code, c.error) << c.name;
    EXPECT_EQ(error_kind(socket.error().code), c.kind) << c.name;
  }
  ::unlink(stream_path.c_str());
  ::unlink(plain_file.c_str());
  ::rmdir(directory);
}

// take_notify_socket_name returns the value and removes the variable. An empty value counts as
// absent but is removed as well.
TEST(NotifySocket, NameIsTakenOutOfTheEnvironment) {
  struct Case {
    const char* value;  // nullptr: unset
    std::optional<std::string> taken;
  };
  const Case cases[] = {
      {"/run/notify", "/run/notify"},
      {"@abstract", "@abstract"},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.value != nullptr) {
      ::setenv(NOTIFY_SOCKET_VARIABLE, c.value, 1);
    } else {
      ::unsetenv(NOTIFY_SOCKET_VARIABLE);
    }
    EXPECT_EQ(take_notify_socket_name(), c.taken) << (c.value ? c.value : "unset");
    // Launched children must not inherit it.
    EXPECT_EQ(::getenv(NOTIFY_SOCKET_VARIABLE), nullptr);
  }
}

}  // namespace
}  // namespace corvane::host
