#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/service.hpp"

namespace corvane::e2e {
namespace {

// Guards the isolation every other end-to-end test relies on.
TEST(Namespace, OnlyLoopbackExistsAndItIsUp) {
  const CommandResult links = run_command({"ip", "-o", "link", "show"});
  ASSERT_EQ(links.exit_code, 0) << links.err;
  EXPECT_NE(links.out.find("lo:"), std::string::npos);
  EXPECT_NE(links.out.find("UP"), std::string::npos);
  EXPECT_EQ(links.out.find("\n2:"), std::string::npos) << links.out;
}

}  // namespace
}  // namespace corvane::e2e
