#include "platform/error_text.hpp"

#include <string.h>

#include <string>

namespace corvane::platform {

std::string error_text(int code) {
  char buffer[256];
  // GNU strerror_r returns a pointer that may or may not be `buffer`.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  std::string result = text != nullptr ? text : "";
  while (!result.empty() && (result.back() == ' ' || result.back() == '\n' ||
                             result.back() == '\r' || result.back() == '\t')) {
    result.pop_back();
  }
  if (result.empty()) {
    result = "Unknown error " + std::to_string(code);
  }
  return result;
}

}  // namespace corvane::platform
