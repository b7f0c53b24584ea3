#pragma once

#include <string_view>

namespace corvane::http {

/// The current time as an HTTP date ("Wed, 16 Dec 2026 01:50:42 GMT").
/// Formatted at most once a second per thread; valid until the calling
/// thread asks again.
std::string_view http_date();

}  // namespace corvane::http
