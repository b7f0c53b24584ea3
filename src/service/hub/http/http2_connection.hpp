#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "service/hub/api/routes.hpp"

namespace corvane::http {

/** Serves HTTP/2 (prior knowledge) on a connection until it ends.

    `received` holds the bytes already read, the connection preface first.
    Returns at once; the connection runs on its own strand, and each request
    stream runs as a task of its own.
*/
void start_http2(boost::asio::ip::tcp::socket socket, boost::beast::flat_buffer received,
                 const api::RouteTable& routes);

}  // namespace corvane::http
