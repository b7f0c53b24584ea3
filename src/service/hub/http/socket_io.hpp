#pragma once

// Socket reads and writes that suspend only when they must. A read of bytes
// that have already arrived, or a write the kernel takes at once, completes
// on the spot instead of through a trip to the scheduler: on a busy
// keep-alive connection that is most of them. The socket must be in
// non-blocking mode.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace corvane::http {

inline bool would_block(const boost::system::error_code& ec) {
  return ec == boost::asio::error::would_block || ec == boost::asio::error::try_again;
}

/// Reads some bytes, suspending only when none are there.
///
/// The fallback is a read, never a bare wait for readability: the reactor
/// tries a read under its own lock before it queues one, so bytes that arrive
/// in between cannot slip by, while a queued wait would miss an edge that
/// came before it.
inline boost::asio::awaitable<std::size_t> read_some(boost::asio::ip::tcp::socket& socket,
                                                     boost::asio::mutable_buffer buffer,
                                                     boost::system::error_code& ec) {
  const std::size_t n = socket.read_some(buffer, ec);
  if (!would_block(ec)) co_return n;
  ec = {};
  co_return co_await socket.async_read_some(
      buffer, boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

/// Writes all of `bytes`.
inline boost::asio::awaitable<void> write_all(boost::asio::ip::tcp::socket& socket,
                                              boost::asio::const_buffer bytes,
                                              boost::system::error_code& ec) {
  const std::size_t done = socket.write_some(bytes, ec);
  if (!ec && done == bytes.size()) co_return;
  if (ec && !would_block(ec)) co_return;
  ec = {};
  co_await boost::asio::async_write(socket, bytes + done,
                                    boost::asio::redirect_error(boost::asio::use_awaitable, ec));
}

}  // namespace corvane::http
