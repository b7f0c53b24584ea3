#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/hub/child/hub.hpp"
#include "service/hub/http/runtime.hpp"
#include "service/linux/notify_socket.hpp"

namespace corvane::host {

/** The control handler: applies the shared control table to one code.

    A stop flushes standard output and ends the process at once with exit
    code 0, from the calling (main) thread: no server shutdown, and the
    child, if one runs, keeps running. Every other code returns its result
    and changes nothing.
*/
std::uint32_t control_handler(std::uint32_t control_code);

/** Makes the one status report, then serves the API.

    The report (READY=1 to the service manager, when one waits for it) is
    made before the listener is bound. Returns only when the service cannot
    serve, with the text that says why.
*/
std::string run_service(http::Runtime& runtime, hub::Hub& hub, std::optional<NotifySocket> notify);

/** The service thread: builds the runtime and the hub, then runs
    run_service.

    Never returns: when the service cannot serve, its failure text goes to
    standard error as one line and the process ends with exit code 1, so
    that a service manager sees the failure instead of a live process that
    serves nothing.
*/
[[noreturn]] void service_main(std::optional<NotifySocket> notify);

/** The dispatcher, run on the process's main thread.

    Blocks the control signals before any other thread exists, connects to
    the service manager's notification socket when one is named, starts the
    service thread and then hands each control signal to control_handler.
    Returns only when it cannot start, with exit code 1 after one line on
    standard error.
*/
int run_dispatcher();

/// A failure text as exactly one line: line breaks inside become spaces.
std::string one_line(std::string_view text);

}  // namespace corvane::host
