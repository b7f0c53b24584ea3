#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <variant>

#include "service/hub/api/refusal.hpp"
#include "service/hub/http/request.hpp"

namespace corvane::api {

/** Reads a whole request body into one buffer.

    A body that arrives in one piece is that piece's own string, not a copy.
    Otherwise the buffer is reserved for the first two pieces plus what the
    request announced is still to come, but never more than
    BODY_RESERVE_AHEAD bytes of it before they arrive, and then grows.
*/
boost::asio::awaitable<std::variant<std::string, BodyReadFailed>> gather_body(
    http::BodyStream& body);

/// The most that gather_body reserves for bytes that have not arrived yet,
/// so that a client announcing a huge length cannot make it allocate early.
inline constexpr std::size_t BODY_RESERVE_AHEAD = 16384;

}  // namespace corvane::api
