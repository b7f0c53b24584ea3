#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "service/hub/api/routes.hpp"

namespace corvane::http {

/** Serves HTTP/1.0 and HTTP/1.1 on a connection until it ends.

    `buffer` holds the bytes already read (the preface check's), which are
    parsed first. Requests are answered one at a time in arrival order.
    Completes when the connection ends or goes idle; an idle connection
    waits for its next request without a task and resumes in a new one.
*/
boost::asio::awaitable<void> serve_http1(boost::asio::ip::tcp::socket socket,
                                         boost::beast::flat_buffer buffer,
                                         const api::RouteTable& routes);

}  // namespace corvane::http
