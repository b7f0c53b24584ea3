#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "service/hub/child/hub.hpp"
#include "service/hub/http/request.hpp"

namespace corvane::api {

/// The content type of plain-text and refusal replies.
inline constexpr std::string_view TEXT_CONTENT_TYPE = "text/plain; charset=utf-8";

/// Status 200, content-type TEXT_CONTENT_TYPE, `text` as the body.
http::Reply text_reply(std::string text);

/** The four routes, tried in order: GET ping, POST start, POST stop, GET logs.

    Built once when the server starts and read-only afterwards, so any number
    of requests may be routed at once.
*/
class RouteTable {
 public:
  explicit RouteTable(hub::Hub& hub) : hub_(hub) {}

  /// The reply of the first route that accepts `request`, or the error reply
  /// of the combined refusals. Never fails.
  boost::asio::awaitable<http::Reply> route_request(http::Request& request) const;

 private:
  hub::Hub& hub_;
};

}  // namespace corvane::api
