#pragma once

#include <string>

namespace corvane::platform {

/** The system's message for an OS error code, as UTF-8.

    Trailing white space and line breaks are removed. When the system has no
    message for the code, a text naming the code is returned instead.
*/
std::string error_text(int code);

}  // namespace corvane::platform
