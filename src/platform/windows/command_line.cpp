#include "platform/windows/command_line.hpp"

#include <cstddef>

namespace corvane::platform {

std::string quote_windows_argument(std::string_view arg) {
  const bool quoted = arg.empty() || arg.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  out.reserve(arg.size() + 2);
  if (quoted) {
    out.push_back('"');
  }
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n backslashes stand for n; one more escapes the quote itself.
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Before the closing quote the run must be doubled, or its last backslash
  // would escape the quote.
  out.append(quoted ? 2 * backslashes : backslashes, '\\');
  if (quoted) {
    out.push_back('"');
  }
  return out;
}

std::string windows_command_line(std::string_view path, std::string_view arg) {
  std::string line;
  line.reserve(path.size() + arg.size() + 5);
  line.push_back('"');
  line.append(path);
  line += "\" ";
  line += quote_windows_argument(arg);
  return line;
}

}  // namespace corvane::platform
