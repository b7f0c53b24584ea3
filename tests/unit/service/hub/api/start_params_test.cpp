/*
 * Tests decoding of /start request bodies into hub::StartParams, plus the body gathering and
 * routing around it. decode_start_params is an awaitable that test::run_awaitable drives to
 * completion. It reads from a body stream the request points at. The content type is checked
 * before any piece is read, so a refusal leaves the stream untouched. gather_body joins pieces
 * into one string, reusing a lone piece's buffer and capping what it reserves ahead.
 * StartRouteTest sends requests through a whole RouteTable over a Hub to see how refusals become
 * status codes and texts.
 */
#include "service/hub/api/start_params.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "service/hub/api/gather_body.hpp"
#include "service/hub/api/routes.hpp"
#include "support/fake_body.hpp"
#include "support/run_awaitable.hpp"

namespace corvane::api {
namespace {

using http::BodyPiece;

// The request only points at the caller's FakeBody, so the body must outlive it. A Content-Type
// header is added only when one is given, which lets tests cover a request that has none.
http::Request request_with(test::FakeBody& body, std::optional<std::string> content_type) {
  http::Request request{"POST", "/start", {}, std::nullopt, &body};
  if (content_type) request.headers.push_back({"Content-Type", *content_type});
  return request;
}

// Runs the decoding coroutine to the end on this thread and returns either the parsed parameters
// or the Refusal.
std::variant<hub::StartParams, Refusal> decode(test::FakeBody& body,
                                               std::optional<std::string> content_type) {
  http::Request request = request_with(body, std::move(content_type));
  return test::run_awaitable(decode_start_params(request));
}

TEST(DecodeStartParams, RefusedContentTypeLeavesTheBodyUnread) {
  // The last type has a space before its parameter and must still be refused. A fresh body for
  // each type keeps reads() counting only that attempt.
  for (const char* type : {"text/plain", "*/*", "application/json ; charset=utf-8"}) {
    test::FakeBody body = test::FakeBody::of(R"({"path":"a","arg":"b"})");
    auto result = decode(body, type);
    ASSERT_TRUE(std::holds_alternative<Refusal>(result)) << type;
    EXPECT_TRUE(std::holds_alternative<UnsupportedMediaType>(std::get<Refusal>(result).kind));
    // Zero reads shows the type check comes before any piece is pulled from the body.
    EXPECT_EQ(body.reads(), 0) << type;
  }
}

TEST(DecodeStartParams, FirstContentTypeHeaderDecides) {
  test::FakeBody body = test::FakeBody::of(R"(["a","b"])");
  http::Request request = request_with(body, "application/json");
  // A later header with a refused type must not override the first, accepted one, so decoding
  // still succeeds.
  request.headers.push_back({"content-type", "text/plain"});
  auto result = test::run_awaitable(decode_start_params(request));
  ASSERT_TRUE(std::holds_alternative<hub::StartParams>(result));
}

TEST(DecodeStartParams, DecodesBodiesSplitIntoPieces) {
  // The pieces split a key, a JSON escape and the two bytes of one UTF-8 character. Decoding
  // therefore has to wait for the whole body rather than parse piece by piece.
  test::FakeBody body({BodyPiece::data("{\"pa"), BodyPiece::data("th\":\"C:\\\\x\", "),
                       BodyPiece::data("\"arg\":\"\xc3"), BodyPiece::data("\xa9\"}")},
                      std::nullopt);
  // With no Content-Type header the body is still decoded as JSON.
  auto result = decode(body, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<hub::StartParams>(result));
  // The JSON text C:\\x holds an escaped backslash, so it decodes to C:\x with a single backslash.
  EXPECT_EQ(std::get<hub::StartParams>(result).path, "C:\\x");
  EXPECT_EQ(std::get<hub::StartParams>(result).arg, "\xc3\xa9");
}

TEST(DecodeStartParams, FailuresBecomeRefusals) {
  // A default FakeBody yields no bytes. The parser's end-of-input message is passed through
  // unchanged as BodyDecodeFailed.
  test::FakeBody empty;
  auto result = decode(empty, "application/json");
  ASSERT_TRUE(std::holds_alternative<Refusal>(result));
  auto* decode_failed = std::get_if<BodyDecodeFailed>(&std::get<Refusal>(result).kind);
  ASSERT_NE(decode_failed, nullptr);
  EXPECT_EQ(decode_failed->message, "EOF while parsing a value at line 1 column 0");

  const std::string cut =
      "error reading a body from connection: end of file before message length reached";
  // The failure comes after zero, one or two good "{}" pieces. Each time it must become
  // BodyReadFailed carrying the failure's own text, not a parse error about the partial bytes. The
  // body announces 100 bytes it never delivers.
  for (std::size_t good_pieces = 0; good_pieces < 3; ++good_pieces) {
    std::vector<BodyPiece> pieces(good_pieces, BodyPiece::data("{}"));
    pieces.push_back(BodyPiece::failure(cut));
    test::FakeBody body(std::move(pieces), 100);
    result = decode(body, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Refusal>(result));
    auto* read_failed = std::get_if<BodyReadFailed>(&std::get<Refusal>(result).kind);
    ASSERT_NE(read_failed, nullptr) << good_pieces;
    EXPECT_EQ(read_failed->text, cut);
  }
}

// Hands out fixed pieces and remembers where the first one's bytes live.
class TrackedBody final : public http::BodyStream {
 public:
  // The announced length is what announced_remaining reports; each piece handed out lowers it.
  TrackedBody(std::deque<std::string> pieces, std::uint64_t announced)
      : pieces_(std::move(pieces)), announced_(announced) {}
  std::optional<std::uint64_t> announced_remaining() const override { return announced_; }
  boost::asio::awaitable<BodyPiece> read_piece() override {
    if (pieces_.empty()) co_return BodyPiece::end_of_body();
    std::string bytes = std::move(pieces_.front());
    pieces_.pop_front();
    // Records the first piece's buffer before it is moved into the BodyPiece, so a test can
    // compare it with the gathered string's data.
    if (!first_data_) first_data_ = bytes.data();
    // The min clamps the subtraction at zero, so pieces larger than the announcement cannot wrap
    // the unsigned count.
    announced_ -= std::min<std::uint64_t>(announced_, bytes.size());
    co_return BodyPiece::data(std::move(bytes));
  }
  // Public so a test can read it after gathering.
  const char* first_data_ = nullptr;

 private:
  std::deque<std::string> pieces_;
  std::uint64_t announced_;
};

TEST(GatherBody, OnePieceIsUsedWithoutACopy) {
  // A single 1 MiB piece (1 << 20 = 1048576 bytes), announced exactly. An equal data() pointer
  // afterwards shows gather_body returned that piece's own buffer.
  TrackedBody body({std::string(1 << 20, 'x')}, 1 << 20);
  auto gathered = test::run_awaitable(gather_body(body));
  ASSERT_TRUE(std::holds_alternative<std::string>(gathered));
  EXPECT_EQ(std::get<std::string>(gathered).size(), 1U << 20);
  EXPECT_EQ(std::get<std::string>(gathered).data(), body.first_data_);
}

TEST(GatherBody, AHugeAnnouncedLengthReservesOnlyALittle) {
  // A client may announce far more than it sends (or than memory holds).
  const std::uint64_t announced = std::uint64_t{1} << 50;
  // 1 << 50 bytes are announced but only six arrive in three pieces. The capacity bounds show the
  // reservation stays near BODY_RESERVE_AHEAD instead of following the announcement.
  TrackedBody body({"ab", "cd", "ef"}, announced);
  auto gathered = test::run_awaitable(gather_body(body));
  ASSERT_TRUE(std::holds_alternative<std::string>(gathered));
  const std::string& buffer = std::get<std::string>(gathered);
  EXPECT_EQ(buffer, "abcdef");
  EXPECT_GE(buffer.capacity(), 4 + BODY_RESERVE_AHEAD);
  EXPECT_LT(buffer.capacity(), 4 * BODY_RESERVE_AHEAD);
}

class StartRouteTest : public ::testing::Test {
 protected:
  // body_ is replaced on each call so reads() reflects only this request. The request points at
  // the member, which outlives the awaited routing.
  http::Reply post_start(std::optional<std::string> content_type, std::string body) {
    body_ = test::FakeBody::of(std::move(body));
    http::Request request = request_with(body_, std::move(content_type));
    return test::run_awaitable(table_.route_request(request));
  }

  // hub_ is declared before table_ because members are built in declaration order and table_ is
  // constructed from hub_.
  hub::Hub hub_{std::string(64, 'a')};
  RouteTable table_{hub_};
  test::FakeBody body_;
};

// A refused content type gives 415 without reading the body. A body with no Content-Type is still
// parsed, and its error comes back as 400 with the parser's message. A well-formed body reaches
// the start route and gets 200 even for a path that does not exist.
TEST_F(StartRouteTest, BodyRefusalsOutrankTheOtherRoutes) {
  http::Reply reply = post_start("text/plain", "{}");
  EXPECT_EQ(reply.status, 415U);
  EXPECT_EQ(reply.body, "The request's content-type is not supported");
  EXPECT_EQ(body_.reads(), 0);

  reply = post_start(std::nullopt, "{}");
  EXPECT_EQ(reply.status, 400U);
  // The "{}" body ends at column 2 without the required path field.
  EXPECT_EQ(reply.body, "Request body deserialize error: missing field `path` at line 1 column 2");

  reply = post_start("application/json", R"({"path":"/nonexistent","arg":""})");
  EXPECT_EQ(reply.status, 200U);
}

}  // namespace
}  // namespace corvane::api
