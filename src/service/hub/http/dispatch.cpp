#include "service/hub/http/dispatch.hpp"

namespace corvane::http {

boost::asio::awaitable<Reply> dispatch_request(const api::RouteTable& routes, Request& request) {
  co_return co_await routes.route_request(request);
}

}  // namespace corvane::http
