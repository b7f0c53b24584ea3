/*
 * Builds the one standard-error line for a dispatcher that cannot start, in the form `Error: Os {
 * code: 5, kind: K, message: "m" }` plus a line feed. quote_message trims trailing white space and
 * escapes the message. failure_line wraps that result with the code and kind.
 */
#include "service/control/failure_line.hpp"

#include <cstdio>

namespace corvane::control {

namespace {

// Also covers vertical tab and form feed, beyond what the escape switch handles.
bool is_trailing_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

std::string quote_message(std::string_view message) {
  while (!message.empty() && is_trailing_space(message.back())) {
    message.remove_suffix(1);
  }
  std::string quoted = "\"";
  for (const char c : message) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      case '\0':
        quoted += "\\0";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u{%x}", byte);
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  quoted += '"';
  return quoted;
}

std::string failure_line(std::string_view wrapper, long long code, std::string_view kind,
                         std::string_view message) {
  std::string error = "Os { code: " + std::to_string(code) + ", kind: ";
  error += kind;
  error += ", message: ";
  error += quote_message(message);
  error += " }";
  std::string line = "Error: ";
  if (wrapper.empty()) {
    line += error;
  } else {
    line += wrapper;
    line += '(';
    line += error;
    line += ')';
  }
  line += '\n';
  return line;
}

}  // namespace corvane::control
