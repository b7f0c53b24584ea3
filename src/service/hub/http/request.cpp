/*
 * Finds a request header's first value by scanning the fields in arrival order and comparing names
 * with an ASCII-only case fold.
 */
#include "service/hub/http/request.hpp"

#include <algorithm>

namespace corvane::http {

namespace {
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}
}  // namespace

// The first match wins, so a repeated field yields only its earliest value; no match gives
// nullopt.
std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (equal_ignoring_case(h.name, name)) return h.value;
  }
  return std::nullopt;
}

}  // namespace corvane::http
