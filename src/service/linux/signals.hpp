#pragma once

#include <signal.h>

#include <cstdint>
#include <optional>

namespace corvane::host {

/// The signals the dispatcher takes over: SIGTERM, SIGINT and SIGHUP.
sigset_t control_signals() noexcept;

/** The service control code that a signal stands for.

    SIGTERM (the service manager's stop) and SIGINT (Ctrl-C in a terminal)
    are the stop control; SIGHUP, by convention "reload your settings", is
    the parameter-change control, which the service refuses. Other signals
    have no control code.
*/
std::optional<std::uint32_t> control_code_for_signal(int signal_number) noexcept;

}  // namespace corvane::host
