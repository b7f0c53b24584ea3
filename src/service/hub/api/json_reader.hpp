#pragma once

// A one-pass JSON reader over a complete body: it reads the strings the start
// record needs, skips everything else without storing it, and fails with the
// fixed descriptions and byte offsets that clients see in decode messages.
// No tree is built and nothing recurses, so any nesting depth is safe.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::api::json {

/// Why and where a body failed to decode: `offset` is the number of body
/// bytes that the failure's position counts.
struct DecodeError {
  std::string description;
  std::size_t offset = 0;

  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

/// "<description> at line L column C", with L and C derived from the offset
/// (C counts bytes after the last line feed before it).
std::string decode_message(std::string_view body, const DecodeError& error);

/// The decode message for `description` at `offset` of `body`.
std::string decode_message(std::string_view body, std::string_view description, std::size_t offset);

/** A cursor over one body.

    Every reading operation returns false on failure and leaves the failure
    in error(); after a failure the reader must not be used further.
*/
class Reader {
 public:
  explicit Reader(std::string_view input) : data_(input.data()), size_(input.size()) {}

  std::size_t offset() const { return pos_; }

  /// Skips whitespace; the next byte, or -1 at the end of the input.
  int peek_after_whitespace() {
    // Most tokens follow each other without whitespace; all four whitespace
    // bytes are at most 0x20.
    if (pos_<size_&& static_cast<unsigned char>(data_[pos_])> 0x20) {
      return static_cast<unsigned char>(data_[pos_]);
    }
    return peek_after_whitespace_slow();
  }

  /// Consumes one byte; only after a peek that returned a byte.
  void advance() { ++pos_; }

  /// Reads a string whose opening quote has been consumed, decoding escapes,
  /// pairing surrogates and checking that the result is UTF-8.
  bool read_string(std::string& out);

  /// Whitespace, then a string value; any other value is an "invalid type"
  /// failure expecting "a string".
  bool read_string_value(std::string& out);

  /// Whitespace, then one value of any shape, tested for form only.
  bool skip_value();

  /// Fails with "invalid type: <description of the value here>, expected
  /// <expected>". The value's first byte must be next; reading the value for
  /// its description may fail first with that failure.
  bool fail_invalid_type(std::string_view expected);

  /// Fails at an explicit offset.
  bool fail(std::string_view description, std::size_t offset);
  /// Fails one past the next byte (at the end of the input: its length).
  bool fail_at_next_byte(std::string_view description);
  /// Fails at the end of the input.
  bool fail_at_end(std::string_view description) { return fail(description, size_); }

  const DecodeError& error() const& { return error_; }
  DecodeError&& error() && { return std::move(error_); }

 private:
  int peek_after_whitespace_slow();
  bool read_escape(std::string& out);
  bool read_hex4(std::uint32_t& value);
  bool skip_escape();
  bool expect_literal(std::string_view rest);
  bool describe_value(std::string& description);
  bool describe_number(std::string& description);

  const char* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  DecodeError error_;
};

/// Writes a double as decode messages show it: its shortest round-trip
/// digits, positional up to 16 significant places, else in exponent form
/// ("1.5", "100.0", "1e20", "0.00001", "1e-6", "-0.0").
std::string format_double(double value);

/// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
/// nothing above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace corvane::api::json
