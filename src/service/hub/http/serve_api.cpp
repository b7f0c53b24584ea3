#include "service/hub/http/serve_api.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstring>

#include "platform/error_text.hpp"
#include "platform/socket.hpp"
#include "service/hub/api/routes.hpp"
#include "service/hub/http/http1_connection.hpp"
#include "service/hub/http/http2_connection.hpp"
#include "service/hub/http/limits.hpp"
#include "service/hub/http/socket_io.hpp"

namespace corvane::http {

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr auto use_awaitable = asio::use_awaitable;
constexpr int LISTEN_BACKLOG = 128;
constexpr std::chrono::seconds ACCEPT_PAUSE{1};

std::string listener_failure(std::string_view cause) {
  std::string text = "error binding to ";
  text += LISTEN_ADDRESS;
  text += ':';
  text += std::to_string(LISTEN_PORT);
  text += ": error creating server listener: ";
  text += cause;
  return text;
}

enum class Protocol { undecided, http1, http2 };

/// HTTP/2 only for the whole preface; any byte that differs, anywhere in the
/// first 24, means HTTP/1 from the first byte on.
Protocol detect(std::string_view seen) {
  const std::size_t n = std::min(seen.size(), H2_PREFACE_LENGTH);
  if (seen.substr(0, n) != std::string_view(H2_PREFACE, n)) return Protocol::http1;
  return n == H2_PREFACE_LENGTH ? Protocol::http2 : Protocol::undecided;
}

asio::awaitable<void> serve_connection(tcp::socket socket, const api::RouteTable& routes) {
  boost::beast::flat_buffer buffer(MAX_HEAD_BUFFER);
  // The bytes read here are the first request's too: both engines start
  // from this buffer, so no byte is read twice or lost.
  Protocol protocol = Protocol::undecided;
  while (protocol == Protocol::undecided) {
    error_code ec;
    const std::size_t n = co_await read_some(
        socket, buffer.prepare(std::min(READ_CHUNK, MAX_HEAD_BUFFER - buffer.size())), ec);
    buffer.commit(n);
    if (ec) {
      if (buffer.size() == 0) co_return;
      // The peer stopped inside a would-be preface: what came is HTTP/1.
      protocol = Protocol::http1;
      break;
    }
    const auto* bytes = static_cast<const char*>(buffer.data().data());
    protocol = detect(std::string_view(bytes, buffer.size()));
  }
  if (protocol == Protocol::http2) {
    start_http2(std::move(socket), std::move(buffer), routes);
    co_return;
  }
  co_await serve_http1(std::move(socket), std::move(buffer), routes);
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, asio::io_context& workers,
                                  const api::RouteTable& routes) {
  asio::steady_timer pause(acceptor.get_executor());
  for (;;) {
    error_code ec;
    co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::redirect_error(use_awaitable, ec));
    // Take every pending connection before waiting again.
    for (;;) {
      auto accepted = platform::accept_connection(acceptor.native_handle());
      if (!accepted) {
        if (platform::is_would_block(accepted.error()) ||
            platform::is_connection_error(accepted.error())) {
          if (platform::is_would_block(accepted.error())) break;
          continue;
        }
        // Out of descriptors or memory: accepting again at once would only
        // spin. Connections wait in the backlog meanwhile.
        pause.expires_after(ACCEPT_PAUSE);
        co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
        break;
      }
      const platform::NativeSocket connection = accepted.value();
      // A connection whose own address cannot be read is dropped alone; the
      // listener goes on accepting.
      if (!platform::read_local_address(connection)) {
        platform::close_socket(connection);
        continue;
      }
      tcp::socket socket(workers);
      socket.assign(tcp::v4(), connection, ec);
      if (!ec) socket.non_blocking(true, ec);
      if (ec) {
        platform::close_socket(connection);
        continue;
      }
      asio::co_spawn(workers, serve_connection(std::move(socket), routes), asio::detached);
    }
  }
}

}  // namespace

std::string serve_api(Runtime& runtime, hub::Hub& hub) {
  const api::RouteTable routes(hub);
  auto listener = platform::open_listener(LISTEN_ADDRESS, LISTEN_PORT, LISTEN_BACKLOG);
  if (!listener) return listener_failure(platform::error_text(listener.error().code));

  // The accept loop runs on the calling thread, on a context of its own;
  // every accepted connection is served on the runtime's workers.
  asio::io_context accepting(1);
  tcp::acceptor acceptor(accepting);
  error_code ec;
  acceptor.assign(tcp::v4(), listener.value(), ec);
  if (ec) {
    platform::close_socket(listener.value());
    return listener_failure(ec.message());
  }
  asio::co_spawn(accepting, accept_loop(acceptor, runtime.context(), routes), asio::detached);
  accepting.run();
  // Unreachable: the accept loop never ends.
  return {};
}

}  // namespace corvane::http
