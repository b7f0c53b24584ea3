#pragma once

#include <boost/asio/awaitable.hpp>

#include "service/hub/api/routes.hpp"
#include "service/hub/http/request.hpp"

namespace corvane::http {

/** The one hand-off from both protocol engines to the application.

    HTTP/1 and HTTP/2 end every parsed request here, so whatever must hold
    for all requests, whatever the protocol, belongs in this function.
*/
boost::asio::awaitable<Reply> dispatch_request(const api::RouteTable& routes, Request& request);

}  // namespace corvane::http
