#pragma once

#include <string_view>

namespace corvane::host {

/// The name of an errno value's error category for the dispatcher-failure
/// line; "Uncategorized" for a code without a category of its own.
std::string_view error_kind(int errno_value) noexcept;

}  // namespace corvane::host
