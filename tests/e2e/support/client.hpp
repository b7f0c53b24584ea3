#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvane::e2e {

using namespace std::chrono_literals;

/// One parsed HTTP/1 reply.
struct RawReply {
  std::string status_line;  ///< e.g. "HTTP/1.1 200 OK"
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  ///< names as sent
  std::string body;

  /// Values of a header, compared by name without regard to case.
  std::vector<std::string> values(std::string_view name) const;
  std::optional<std::string> header(std::string_view name) const;
};

/** A raw TCP connection to 127.0.0.1 (port 47890 unless told otherwise).

    For tests that must control every byte: pipelining, malformed heads,
    partial bodies, closes.
*/
class RawConnection {
 public:
  explicit RawConnection(unsigned short port = 47890);
  RawConnection(RawConnection&& other) noexcept;
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  ~RawConnection();

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  /// Sends all bytes; false on failure.
  bool send(std::string_view bytes);
  /// Half-closes the sending direction.
  void shutdown_send();

  /// Reads one HTTP/1 reply (head, then a content-length body). An interim
  /// 1xx reply is returned as a reply of its own. nullopt on timeout or when
  /// the peer closed before a whole reply arrived.
  std::optional<RawReply> read_reply(std::chrono::milliseconds timeout = 20s);

  /// Reads until the peer closes; returns everything read (including
  /// bytes already buffered). nullopt on timeout.
  std::optional<std::string> read_until_close(std::chrono::milliseconds timeout = 20s);

  /// Whether the peer has closed the connection (EOF or reset) within
  /// `timeout`, discarding any bytes that arrive first.
  bool closed_by_peer(std::chrono::milliseconds timeout = 20s);

  /// Bytes received but not yet consumed by read_reply.
  const std::string& pending() const { return buffer_; }

 private:
  bool fill(std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string buffer_;
  bool eof_ = false;
};

/// A listening socket on 127.0.0.1:`port`, owned by the test, for cases
/// where the service must find its port taken. Closed when dropped.
class PortHolder {
 public:
  explicit PortHolder(unsigned short port = 47890);
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  ~PortHolder();
  bool listening() const { return listening_; }

 private:
  int fd_ = -1;
  bool listening_ = false;
};

/// Sends one request on a fresh connection and reads one reply.
std::optional<RawReply> exchange(std::string_view request, std::chrono::milliseconds timeout = 20s);

}  // namespace corvane::e2e
