#include <gtest/gtest.h>

#include <string>

#include "http_fixture.hpp"

namespace corvane::e2e {
namespace {

using Http1Test = HttpTest;

TEST_F(Http1Test, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  RawConnection connection;
  ASSERT_TRUE(connection.send(
      ping_request() + "GET /logs HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n" + ping_request()));
  const auto first = connection.read_reply();
  const auto second = connection.read_reply();
  const auto third = connection.read_reply();
  expect_framed(first);
  expect_framed(second);
  expect_framed(third);
  EXPECT_EQ(first->header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(first->body.size(), 64u);
  EXPECT_EQ(second->header("content-type"), "text/plain");
  EXPECT_EQ(third->body, first->body);
}

std::string with_fields(std::size_t count) {
  std::string request = "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n";
  for (std::size_t i = 1; i < count; ++i) request += "x-field-" + std::to_string(i) + ": v\r\n";
  return request + "\r\n";
}

std::string with_target_length(std::size_t length) {
  std::string target = "/ping?";
  target.append(length - target.size(), 'a');
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n";
}

TEST_F(Http1Test, HeadLimitsAndMalformedHeadsGetTheirAutomaticReply) {
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"100 header fields", with_fields(100), 200},
      {"101 header fields", with_fields(101), 431},
      {"65,534-byte target", with_target_length(65534), 200},
      {"65,535-byte target", with_target_length(65535), 414},
      {"head still incomplete at 417,792 bytes",
       "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nx-big: " + std::string(417792, 'a'), 431},
      {"garbage request line", "garbage\r\n\r\n", 400},
      {"space inside the method", "GE T /ping HTTP/1.1\r\n\r\n", 400},
      {"unknown version", "GET /ping HTTP/2.0\r\nHost: 127.0.0.1:47890\r\n\r\n", 400},
      {"field without a colon", "GET /ping HTTP/1.1\r\nHost x\r\n\r\n", 400},
      {"two content lengths that differ",
       "POST /stop HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection connection;
    ASSERT_TRUE(connection.send(c.request));
    const auto reply = connection.read_reply();
    expect_framed(reply);
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 200) {
      // Within the limits the connection stays usable.
      ASSERT_TRUE(connection.send(ping_request()));
      EXPECT_EQ(connection.read_reply()->status, 200);
    } else {
      EXPECT_TRUE(reply->body.empty());
      EXPECT_TRUE(connection.closed_by_peer());
    }
  }
}

TEST_F(Http1Test, Http10IsAnsweredAndClosedUnlessItAsksForKeepAlive) {
  RawConnection plain;
  ASSERT_TRUE(plain.send("GET /ping HTTP/1.0\r\n\r\n"));
  const auto reply = plain.read_reply();
  expect_framed(reply);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->body.size(), 64u);
  EXPECT_TRUE(plain.closed_by_peer());

  RawConnection kept;
  ASSERT_TRUE(kept.send("GET /ping HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  expect_framed(kept.read_reply());
  ASSERT_TRUE(kept.send("GET /logs HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"));
  const auto second = kept.read_reply();
  expect_framed(second);
  EXPECT_EQ(second->status, 200);
}

TEST_F(Http1Test, Http11ClosesWhenAskedTo) {
  RawConnection connection;
  ASSERT_TRUE(connection.send(ping_request("Connection: close\r\n")));
  const auto reply = connection.read_reply();
  expect_framed(reply);
  EXPECT_EQ(reply->header("connection"), "close");
  EXPECT_TRUE(connection.closed_by_peer());
}

TEST_F(Http1Test, RefusalsAreFramedLikeEveryReply) {
  for (const char* request : {"POST /ping HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
                              "DELETE /logs HTTP/1.1\r\n\r\n", "GET /other HTTP/1.1\r\n\r\n"}) {
    SCOPED_TRACE(request);
    const auto reply = exchange(request);
    expect_framed(reply);
    EXPECT_EQ(reply->status, 405);
    EXPECT_EQ(reply->status_line, "HTTP/1.1 405 Method Not Allowed");
    EXPECT_EQ(reply->body, "HTTP method not allowed");
  }
}

TEST_F(Http1Test, ReplyToHeadAnnouncesItsLengthButCarriesNoBody) {
  // The next reply must follow the head at once, or the client would take
  // the left-out body for the start of it.
  RawConnection connection;
  ASSERT_TRUE(connection.send("HEAD /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n" +
                              ping_request("Connection: close\r\n")));
  const auto bytes = connection.read_until_close();
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->starts_with("HTTP/1.1 405 Method Not Allowed\r\n")) << *bytes;
  const std::size_t next = bytes->find("\r\n\r\n") + 4;
  EXPECT_NE(bytes->substr(0, next).find("content-length: 23\r\n"), std::string::npos) << *bytes;
  EXPECT_NE(bytes->substr(0, next).find("date: "), std::string::npos) << *bytes;
  EXPECT_TRUE(bytes->substr(next).starts_with("HTTP/1.1 200 OK\r\n")) << *bytes;
}

TEST_F(Http1Test, UnreadBodyIsSkippedBeforeTheNextRequest) {
  // Stop reads no body: its bytes must not be taken for the next request.
  RawConnection connection;
  ASSERT_TRUE(connection.send("POST /stop HTTP/1.1\r\nContent-Length: 11\r\n\r\nGET /x HTTP" +
                              ping_request()));
  expect_framed(connection.read_reply());
  const auto next = connection.read_reply();
  expect_framed(next);
  EXPECT_EQ(next->status, 200);
  EXPECT_EQ(next->body.size(), 64u);

  RawConnection chunked;
  ASSERT_TRUE(chunked.send(
      "POST /stop HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" +
      ping_request()));
  expect_framed(chunked.read_reply());
  EXPECT_EQ(chunked.read_reply()->body.size(), 64u);
}

TEST_F(Http1Test, ExpectContinueWithARefusedContentTypeGetsOnlyTheRefusal) {
  RawConnection connection;
  ASSERT_TRUE(
      connection.send("POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Type: "
                      "text/plain\r\nExpect: 100-continue\r\n"
                      "Content-Length: 2\r\n\r\n"));
  const auto reply = connection.read_reply();
  expect_framed(reply);
  EXPECT_EQ(reply->status, 415);
  EXPECT_EQ(reply->body, "The request's content-type is not supported");
}

// Needs the start route to read its body.
TEST_F(Http1Test, ExpectContinueWithAnAcceptedContentTypeGetsTheInterimReplyFirst) {
  const std::string body = R"({"path":"/nonexistent/x","arg":""})";
  RawConnection connection;
  ASSERT_TRUE(connection.send(
      "POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Type: application/json\r\n"
      "Expect: 100-continue\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n"));
  const auto interim = connection.read_reply();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status_line, "HTTP/1.1 100 Continue");
  ASSERT_TRUE(connection.send(body));
  const auto reply = connection.read_reply();
  expect_framed(reply);
  EXPECT_EQ(reply->status, 200);
}

// Needs the start route to read its body.
TEST_F(Http1Test, BrokenBodiesAreReportedWithTheTransportError) {
  RawConnection bad_chunk;
  ASSERT_TRUE(bad_chunk.send(
      "POST /start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\nzz\r\n"));
  const auto chunk_reply = bad_chunk.read_reply();
  expect_framed(chunk_reply);
  EXPECT_EQ(chunk_reply->status, 400);
  EXPECT_TRUE(chunk_reply->body.starts_with(
      "Request body read error: error reading a body from connection: "))
      << chunk_reply->body;

  RawConnection cut;
  ASSERT_TRUE(cut.send("POST /start HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"path\""));
  cut.shutdown_send();
  const auto cut_reply = cut.read_reply();
  expect_framed(cut_reply);
  EXPECT_EQ(cut_reply->body,
            "Request body read error: error reading a body from connection: end of file before "
            "message length "
            "reached");
}

TEST_F(Http1Test, PrefaceDetectionFallsBackToHttp1FromTheFirstByte) {
  std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  };
  std::string last_differs = preface;
  last_differs[23] = 'X';
  const Case cases[] = {
      // Differs at byte 0: an ordinary request.
      {"first byte", ping_request(), 200},
      // Differs at byte 11: "PRI" is taken as the method, so the route table
      // sees it.
      {"version digit", "PRI * HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n", 405},
      // Differs only at byte 23: still HTTP/1, whose parser rejects it.
      {"last byte", last_differs + "\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = exchange(c.bytes);
    expect_framed(reply);
    EXPECT_EQ(reply->status, c.status);
  }
}

TEST_F(Http1Test, PrefaceSentByteByByteIsServedAsHttp2) {
  RawConnection connection;
  const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
  for (char c : preface) ASSERT_TRUE(connection.send(std::string(1, c)));
  // An empty SETTINGS frame; the server answers with its own SETTINGS.
  ASSERT_TRUE(connection.send(std::string("\0\0\0\4\0\0\0\0\0", 9)));
  ASSERT_TRUE(eventually([&] {
    connection.read_reply(100ms);  // only fills the buffer; no HTTP/1 head will come
    return connection.pending().size() >= 9;
  }));
  EXPECT_EQ(connection.pending()[3], '\x04') << "first frame is not SETTINGS";
  EXPECT_EQ(connection.pending().find("HTTP/1"), std::string::npos);
}

}  // namespace
}  // namespace corvane::e2e
