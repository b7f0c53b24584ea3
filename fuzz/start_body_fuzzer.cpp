// Feeds arbitrary bodies to the start body decoder. Besides the sanitizers'
// checks: a decoded record holds UTF-8 and survives trailing whitespace, and
// every failure is one of the fixed descriptions placed inside the body.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "service/hub/api/start_body.hpp"

namespace {

using corvane::api::decode_start_body;
using corvane::api::json::DecodeError;
using corvane::hub::StartParams;

// Aborting makes libFuzzer record the current input as a crash.
void check(bool condition) {
  if (!condition) std::abort();
}

// Deliberately independent of the decoder's own validator.
bool plain_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the sequence length: below 0x80 one byte, C2–DF two, E0–EF three, F0–F4
    // four; C0, C1, F5 and above, and stray continuation bytes give 0 and fail.
    std::size_t n = c < 0x80                 ? 1
                    : c >= 0xC2 && c <= 0xDF ? 2
                    : c >= 0xE0 && c <= 0xEF ? 3
                    : c >= 0xF0 && c <= 0xF4 ? 4
                                             : 0;
    if (n == 0 || i + n > s.size()) return false;
    // The lead byte keeps only its payload bits, and each continuation byte then adds six more.
    std::uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = cp << 6 | (b & 0x3F);
    }
    // Indexed by length, this is the smallest code point each length may carry, so overlong forms
    // fail: E0 80 80 decodes to 0, which is below 0x800. Surrogates and values past 0x10FFFF fail
    // too.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// Exact match against the fixed list, or the "invalid type" family, whose middle names the type
// found and so varies.
bool known_description(std::string_view d) {
  constexpr std::string_view fixed[] = {
      "EOF while parsing a value",
      "EOF while parsing an object",
      "EOF while parsing a list",
      "EOF while parsing a string",
      "expected value",
      "expected ident",
      "expected `:`",
      "expected `,` or `]`",
      "expected `,` or `}`",
      "key must be a string",
      "trailing comma",
      "trailing characters",
      "invalid number",
      "number out of range",
      "invalid escape",
      "control character (\\u0000-\\u001F) found while parsing a string",
      "invalid unicode code point",
      "lone leading surrogate in hex escape",
      "unexpected end of hex escape",
      "missing field `path`",
      "missing field `arg`",
      "duplicate field `path`",
      "duplicate field `arg`",
      "invalid length 0, expected struct StartParams with 2 elements",
      "invalid length 1, expected struct StartParams with 2 elements"};
  for (std::string_view f : fixed) {
    if (d == f) return true;
  }
  return d.starts_with("invalid type: ") &&
         (d.ends_with(", expected a string") || d.ends_with(", expected struct StartParams"));
}

// The message's line and column must name a place inside the body.
void check_position(std::string_view body, const std::string& message) {
  // The last " at line " is taken, so body text quoted earlier in the message cannot be mistaken
  // for the position; 9 and 8 are the lengths of " at line " and " column ".
  const std::size_t at = message.rfind(" at line ");
  check(at != std::string::npos);
  const std::size_t column_at = message.find(" column ", at + 9);
  check(column_at != std::string::npos);
  const std::string line_text = message.substr(at + 9, column_at - at - 9);
  const std::string column_text = message.substr(column_at + 8);
  // Lines count from 1 and carry no leading zero; a column may be 0 but is otherwise held to the
  // same form.
  check(!line_text.empty() && line_text[0] != '0' && !column_text.empty());
  check(column_text == "0" || column_text[0] != '0');
  const unsigned long line = std::strtoul(line_text.c_str(), nullptr, 10);
  const unsigned long column = std::strtoul(column_text.c_str(), nullptr, 10);
  std::size_t start = 0;
  // Each step needs one more line feed, so a line number past the body's last line fails here.
  for (unsigned long l = 1; l < line; ++l) {
    start = body.find('\n', start);
    check(start != std::string_view::npos);
    ++start;
  }
  const std::size_t end = std::min(body.find('\n', start), body.size());
  check(column <= end - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto decoded = decode_start_body(body);
  if (auto* params = std::get_if<StartParams>(&decoded)) {
    check(plain_utf8(params->path) && plain_utf8(params->arg));
    // Trailing whitespace must decode to the same record.
    const std::string padded = std::string(body) + " \n\t\r";
    auto again = decode_start_body(padded);
    auto* same = std::get_if<StartParams>(&again);
    check(same && same->path == params->path && same->arg == params->arg);
    return 0;
  }
  const DecodeError& error = std::get<DecodeError>(decoded);
  // The offset may equal the size, the position just past the last byte.
  check(error.offset <= size);
  check(known_description(error.description));
  check_position(body, corvane::api::json::decode_message(body, error));
  return 0;
}
