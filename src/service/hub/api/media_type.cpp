#include "service/hub/api/media_type.hpp"

#include <algorithm>
#include <array>

namespace corvane::api {

namespace {

constexpr std::array<bool, 256> TCHARS = [] {
  std::array<bool, 256> table{};
  for (int c = '0'; c <= '9'; ++c) {
    table[c] = true;
  }
  for (int c = 'a'; c <= 'z'; ++c) {
    table[c] = true;
  }
  for (int c = 'A'; c <= 'Z'; ++c) {
    table[c] = true;
  }
  for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) {
    table[c] = true;
  }
  return table;
}();

bool is_tchar(char c) {
  return TCHARS[static_cast<unsigned char>(c)];
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

std::optional<MediaType> parse_media_type(std::string_view v) {
  const std::size_t n = v.size();
  std::size_t i = 0;
  while (i < n && is_tchar(v[i])) {
    ++i;
  }
  if (i == 0 || i == n || v[i] != '/') {
    return std::nullopt;
  }
  MediaType media;
  media.type = v.substr(0, i);

  const std::size_t subtype_start = ++i;
  std::size_t plus = std::string_view::npos;
  for (; i < n && is_tchar(v[i]); ++i) {
    if (v[i] == '+' && i != subtype_start) {
      plus = i;
    }
  }
  if (i < n && v[i] != ';') {
    return std::nullopt;
  }
  if (plus == std::string_view::npos) {
    media.subtype = v.substr(subtype_start, i - subtype_start);
  } else {
    media.subtype = v.substr(subtype_start, plus - subtype_start);
    media.suffix = v.substr(plus + 1, i - plus - 1);
  }

  // Here v[i] is ";" or i == n.
  while (i < n) {
    ++i;
    while (i < n && v[i] == ' ') {
      ++i;
    }
    if (i == n) {
      break;  // a ";" at the very end
    }
    const std::size_t name_start = i;
    while (i < n && is_tchar(v[i])) {
      ++i;
    }
    if (i == name_start || i == n || v[i] != '=') {
      return std::nullopt;
    }
    ++i;
    if (i < n && v[i] == '"') {
      // The byte right after the opening quote never closes the value.
      if (i + 1 >= n) {
        return std::nullopt;
      }
      const std::size_t close = v.find('"', i + 2);
      if (close == std::string_view::npos) {
        return std::nullopt;
      }
      i = close + 1;
      while (i < n && v[i] == ' ') {
        ++i;
      }
      if (i < n && v[i] != ';') {
        return std::nullopt;
      }
    } else {
      const std::size_t value_start = i;
      while (i < n && is_tchar(v[i])) {
        ++i;
      }
      if (i == n) {
        break;  // an empty value is allowed only at the very end
      }
      if (v[i] != ';' || i == value_start) {
        return std::nullopt;
      }
    }
  }
  return media;
}

bool is_json_content_type(std::optional<std::string_view> value) {
  if (!value) {
    return true;
  }
  const bool printable = std::all_of(value->begin(), value->end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 0x20 && b <= 0x7E) || b == '\t';
  });
  if (!printable || *value == "*/*") {
    return false;
  }
  const std::optional<MediaType> media = parse_media_type(*value);
  return media && equal_ignoring_case(media->type, "application") &&
         equal_ignoring_case(media->subtype, "json");
}

}  // namespace corvane::api
