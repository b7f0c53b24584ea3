/*
 * Finds, connects and uses the service manager's readiness socket. take_notify_socket_name pulls
 * the name out of the environment. connect_notify_socket parses it with parse_notify_address into
 * a sockaddr_un and its length, opens a close-on-exec datagram socket and connects it.
 * NotifySocket then owns that descriptor and sends one whole datagram per call.
 */
#include "service/linux/notify_socket.hpp"

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace corvane::host {

platform::Result<NotifyAddress> parse_notify_address(std::string_view name) {
  NotifyAddress result;
  result.address.sun_family = AF_UNIX;
  constexpr std::size_t capacity = sizeof result.address.sun_path;
  constexpr auto path_offset = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path));

  if (name.size() >= 2 && name.front() == '@') {
    // Abstract: a leading NUL, then the name without a terminator; the
    // address length alone marks its end.
    const std::string_view abstract = name.substr(1);
    if (abstract.size() + 1 > capacity) {
      return platform::OsError{ENAMETOOLONG};
    }
    result.address.sun_path[0] = '\0';
    std::memcpy(result.address.sun_path + 1, abstract.data(), abstract.size());
    // The length is the path offset plus the leading NUL and the name, with no terminator: "@abc"
    // gives offset + 4.
    result.length = path_offset + static_cast<socklen_t>(abstract.size() + 1);
    return result;
  }
  if (!name.empty() && name.front() == '/') {
    if (name.size() + 1 > capacity) {
      return platform::OsError{ENAMETOOLONG};
    }
    std::memcpy(result.address.sun_path, name.data(), name.size());
    result.address.sun_path[name.size()] = '\0';
    // The terminating NUL counts in the length: "/run/x" gives offset + 7.
    result.length = path_offset + static_cast<socklen_t>(name.size() + 1);
    return result;
  }
  if (name.starts_with("vsock:")) {
    return platform::OsError{EAFNOSUPPORT};
  }
  return platform::OsError{EINVAL};
}

NotifySocket& NotifySocket::operator=(NotifySocket&& other) noexcept {
  if (this != &other) {
    // Closes any descriptor already held before taking the other's, and leaves the source at -1 so
    // that its destructor closes nothing.
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

NotifySocket::~NotifySocket() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

platform::Status NotifySocket::send(std::string_view message) {
  for (;;) {
    const ssize_t sent = ::send(fd_, message.data(), message.size(), MSG_NOSIGNAL);
    if (sent == static_cast<ssize_t>(message.size())) {
      return {};
    }
    // A partial datagram send is not retried; it is reported as EMSGSIZE.
    if (sent >= 0) {
      return platform::OsError{EMSGSIZE};
    }
    // EINTR retries the send; any other error is returned as it is.
    if (errno != EINTR) {
      return platform::OsError{errno};
    }
  }
}

platform::Result<NotifySocket> connect_notify_socket(std::string_view name) {
  const platform::Result<NotifyAddress> address = parse_notify_address(name);
  if (!address) {
    return address.error();
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return platform::OsError{errno};
  }
  // Wrapped before connect, so a failed connect closes the descriptor through the destructor.
  NotifySocket socket(fd);
  const NotifyAddress& a = address.value();
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.address), a.length) != 0) {
    return platform::OsError{errno};
  }
  return socket;
}

std::optional<std::string> take_notify_socket_name() {
  const char* value = ::getenv(NOTIFY_SOCKET_VARIABLE);
  std::optional<std::string> name;
  if (value != nullptr && value[0] != '\0') {
    name.emplace(value);
  }
  ::unsetenv(NOTIFY_SOCKET_VARIABLE);
  return name;
}

}  // namespace corvane::host
