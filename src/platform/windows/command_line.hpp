#pragma once

// Pure text, no OS headers: built on every platform so that the Linux test
// build covers the Windows quoting rules too.

#include <string>
#include <string_view>

namespace corvane::platform {

/** `arg` written as one argument by the rules that the C run time and
    CommandLineToArgvW use to split a command line.

    Quoted when empty or holding a space or tab; a double quote becomes a
    backslash and the quote, with the backslashes right before it doubled;
    in a quoted argument, trailing backslashes are doubled before the
    closing quote. Everything else is copied as is (UTF-8 passes through).
*/
std::string quote_windows_argument(std::string_view arg);

/// The child's command line: `path` in double quotes, unchanged, one space,
/// then quote_windows_argument(arg).
std::string windows_command_line(std::string_view path, std::string_view arg);

}  // namespace corvane::platform
