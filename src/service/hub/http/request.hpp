#pragma once

// The protocol-neutral request and reply that both HTTP engines hand to the
// route table and take back from it. Nothing here knows sockets or frames.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::http {

struct Header {
  std::string name;
  std::string value;
};

/// One step of reading a request body.
struct BodyPiece {
  enum class Kind { data, end, error };
  Kind kind = Kind::end;
  /// The bytes of a data piece (never empty), or the transport error's text:
  /// "error reading a body from connection", then ": " and the cause when
  /// the engine knows one.
  std::string bytes;

  static BodyPiece data(std::string b) { return {Kind::data, std::move(b)}; }
  static BodyPiece end_of_body() { return {Kind::end, {}}; }
  static BodyPiece failure(std::string text) { return {Kind::error, std::move(text)}; }
};

/** A request body, read asynchronously piece by piece.

    While data is outstanding the reading task is suspended, not blocking a
    thread. An HTTP/1 engine sends the interim "100 Continue" reply on the
    first read when the client asked for it, so a route that never reads the
    body never triggers it. After `end` or `error` no further call is made.
*/
class BodyStream {
 public:
  virtual ~BodyStream() = default;

  /// The body length the request announced and that has not been read yet
  /// (content-length), when it announced one.
  virtual std::optional<std::uint64_t> announced_remaining() const = 0;

  virtual boost::asio::awaitable<BodyPiece> read_piece() = 0;
};

/// A body stream with no bytes, for requests that carry none.
class EmptyBody final : public BodyStream {
 public:
  std::optional<std::uint64_t> announced_remaining() const override { return 0; }
  boost::asio::awaitable<BodyPiece> read_piece() override { co_return BodyPiece::end_of_body(); }
};

struct Request {
  std::string method;  ///< the method token exactly as sent
  std::string target;  ///< the request target (HTTP/2: the :path pseudo-header)
  /// Header fields in arrival order; names as sent (HTTP/2: lowercase).
  std::vector<Header> headers;
  /// Host header (HTTP/1) or :authority, else the host header (HTTP/2).
  std::optional<std::string> authority;
  BodyStream* body = nullptr;  ///< never null when handed to the route table

  /// The first value of a header field, compared by name without regard to
  /// letter case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Reply {
  unsigned status = 200;
  /// Headers that the route table set; the engines add content-length and
  /// date, and write names in lowercase.
  std::vector<Header> headers;
  std::string body;
};

}  // namespace corvane::http
