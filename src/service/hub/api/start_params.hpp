#pragma once

#include <boost/asio/awaitable.hpp>
#include <variant>

#include "service/hub/api/refusal.hpp"
#include "service/hub/child/start_params.hpp"
#include "service/hub/http/request.hpp"

namespace corvane::api {

/** Tests the content type, gathers the body and decodes it.

    The content type is judged before any body byte is read; the body is read
    whole before decoding starts. Yields the record or the start route's
    refusal (415, or 400 with the read error or the decode message).
*/
boost::asio::awaitable<std::variant<hub::StartParams, Refusal>> decode_start_params(
    http::Request& request);

}  // namespace corvane::api
