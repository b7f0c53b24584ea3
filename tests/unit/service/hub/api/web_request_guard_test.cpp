/*
 * Checks refuse_web_request against a table of requests. Those carrying only a loopback host and
 * no browser markers pass. Any Origin header, a Sec-Fetch-Site other than "none", a non-loopback
 * or malformed host, or a second Host header leads to one fixed 403 reply with a plain-text body.
 */
#include "service/hub/api/web_request_guard.hpp"

#include <gtest/gtest.h>

namespace corvane::api {
namespace {

// authority is nullopt for a request with no host at all; refused is the expected outcome.
struct GuardCase {
  const char* name;
  std::optional<std::string> authority;
  std::vector<http::Header> headers;
  bool refused;
};

// Cases before the blank line pass and the rest are refused. Some header names are lowercase
// ("origin", "sec-fetch-site") and are still refused, so these headers are matched whatever their
// case.
const GuardCase GUARD_CASES[] = {
    {"native client, loopback host with port", "127.0.0.1:47890", {}, false},
    {"no host at all (HTTP/1.0)", std::nullopt, {}, false},
    {"localhost without port", "localhost", {}, false},
    {"localhost in capitals", "LocalHost:47890", {}, false},
    {"IPv6 loopback with port", "[::1]:47890", {}, false},
    {"IPv6 loopback without port", "[::1]", {}, false},
    {"empty port", "127.0.0.1:", {}, false},
    {"address bar navigation", "127.0.0.1:47890", {{"Sec-Fetch-Site", "none"}}, false},
    {"unrelated headers",
     "127.0.0.1:47890",
     {{"User-Agent", "curl/7.88.1"}, {"Accept", "*/*"}},
     false},

    {"any Origin", "127.0.0.1:47890", {{"Origin", "http://example.com"}}, true},
    {"Origin null", "127.0.0.1:47890", {{"origin", "null"}}, true},
    {"empty Origin", "127.0.0.1:47890", {{"Origin", ""}}, true},
    {"loopback Origin", "127.0.0.1:47890", {{"Origin", "http://127.0.0.1:8080"}}, true},
    {"cross-site fetch", "127.0.0.1:47890", {{"Sec-Fetch-Site", "cross-site"}}, true},
    {"same-origin fetch", "127.0.0.1:47890", {{"sec-fetch-site", "same-origin"}}, true},
    {"same-site fetch", "127.0.0.1:47890", {{"Sec-Fetch-Site", "same-site"}}, true},
    {"rebound host name", "attacker.example:47890", {}, true},
    {"loopback look-alike", "127.0.0.1.example:47890", {}, true},
    {"other loopback address", "127.0.0.2:47890", {}, true},
    {"localhost with trailing dot", "localhost.:47890", {}, true},
    {"empty host", "", {}, true},
    {"port with letters", "127.0.0.1:80a", {}, true},
    {"unbracketed IPv6", "::1", {}, true},
    {"second Host header",
     "127.0.0.1:47890",
     {{"Host", "127.0.0.1:47890"}, {"Host", "evil.example"}},
     true},
};

TEST(WebRequestGuard, RefusesExactlyTheRequestsBrowsersMark) {
  for (const GuardCase& c : GUARD_CASES) {
    SCOPED_TRACE(c.name);
    // The body pointer is null, so the guard must decide without touching a body.
    http::Request request{"POST", "/start", c.headers, c.authority, nullptr};
    // The authority is supplied twice, as the request's field and as a Host header, so both carry
    // the same value.
    if (c.authority) request.headers.push_back({"Host", *c.authority});
    // A reply means the request is refused; nullopt lets it through.
    const std::optional<http::Reply> reply = refuse_web_request(request);
    ASSERT_EQ(reply.has_value(), c.refused);
    if (!reply) continue;
    EXPECT_EQ(reply->status, 403U);
    ASSERT_EQ(reply->headers.size(), 1U);
    EXPECT_EQ(reply->headers[0].name, "content-type");
    EXPECT_EQ(reply->headers[0].value, "text/plain; charset=utf-8");
    EXPECT_EQ(reply->body, "Requests from web pages are not accepted");
  }
}

}  // namespace
}  // namespace corvane::api
