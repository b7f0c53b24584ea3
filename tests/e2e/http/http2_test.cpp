#include <gtest/gtest.h>

#include <string>

#include "http_fixture.hpp"

namespace corvane::e2e {
namespace {

using Http2Test = HttpTest;

bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST_F(Http2Test, CurlWithPriorKnowledgeGetsFramedReplies) {
  const CommandResult ping =
      run_command({"curl", "-s", "-i", "--http2-prior-knowledge", "http://127.0.0.1:47890/ping"});
  ASSERT_EQ(ping.exit_code, 0) << ping.err;
  EXPECT_TRUE(ping.out.starts_with("HTTP/2 200")) << ping.out;
  EXPECT_TRUE(contains(ping.out, "content-type: text/plain; charset=utf-8\r\n")) << ping.out;
  EXPECT_TRUE(contains(ping.out, "content-length: 64\r\n")) << ping.out;
  EXPECT_TRUE(contains(ping.out, "date: ")) << ping.out;

  const CommandResult refused = run_command({"curl", "-s", "-i", "--http2-prior-knowledge", "-X",
                                             "DELETE", "http://127.0.0.1:47890/logs"});
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_TRUE(refused.out.starts_with("HTTP/2 405")) << refused.out;
  EXPECT_TRUE(contains(refused.out, "date: ")) << refused.out;
  EXPECT_TRUE(refused.out.ends_with("\r\n\r\nHTTP method not allowed")) << refused.out;
}

TEST_F(Http2Test, NghttpSeesTheSettingsAndTheReply) {
  const CommandResult result = run_command({"nghttp", "-nv", "http://127.0.0.1:47890/ping"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "SETTINGS_INITIAL_WINDOW_SIZE(0x04):1048576")) << result.out;
  EXPECT_TRUE(contains(result.out, "SETTINGS_MAX_FRAME_SIZE(0x05):16384")) << result.out;
  EXPECT_TRUE(contains(result.out, "SETTINGS_MAX_HEADER_LIST_SIZE(0x06):16777216")) << result.out;
  // The connection window is raised to 1,048,576 as well.
  EXPECT_TRUE(contains(result.out, "(window_size_increment=983041)")) << result.out;
  EXPECT_TRUE(contains(result.out, ":status: 200")) << result.out;
  EXPECT_TRUE(contains(result.out, "date: ")) << result.out;
}

TEST_F(Http2Test, ManyConcurrentStreamsOnOneConnectionAllSucceed) {
  const CommandResult result = run_command(
      {"h2load", "-n", "2000", "-c", "1", "-m", "100", "http://127.0.0.1:47890/ping"}, 120s);
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "2000 succeeded, 0 failed, 0 errored")) << result.out;
  EXPECT_TRUE(contains(result.out, "status codes: 2000 2xx")) << result.out;
}

TEST_F(Http2Test, BrokenConnectionsEndOnlyThemselves) {
  // A client that sends the preface and then garbage gets a GOAWAY and is
  // closed; nobody else notices.
  RawConnection connection;
  ASSERT_TRUE(
      connection.send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string(64, '\xff')));
  EXPECT_TRUE(connection.closed_by_peer());
  expect_still_serving();
}

}  // namespace
}  // namespace corvane::e2e
