#pragma once

#include <string_view>
#include <variant>

#include "service/hub/api/json_reader.hpp"
#include "service/hub/child/start_params.hpp"

namespace corvane::api {

/** Decodes a complete start body into its record.

    The body is one JSON value: an object with the members `path` and `arg`
    (others are skipped), or an array of the two in that order. Failures
    carry the description and offset of the decode message.
*/
std::variant<hub::StartParams, json::DecodeError> decode_start_body(std::string_view body);

}  // namespace corvane::api
