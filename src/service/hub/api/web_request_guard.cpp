/*
 * Decides before routing whether a browser page sent a request. The :authority and every Host
 * header must name a loopback host. An Origin header, or a Sec-Fetch-Site other than none, refuses
 * the request. A refused request gets a 403 plain-text reply.
 */
#include "service/hub/api/web_request_guard.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "service/hub/api/routes.hpp"

namespace corvane::api {

namespace {

constexpr std::string_view WEB_REQUEST_REFUSED = "Requests from web pages are not accepted";

// Case folding covers ASCII letters only; the two strings match only at equal length.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// A leading bracket marks an IPv6 host that runs through the closing bracket; otherwise the first
// colon splits host from port. The port must be digits only and may be empty. For example,
// "LOCALHOST:8080" gives host LOCALHOST, which matches case-insensitively, while "[::1]x" and
// "[::1" fail.
bool is_loopback_authority(std::string_view authority) {
  authority = trim(authority);
  std::string_view host = authority;
  std::string_view port;
  if (!authority.empty() && authority.front() == '[') {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (const std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  constexpr std::array<std::string_view, 3> LOOPBACK_HOSTS{"127.0.0.1", "localhost", "[::1]"};
  return std::any_of(LOOPBACK_HOSTS.begin(), LOOPBACK_HOSTS.end(),
                     [&](std::string_view h) { return equals_ignoring_case(host, h); });
}

std::optional<http::Reply> refuse_web_request(const http::Request& request) {
  // Once refused is true the loop stops, so a later Sec-Fetch-Site of none cannot undo a refusal.
  // A request with no such headers and no authority is accepted.
  bool refused = request.authority.has_value() && !is_loopback_authority(*request.authority);
  for (const http::Header& h : request.headers) {
    if (refused) break;
    if (equals_ignoring_case(h.name, "origin")) {
      refused = true;
    } else if (equals_ignoring_case(h.name, "sec-fetch-site")) {
      refused = !equals_ignoring_case(trim(h.value), "none");
    } else if (equals_ignoring_case(h.name, "host")) {
      // Every Host value counts, also one the engine did not take as authority.
      refused = !is_loopback_authority(h.value);
    }
  }
  if (!refused) return std::nullopt;
  return http::Reply{
      403, {{"content-type", std::string(TEXT_CONTENT_TYPE)}}, std::string(WEB_REQUEST_REFUSED)};
}

}  // namespace corvane::api
