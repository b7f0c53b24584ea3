/*
 * Runs RouteTable::route_request against a real Hub and a fake request body and checks the status,
 * content-type and body of each reply. The fixture owns the body, so after a call a test can ask
 * how many reads the routes made. A path matches on its first segment, and a query or further
 * segments do not matter. Every refused request shown, whether the path or the method is wrong,
 * ends as 405 rather than 404.
 */
#include "service/hub/api/routes.hpp"

#include <gtest/gtest.h>

#include "support/fake_body.hpp"
#include "support/run_awaitable.hpp"

namespace corvane::api {
namespace {

const std::string DIGEST(64, 'a');

class RoutesTest : public ::testing::Test {
 protected:
  // The request holds only a pointer to body_, so the body is stored in the fixture first and
  // stays alive, and countable, after routing returns.
  http::Reply route(std::string method, std::string target, test::FakeBody body = {}) {
    body_ = std::move(body);
    http::Request request{std::move(method), std::move(target), {}, std::nullopt, &body_};
    return test::run_awaitable(table_.route_request(request));
  }

  // hub_ is declared before table_, so it is constructed first; table_ is built from it.
  hub::Hub hub_{DIGEST};
  RouteTable table_{hub_};
  test::FakeBody body_;
};

// Both header spellings are counted, and finding more than one fails the test; with none the
// result is an empty string.
std::string content_type(const http::Reply& reply) {
  std::string value;
  int count = 0;
  for (const http::Header& h : reply.headers) {
    if (h.name == "content-type" || h.name == "Content-Type") {
      value = h.value;
      ++count;
    }
  }
  EXPECT_LE(count, 1);
  return value;
}

TEST_F(RoutesTest, PingAnswersTheDigestForEveryAcceptedPath) {
  for (const char* target : {"/ping", "/ping/", "/ping/x/y", "/ping?a=b", "ping"}) {
    SCOPED_TRACE(target);
    const http::Reply reply = route("GET", target);
    EXPECT_EQ(reply.status, 200U);
    EXPECT_EQ(content_type(reply), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, DIGEST);
  }
}

// Path and method are matched case-sensitively and percent-escapes are not decoded, so /%70ing and
// get are refused.
TEST_F(RoutesTest, NoRouteAcceptsNearMissesOrWrongMethods) {
  const std::pair<const char*, const char*> refused[] = {
      {"GET", "/Ping"},   {"GET", "/pingx"},  {"GET", "//ping"},   {"GET", "/"},
      {"GET", "/%70ing"}, {"GET", ""},        {"HEAD", "/ping"},   {"POST", "/ping"},
      {"GET", "/start"},  {"GET", "/stop"},   {"DELETE", "/logs"}, {"PUT", "/start"},
      {"GET", "/other"},  {"POST", "/other"}, {"get", "/ping"},    {"POST", "/logs"},
  };
  for (auto [method, target] : refused) {
    SCOPED_TRACE(std::string(method) + " " + target);
    const http::Reply reply = route(method, target);
    EXPECT_EQ(reply.status, 405U);
    EXPECT_EQ(content_type(reply), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, "HTTP method not allowed");
  }
}

// An empty buffer gives an empty body. Entries a and b come back as a, a blank line, b and a final
// newline, and this route's content-type has no charset.
TEST_F(RoutesTest, LogsRouteUsesPlainContentTypeAndJoinsEntries) {
  http::Reply reply = route("GET", "/logs");
  EXPECT_EQ(reply.status, 200U);
  EXPECT_EQ(content_type(reply), "text/plain");
  EXPECT_EQ(reply.body, "");

  hub_.log_buffer().append_log_line("a");
  hub_.log_buffer().append_log_line("b");
  reply = route("GET", "/logs/extra?x=1");
  EXPECT_EQ(content_type(reply), "text/plain");
  EXPECT_EQ(reply.body, "a\n\nb\n");
}

TEST_F(RoutesTest, StopAnswersEmptyAndNeverReadsTheBody) {
  for (const char* target : {"/stop", "/stop/anything"}) {
    const http::Reply reply = route("POST", target, test::FakeBody::of("ignored"));
    EXPECT_EQ(reply.status, 200U);
    EXPECT_EQ(content_type(reply), "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, "");
    EXPECT_EQ(body_.reads(), 0);
  }
}

// Refused requests must leave the body unread too, including start with a method other than POST.
TEST_F(RoutesTest, BodiesAreReadOnlyByTheStartRoute) {
  for (auto [method, target] : {std::pair{"POST", "/ping"}, std::pair{"POST", "/other"},
                                std::pair{"GET", "/start"}, std::pair{"PUT", "/start"}}) {
    route(method, target, test::FakeBody::of("{}"));
    EXPECT_EQ(body_.reads(), 0) << method << " " << target;
  }
}

}  // namespace
}  // namespace corvane::api
