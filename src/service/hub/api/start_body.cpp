#include "service/hub/api/start_body.hpp"

#include <optional>
#include <string>
#include <utility>

namespace corvane::api {

namespace {

constexpr std::string_view RECORD = "struct StartParams";

// Failures of the record itself (missing, repeated member, short array) are
// placed after the closing bracket has been consumed, when it follows.
bool decode_object(json::Reader& reader, hub::StartParams& params) {
  bool have_path = false;
  bool have_arg = false;
  std::optional<std::string> failure;
  std::string name;
  for (bool first = true;; first = false) {
    int c = reader.peek_after_whitespace();
    if (c == -1) {
      return reader.fail_at_end("EOF while parsing an object");
    }
    if (c == '}') {
      break;
    }
    if (!first) {
      if (c != ',') {
        return reader.fail_at_next_byte("expected `,` or `}`");
      }
      reader.advance();
      c = reader.peek_after_whitespace();
      if (c == -1) {
        return reader.fail_at_end("EOF while parsing a value");
      }
      if (c == '}') {
        return reader.fail_at_next_byte("trailing comma");
      }
    }
    if (c != '"') {
      return reader.fail_at_next_byte("key must be a string");
    }
    reader.advance();
    if (!reader.read_string(name)) {
      return false;
    }

    const bool is_path = name == "path";
    const bool is_arg = name == "arg";
    if ((is_path && have_path) || (is_arg && have_arg)) {
      failure = is_path ? "duplicate field `path`" : "duplicate field `arg`";
      break;
    }
    c = reader.peek_after_whitespace();
    if (c == -1) {
      return reader.fail_at_end("EOF while parsing an object");
    }
    if (c != ':') {
      return reader.fail_at_next_byte("expected `:`");
    }
    reader.advance();
    if (is_path) {
      if (!reader.read_string_value(params.path)) {
        return false;
      }
      have_path = true;
    } else if (is_arg) {
      if (!reader.read_string_value(params.arg)) {
        return false;
      }
      have_arg = true;
    } else if (!reader.skip_value()) {
      return false;
    }
  }
  if (!failure && !have_path) {
    failure = "missing field `path`";
  }
  if (!failure && !have_arg) {
    failure = "missing field `arg`";
  }

  // Close the object. After a record failure this only moves the position;
  // whatever stands there instead of "}" is not reported.
  if (reader.peek_after_whitespace() == '}') {
    reader.advance();
  }
  if (failure) {
    return reader.fail(std::move(*failure), reader.offset());
  }
  return true;
}

bool decode_array(json::Reader& reader, hub::StartParams& params) {
  std::optional<std::string> failure;
  int c = reader.peek_after_whitespace();
  if (c == -1) {
    return reader.fail_at_end("EOF while parsing a list");
  }
  if (c == ']') {
    failure = "invalid length 0, expected struct StartParams with 2 elements";
  } else {
    if (!reader.read_string_value(params.path)) {
      return false;
    }
    c = reader.peek_after_whitespace();
    if (c == -1) {
      return reader.fail_at_end("EOF while parsing a list");
    }
    if (c == ']') {
      failure = "invalid length 1, expected struct StartParams with 2 elements";
    } else {
      if (c != ',') {
        return reader.fail_at_next_byte("expected `,` or `]`");
      }
      reader.advance();
      c = reader.peek_after_whitespace();
      if (c == -1) {
        return reader.fail_at_end("EOF while parsing a value");
      }
      if (c == ']') {
        return reader.fail_at_next_byte("trailing comma");
      }
      if (!reader.read_string_value(params.arg)) {
        return false;
      }
    }
  }

  c = reader.peek_after_whitespace();
  if (c == ']') {
    reader.advance();
  } else if (!failure) {
    if (c == -1) {
      return reader.fail_at_end("EOF while parsing a list");
    }
    if (c != ',') {
      return reader.fail_at_next_byte("trailing characters");
    }
    reader.advance();
    // A third element, or nothing at all, after a comma.
    return reader.fail_at_next_byte(reader.peek_after_whitespace() == ']' ? "trailing comma"
                                                                          : "trailing characters");
  }
  if (failure) {
    return reader.fail(std::move(*failure), reader.offset());
  }
  return true;
}

}  // namespace

std::variant<hub::StartParams, json::DecodeError> decode_start_body(std::string_view body) {
  json::Reader reader(body);
  hub::StartParams params;
  bool decoded = false;
  switch (reader.peek_after_whitespace()) {
    case -1:
      decoded = reader.fail_at_end("EOF while parsing a value");
      break;
    case '{':
      reader.advance();
      decoded = decode_object(reader, params);
      break;
    case '[':
      reader.advance();
      decoded = decode_array(reader, params);
      break;
    case 'n':
    case 't':
    case 'f':
    case '-':
    case '"':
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
      decoded = reader.fail_invalid_type(RECORD);
      break;
    default:
      decoded = reader.fail_at_next_byte("expected value");
      break;
  }
  if (decoded && reader.peek_after_whitespace() != -1) {
    decoded = reader.fail_at_next_byte("trailing characters");
  }
  if (!decoded) {
    return std::move(reader).error();
  }
  return params;
}

}  // namespace corvane::api
