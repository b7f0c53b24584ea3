#pragma once

#include <string_view>

namespace corvane::hub {

/// SHA-256 of the only executable the service launches, as 64 lowercase
/// hexadecimal characters. Fixed at build time (a generated source file);
/// linked into the service executable only, so that tests pin their own.
extern const std::string_view PINNED_DIGEST;

}  // namespace corvane::hub
