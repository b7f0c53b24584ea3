// Feeds arbitrary Content-Type values to the media-type parser. An accepted
// value must be printable and begin with "application/json" (any case) ended
// by a parameter, a suffix or the end; parsed parts must be tokens.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "service/hub/api/media_type.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool token(std::string_view s) {
  for (char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  if (auto media = corvane::api::parse_media_type(value)) {
    check(!media->type.empty() && token(media->type) && token(media->subtype) &&
          token(media->suffix));
    check(value.substr(0, media->type.size()) == media->type && value[media->type.size()] == '/');
  }
  if (corvane::api::is_json_content_type(value)) {
    check(corvane::api::parse_media_type(value).has_value());
    check(size >= 16);
    for (std::size_t i = 0; i < 16; ++i) {
      const char c = value[i] >= 'A' && value[i] <= 'Z' ? value[i] + 32 : value[i];
      check(c == "application/json"[i]);
    }
    check(size == 16 || value[16] == ';' || value[16] == '+');
    for (char c : value) {
      const auto b = static_cast<unsigned char>(c);
      check((b >= 0x20 && b <= 0x7E) || b == '\t');
    }
  }
  return 0;
}
