#pragma once

#include <cstdint>

namespace corvane::control {

// Service control codes with the values the Windows service control manager
// uses. The names are prefixed so that they never collide with the macros of
// the Windows headers in the Windows host.
inline constexpr std::uint32_t CONTROL_STOP = 1;
inline constexpr std::uint32_t CONTROL_PAUSE = 2;
inline constexpr std::uint32_t CONTROL_CONTINUE = 3;
inline constexpr std::uint32_t CONTROL_INTERROGATE = 4;
inline constexpr std::uint32_t CONTROL_SHUTDOWN = 5;
inline constexpr std::uint32_t CONTROL_PARAMCHANGE = 6;
inline constexpr std::uint32_t CONTROL_NETBINDADD = 7;
inline constexpr std::uint32_t CONTROL_NETBINDREMOVE = 8;
inline constexpr std::uint32_t CONTROL_NETBINDENABLE = 9;
inline constexpr std::uint32_t CONTROL_NETBINDDISABLE = 10;
inline constexpr std::uint32_t CONTROL_DEVICEEVENT = 11;
inline constexpr std::uint32_t CONTROL_HARDWAREPROFILECHANGE = 12;
inline constexpr std::uint32_t CONTROL_POWEREVENT = 13;
inline constexpr std::uint32_t CONTROL_SESSIONCHANGE = 14;
inline constexpr std::uint32_t CONTROL_PRESHUTDOWN = 15;
inline constexpr std::uint32_t CONTROL_TIMECHANGE = 16;
inline constexpr std::uint32_t CONTROL_TRIGGEREVENT = 32;
/// Codes 128 to 255 are the service's own; it defines none.
inline constexpr std::uint32_t CONTROL_USER_FIRST = 128;
inline constexpr std::uint32_t CONTROL_USER_LAST = 255;

// Handler results, as Windows error codes.
inline constexpr std::uint32_t RESULT_NO_ERROR = 0;
inline constexpr std::uint32_t RESULT_CALL_NOT_IMPLEMENTED = 120;

/// Exit code of the process when a stop request ends it.
inline constexpr int STOP_EXIT_CODE = 0;

/** What the control handler does with one control code.

    Either the process ends at once (standard output flushed, exit code
    STOP_EXIT_CODE, nothing else done first: no status report, no server
    shutdown, no stop of the child), or the handler returns `result` and
    nothing changes.
*/
struct ControlDecision {
  bool end_process = false;
  std::uint32_t result = RESULT_CALL_NOT_IMPLEMENTED;

  friend bool operator==(const ControlDecision&, const ControlDecision&) = default;
};

/** The control table shared by every host: the code alone decides.

    Stop ends the process; interrogate succeeds without a status report;
    everything else (pause, continue, shutdown, pre-shutdown, parameter
    change, user-defined and undefined codes) is refused, because the
    service accepts the stop control only.
*/
ControlDecision decide_control(std::uint32_t control_code) noexcept;

}  // namespace corvane::control
