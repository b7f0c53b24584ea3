#pragma once

#include <optional>
#include <string_view>

namespace corvane::api {

/// The parts of a media type that the start route looks at; views into the
/// header value.
struct MediaType {
  std::string_view type;
  std::string_view subtype;  ///< without the suffix
  std::string_view suffix;   ///< after the last "+" of the subtype, when any
};

/** Parses a Content-Type value strictly.

    Token characters are those of RFC 7230. Parameters must be well formed
    but are not returned: a token value, or a quoted one in which a backslash
    is an ordinary byte. Spaces are allowed only after a ";" and after a
    quoted value; a trailing ";" is allowed.
*/
std::optional<MediaType> parse_media_type(std::string_view value);

/// Whether a start body with this Content-Type value is read as JSON: no
/// header at all, or "application/json" in any letter case, with any suffix
/// and parameters.
bool is_json_content_type(std::optional<std::string_view> value);

}  // namespace corvane::api
