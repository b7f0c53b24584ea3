#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

namespace corvane::host {

/// The environment variable through which a service manager names its
/// readiness socket.
inline constexpr const char* NOTIFY_SOCKET_VARIABLE = "NOTIFY_SOCKET";

/// The readiness message: the service's one status report.
inline constexpr std::string_view READY_MESSAGE = "READY=1";

/// A datagram address of the service manager's notification socket.
struct NotifyAddress {
  sockaddr_un address{};
  socklen_t length = 0;
};

/** Parses a notification socket name: an absolute path, or "@name" for a
    Linux abstract socket.

    Fails with EINVAL for any other form (a relative path, a bare "@") and
    with EAFNOSUPPORT for a "vsock:" address, which this service does not
    speak; with ENAMETOOLONG when the name does not fit a socket address.
*/
platform::Result<NotifyAddress> parse_notify_address(std::string_view name);

/** A datagram socket connected to the service manager, owned exclusively.

    Not inheritable: launched children never see it.
*/
class NotifySocket {
 public:
  NotifySocket() = default;
  explicit NotifySocket(int fd) noexcept : fd_(fd) {}
  NotifySocket(NotifySocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  NotifySocket& operator=(NotifySocket&& other) noexcept;
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;
  ~NotifySocket();

  /// Sends one datagram; the OS error when it cannot be sent whole.
  platform::Status send(std::string_view message);

 private:
  int fd_ = -1;
};

/// Parses `name` and connects a datagram socket to it, so that an unusable
/// address is known before the service starts.
platform::Result<NotifySocket> connect_notify_socket(std::string_view name);

/** Takes the notification socket name out of the environment.

    The variable is removed, so launched children cannot report on the
    service's behalf. Unset and empty both mean that no service manager
    waits for a report. Not thread-safe: call it before any thread exists.
*/
std::optional<std::string> take_notify_socket_name();

}  // namespace corvane::host
