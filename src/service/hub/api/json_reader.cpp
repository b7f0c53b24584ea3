#include "service/hub/api/json_reader.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#if defined(__GNUC__)
#define CORVANE_COLD __attribute__((cold, noinline))
#else
#define CORVANE_COLD
#endif

namespace corvane::api::json {

namespace {

constexpr std::string_view EOF_VALUE = "EOF while parsing a value";
constexpr std::string_view EOF_STRING = "EOF while parsing a string";
constexpr std::string_view EOF_LIST = "EOF while parsing a list";
constexpr std::string_view EOF_OBJECT = "EOF while parsing an object";
constexpr std::string_view CONTROL_CHARACTER =
    "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(unsigned char c) {
  return c >= '0' && c <= '9';
}

bool is_whitespace(unsigned char c) {
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// Word-at-a-time search for the bytes that end a run of plain string content:
// the quote, the backslash, control bytes and, when UTF-8 must be checked,
// bytes of 0x80 and above. Long strings are the one place where a body can be
// large and still be read, so this loop sets the decoder's speed.
constexpr std::uint64_t ONES = 0x0101010101010101ULL;
constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;

// High bit set in each byte of `v` that is zero. Only the lowest set bit is
// exact (a borrow may mark a byte above it), which is all a search needs.
constexpr std::uint64_t zero_bytes(std::uint64_t v) {
  return (v - ONES) & ~v & HIGHS;
}

template <bool StopAtNonAscii>
std::uint64_t special_bytes(std::uint64_t w) {
  std::uint64_t mask = zero_bytes(w ^ (ONES * '"')) | zero_bytes(w ^ (ONES * '\\')) |
                       ((w - ONES * 0x20) & ~w & HIGHS);
  if constexpr (StopAtNonAscii) {
    mask |= w & HIGHS;
  }
  return mask;
}

template <bool StopAtNonAscii>
bool is_special(unsigned char c) {
  return c == '"' || c == '\\' || c < 0x20 || (StopAtNonAscii && c >= 0x80);
}

/// The offset of the first special byte at or after `i`, or `end`.
template <bool StopAtNonAscii>
std::size_t find_special(const char* data, std::size_t i, std::size_t end) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - i >= 16) {
      std::uint64_t a;
      std::uint64_t b;
      std::memcpy(&a, data + i, 8);
      std::memcpy(&b, data + i + 8, 8);
      const std::uint64_t ma = special_bytes<StopAtNonAscii>(a);
      const std::uint64_t mb = special_bytes<StopAtNonAscii>(b);
      if ((ma | mb) != 0) {
        return ma != 0 ? i + (std::countr_zero(ma) >> 3) : i + 8 + (std::countr_zero(mb) >> 3);
      }
      i += 16;
    }
  }
  while (i < end && !is_special<StopAtNonAscii>(static_cast<unsigned char>(data[i]))) {
    ++i;
  }
  return i;
}

/// The first byte at or after `p` that is not an ASCII digit, or `end`.
const char* skip_digits(const char* p, const char* end) {
  if constexpr (std::endian::native == std::endian::little) {
    while (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      // A nonzero nibble marks a byte outside '0'..'9'; a carry out of a
      // byte of 0xFA or more only spoils the bytes above it.
      const std::uint64_t odd = ((w & 0xF0F0F0F0F0F0F0F0ULL) ^ (ONES * 0x30)) |
                                (((w + ONES * 0x06) & 0xF0F0F0F0F0F0F0F0ULL) ^ (ONES * 0x30));
      const std::uint64_t nonzero = (((odd & ~HIGHS) + ~HIGHS) | odd) & HIGHS;
      if (nonzero != 0) {
        return p + (std::countr_zero(nonzero) >> 3);
      }
      p += 8;
    }
  }
  while (p != end && is_digit(static_cast<unsigned char>(*p))) {
    ++p;
  }
  return p;
}

/// The length of the well-formed UTF-8 sequence at `p` (at most `n` bytes
/// available), or 0 when it is malformed or cut off.
std::size_t utf8_sequence_length(const unsigned char* p, std::size_t n) {
  const unsigned char c = p[0];
  auto cont = [&](std::size_t k) { return k < n && (p[k] & 0xC0) == 0x80; };
  if (c < 0x80) {
    return 1;
  }
  if (c < 0xC2) {
    return 0;  // continuation byte or overlong lead
  }
  if (c < 0xE0) {
    return cont(1) ? 2 : 0;
  }
  if (c < 0xF0) {
    if (n < 2) {
      return 0;
    }
    // E0 needs A0..BF (no overlongs), ED needs 80..9F (no surrogates).
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(2) ? 3 : 0;
  }
  if (c < 0xF5) {
    if (n < 2) {
      return 0;
    }
    // F0 needs 90..BF (no overlongs), F4 needs 80..8F (nothing past U+10FFFF).
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
    return p[1] >= lo && p[1] <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

/// The decoded text of a string as an "invalid type" description shows it:
/// quoted, with the usual backslash escapes and \u{..} for other control
/// characters (C0, DEL and C1).
std::string describe_string(std::string_view text) {
  std::string out = "string \"";
  out.reserve(text.size() + 10);
  static constexpr char HEX[] = "0123456789abcdef";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t control = 0x110000;  // none
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      control = static_cast<unsigned char>(text[i + 1]);  // U+0080..U+009F
      ++i;
    }
    if (control == 0x110000) {
      out += static_cast<char>(c);
      continue;
    }
    out += "\\u{";
    if (control >= 0x10) {
      out += HEX[control >> 4];
    }
    out += HEX[control & 0xF];
    out += '}';
  }
  out += '"';
  return out;
}

// Tracks which kind of container each open level of a skipped value is, one
// bit a level, so that any nesting depth costs one bit of heap, not stack.
class BracketStack {
 public:
  bool empty() const { return depth_ == 0; }
  bool top_is_object() const {
    const std::size_t i = depth_ - 1;
    return (words_[i / 64] >> (i % 64)) & 1U;
  }
  void push(bool object) {
    const std::size_t i = depth_++;
    if (i / 64 == words_.size()) {
      words_.push_back(0);
    }
    const std::uint64_t bit = std::uint64_t{1} << (i % 64);
    words_[i / 64] = object ? (words_[i / 64] | bit) : (words_[i / 64] & ~bit);
  }
  void pop() { --depth_; }

 private:
  std::vector<std::uint64_t> words_;
  std::size_t depth_ = 0;
};

}  // namespace

std::string decode_message(std::string_view body, std::string_view description,
                           std::size_t offset) {
  const std::string_view counted = body.substr(0, std::min(offset, body.size()));
  const std::size_t line_feeds =
      static_cast<std::size_t>(std::count(counted.begin(), counted.end(), '\n'));
  const std::size_t last = counted.rfind('\n');
  const std::size_t column =
      last == std::string_view::npos ? counted.size() : counted.size() - last - 1;
  std::string message(description);
  message += " at line ";
  message += std::to_string(line_feeds + 1);
  message += " column ";
  message += std::to_string(column);
  return message;
}

std::string decode_message(std::string_view body, const DecodeError& error) {
  return decode_message(body, error.description, error.offset);
}

// Failures are rare; keeping them out of line keeps the reading loops small.
CORVANE_COLD bool Reader::fail(std::string_view description, std::size_t offset) {
  error_.description = description;
  error_.offset = offset;
  return false;
}

CORVANE_COLD bool Reader::fail_at_next_byte(std::string_view description) {
  return fail(description, std::min(pos_ + 1, size_));
}

int Reader::peek_after_whitespace_slow() {
  while (pos_ < size_ && is_whitespace(static_cast<unsigned char>(data_[pos_]))) {
    ++pos_;
  }
  return pos_ < size_ ? static_cast<unsigned char>(data_[pos_]) : -1;
}

bool Reader::read_string(std::string& out) {
  out.clear();
  bool malformed_utf8 = false;
  std::size_t run = pos_;  // start of the bytes not yet copied to `out`
  for (;;) {
    pos_ = find_special<true>(data_, pos_, size_);
    if (pos_ == size_) {
      return fail_at_end(EOF_STRING);
    }
    const auto c = static_cast<unsigned char>(data_[pos_]);
    if (c == '"') {
      out.append(data_ + run, pos_ - run);
      ++pos_;
      break;
    }
    if (c >= 0x80) {
      // Keep reading after a malformed sequence: a control byte or the end of
      // the input later in the string takes precedence over it.
      const std::size_t n =
          utf8_sequence_length(reinterpret_cast<const unsigned char*>(data_) + pos_, size_ - pos_);
      malformed_utf8 |= n == 0;
      pos_ += n == 0 ? 1 : n;
      continue;
    }
    if (c == '\\') {
      out.append(data_ + run, pos_ - run);
      ++pos_;
      if (!read_escape(out)) {
        return false;
      }
      run = pos_;
      continue;
    }
    ++pos_;
    return fail(CONTROL_CHARACTER, pos_);
  }
  if (malformed_utf8) {
    return fail("invalid unicode code point", pos_);
  }
  return true;
}

bool Reader::read_hex4(std::uint32_t& value) {
  if (size_ - pos_ < 4) {
    return fail_at_end(EOF_STRING);
  }
  value = 0;
  bool valid = true;
  for (int k = 0; k < 4; ++k) {
    const int digit = hex_value(static_cast<unsigned char>(data_[pos_ + k]));
    valid &= digit >= 0;
    value = value << 4 | static_cast<std::uint32_t>(digit & 0xF);
  }
  pos_ += 4;
  return valid || fail("invalid escape", pos_);
}

bool Reader::read_escape(std::string& out) {
  if (pos_ == size_) {
    return fail_at_end(EOF_STRING);
  }
  const char c = data_[pos_++];
  switch (c) {
    case '"':
    case '\\':
    case '/':
      out += c;
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail("invalid escape", pos_);
  }
  std::uint32_t first = 0;
  if (!read_hex4(first)) {
    return false;
  }
  if (first >= 0xDC00 && first <= 0xDFFF) {
    return fail("lone leading surrogate in hex escape", pos_);
  }
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return true;
  }
  // A leading surrogate: the trailing one must follow at once.
  for (const char expected : {'\\', 'u'}) {
    if (pos_ == size_) {
      return fail_at_end(EOF_STRING);
    }
    if (data_[pos_++] != expected) {
      return fail("unexpected end of hex escape", pos_);
    }
  }
  std::uint32_t second = 0;
  if (!read_hex4(second)) {
    return false;
  }
  if (second < 0xDC00 || second > 0xDFFF) {
    return fail("lone leading surrogate in hex escape", pos_);
  }
  append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
  return true;
}

bool Reader::read_string_value(std::string& out) {
  const int c = peek_after_whitespace();
  switch (c) {
    case -1:
      return fail_at_end(EOF_VALUE);
    case '"':
      ++pos_;
      return read_string(out);
    case 'n':
    case 't':
    case 'f':
    case '-':
    case '[':
    case '{':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      return fail_invalid_type("a string");
    default:
      return fail_at_next_byte("expected value");
  }
}

bool Reader::skip_escape() {
  if (pos_ == size_) {
    return fail_at_end(EOF_STRING);
  }
  switch (data_[pos_++]) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return true;
    case 'u': {
      // Skipped strings are not tested for surrogate pairing.
      std::uint32_t ignored = 0;
      return read_hex4(ignored);
    }
    default:
      return fail("invalid escape", pos_);
  }
}

bool Reader::expect_literal(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ == size_) {
      return fail_at_end(EOF_VALUE);
    }
    if (data_[pos_++] != expected) {
      return fail("expected ident", pos_);
    }
  }
  return true;
}

bool Reader::skip_value() {
  // The hottest loop for bodies with large unused members, so the cursor is
  // a local pointer and scalars are skipped inline.
  const char* const base = data_;
  const char* const end = data_ + size_;
  const char* p = data_ + pos_;
  auto offset = [base](const char* q) { return static_cast<std::size_t>(q - base); };
  // Fails one past the offending byte at `q`, or at the end of the input.
  auto fail_after = [&](std::string_view description, const char* q) {
    return fail(description, offset(q) + (q != end ? 1 : 0));
  };
  auto peek = [&]() -> int {
    while (p != end && is_whitespace(static_cast<unsigned char>(*p))) {
      ++p;
    }
    return p != end ? static_cast<unsigned char>(*p) : -1;
  };
  auto digit_at = [end](const char* q) {
    return q != end && is_digit(static_cast<unsigned char>(*q));
  };
  auto skip_literal = [&](std::string_view word) {
    if (static_cast<std::size_t>(end - p) >= word.size() &&
        std::memcmp(p, word.data(), word.size()) == 0) {
      p += word.size();
      return true;
    }
    for (const char expected : word) {
      if (p == end) {
        return fail_after(EOF_VALUE, p);
      }
      if (*p != expected) {
        return fail_after("expected ident", p);
      }
      ++p;
    }
    return true;
  };
  // At the first digit, or just after a minus sign. A number cut off by the
  // end of the input is malformed here, not an EOF.
  auto skip_number = [&] {
    if (p == end) {
      return fail_after("invalid number", p);
    }
    if (*p == '0') {
      ++p;
      if (digit_at(p)) {
        return fail_after("invalid number", p);
      }
    } else if (is_digit(static_cast<unsigned char>(*p))) {
      p = skip_digits(p + 1, end);
    } else {
      return fail_after("invalid number", p);
    }
    if (p != end && *p == '.') {
      ++p;
      if (!digit_at(p)) {
        return fail_after("invalid number", p);
      }
      p = skip_digits(p + 1, end);
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
      ++p;
      if (p != end && (*p == '+' || *p == '-')) {
        ++p;
      }
      if (!digit_at(p)) {
        return fail_after("invalid number", p);
      }
      p = skip_digits(p + 1, end);
    }
    return true;
  };
  // After the opening quote. Neither surrogate pairing nor UTF-8 is tested,
  // and a control byte is reported at its own offset.
  auto skip_string = [&] {
    std::size_t i = offset(p);
    for (;;) {
      i = find_special<false>(base, i, size_);
      if (i == size_) {
        return fail_at_end(EOF_STRING);
      }
      if (base[i] == '"') {
        p = base + i + 1;
        return true;
      }
      if (base[i] != '\\') {
        return fail(CONTROL_CHARACTER, i);
      }
      pos_ = i + 1;
      if (!skip_escape()) {
        return false;
      }
      i = pos_;
    }
  };

  BracketStack outer;  // kinds of the open levels around the innermost one
  std::size_t depth = 0;
  bool object = false;  // kind of the innermost open level, when depth > 0
  for (;;) {
    // A value starts here: a scalar is consumed whole, a bracket is opened.
    const int c = peek();
    bool opened = false;
    bool ok = true;
    switch (c) {
      case -1:
        return fail_after(EOF_VALUE, p);
      case 'n':
        ok = skip_literal("null");
        break;
      case 't':
        ok = skip_literal("true");
        break;
      case 'f':
        ok = skip_literal("false");
        break;
      case '-':
        ++p;
        ok = skip_number();
        break;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9':
        ok = skip_number();
        break;
      case '"':
        ++p;
        ok = skip_string();
        break;
      case '[':
      case '{':
        ++p;
        if (depth++ > 0) {
          outer.push(object);
        }
        object = c == '{';
        opened = true;
        break;
      default:
        return fail_after("expected value", p);
    }
    if (!ok) {
      return false;
    }
    if (depth == 0) {
      break;
    }

    // Close what ends here, until a separator or a first element follows.
    bool after_element = !opened;
    bool done = false;
    for (;;) {
      const int d = peek();
      if (d == -1) {
        return fail_after(object ? EOF_OBJECT : EOF_LIST, p);
      }
      if (d == (object ? '}' : ']')) {
        ++p;
        if (--depth == 0) {
          done = true;
          break;
        }
        object = outer.top_is_object();
        outer.pop();
        after_element = true;
        continue;
      }
      if (!after_element) {
        break;  // the first element or member starts here
      }
      if (d != ',') {
        return fail_after(object ? "expected `,` or `}`" : "expected `,` or `]`", p);
      }
      ++p;
      if (!object) {
        // Runs of numbers are the bulk of large data: skip the next one here
        // rather than through the general dispatch.
        const int e = peek();
        if (e == '-' || is_digit(static_cast<unsigned char>(e))) {
          if (e == '-') {
            ++p;
          }
          if (!skip_number()) {
            return false;
          }
          continue;
        }
      }
      break;
    }
    if (done) {
      break;
    }

    if (object) {
      const int quote = peek();
      if (quote == -1) {
        return fail_after(EOF_OBJECT, p);
      }
      if (quote != '"') {
        return fail_after("key must be a string", p);
      }
      ++p;
      if (!skip_string()) {
        return false;
      }
      const int colon = peek();
      if (colon == -1) {
        return fail_after(EOF_OBJECT, p);
      }
      if (colon != ':') {
        return fail_after("expected `:`", p);
      }
      ++p;
    }
  }
  pos_ = offset(p);
  return true;
}

bool Reader::fail_invalid_type(std::string_view expected) {
  std::string description;
  if (!describe_value(description)) {
    return false;
  }
  std::string message = "invalid type: ";
  message += description;
  message += ", expected ";
  message += expected;
  return fail(message, pos_);
}

bool Reader::describe_value(std::string& description) {
  // Containers are described by their opening bracket alone, which is where
  // the failure is placed; scalars are read whole.
  switch (data_[pos_]) {
    case '[':
      description = "sequence";
      return true;
    case '{':
      description = "map";
      return true;
    case 'n':
      ++pos_;
      description = "null";
      return expect_literal("ull");
    case 't':
      ++pos_;
      description = "boolean `true`";
      return expect_literal("rue");
    case 'f':
      ++pos_;
      description = "boolean `false`";
      return expect_literal("alse");
    case '"': {
      ++pos_;
      std::string text;
      if (!read_string(text)) {
        return false;
      }
      description = describe_string(text);
      return true;
    }
    default:
      return describe_number(description);
  }
}

bool Reader::describe_number(std::string& description) {
  auto digit_at = [this](std::size_t i) {
    return i < size_ && is_digit(static_cast<unsigned char>(data_[i]));
  };
  const std::size_t start = pos_;
  const bool negative = data_[pos_] == '-';
  if (negative) {
    ++pos_;
  }
  if (pos_ == size_) {
    return fail_at_end(EOF_VALUE);
  }
  const char first = data_[pos_++];
  if (first == '0') {
    if (digit_at(pos_)) {
      return fail_at_next_byte("invalid number");
    }
  } else if (first >= '1' && first <= '9') {
    while (digit_at(pos_)) {
      ++pos_;
    }
  } else {
    return fail("invalid number", pos_);
  }
  const std::size_t integer_end = pos_;
  bool integral = true;
  if (pos_ < size_ && data_[pos_] == '.') {
    integral = false;
    ++pos_;
    if (pos_ == size_) {
      return fail_at_end(EOF_VALUE);
    }
    if (!digit_at(pos_)) {
      return fail_at_next_byte("invalid number");
    }
    while (digit_at(pos_)) {
      ++pos_;
    }
  }
  // The exponent saturates: only its sign matters once it is that large.
  long long exponent = 0;
  if (pos_ < size_ && (data_[pos_] == 'e' || data_[pos_] == 'E')) {
    integral = false;
    ++pos_;
    bool negative_exponent = false;
    if (pos_ < size_ && (data_[pos_] == '+' || data_[pos_] == '-')) {
      negative_exponent = data_[pos_++] == '-';
    }
    if (pos_ == size_) {
      return fail_at_end(EOF_VALUE);
    }
    if (!is_digit(static_cast<unsigned char>(data_[pos_++]))) {
      return fail("invalid number", pos_);
    }
    exponent = data_[pos_ - 1] - '0';
    while (digit_at(pos_)) {
      exponent = std::min(exponent * 10 + (data_[pos_++] - '0'), 1'000'000'000LL);
    }
    if (negative_exponent) {
      exponent = -exponent;
    }
  }
  const char* const begin = data_ + start;
  const char* const end = data_ + pos_;

  if (integral) {
    // Integers in the u64 range, and negative ones in the i64 range, are
    // shown exactly; "-0" is a float.
    if (!negative) {
      std::uint64_t value = 0;
      if (std::from_chars(begin, end, value).ec == std::errc{}) {
        description = "integer `" + std::string(begin, end) + "`";
        return true;
      }
    } else {
      std::int64_t value = 0;
      if (std::from_chars(begin, end, value).ec == std::errc{} && value != 0) {
        description = "integer `" + std::string(begin, end) + "`";
        return true;
      }
    }
  }

  double value = 0;
  const auto parsed = std::from_chars(begin, end, value);
  if (parsed.ec == std::errc::result_out_of_range) {
    // Out of range either way: too large is refused, too small is zero. The
    // decimal exponent of the leading nonzero digit tells which.
    const char* digits = begin + (negative ? 1 : 0);
    const char* const integer_digits_end = data_ + integer_end;
    long long magnitude = 0;
    if (*digits != '0') {
      magnitude = integer_digits_end - digits;
    } else {
      const char* p = integer_digits_end;
      if (p < end && *p == '.') {
        ++p;
      }
      const char* const fraction = p;
      while (p < end && *p == '0') {
        ++p;
      }
      magnitude = -(p - fraction);
      if (p == end || *p == 'e' || *p == 'E') {
        exponent = 0;  // all digits zero
      }
    }
    if (magnitude + exponent > 0) {
      return fail("number out of range", pos_);
    }
    value = negative ? -0.0 : 0.0;
  }
  description = "floating point `" + format_double(value) + "`";
  return true;
}

std::string format_double(double value) {
  if (value == 0) {
    return std::signbit(value) ? "-0.0" : "0.0";
  }
  // Scientific form of the shortest round-trip digits: "d.ddde±x".
  char buffer[64];
  const auto written =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  const std::string_view sci(buffer, static_cast<std::size_t>(written.ptr - buffer));
  std::string out;
  std::size_t i = 0;
  if (sci[0] == '-') {
    out += '-';
    i = 1;
  }
  const std::size_t e_at = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e_at; ++k) {
    if (sci[k] != '.') {
      digits += sci[k];
    }
  }
  int sci_exponent = 0;
  const char* exp_begin = sci.data() + e_at + 1;
  if (*exp_begin == '+') {
    ++exp_begin;
  }
  std::from_chars(exp_begin, sci.data() + sci.size(), sci_exponent);

  // value = digits × 10^e with n digits; k = n + e places before the point.
  const int n = static_cast<int>(digits.size());
  const int e = sci_exponent - (n - 1);
  const int k = n + e;
  if (e >= 0 && k <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(e), '0');
    out += ".0";
  } else if (k > 0 && k <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(k));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(k));
  } else if (k > -5 && k <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-k), '0');
    out += digits;
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(k - 1);
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t n = utf8_sequence_length(p + i, bytes.size() - i);
    if (n == 0) {
      return false;
    }
    i += n;
  }
  return true;
}

}  // namespace corvane::api::json
