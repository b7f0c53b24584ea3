#pragma once

// TCP sockets for the API listener. Created here rather than by the I/O
// library so that neither the listener nor any accepted connection is ever
// inheritable: a launched child must not hold a client's connection open.

#include <cstdint>

#include "platform/result.hpp"

namespace corvane::platform {

#if defined(_WIN32)
using NativeSocket = std::uintptr_t;  // SOCKET
inline constexpr NativeSocket INVALID_NATIVE_SOCKET = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket INVALID_NATIVE_SOCKET = -1;
#endif

/// A listening TCP socket on an IPv4 address: not inheritable, non-blocking,
/// bound, listening with `backlog`, its local address read back.
Result<NativeSocket> open_listener(const char* ipv4_address, unsigned short port, int backlog);

/// Accepts one pending connection as a non-inheritable, non-blocking socket
/// with TCP_NODELAY set (a failure to set it is ignored).
Result<NativeSocket> accept_connection(NativeSocket listener);

/// Reads the local address of a socket back, only to learn whether it can.
Status read_local_address(NativeSocket socket);

/// No connection is pending (the listener is non-blocking).
bool is_would_block(OsError error);

/// The failure concerns only the one connection being accepted (the peer
/// gave up or reset it); accepting can go on at once.
bool is_connection_error(OsError error);

void close_socket(NativeSocket socket);

}  // namespace corvane::platform
