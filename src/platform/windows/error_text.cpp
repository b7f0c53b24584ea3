/*
 * Windows error_text: FormatMessageW allocates the system's text for the code, which is converted
 * to UTF-8, freed, stripped of trailing white space, and replaced by a text naming the code when
 * empty.
 */
#include "platform/error_text.hpp"

#include <windows.h>

#include <string>

#include "platform/windows/wide.hpp"

namespace corvane::platform {

std::string error_text(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string result = length != 0 ? detail::narrow(std::wstring_view(buffer, length)) : "";
  ::LocalFree(buffer);
  while (!result.empty() && (result.back() == ' ' || result.back() == '\n' ||
                             result.back() == '\r' || result.back() == '\t')) {
    result.pop_back();
  }
  if (result.empty()) {
    // For example, code 123456 with no system message gives "Unknown error 123456".
    result = "Unknown error " + std::to_string(code);
  }
  return result;
}

}  // namespace corvane::platform
