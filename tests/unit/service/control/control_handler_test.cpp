/*
 * Checks decide_control, which maps a raw service control code to a ControlDecision saying whether
 * the process should end and which result to report. A named table pins the Windows codes and some
 * out-of-range values one at a time. A sweep from 0 to 256 checks the same rule for every code in
 * that range. A last test pins the constants that both of them compare against.
 */
#include "service/control/control_handler.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace corvane::control {
namespace {

// Only three decisions occur: stop ends the process with no error, interrogate answers with no
// error and keeps running, and every other code keeps running but reports the not-implemented
// result.
constexpr ControlDecision END{.end_process = true, .result = RESULT_NO_ERROR};
constexpr ControlDecision ANSWER_OK{.end_process = false, .result = RESULT_NO_ERROR};
constexpr ControlDecision REFUSE{.end_process = false, .result = RESULT_CALL_NOT_IMPLEMENTED};

struct NamedCode {
  const char* name;
  std::uint32_t code;
  ControlDecision expected;
};

// The codes a service control manager sends, by their Windows values.
const NamedCode NAMED_CODES[] = {
    {"stop", 1, END},
    {"pause", 2, REFUSE},
    {"continue", 3, REFUSE},
    {"interrogate", 4, ANSWER_OK},
    {"shutdown", 5, REFUSE},
    {"paramchange", 6, REFUSE},
    {"netbindadd", 7, REFUSE},
    {"netbindremove", 8, REFUSE},
    {"netbindenable", 9, REFUSE},
    {"netbinddisable", 10, REFUSE},
    {"deviceevent", 11, REFUSE},
    {"hardwareprofilechange", 12, REFUSE},
    {"powerevent", 13, REFUSE},
    {"sessionchange", 14, REFUSE},
    {"preshutdown", 15, REFUSE},
    {"timechange", 16, REFUSE},
    {"triggerevent", 32, REFUSE},
    {"user-defined 128", 128, REFUSE},
    {"user-defined 200", 200, REFUSE},
    {"user-defined 255", 255, REFUSE},
    {"undefined 0", 0, REFUSE},
    {"undefined 17", 17, REFUSE},
    {"undefined 256", 256, REFUSE},
    {"largest code", 0xffffffffu, REFUSE},
};

TEST(ControlTable, NamedCodes) {
  for (const NamedCode& c : NAMED_CODES) {
    EXPECT_EQ(decide_control(c.code), c.expected) << c.name;
  }
}

// The sweep reaches codes the table skips, such as 18 through 31, and compares against the named
// constants, so its meaning depends on the values pinned in the next test.
TEST(ControlTable, OnlyStopEndsAndOnlyStopAndInterrogateSucceedFromZeroTo256) {
  for (std::uint32_t code = 0; code <= 256; ++code) {
    const ControlDecision decision = decide_control(code);
    EXPECT_EQ(decision.end_process, code == CONTROL_STOP) << code;
    const bool succeeds = code == CONTROL_STOP || code == CONTROL_INTERROGATE;
    EXPECT_EQ(decision.result, succeeds ? RESULT_NO_ERROR : RESULT_CALL_NOT_IMPLEMENTED) << code;
  }
}

TEST(ControlTable, ConstantsKeepTheWindowsValues) {
  EXPECT_EQ(CONTROL_STOP, 1u);
  EXPECT_EQ(CONTROL_INTERROGATE, 4u);
  EXPECT_EQ(CONTROL_PARAMCHANGE, 6u);
  EXPECT_EQ(CONTROL_PRESHUTDOWN, 15u);
  EXPECT_EQ(RESULT_CALL_NOT_IMPLEMENTED, 120u);
  EXPECT_EQ(STOP_EXIT_CODE, 0);
}

}  // namespace
}  // namespace corvane::control
