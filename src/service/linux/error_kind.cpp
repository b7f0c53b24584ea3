/*
 * Maps an errno value to the name of its error category through one switch. Several codes share a
 * name, such as EACCES and EPERM both giving PermissionDenied, and any code not listed gives
 * Uncategorized.
 */
#include "service/linux/error_kind.hpp"

#include <cerrno>

namespace corvane::host {

// Returns views of string literals, so the result stays valid for the whole program and needs no
// freeing; no case allocates, which keeps noexcept true.
std::string_view error_kind(int errno_value) noexcept {
  switch (errno_value) {
    case ENOENT:
      return "NotFound";
    case EACCES:
    case EPERM:
      return "PermissionDenied";
    case ECONNREFUSED:
      return "ConnectionRefused";
    case ECONNRESET:
      return "ConnectionReset";
    case ECONNABORTED:
      return "ConnectionAborted";
    case ENOTCONN:
      return "NotConnected";
    case EHOSTUNREACH:
      return "HostUnreachable";
    case ENETUNREACH:
      return "NetworkUnreachable";
    case ENETDOWN:
      return "NetworkDown";
    case EADDRINUSE:
      return "AddrInUse";
    case EADDRNOTAVAIL:
      return "AddrNotAvailable";
    case EPIPE:
      return "BrokenPipe";
    case EEXIST:
      return "AlreadyExists";
    // On Linux EWOULDBLOCK has the same value as EAGAIN, so it too yields WouldBlock.
    case EAGAIN:
      return "WouldBlock";
    case ENOTDIR:
      return "NotADirectory";
    case EISDIR:
      return "IsADirectory";
    case ENOTEMPTY:
      return "DirectoryNotEmpty";
    case EROFS:
      return "ReadOnlyFilesystem";
    case ELOOP:
      return "FilesystemLoop";
    case EINVAL:
      return "InvalidInput";
    case ETIMEDOUT:
      return "TimedOut";
    case ENOSPC:
      return "StorageFull";
    case EBUSY:
      return "ResourceBusy";
    case ENAMETOOLONG:
      return "InvalidFilename";
    case EINTR:
      return "Interrupted";
    case ENOSYS:
    case EOPNOTSUPP:
    case EAFNOSUPPORT:
      return "Unsupported";
    case ENOMEM:
      return "OutOfMemory";
    default:
      return "Uncategorized";
  }
}

}  // namespace corvane::host
