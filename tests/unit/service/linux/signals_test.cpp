/*
 * Checks that the Linux signal layer turns SIGTERM and SIGINT into a stop code and SIGHUP into a
 * parameter-change code, and leaves other signals and zero unmapped. It also checks that the
 * blocked-signal set matches that mapping, and that the control decision table answers those
 * codes.
 */
#include "service/linux/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>

#include "service/control/control_handler.hpp"

namespace corvane::host {
namespace {

TEST(ControlSignals, MapOntoControlCodes) {
  struct Case {
    int signal_number;
    std::optional<std::uint32_t> code;
  };
  const Case cases[] = {
      {SIGTERM, control::CONTROL_STOP},
      {SIGINT, control::CONTROL_STOP},
      {SIGHUP, control::CONTROL_PARAMCHANGE},
      {SIGQUIT, std::nullopt},
      {SIGUSR1, std::nullopt},
      {SIGPIPE, std::nullopt},
      {SIGCHLD, std::nullopt},
      {0, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(control_code_for_signal(c.signal_number), c.code) << c.signal_number;
  }
}

TEST(ControlSignals, SetHoldsExactlyTheMappedSignals) {
  const sigset_t set = control_signals();
  // Valid signal numbers run from 1 to NSIG-1, so every one is checked for set membership against
  // having a mapped code.
  for (int s = 1; s < NSIG; ++s) {
    EXPECT_EQ(::sigismember(&set, s) == 1, control_code_for_signal(s).has_value()) << s;
  }
}

// SIGHUP is refused and SIGTERM is a stop: the table's answers for them.
TEST(ControlSignals, HangupIsRefusedAndTerminateStops) {
  // Dereferencing the optional relies on SIGHUP and SIGTERM being mapped, which the first test
  // covers.
  EXPECT_EQ(control::decide_control(*control_code_for_signal(SIGHUP)).result,
            control::RESULT_CALL_NOT_IMPLEMENTED);
  EXPECT_FALSE(control::decide_control(*control_code_for_signal(SIGHUP)).end_process);
  EXPECT_TRUE(control::decide_control(*control_code_for_signal(SIGTERM)).end_process);
}

}  // namespace
}  // namespace corvane::host
