// The start body over real sockets: the exact replies a client sees for a
// refused content type and for bodies that do not decode, over HTTP/1.1
// (raw bytes, whole and chunked) and HTTP/2 (curl, prior knowledge). The
// transport cases (interim replies, broken chunks, cut bodies) live with the
// HTTP tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/client.hpp"
#include "support/service.hpp"

namespace corvane::e2e {
namespace {

constexpr std::string_view TEXT_UTF8 = "text/plain; charset=utf-8";
constexpr std::string_view UNSUPPORTED = "The request's content-type is not supported";
constexpr std::string_view DECODE_ERROR = "Request body deserialize error: ";

std::string start_head(std::string_view extra_headers) {
  return "POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n" + std::string(extra_headers);
}

std::string start_request(std::string_view extra_headers, std::string_view body) {
  return start_head(extra_headers) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

class StartBodyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.wait_listening()) << service_.stderr_text(); }

  Service service_;
};

TEST_F(StartBodyTest, RefusalsReachTheClientExactly) {
  struct Case {
    std::string headers;
    std::string body;
    int status;
    std::string reply_body;
  };
  const std::string decode(DECODE_ERROR);
  const Case cases[] = {
      {"Content-Type: text/plain\r\n", "{}", 415, std::string(UNSUPPORTED)},
      {"Content-Type: application/vnd.api+json\r\n", "{}", 415, std::string(UNSUPPORTED)},
      {"Content-Type: application/json ; charset=utf-8\r\n", "{}", 415, std::string(UNSUPPORTED)},
      {"", "", 400, decode + "EOF while parsing a value at line 1 column 0"},
      {"", "{}", 400, decode + "missing field `path` at line 1 column 2"},
      {"Content-Type: Application/JSON;Charset=UTF-8\r\n", R"({"path":"a","path":"b","arg":"c"})",
       400, decode + "duplicate field `path` at line 1 column 18"},
      {"Content-Type: application/json+x\r\n", R"(["a"])", 400,
       decode + "invalid length 1, expected struct StartParams with 2 elements at line 1 column 5"},
      {"", "{\n  \"path\": 1\n}", 400,
       decode + "invalid type: integer `1`, expected a string at line 2 column 11"},
      {"", "{\"x\":" + std::string(100000, '['), 400,
       decode + "EOF while parsing a list at line 1 column 100005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headers + c.body.substr(0, 40));
    const auto reply = exchange(start_request(c.headers, c.body));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->values("content-type"), std::vector<std::string>{std::string(TEXT_UTF8)});
    EXPECT_EQ(reply->body, c.reply_body);
  }
}

TEST_F(StartBodyTest, ChunkedBodyIsWholeBeforeItIsDecoded) {
  // Chunks split a name and a string; the message counts the whole body.
  const auto reply =
      exchange(start_head("Transfer-Encoding: chunked\r\n\r\n") +
               "3\r\n{\"p\r\n9\r\nath\":\"a\",\r\n5\r\n\"arg\"\r\n1\r\n:\r\n0\r\n\r\n");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body,
            std::string(DECODE_ERROR) + "EOF while parsing a value at line 1 column 18");
}

TEST_F(StartBodyTest, LargeBodyArrivingInManyPiecesDecodes) {
  // A decoded body reaches the hub, which answers 200 whatever it thinks of
  // the path; a body that failed to decode would get 400.
  const std::string body = R"({"skip":[)" + std::string(1 << 20, '1') + R"(],"arg":")" +
                           std::string(4 << 20, 'a') + R"(","path":"/nonexistent/x"})";
  const auto reply = exchange(start_request("Content-Type: application/json\r\n", body), 120s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200) << reply->body.substr(0, 200);
}

TEST_F(StartBodyTest, Http2RepliesMatchHttp1) {
  auto curl = [](std::vector<std::string> args) {
    std::vector<std::string> argv = {"curl", "-s", "--http2-prior-knowledge",       "-X",
                                     "POST", "-w", "\n%{http_code} %{http_version}"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("http://127.0.0.1:47890/start");
    return run_command(argv);
  };
  CommandResult result = curl({"-H", "Content-Type: text/plain", "--data-binary", "{}"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out, std::string(UNSUPPORTED) + "\n415 2");

  // "Content-Type:" with no value makes curl send no such header.
  result = curl({"-H", "Content-Type:", "--data-binary", "{\n\"path\":\"a\"\n}"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            std::string(DECODE_ERROR) + "missing field `arg` at line 3 column 1\n400 2");
}

}  // namespace
}  // namespace corvane::e2e
