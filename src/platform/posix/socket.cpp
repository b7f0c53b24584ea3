/*
 * POSIX TCP helpers for the API listener: open_listener creates a non-blocking, close-on-exec IPv4
 * socket, then binds and listens on it, and accept_connection takes one connection in the same
 * modes. The two classifiers sort accept errors into no connection pending, only that connection
 * failed, or anything else.
 */
#include "platform/socket.hpp"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::platform {

Result<NativeSocket> open_listener(const char* ipv4_address, unsigned short port, int backlog) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return OsError{errno};
  // Takes errno before close() can overwrite it, so each later failure reports its own error and
  // leaks no descriptor.
  auto fail = [fd] {
    const int code = errno;
    ::close(fd);
    return OsError{code};
  };
  // Lets a restarted service bind while connections of its predecessor sit in
  // TIME_WAIT; a port held by a live socket still fails to bind.
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return fail();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Stored in network byte order; port 0 lets the kernel choose one.
  address.sin_port = htons(port);
  // inet_pton returns 0 for text that is not a dotted IPv4 address and sets no errno, hence the
  // explicit EINVAL.
  if (::inet_pton(AF_INET, ipv4_address, &address.sin_addr) != 1) {
    ::close(fd);
    return OsError{EINVAL};
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail();
  if (::listen(fd, backlog) != 0) return fail();
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fail();
  return fd;
}

Result<NativeSocket> accept_connection(NativeSocket listener) {
  // accept4 applies both flags as it creates the descriptor, so the socket never exists without
  // close-on-exec.
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return OsError{errno};
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

Status read_local_address(NativeSocket socket) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    return OsError{errno};
  return {};
}

bool is_would_block(OsError error) {
  // Both are tested because POSIX lets them be different values.
  return error.code == EAGAIN || error.code == EWOULDBLOCK;
}

bool is_connection_error(OsError error) {
  switch (error.code) {
    case ECONNABORTED:
    case ECONNRESET:
    case ECONNREFUSED:
    // Linux hands pending network errors of the new connection to accept();
    // they concern that connection alone.
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EINTR:
      return true;
    default:
      return false;
  }
}

void close_socket(NativeSocket socket) {
  ::close(socket);
}

}  // namespace corvane::platform
