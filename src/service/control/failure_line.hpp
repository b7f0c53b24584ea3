#pragma once

#include <string>
#include <string_view>

namespace corvane::control {

/** Quotes a system message for the dispatcher-failure line.

    Trailing white space is removed; inside the double quotes a backslash
    precedes each double quote and backslash, and control characters are
    written as escapes (\n, \r, \t, \0, otherwise \u{hex}). Other bytes,
    UTF-8 included, are kept as they are.
*/
std::string quote_message(std::string_view message);

/** The one line written to standard error when the dispatcher cannot start.

    "Error: Os { code: <code>, kind: <kind>, message: <quoted message> }"
    and a line feed; with a non-empty `wrapper` the error part is wrapped as
    "<wrapper>(Os { ... })", as the Windows host reports its API errors.

    @param code the operating-system error code, in decimal
    @param kind the name of the code's error category ("Uncategorized" when
                it has none)
*/
std::string failure_line(std::string_view wrapper, long long code, std::string_view kind,
                         std::string_view message);

}  // namespace corvane::control
