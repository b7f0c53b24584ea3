#pragma once

#include <string>

#include "service/hub/child/hub.hpp"
#include "service/hub/http/runtime.hpp"

namespace corvane::http {

/// The one address the API listens on.
inline constexpr const char* LISTEN_ADDRESS = "127.0.0.1";
inline constexpr unsigned short LISTEN_PORT = 47890;

/** Serves the API on 127.0.0.1:47890 for the rest of the process's life.

    Blocks the calling (service) thread, which drives the accept loop;
    connections are served on the runtime's workers. Returns only when the
    listener cannot be set up, with the failure text ("error binding to
    127.0.0.1:47890: error creating server listener: " and the system's text).
*/
std::string serve_api(Runtime& runtime, hub::Hub& hub);

}  // namespace corvane::http
