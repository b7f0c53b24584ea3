/*
 * Opens non-blocking IPv4 TCP listeners and accepts connections from them. Every socket it creates
 * or accepts has its inherit flag cleared, so a child process launched by the service never holds
 * one. Failures come back as OsError values taken from WSAGetLastError, or from GetLastError for
 * handle calls. is_would_block and is_connection_error sort those codes for callers.
 */
#include "platform/socket.hpp"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

namespace corvane::platform {

namespace {

OsError last_socket_error() {
  return OsError{::WSAGetLastError()};
}

/// Clears the handle's inherit flag; false when that fails.
bool make_uninheritable(SOCKET socket) {
  return ::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0) != 0;
}

}  // namespace

Result<NativeSocket> open_listener(const char* ipv4_address, unsigned short port, int backlog) {
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) {
    const int code = ::WSAGetLastError();
    // Systems without WSA_FLAG_NO_HANDLE_INHERIT: create it inheritable,
    // then clear the flag.
    if (code != WSAEPROTOTYPE && code != WSAEINVAL) return OsError{code};
    s = ::WSASocketW(AF_INET, SOCK_STREAM, 0, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) return last_socket_error();
    if (!make_uninheritable(s)) {
      // SetHandleInformation reports through GetLastError, not the Winsock error.
      const OsError error{static_cast<int>(::GetLastError())};
      ::closesocket(s);
      return error;
    }
  }
  // Reads the error before closesocket, which could overwrite it.
  auto fail = [s] {
    const OsError error = last_socket_error();
    ::closesocket(s);
    return error;
  };
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = ::htons(port);
  // inet_pton returns 1 only for a valid dotted address. It sets no socket error otherwise, so
  // WSAEINVAL is returned directly.
  if (::inet_pton(AF_INET, ipv4_address, &address.sin_addr) != 1) {
    ::closesocket(s);
    return OsError{WSAEINVAL};
  }
  if (::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return fail();
  if (::listen(s, backlog) != 0) return fail();
  // Non-blocking, so accept on this listener returns WSAEWOULDBLOCK when nothing is waiting,
  // instead of blocking; is_would_block recognises that code.
  u_long non_blocking = 1;
  if (::ioctlsocket(s, FIONBIO, &non_blocking) != 0) return fail();
  sockaddr_in bound{};
  int length = sizeof bound;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fail();
  return static_cast<NativeSocket>(s);
}

Result<NativeSocket> accept_connection(NativeSocket listener) {
  const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return last_socket_error();
  // An accepted socket takes the listener's attributes; the flag is cleared
  // again so that no child can ever hold a client's connection.
  if (!make_uninheritable(s)) {
    // GetLastError here for the same reason as in open_listener.
    const OsError error{static_cast<int>(::GetLastError())};
    ::closesocket(s);
    return error;
  }
  const BOOL on = TRUE;
  (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return static_cast<NativeSocket>(s);
}

Status read_local_address(NativeSocket socket) {
  sockaddr_in local{};
  int length = sizeof local;
  if (::getsockname(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&local), &length) !=
      0) {
    return last_socket_error();
  }
  return {};
}

// Only WSAEWOULDBLOCK counts, such as from accept on the non-blocking listener.
bool is_would_block(OsError error) {
  return error.code == WSAEWOULDBLOCK;
}

// Aborted, reset and refused connections; other codes are not counted.
bool is_connection_error(OsError error) {
  return error.code == WSAECONNABORTED || error.code == WSAECONNRESET ||
         error.code == WSAECONNREFUSED;
}

void close_socket(NativeSocket socket) {
  ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace corvane::platform
