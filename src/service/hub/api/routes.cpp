#include "service/hub/api/routes.hpp"

#include <array>
#include <optional>
#include <utility>
#include <variant>

#include "service/hub/api/refusal.hpp"
#include "service/hub/api/start_params.hpp"

namespace corvane::api {

namespace {

enum class Action { ping, start, stop, logs };

struct Route {
  std::string_view method;
  std::string_view segment;
  Action action;
};

constexpr std::array<Route, 4> ROUTES{{
    {"GET", "ping", Action::ping},
    {"POST", "start", Action::start},
    {"POST", "stop", Action::stop},
    {"GET", "logs", Action::logs},
}};

/// Per-request matching state. Each route starts again at `start_index`, so
/// no route sees what an earlier one consumed.
struct RouteCursor {
  std::string_view method;
  std::string_view path;
  std::size_t start_index = 0;
  std::size_t index = 0;
  http::Request& request;

  RouteCursor(http::Request& r) : method(r.method), request(r) {  // NOLINT
    path = std::string_view(r.target).substr(0, r.target.find('?'));
    if (path.empty()) path = "/";
    start_index = path.front() == '/' ? 1 : 0;
  }

  /// Matches the segment from `index` up to the next "/" byte for byte, then
  /// moves past it and past one following "/". Nothing after it is tested.
  bool consume_segment(std::string_view segment) {
    const std::size_t end = std::min(path.find('/', index), path.size());
    if (path.substr(index, end - index) != segment) return false;
    index = end < path.size() ? end + 1 : end;
    return true;
  }
};

}  // namespace

http::Reply text_reply(std::string text) {
  return http::Reply{200, {{"content-type", std::string(TEXT_CONTENT_TYPE)}}, std::move(text)};
}

boost::asio::awaitable<http::Reply> RouteTable::route_request(http::Request& request) const {
  RouteCursor cursor(request);
  std::optional<Refusal> refused;
  auto refuse = [&refused](Refusal r) {
    refused = refused ? combine_refusals(std::move(r), std::move(*refused)) : std::move(r);
  };

  for (const Route& route : ROUTES) {
    cursor.index = cursor.start_index;
    // Method first: a wrong method refuses without looking at the path.
    if (cursor.method != route.method) {
      refuse(Refusal{MethodNotAllowed{}});
      continue;
    }
    if (!cursor.consume_segment(route.segment)) {
      refuse(Refusal{NotFound{}});
      continue;
    }
    switch (route.action) {
      case Action::ping:
        co_return text_reply(hub_.ping());
      case Action::start: {
        auto decoded = co_await decode_start_params(cursor.request);
        if (auto* refusal = std::get_if<Refusal>(&decoded)) {
          refuse(std::move(*refusal));
          continue;
        }
        co_return text_reply(hub_.start(std::get<hub::StartParams>(std::move(decoded))));
      }
      case Action::stop:
        co_return text_reply(hub_.stop());
      case Action::logs: {
        http::Reply reply = text_reply(hub_.logs());
        // The logs route replaces the content type; there is still one header.
        reply.headers = {{"content-type", "text/plain"}};
        co_return reply;
      }
    }
  }
  co_return refusal_reply(*refused);
}

}  // namespace corvane::api
