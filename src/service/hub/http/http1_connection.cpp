#include "service/hub/http/http1_connection.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>
#include <limits>
#include <memory>
#include <string>

#include "service/hub/http/date.hpp"
#include "service/hub/http/dispatch.hpp"
#include "service/hub/http/limits.hpp"
#include "service/hub/http/socket_io.hpp"

namespace corvane::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr auto use_awaitable = asio::use_awaitable;

enum class HeadFault { none, target_too_long, too_many_fields };

/** Beast's parser writing straight into our Request.

    Parsing into the protocol-neutral request directly (rather than into
    Beast's message type) keeps the per-request path to one set of strings,
    and gives the hooks where the field count and target length are limited.
*/
class RequestParser final : public bhttp::basic_parser<true> {
 public:
  explicit RequestParser(Request& request) : request_(request) {
    header_limit(static_cast<std::uint32_t>(MAX_HEAD_BUFFER));
    // Bodies have no size limit; the start route gathers what arrives.
    // (Beast 1.74 compares a length against an empty limit as exceeding it,
    // so "no limit" is the largest length instead.)
    body_limit(std::numeric_limits<std::uint64_t>::max());
  }

  HeadFault fault() const { return fault_; }
  int version() const { return version_; }
  bool expects_continue() const { return expects_continue_ && version_ == 11; }

  /// Where body bytes go while parsing; null discards them.
  void body_sink(std::string* sink) { sink_ = sink; }

 private:
  void on_request_impl(bhttp::verb, std::string_view method, std::string_view target, int version,
                       error_code& ec) override {
    if (target.size() > MAX_TARGET_LENGTH) {
      fault_ = HeadFault::target_too_long;
      ec = bhttp::error::bad_target;
      return;
    }
    if (version != 10 && version != 11) {
      ec = bhttp::error::bad_version;
      return;
    }
    request_.method.assign(method);
    request_.target.assign(target);
    version_ = version;
  }

  void on_response_impl(int, std::string_view, int, error_code&) override {}

  void on_field_impl(bhttp::field name, std::string_view name_text, std::string_view value,
                     error_code& ec) override {
    if (request_.headers.size() == MAX_HEADER_FIELDS) {
      fault_ = HeadFault::too_many_fields;
      ec = bhttp::error::header_limit;
      return;
    }
    if (name == bhttp::field::host && !request_.authority) request_.authority.emplace(value);
    if (name == bhttp::field::expect && beast::iequals(value, "100-continue"))
      expects_continue_ = true;
    request_.headers.push_back(Header{std::string(name_text), std::string(value)});
  }

  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}

  std::size_t on_body_impl(std::string_view body, error_code&) override {
    if (sink_) sink_->append(body);
    return body.size();
  }

  void on_chunk_header_impl(std::uint64_t, std::string_view, error_code&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, std::string_view body, error_code&) override {
    if (sink_) sink_->append(body);
    return body.size();
  }

  void on_finish_impl(error_code&) override {}

  Request& request_;
  std::string* sink_ = nullptr;
  HeadFault fault_ = HeadFault::none;
  int version_ = 11;
  bool expects_continue_ = false;
};

/// The automatic reply's status for a head that could not be parsed.
unsigned head_fault_status(const RequestParser& parser, error_code ec) {
  if (parser.fault() == HeadFault::target_too_long) return 414;
  if (parser.fault() == HeadFault::too_many_fields || ec == bhttp::error::header_limit) return 431;
  return 400;
}

std::string body_error_text(error_code ec) {
  std::string text = BODY_READ_ERROR;
  text += ": ";
  if (ec == bhttp::error::partial_message || ec == asio::error::eof) {
    text += "end of file before message length reached";
  } else if (ec == bhttp::error::bad_chunk || ec == bhttp::error::bad_chunk_extension) {
    text += "invalid chunk";
  } else {
    text += ec.message();
  }
  return text;
}

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

/// Writes a reply with the framing every HTTP/1 reply gets: lowercase names,
/// content-length always, a date always.
asio::awaitable<error_code> write_reply(tcp::socket& socket, const Reply& reply, int version,
                                        bool keep_alive, bool head_request = false) {
  std::string head;
  head.reserve(160 + reply.body.size());
  head += "HTTP/1.1 ";
  head += std::to_string(reply.status);
  head += ' ';
  head += bhttp::obsolete_reason(static_cast<bhttp::status>(reply.status));
  head += "\r\n";
  for (const Header& header : reply.headers) {
    const std::size_t at = head.size();
    head += header.name;
    std::transform(head.begin() + static_cast<std::ptrdiff_t>(at), head.end(),
                   head.begin() + static_cast<std::ptrdiff_t>(at), lower);
    head += ": ";
    head += header.value;
    head += "\r\n";
  }
  head += "content-length: ";
  head += std::to_string(reply.body.size());
  head += "\r\ndate: ";
  head += http_date();
  head += "\r\n";
  if (!keep_alive && version >= 11) head += "connection: close\r\n";
  if (keep_alive && version < 11) head += "connection: keep-alive\r\n";
  head += "\r\n";
  // A reply to HEAD announces the length of the body it leaves out.
  if (!head_request) head += reply.body;
  error_code ec;
  co_await write_all(socket, asio::buffer(head), ec);
  co_return ec;
}

/// The HTTP layer's own reply to a head it cannot parse: empty, then close.
asio::awaitable<void> write_automatic_reply(tcp::socket& socket, unsigned status) {
  // Built here rather than as a temporary in the caller's co_await, which
  // GCC 12 destroys twice.
  const Reply reply{status, {}, {}};
  co_await write_reply(socket, reply, 11, false);
}

/// Reads more bytes into `buffer`; false at the end of the stream or on an
/// error, which `ec` then holds.
asio::awaitable<bool> read_more(tcp::socket& socket, beast::flat_buffer& buffer, error_code& ec) {
  if (buffer.size() + READ_CHUNK > buffer.max_size()) {
    // Only a chunk header line can keep this many bytes unparsed.
    ec = bhttp::error::bad_chunk;
    co_return false;
  }
  const std::size_t n = co_await read_some(socket, buffer.prepare(READ_CHUNK), ec);
  buffer.commit(n);
  co_return !ec;
}

/** The body of an HTTP/1 request, parsed from the connection as it is read.

    Runs in the connection's own task: the route that reads the body reads
    the socket itself, so nothing is buffered beyond one read.
*/
class Http1Body final : public BodyStream {
 public:
  Http1Body(tcp::socket& socket, beast::flat_buffer& buffer, RequestParser& parser)
      : socket_(socket), buffer_(buffer), parser_(parser) {}

  std::optional<std::uint64_t> announced_remaining() const override {
    if (const auto remaining = parser_.content_length_remaining()) return *remaining;
    return std::nullopt;
  }

  asio::awaitable<BodyPiece> read_piece() override {
    if (parser_.is_done()) co_return BodyPiece::end_of_body();
    if (continue_pending()) {
      // The client waits for this before sending the body; it goes out only
      // once a route actually reads the body.
      continue_sent_ = true;
      static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
      error_code ec;
      co_await write_all(socket_, asio::buffer(CONTINUE), ec);
      if (ec) {
        broken_ = true;
        co_return BodyPiece::failure(body_error_text(ec));
      }
    }
    std::string piece;
    const error_code ec = co_await advance(&piece);
    if (ec) {
      broken_ = true;
      co_return BodyPiece::failure(body_error_text(ec));
    }
    if (!piece.empty()) co_return BodyPiece::data(std::move(piece));
    co_return BodyPiece::end_of_body();
  }

  /// The client asked to be told before it sends the body, and was not.
  bool continue_pending() const { return parser_.expects_continue() && !continue_sent_; }
  bool broken() const { return broken_; }

  /// Reads and drops what is left of the body, so the next request on the
  /// connection starts where it should. False when the connection is broken.
  asio::awaitable<bool> discard_rest() {
    while (!parser_.is_done()) {
      const error_code ec = co_await advance(nullptr);
      if (ec) co_return false;
    }
    co_return true;
  }

 private:
  /// Parses until at least one body byte went to `sink`, or the body ended.
  asio::awaitable<error_code> advance(std::string* sink) {
    parser_.body_sink(sink);
    error_code ec;
    for (;;) {
      if (buffer_.size() > 0) {
        const std::size_t used = parser_.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == bhttp::error::need_more) ec = {};
        if (ec || parser_.is_done() || (sink && !sink->empty()) || (!sink && used > 0)) break;
        if (used > 0) continue;
      }
      const bool more = co_await read_more(socket_, buffer_, ec);
      if (!more) {
        if (ec == asio::error::eof) {
          ec = {};
          parser_.put_eof(ec);
          if (!ec && !parser_.is_done()) ec = bhttp::error::partial_message;
        }
        break;
      }
    }
    parser_.body_sink(nullptr);
    co_return ec;
  }

  tcp::socket& socket_;
  beast::flat_buffer& buffer_;
  RequestParser& parser_;
  bool continue_sent_ = false;
  bool broken_ = false;
};

enum class Outcome { keep_open, close, closed };

/// Reads one request, routes it and writes its reply.
asio::awaitable<Outcome> serve_request(tcp::socket& socket, beast::flat_buffer& buffer,
                                       const api::RouteTable& routes) {
  Request request;
  RequestParser parser(request);
  for (;;) {
    if (buffer.size() > 0) {
      error_code ec;
      const std::size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (ec && ec != bhttp::error::need_more) {
        co_await write_automatic_reply(socket, head_fault_status(parser, ec));
        co_return Outcome::close;
      }
      if (parser.is_header_done()) break;
    }
    if (buffer.size() >= MAX_HEAD_BUFFER) {
      co_await write_automatic_reply(socket, 431);
      co_return Outcome::close;
    }
    error_code ec;
    const std::size_t n = co_await read_some(
        socket, buffer.prepare(std::min(READ_CHUNK, MAX_HEAD_BUFFER - buffer.size())), ec);
    // The peer closed or failed between requests or inside a head: nothing to
    // answer.
    if (ec) co_return Outcome::closed;
    buffer.commit(n);
  }

  parser.eager(true);
  Http1Body body(socket, buffer, parser);
  request.body = &body;
  const Reply reply = co_await dispatch_request(routes, request);

  bool keep_alive = parser.keep_alive() && !body.broken();
  // A client still waiting for "100 Continue" may or may not send its body
  // now; only closing keeps the next request's start unambiguous.
  if (!parser.is_done() && body.continue_pending()) keep_alive = false;
  const bool head_request = request.method == "HEAD";
  // (GCC 12 miscompiles co_await inside a condition: results go to locals.)
  const error_code written =
      co_await write_reply(socket, reply, parser.version(), keep_alive, head_request);
  if (written) co_return Outcome::closed;
  if (!keep_alive) co_return Outcome::close;
  const bool drained = co_await body.discard_rest();
  if (!drained) co_return Outcome::closed;
  co_return Outcome::keep_open;
}

/// Ends the connection after a final reply without destroying that reply:
/// closing with unread input would reset the connection, and the client
/// could lose the reply, so what it still sends is read and dropped first.
asio::awaitable<void> close_gracefully(tcp::socket& socket) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  std::array<char, 2048> sink;
  std::size_t dropped = 0;
  while (!ec && dropped < (1u << 20)) {
    dropped += co_await socket.async_read_some(asio::buffer(sink),
                                               asio::redirect_error(use_awaitable, ec));
  }
  socket.close(ec);
}

/** Parks a keep-alive connection that has nothing buffered.

    Between requests a connection is only its socket and a one-byte read:
    no read buffer, no parser, no task, which keeps thousands of idle
    keep-alive connections cheap. The first byte of the next request starts
    a new task. (A one-byte read rather than a wait for readability: the
    reactor tries a read before it queues one, so a request that arrives
    meanwhile is never missed.)
*/
void wait_for_next_request(tcp::socket socket, const api::RouteTable& routes) {
  struct Parked {
    tcp::socket socket;
    char first;
  };
  auto parked = std::make_unique<Parked>(Parked{std::move(socket), 0});
  Parked& waiting = *parked;
  waiting.socket.async_read_some(asio::buffer(&waiting.first, 1), [parked = std::move(parked),
                                                                   &routes](const error_code& ec,
                                                                            std::size_t n) mutable {
    // The peer left, or the socket was closed: it goes with `parked`.
    if (ec || n == 0) return;
    beast::flat_buffer buffer(MAX_HEAD_BUFFER);
    buffer.commit(asio::buffer_copy(buffer.prepare(READ_CHUNK), asio::buffer(&parked->first, 1)));
    auto executor = parked->socket.get_executor();
    asio::co_spawn(executor, serve_http1(std::move(parked->socket), std::move(buffer), routes),
                   asio::detached);
  });
}

}  // namespace

asio::awaitable<void> serve_http1(tcp::socket socket, beast::flat_buffer buffer,
                                  const api::RouteTable& routes) {
  for (;;) {
    const Outcome outcome = co_await serve_request(socket, buffer, routes);
    if (outcome == Outcome::closed) co_return;
    if (outcome == Outcome::close) {
      co_await close_gracefully(socket);
      co_return;
    }
    // Pipelined requests are served from the buffer; otherwise the
    // connection waits for its next request without this task.
    if (buffer.size() == 0) {
      wait_for_next_request(std::move(socket), routes);
      co_return;
    }
  }
}

}  // namespace corvane::http
