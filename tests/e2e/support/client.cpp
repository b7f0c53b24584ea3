/*
 * Minimal blocking HTTP/1 client for the end-to-end tests. RawConnection connects to a loopback
 * port and keeps received bytes in buffer_. fill adds one chunk at a time under a deadline and
 * sets eof_ for good once the peer closes. read_reply, read_until_close and closed_by_peer all
 * build on fill, so bytes beyond one reply stay buffered for the next call. RawReply finds headers
 * by case-insensitive name, PortHolder occupies a port so the service cannot bind it, and exchange
 * runs one request on a fresh connection.
 */
#include "support/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace corvane::e2e {

namespace {

// Sizes are compared first; tolower gets unsigned char values because passing a negative char is
// undefined.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Returns every value of name in arrival order; header below returns only the first, or nullopt.
std::vector<std::string> RawReply::values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) out.push_back(v);
  }
  return out;
}

std::optional<std::string> RawReply::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

RawConnection::RawConnection(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On failure the descriptor is closed and fd_ is set to -1, the value the destructor checks for.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // TCP_NODELAY makes small writes, such as the one-byte sends of the slow-client test, leave at
  // once instead of being held back to be coalesced.
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// The source keeps -1, so only one object ever closes the socket.
RawConnection::RawConnection(RawConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), buffer_(std::move(other.buffer_)), eof_(other.eof_) {}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may write only part of bytes, so the loop sends the rest and retries on EINTR.
    // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising SIGPIPE.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void RawConnection::shutdown_send() {
  ::shutdown(fd_, SHUT_WR);
}

// Appends at most one received chunk to buffer_ and returns true. It returns false when the
// deadline passes or poll fails. At end of stream or on a receive error it also sets eof_, so
// later calls return false at once.
bool RawConnection::fill(std::chrono::steady_clock::time_point deadline) {
  if (eof_) return false;
  for (;;) {
    // The time left is recomputed on each pass, so EINTR retries never extend the deadline;
    // truncating to milliseconds treats under 1 ms left as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }
}

std::optional<RawReply> RawConnection::read_reply(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(deadline)) return std::nullopt;
  }
  RawReply reply;
  const std::string head = buffer_.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  reply.status_line = head.substr(0, line_end);
  // In "HTTP/1.1 200 OK" the code starts at index 9; 12 characters are the least that hold the
  // prefix and three digits.
  if (reply.status_line.size() >= 12) reply.status = std::atoi(reply.status_line.c_str() + 9);
  while (line_end != std::string::npos && line_end < head.size()) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const std::size_t colon = line.find(':');
    // Lines without a colon are skipped; values lose surrounding spaces and tabs, and names keep
    // their case.
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    reply.headers.emplace_back(line.substr(0, colon), value);
  }
  buffer_.erase(0, head_end + 4);
  // An interim 1xx reply has no body; the final reply that follows stays in buffer_ for the next
  // call.
  if (reply.status >= 100 && reply.status < 200) return reply;
  // The body length comes from content-length only and is 0 when that header is absent; a
  // non-numeric value makes stoul throw.
  const std::size_t length = std::stoul(reply.header("content-length").value_or("0"));
  while (buffer_.size() < length) {
    if (!fill(deadline)) return std::nullopt;
  }
  reply.body = buffer_.substr(0, length);
  buffer_.erase(0, length);
  return reply;
}

std::optional<std::string> RawConnection::read_until_close(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    // fill can fail because it has just seen the close, so only a failure without eof_ counts as a
    // timeout.
    if (!fill(deadline) && !eof_) return std::nullopt;
  }
  // Hands back everything received and leaves buffer_ empty.
  return std::exchange(buffer_, std::string());
}

bool RawConnection::closed_by_peer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!eof_) {
    // Data that arrives before the close is buffered but not examined.
    if (!fill(deadline) && !eof_) return false;
  }
  return true;
}

PortHolder::PortHolder(unsigned short port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A backlog of 1 is enough, since the socket only has to hold the address while the service
  // tries to bind it.
  listening_ =
      ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 1) == 0;
}

PortHolder::~PortHolder() {
  if (fd_ >= 0) ::close(fd_);
}

// The connection closes when it goes out of scope, so every call uses a fresh connection.
std::optional<RawReply> exchange(std::string_view request, std::chrono::milliseconds timeout) {
  RawConnection connection;
  if (!connection.connected() || !connection.send(request)) return std::nullopt;
  return connection.read_reply(timeout);
}

}  // namespace corvane::e2e
