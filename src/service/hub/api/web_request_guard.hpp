#pragma once

#include <optional>

#include "service/hub/http/request.hpp"

namespace corvane::api {

/** Refuses requests that a web page made through a browser.

    Any page the user opens can send requests to 127.0.0.1, and a body
    without a content type passes as JSON: without this guard any web site
    could start or stop the pinned program, and through DNS rebinding read
    /ping and /logs. Native clients send neither an Origin header nor a
    foreign host name; browsers always mark their requests. Refused are
    requests that carry an Origin header (whatever its value), a
    Sec-Fetch-Site other than "none" (typing the address into the address
    bar sends "none"), or a Host / :authority naming a host other than
    127.0.0.1, localhost or [::1].

    Returns the 403 reply for such a request, nullopt for any other. Runs
    before routing, so a refused request's body is never read.
*/
std::optional<http::Reply> refuse_web_request(const http::Request& request);

/// Whether an authority ("host" or "host:port") names a loopback host that
/// native clients use: 127.0.0.1, localhost or [::1], with any port or none.
bool is_loopback_authority(std::string_view authority);

}  // namespace corvane::api
