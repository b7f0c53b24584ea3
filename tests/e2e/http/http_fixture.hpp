#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/client.hpp"
#include "support/service.hpp"

namespace corvane::e2e {

/// A running service for each case (each case has its own network namespace).
class HttpTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.wait_listening()) << service_.stderr_text(); }

  // A sanitizer that finds a fault in the service reports it on standard
  // error; a data race does not even end the process.
  void TearDown() override {
    const std::string errors = service_.stderr_text();
    for (const char* report : {"Sanitizer", "runtime error:"}) {
      EXPECT_EQ(errors.find(report), std::string::npos) << errors;
    }
  }

  /// The service must still be serving: a fresh GET /ping is answered.
  void expect_still_serving() {
    const auto reply = exchange("GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n");
    ASSERT_TRUE(reply) << "no reply after the fault";
    EXPECT_EQ(reply->status, 200);
  }

  Service service_;
};

/// Every HTTP/1 reply, refusals and automatic replies included, carries a
/// content-length that matches its body and a date.
inline void expect_framed(const std::optional<RawReply>& reply) {
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->values("content-length").size(), 1u) << reply->status_line;
  EXPECT_EQ(reply->values("content-length")[0], std::to_string(reply->body.size()));
  ASSERT_EQ(reply->values("date").size(), 1u) << reply->status_line;
  EXPECT_TRUE(reply->values("date")[0].ends_with(" GMT")) << reply->values("date")[0];
  for (const auto& [name, value] : reply->headers) {
    for (char c : name) EXPECT_FALSE(c >= 'A' && c <= 'Z') << "header name not lowercase: " << name;
  }
}

inline std::string ping_request(std::string_view extra_headers = {}) {
  return "GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n" + std::string(extra_headers) + "\r\n";
}

}  // namespace corvane::e2e
