/*
 * Puts the service under hostile and heavy traffic. Clients reset in the middle of a request,
 * hundreds of slow clients hold partial heads, and h2load sends tens of thousands of requests over
 * HTTP/1.1 and HTTP/2. Each case passes only if ordinary requests keep being answered and, through
 * the HttpTest fixture, no sanitizer finding is reported.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "http_fixture.hpp"

namespace corvane::e2e {
namespace {

using LoadTest = HttpTest;

/// Closes with a reset instead of an orderly close.
void reset(RawConnection& connection) {
  // Linger on with a zero timeout makes close abort the connection with a reset instead of an
  // orderly shutdown.
  const linger abort_now{1, 0};
  ::setsockopt(connection.fd(), SOL_SOCKET, SO_LINGER, &abort_now, sizeof abort_now);
  // Moving into a local makes its destructor close the socket now; the moved-from connection keeps
  // descriptor -1 and closes nothing.
  RawConnection gone(std::move(connection));
}

TEST_F(LoadTest, ClientsThatResetMidRequestOrMidBodyHurtNobody) {
  const std::string fragments[] = {
      "GET /pi",                                                      // inside the request line
      "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nx-long: aaaa",  // inside a field
      "POST /start HTTP/1.1\r\nContent-Length: 1000\r\n\r\n{\"pa",    // inside a sized body
      "POST /start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n{",  // inside a chunk
      "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n\0\0",  // inside an HTTP/2 frame
  };
  // 20 rounds of five fragments gives 100 reset connections in all.
  for (int round = 0; round < 20; ++round) {
    for (const std::string& fragment : fragments) {
      RawConnection connection;
      ASSERT_TRUE(connection.send(fragment));
      reset(connection);
    }
  }
  expect_still_serving();
}

TEST_F(LoadTest, SlowHeadsDoNotHoldUpOtherClients) {
  const std::string head = ping_request();
  std::vector<RawConnection> slow(200);
  // Three rounds send one byte of the head to each slow client: "G", then "E", then "T". An
  // ordinary request must be answered within 5s between rounds.
  for (std::size_t sent = 0; sent < 3; ++sent) {
    for (RawConnection& c : slow) ASSERT_TRUE(c.send(head.substr(sent, 1)));
    const auto reply = exchange(ping_request(), 5s);
    ASSERT_TRUE(reply) << "a normal client waited behind slow ones";
    EXPECT_EQ(reply->status, 200);
  }
  // substr(3) sends the rest of the head, so every slow client now has a complete request to be
  // answered.
  for (RawConnection& c : slow) ASSERT_TRUE(c.send(head.substr(3)));
  for (RawConnection& c : slow) EXPECT_EQ(c.read_reply()->status, 200);
}

TEST_F(LoadTest, ManyConnectionsAndRequestsWithNoFailure) {
  // --h1 runs 20000 requests over 200 HTTP/1.1 connections; the second run uses 100 HTTP/2
  // connections with up to 10 streams each.
  const CommandResult h1 = run_command(
      {"h2load", "--h1", "-n", "20000", "-c", "200", "http://127.0.0.1:47890/ping"}, 120s);
  ASSERT_EQ(h1.exit_code, 0) << h1.out << h1.err;
  EXPECT_NE(h1.out.find("20000 succeeded, 0 failed, 0 errored"), std::string::npos) << h1.out;
  const CommandResult h2 = run_command(
      {"h2load", "-n", "20000", "-c", "100", "-m", "10", "http://127.0.0.1:47890/ping"}, 120s);
  ASSERT_EQ(h2.exit_code, 0) << h2.out << h2.err;
  EXPECT_NE(h2.out.find("20000 succeeded, 0 failed, 0 errored"), std::string::npos) << h2.out;
}

}  // namespace
}  // namespace corvane::e2e
