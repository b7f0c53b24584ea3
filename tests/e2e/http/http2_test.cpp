/*
 * Drives the service over HTTP/2 with external clients (curl with prior knowledge, nghttp, h2load)
 * and with an in-process nghttp2 client session. It checks reply framing, the advertised settings
 * and many concurrent streams. It also checks that a malformed connection or an oversized header
 * list ends only that connection or request. Each case runs on the HttpTest fixture, whose
 * TearDown fails the case if the service reported a sanitizer finding. Several cases end with
 * expect_still_serving, which proves the service still answers a plain HTTP/1.1 GET /ping.
 */
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "http_fixture.hpp"

namespace corvane::e2e {
namespace {

using Http2Test = HttpTest;

// Substring test used for every check on captured client output.
bool contains(const std::string& text, std::string_view part) {
  return text.find(part) != std::string::npos;
}

TEST_F(Http2Test, CurlWithPriorKnowledgeGetsFramedReplies) {
  // Prior knowledge makes curl open with the HTTP/2 preface on a cleartext connection instead of
  // upgrading from HTTP/1.1, and -i prints the reply head so header lines can be matched.
  const CommandResult ping =
      run_command({"curl", "-s", "-i", "--http2-prior-knowledge", "http://127.0.0.1:47890/ping"});
  ASSERT_EQ(ping.exit_code, 0) << ping.err;
  EXPECT_TRUE(ping.out.starts_with("HTTP/2 200")) << ping.out;
  EXPECT_TRUE(contains(ping.out, "content-type: text/plain; charset=utf-8\r\n")) << ping.out;
  // /ping answers with the pinned hash that the hub tests read through ping(), so its body is 64
  // characters long.
  EXPECT_TRUE(contains(ping.out, "content-length: 64\r\n")) << ping.out;
  EXPECT_TRUE(contains(ping.out, "date: ")) << ping.out;

  const CommandResult refused = run_command({"curl", "-s", "-i", "--http2-prior-knowledge", "-X",
                                             "DELETE", "http://127.0.0.1:47890/logs"});
  ASSERT_EQ(refused.exit_code, 0) << refused.err;
  EXPECT_TRUE(refused.out.starts_with("HTTP/2 405")) << refused.out;
  EXPECT_TRUE(contains(refused.out, "date: ")) << refused.out;
  // The body follows the blank line directly, so nothing may come after the refusal text.
  EXPECT_TRUE(refused.out.ends_with("\r\n\r\nHTTP method not allowed")) << refused.out;
}

TEST_F(Http2Test, NghttpSeesTheSettingsAndTheReply) {
  const CommandResult result = run_command({"nghttp", "-nv", "http://127.0.0.1:47890/ping"});
  ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
  // nghttp -nv discards the body and prints every frame, including the service's SETTINGS. HTTP/2
  // opens the connection window at 65,535, so the increment of 983,041 checked below gives 65,535
  // + 983,041 = 1,048,576.
  EXPECT_TRUE(contains(result.out, "SETTINGS_INITIAL_WINDOW_SIZE(0x04):1048576")) << result.out;
  EXPECT_TRUE(contains(result.out, "SETTINGS_MAX_FRAME_SIZE(0x05):16384")) << result.out;
  EXPECT_TRUE(contains(result.out, "SETTINGS_MAX_HEADER_LIST_SIZE(0x06):16777216")) << result.out;
  // The connection window is raised to 1,048,576 as well.
  EXPECT_TRUE(contains(result.out, "(window_size_increment=983041)")) << result.out;
  EXPECT_TRUE(contains(result.out, ":status: 200")) << result.out;
  EXPECT_TRUE(contains(result.out, "date: ")) << result.out;
}

TEST_F(Http2Test, ManyConcurrentStreamsOnOneConnectionAllSucceed) {
  // 2000 requests go over one connection (-c 1) with up to 100 streams open at once (-m 100); the
  // 120s timeout covers the whole run.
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
  // closed_by_peer waits within its default timeout for end of stream; bytes sent before the
  // close, such as the GOAWAY, are buffered and not inspected.
  EXPECT_TRUE(connection.closed_by_peer());
  expect_still_serving();
}

/// Sends one request with `copies` identical header fields of `value_size`
/// bytes on a connection of its own and returns the reply's status (0 when
/// none came). The fields are HPACK-indexed, so a header list of many
/// megabytes takes a few kilobytes on the wire.
int status_for_header_list(int copies, std::size_t value_size) {
  RawConnection connection;
  // Shared with the callbacks through nghttp2's user-data pointer: the socket to write to, the
  // :status seen (0 until one arrives) and whether the stream has closed, which ends the loop
  // below.
  struct Context {
    int fd;
    int status = 0;
    bool closed = false;
  } context{connection.fd()};
  nghttp2_session_callbacks* callbacks = nullptr;
  nghttp2_session_callbacks_new(&callbacks);
  // nghttp2 hands each serialized frame to this callback; MSG_NOSIGNAL turns a write to a closed
  // socket into an error return instead of SIGPIPE.
  nghttp2_session_callbacks_set_send_callback(callbacks,
                                              [](nghttp2_session*, const std::uint8_t* data,
                                                 std::size_t length, int, void* user) -> ssize_t {
                                                return ::send(static_cast<Context*>(user)->fd, data,
                                                              length, MSG_NOSIGNAL);
                                              });
  nghttp2_session_callbacks_set_on_header_callback(
      callbacks,
      [](nghttp2_session*, const nghttp2_frame*, const std::uint8_t* name, std::size_t name_length,
         const std::uint8_t* value, std::size_t value_length, std::uint8_t, void* user) {
        // Only :status is recorded, parsed from its text with stoi.
        if (std::string_view(reinterpret_cast<const char*>(name), name_length) == ":status") {
          static_cast<Context*>(user)->status =
              std::stoi(std::string(reinterpret_cast<const char*>(value), value_length));
        }
        return 0;
      });
  nghttp2_session_callbacks_set_on_stream_close_callback(
      callbacks, [](nghttp2_session*, std::int32_t, std::uint32_t, void* user) {
        static_cast<Context*>(user)->closed = true;
        return 0;
      });
  // nghttp2 bounds a header block by its size before compression.
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  // 64u << 20 is 67,108,864 bytes, which leaves room for the roughly 16.8 MB header lists the test
  // sends.
  nghttp2_option_set_max_send_header_block_length(option, 64u << 20);
  nghttp2_session* session = nullptr;
  nghttp2_session_client_new2(&session, callbacks, &context, option);
  // The session keeps its own copies of the callbacks and options, so both can be freed right
  // after it is created.
  nghttp2_session_callbacks_del(callbacks);
  nghttp2_option_del(option);

  const std::string value(value_size, 'a');
  // Builds an nghttp2_nv that points at the bytes of name and value without copying them; value
  // lives until the function returns.
  auto field = [](std::string_view name, std::string_view value) {
    return nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.data())), name.size(),
                      value.size(), NGHTTP2_NV_FLAG_NONE};
  };
  std::vector<nghttp2_nv> fields{field(":method", "GET"), field(":path", "/ping"),
                                 field(":scheme", "http"), field(":authority", "127.0.0.1:47890")};
  for (int i = 0; i < copies; ++i) fields.push_back(field("x-big", value));
  // An empty SETTINGS frame is queued first, then the request; nothing reaches the socket until
  // nghttp2_session_send runs in the loop.
  nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, nullptr, 0);
  nghttp2_submit_request(session, nullptr, fields.data(), fields.size(), nullptr, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // Each pass flushes pending frames, then waits up to one second for input. The loop ends on
  // stream close or after 60 seconds. It also ends on a send error, end of stream, a receive
  // error, or when nghttp2 rejects the bytes.
  while (!context.closed && std::chrono::steady_clock::now() < deadline) {
    if (nghttp2_session_send(session) != 0) break;
    pollfd p{connection.fd(), POLLIN, 0};
    if (::poll(&p, 1, 1000) <= 0) continue;
    std::uint8_t buffer[16384];
    const ssize_t n = ::recv(connection.fd(), buffer, sizeof buffer, 0);
    if (n <= 0 || nghttp2_session_mem_recv(session, buffer, static_cast<std::size_t>(n)) < 0) break;
  }
  nghttp2_session_del(session);
  // Still 0 if the connection failed, or the stream closed, before a :status header arrived.
  return context.status;
}

TEST_F(Http2Test, HeaderListsOverTheLimitGet431) {
  // Each x-big field counts 5 + 1000 + 32 bytes, the four pseudo-header
  // fields 184: 16178 copies stay within 16,777,216 bytes, 16179 do not.
  EXPECT_EQ(status_for_header_list(16178, 1000), 200);
  EXPECT_EQ(status_for_header_list(16179, 1000), 431);
  // The 431 must not have disturbed the service for other clients.
  expect_still_serving();
}

}  // namespace
}  // namespace corvane::e2e
