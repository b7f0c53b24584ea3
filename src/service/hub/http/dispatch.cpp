#include "service/hub/http/dispatch.hpp"

#include "service/hub/api/web_request_guard.hpp"

namespace corvane::http {

boost::asio::awaitable<Reply> dispatch_request(const api::RouteTable& routes, Request& request) {
  // Browsers mark every request a web page makes; those never reach a route,
  // and their bodies are never read.
  if (std::optional<Reply> refused = api::refuse_web_request(request))
    co_return std::move(*refused);
  co_return co_await routes.route_request(request);
}

}  // namespace corvane::http
