/*
 * Defines the signal set that the dispatcher blocks and waits on, and turns each signal in it into
 * a control code for the control handler.
 */
#include "service/linux/signals.hpp"

#include "service/control/control_handler.hpp"

namespace corvane::host {

sigset_t control_signals() noexcept {
  sigset_t set;
  ::sigemptyset(&set);
  ::sigaddset(&set, SIGTERM);
  ::sigaddset(&set, SIGINT);
  ::sigaddset(&set, SIGHUP);
  return set;
}

std::optional<std::uint32_t> control_code_for_signal(int signal_number) noexcept {
  switch (signal_number) {
    case SIGTERM:
    case SIGINT:
      return control::CONTROL_STOP;
    case SIGHUP:
      return control::CONTROL_PARAMCHANGE;
    // An unlisted signal gives nullopt.
    default:
      return std::nullopt;
  }
}

}  // namespace corvane::host
