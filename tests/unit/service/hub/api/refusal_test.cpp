/*
 * Tests how refusals produced by several routes merge into one HTTP reply. combine_refusals takes
 * a later and an earlier refusal: NotFound drops out against any other kind, and two other kinds
 * are kept together as a RefusalPair. When a pair is answered, 415 outranks 400, 400 outranks 405,
 * and on equal status the later refusal wins. refusal_reply turns the surviving kind into a
 * status, headers and a plain-text body.
 */
#include "service/hub/api/refusal.hpp"

#include <gtest/gtest.h>

namespace corvane::api {
namespace {

// The two factories that take a string carry the error text that the 400 bodies append after their
// fixed prefix.
Refusal not_found() {
  return Refusal{NotFound{}};
}
Refusal method() {
  return Refusal{MethodNotAllowed{}};
}
Refusal media() {
  return Refusal{UnsupportedMediaType{}};
}
Refusal read_failed(std::string t) {
  return Refusal{BodyReadFailed{std::move(t)}};
}
Refusal decode_failed(std::string t) {
  return Refusal{BodyDecodeFailed{std::move(t)}};
}

std::string body_of(const Refusal& r) {
  return refusal_reply(r).body;
}

// Two NotFounds stay a single NotFound rather than a pair, while two MethodNotAllowed refusals do
// form a pair.
TEST(CombineRefusals, NotFoundDropsOutAgainstAnyOtherRefusal) {
  EXPECT_TRUE(std::holds_alternative<NotFound>(combine_refusals(not_found(), not_found()).kind));
  EXPECT_TRUE(
      std::holds_alternative<MethodNotAllowed>(combine_refusals(not_found(), method()).kind));
  EXPECT_TRUE(
      std::holds_alternative<UnsupportedMediaType>(combine_refusals(media(), not_found()).kind));
  EXPECT_TRUE(std::holds_alternative<RefusalPair>(combine_refusals(method(), method()).kind));
}

struct PreferenceCase {
  const char* name;
  // later is passed as the first argument to combine_refusals and earlier as the second; each is a
  // factory, so every pass of the loop builds fresh refusals.
  Refusal (*later)();
  Refusal (*earlier)();
  unsigned status;
  const char* body;
};

const PreferenceCase PREFERENCE_CASES[] = {
    {"405 yields to a later 400", [] { return method(); }, [] { return decode_failed("d"); }, 400,
     "Request body deserialize error: d"},
    {"405 yields to an earlier 400", [] { return decode_failed("d"); }, [] { return method(); },
     400, "Request body deserialize error: d"},
    {"415 outranks 400", [] { return media(); }, [] { return read_failed("r"); }, 415,
     "The request's content-type is not supported"},
    {"415 outranks a later 400", [] { return read_failed("r"); }, [] { return media(); }, 415,
     "The request's content-type is not supported"},
    {"tie goes to the later route", [] { return read_failed("later"); },
     [] { return decode_failed("earlier"); }, 400, "Request body read error: later"},
    {"two 405s", [] { return method(); }, [] { return method(); }, 405, "HTTP method not allowed"},
};

TEST(PreferredRefusal, FollowsStatusRules) {
  for (const PreferenceCase& c : PREFERENCE_CASES) {
    SCOPED_TRACE(c.name);
    const Refusal combined = combine_refusals(c.later(), c.earlier());
    EXPECT_EQ(refusal_status(combined), c.status);
    EXPECT_EQ(body_of(combined), c.body);
  }
}

// Folding from the last route back, stop's NotFound drops out and the 405s from ping and logs lose
// to start's 400, so the reply carries start's decode message.
TEST(PreferredRefusal, NestedPairsOfAllFourRoutes) {
  // combine(logs, combine(stop, combine(start, ping))) for a refused start body.
  Refusal r = method();                                          // ping
  r = combine_refusals(decode_failed("missing"), std::move(r));  // start
  r = combine_refusals(not_found(), std::move(r));               // stop
  r = combine_refusals(method(), std::move(r));                  // logs
  EXPECT_EQ(refusal_status(r), 400U);
  EXPECT_EQ(body_of(r), "Request body deserialize error: missing");
}

// Only the 404 has neither a header nor a body. Every other kind gets exactly one lowercase
// content-type header, and the two 400 kinds differ only in the phrase put before the carried
// text.
TEST(RefusalReply, KindsHaveExactStatusHeadersAndBodies) {
  const http::Reply not_found_reply = refusal_reply(not_found());
  EXPECT_EQ(not_found_reply.status, 404U);
  EXPECT_TRUE(not_found_reply.headers.empty());
  EXPECT_EQ(not_found_reply.body, "");

  struct Case {
    Refusal refusal;
    unsigned status;
    std::string body;
  };
  Case cases[] = {
      {method(), 405, "HTTP method not allowed"},
      {media(), 415, "The request's content-type is not supported"},
      {read_failed("error reading a body from connection: x"), 400,
       "Request body read error: error reading a body from connection: x"},
      {decode_failed("missing field `path` at line 1 column 2"), 400,
       "Request body deserialize error: missing field `path` at line 1 column 2"},
  };
  for (const Case& c : cases) {
    const http::Reply reply = refusal_reply(c.refusal);
    EXPECT_EQ(reply.status, c.status);
    ASSERT_EQ(reply.headers.size(), 1U);
    EXPECT_EQ(reply.headers[0].name, "content-type");
    EXPECT_EQ(reply.headers[0].value, "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, c.body);
  }
}

}  // namespace
}  // namespace corvane::api
