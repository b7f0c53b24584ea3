/*
 * Tests decode_start_body, which decodes a request body into hub::StartParams from either an
 * object with members path and arg or a two-element array in that order. Failures come back as
 * json::DecodeError, which json::decode_message turns into a message with a line and column. The
 * tests compare those messages exactly, so both wording and position are part of the contract.
 * Unknown members are skipped under a lighter check than the two fields, and nesting inside
 * skipped values has no depth limit.
 */
#include "service/hub/api/start_body.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace corvane::api {
namespace {

using namespace std::string_literals;

// The decode message, or "ok path=<path> arg=<arg>".
std::string outcome(std::string_view body) {
  // The body goes to decode_message along with the error, which holds a byte offset, so a failure
  // prints as the same line-and-column message the tables compare.
  auto decoded = decode_start_body(body);
  if (auto* error = std::get_if<json::DecodeError>(&decoded)) {
    return json::decode_message(body, *error);
  }
  const auto& params = std::get<hub::StartParams>(decoded);
  return "ok path=" + params.path + " arg=" + params.arg;
}

struct Case {
  std::string body;
  std::string expected;
};

void check_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.body), c.expected) << "body: " << c.body;
  }
}

TEST(DecodeStartBody, RecordForms) {
  check_table({
      {R"({"path":"C:\\tools\\x.exe","arg":"--run"})", R"(ok path=C:\tools\x.exe arg=--run)"},
      {R"(["C:\\x.exe","a"])", R"(ok path=C:\x.exe arg=a)"},
      {" \t\r\n{ \"arg\" : \"\" , \"path\" : \"\" } \n", "ok path= arg="},
      {R"({"p\u0061th":"a","arg":"b","Path":1,"ARG":[]})", "ok path=a arg=b"},
      {R"({"path":"a\u0000b","arg":"\u00e9\uD83D\uDE00\/"})", "ok path=a\0b arg=é😀/"s},
      {R"([ "a" , "b" ])", "ok path=a arg=b"},
      {R"(["a","b"] )", "ok path=a arg=b"},
  });
}

TEST(DecodeStartBody, RecordFailures) {
  check_table({
      {"{}", "missing field `path` at line 1 column 2"},
      {R"({"path":"a"})", "missing field `arg` at line 1 column 12"},
      {"{\n\"path\":\"a\"\n}", "missing field `arg` at line 3 column 1"},
      {R"({"arg":"a"})", "missing field `path` at line 1 column 11"},
      {R"({"Path":"a","arg":"b"})", "missing field `path` at line 1 column 22"},
      {R"({"path":"a","path":"b","arg":"c"})", "duplicate field `path` at line 1 column 18"},
      {R"({"arg":"a","arg" : "b"})", "duplicate field `arg` at line 1 column 17"},
      // The closing runs after a duplicate, so a "}" right after the name counts.
      {R"({"path":"a","path"})", "duplicate field `path` at line 1 column 19"},
      {"{\"path\":\"a\",\"path\" \n }", "duplicate field `path` at line 2 column 2"},
      {"[]", "invalid length 0, expected struct StartParams with 2 elements at line 1 column 2"},
      {R"(["a"])",
       "invalid length 1, expected struct StartParams with 2 elements at line 1 column 5"},
      {R"(["a" ] )",
       "invalid length 1, expected struct StartParams with 2 elements at line 1 column 6"},
      {R"(["a","b","c"])", "trailing characters at line 1 column 10"},
      {R"({"path":1,"arg":"b"})",
       "invalid type: integer `1`, expected a string at line 1 column 9"},
      {R"({"path":[1],"arg":"b"})", "invalid type: sequence, expected a string at line 1 column 8"},
      {R"({"path":"a","arg":{}})", "invalid type: map, expected a string at line 1 column 18"},
      {R"({"path":null})", "invalid type: null, expected a string at line 1 column 12"},
      {R"({"path":false})", "invalid type: boolean `false`, expected a string at line 1 column 13"},
      {R"([1,"b"])", "invalid type: integer `1`, expected a string at line 1 column 2"},
      {R"(["a",{}])", "invalid type: map, expected a string at line 1 column 5"},
      {"{\n  \"path\": -12.5e1\n}",
       "invalid type: floating point `-125.0`, expected a string at line 2 column 17"},
      {"null", "invalid type: null, expected struct StartParams at line 1 column 4"},
      {R"("x")", R"(invalid type: string "x", expected struct StartParams at line 1 column 3)"},
      {"true ", "invalid type: boolean `true`, expected struct StartParams at line 1 column 4"},
      {"nullx", "invalid type: null, expected struct StartParams at line 1 column 4"},
      {"0", "invalid type: integer `0`, expected struct StartParams at line 1 column 1"},
      // Deep nesting at the top is the array form, whose first element is no string.
      {"[[[[", "invalid type: sequence, expected a string at line 1 column 1"},
  });
}

// A leading byte order mark is not skipped. When input ends inside the record, the message names
// what was being parsed: right after an opening bracket, a name or a value it is the object or
// list, and after a colon or comma it is a value. After the second array element, a comma then ]
// is a trailing comma at the bracket. Any other byte, even a comma at the end of input, is
// trailing characters at that byte.
TEST(DecodeStartBody, SyntaxFailuresAndPositions) {
  check_table({
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n  ", "EOF while parsing a value at line 2 column 2"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"}", "expected value at line 1 column 1"},
      {R"({"path":"a","arg":"b"} x)", "trailing characters at line 1 column 24"},
      {"{\"path\":\"a\",\"arg\":\"b\"}\n\n  {", "trailing characters at line 3 column 3"},
      {R"({"path":"a","arg":"b",})", "trailing comma at line 1 column 23"},
      {R"({"path":"a","arg":"b")", "EOF while parsing an object at line 1 column 21"},
      {R"({"path":"a","arg":"b",)", "EOF while parsing a value at line 1 column 22"},
      {R"({"path")", "EOF while parsing an object at line 1 column 7"},
      {R"({"path":)", "EOF while parsing a value at line 1 column 8"},
      {R"({"pa)", "EOF while parsing a string at line 1 column 4"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{,}", "key must be a string at line 1 column 2"},
      {R"({"path":"a",1})", "key must be a string at line 1 column 13"},
      {R"({"path":"a" "arg":"b"})", "expected `,` or `}` at line 1 column 13"},
      {R"({"path" "a"})", "expected `:` at line 1 column 9"},
      {R"({"path":})", "expected value at line 1 column 9"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {R"(["a")", "EOF while parsing a list at line 1 column 4"},
      {R"(["a",)", "EOF while parsing a value at line 1 column 5"},
      {R"(["a","b")", "EOF while parsing a list at line 1 column 8"},
      {"[,", "expected value at line 1 column 2"},
      {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
      {R"(["a",])", "trailing comma at line 1 column 6"},
      {R"(["a","b",])", "trailing comma at line 1 column 10"},
      {R"(["a","b", ] )", "trailing comma at line 1 column 11"},
      {R"(["a","b",)", "trailing characters at line 1 column 9"},
      {R"(["a","b"})", "trailing characters at line 1 column 9"},
  });
}

TEST(DecodeStartBody, StringsThatAreRead) {
  const std::string control = "control character (\\u0000-\\u001F) found while parsing a string";
  check_table({
      {"{\"path\":\"a\tb\",\"arg\":\"c\"}", control + " at line 1 column 11"},
      {"{\"path\":\"a\nb\",\"arg\":\"c\"}", control + " at line 2 column 0"},
      {"{\"path\":\"\x7f\",\"arg\":\"\"}", "ok path=\x7f arg="},
      {R"({"path":"\q","arg":"b"})", "invalid escape at line 1 column 11"},
      {R"({"path":"\u12G4","arg":"b"})", "invalid escape at line 1 column 15"},
      {R"({"path":"\u12"})", "invalid escape at line 1 column 15"},
      {R"({"path":"\u12")", "EOF while parsing a string at line 1 column 14"},
      {R"({"path":"\u12)", "EOF while parsing a string at line 1 column 13"},
      {R"({"path":"\)", "EOF while parsing a string at line 1 column 10"},
      {R"({"path":"\uDC00","arg":"b"})",
       "lone leading surrogate in hex escape at line 1 column 15"},
      {R"({"path":"\uD800\u0041"})", "lone leading surrogate in hex escape at line 1 column 21"},
      {R"({"path":"\uD800\uD800"})", "lone leading surrogate in hex escape at line 1 column 21"},
      {R"({"path":"\uD800","arg":"b"})", "unexpected end of hex escape at line 1 column 16"},
      {R"({"path":"\uD800x\uDC00"})", "unexpected end of hex escape at line 1 column 16"},
      {R"({"path":"\uD800\n"})", "unexpected end of hex escape at line 1 column 17"},
      {R"({"path":"\uD800)", "EOF while parsing a string at line 1 column 15"},
      {R"({"path":"\uD800\)", "EOF while parsing a string at line 1 column 16"},
      {R"({"path":"\uD800\uDC0)", "EOF while parsing a string at line 1 column 20"},
      {R"({"path":"\uDBFF\uDFFF","arg":""})", "ok path=\xF4\x8F\xBF\xBF arg="},
      // UTF-8 validity is judged when the string is complete.
      {"{\"path\":\"\xff\",\"arg\":\"b\"}", "invalid unicode code point at line 1 column 11"},
      {"{\"path\":\"\xc3\",\"arg\":\"b\"}", "invalid unicode code point at line 1 column 11"},
      {"{\"path\":\"\xc3\\u0041\"}", "invalid unicode code point at line 1 column 17"},
      {"{\"path\":\"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 13"},
      {"{\"path\":\"\xc0\xaf\"}", "invalid unicode code point at line 1 column 12"},
      {"{\"path\":\"\xf4\x90\x80\x80\"}", "invalid unicode code point at line 1 column 14"},
      {"{\"path\":\"\xff\t\"}", control + " at line 1 column 11"},
      {"{\"path\":\"\xff", "EOF while parsing a string at line 1 column 10"},
      {"{\"\xff\":1}", "invalid unicode code point at line 1 column 4"},
      // Member names of the record are read, not skipped.
      {R"({"\uDC00":"x","path":"a","arg":"b"})",
       "lone leading surrogate in hex escape at line 1 column 8"},
      {"{\"path\":\"\xe2\x82\xac\xf0\x9f\x98\x80\",\"arg\":\"\"}", "ok path=€😀 arg="},
  });
}

// Skipped values get a lighter check than the fields. Strings are checked only for control bytes
// and escape shape, and numbers only for grammar, so a huge exponent passes here though it is out
// of range in a field. A number cut after its sign, point or exponent mark is an invalid number
// rather than an EOF. Trailing commas read differently here: [1,] gives expected value and
// {"a":1,} gives key must be a string, both at the closing byte.
TEST(DecodeStartBody, SkippedValues) {
  const std::string control = "control character (\\u0000-\\u001F) found while parsing a string";
  // ok places the member under test before a valid path and arg, so success shows the member was
  // skipped and the record still decoded.
  auto ok = [](std::string member) { return "{" + member + R"(,"path":"a","arg":"b"})"; };
  check_table({
      {ok(R"("x":{"a":[1,-2.5e+3,0,true,false,null,{},[],"s\"\\\/\b\f\n\r\t\u12aB"]})"),
       "ok path=a arg=b"},
      // Skipped strings are not tested for surrogate pairing or UTF-8.
      {ok(R"("x":"\uDC00\uD800")"), "ok path=a arg=b"},
      {ok("\"x\":\"\xff\xc0\""), "ok path=a arg=b"},
      {ok("\"x\":\"\x7f\""), "ok path=a arg=b"},
      {ok(R"("x":123456789012345678901234567890e999999999999)"), "ok path=a arg=b"},
      {ok(R"("x":-0.0E-0)"), "ok path=a arg=b"},
      {"{\"x\":\"a\tb\"}", control + " at line 1 column 7"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":"\u12G4"})", "invalid escape at line 1 column 12"},
      {R"({"x":"\u12)", "EOF while parsing a string at line 1 column 10"},
      {R"({"x":"ab)", "EOF while parsing a string at line 1 column 8"},
      {R"({"x":01})", "invalid number at line 1 column 7"},
      {R"({"x":-})", "invalid number at line 1 column 7"},
      {R"({"x":-)", "invalid number at line 1 column 6"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":1.)", "invalid number at line 1 column 7"},
      {R"({"x":1e})", "invalid number at line 1 column 8"},
      {R"({"x":1e+)", "invalid number at line 1 column 8"},
      {R"({"x":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"x":+1})", "expected value at line 1 column 6"},
      {R"({"x":.5})", "expected value at line 1 column 6"},
      {R"({"x":tru})", "expected ident at line 1 column 9"},
      {R"({"x":nul)", "EOF while parsing a value at line 1 column 8"},
      {R"({"x":[1,]})", "expected value at line 1 column 9"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":[1}})", "expected `,` or `]` at line 1 column 8"},
      {R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
      {R"({"x":{"a":1 "b"}})", "expected `,` or `}` at line 1 column 13"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":{1:2}})", "key must be a string at line 1 column 7"},
      {R"({"x":{,}})", "key must be a string at line 1 column 7"},
      {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
      {R"({"x":[1,)", "EOF while parsing a value at line 1 column 8"},
      {R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
      {R"({"x":{"a")", "EOF while parsing an object at line 1 column 9"},
      {R"({"x":{"a":)", "EOF while parsing a value at line 1 column 10"},
      {R"({"x":{"a":1,)", "EOF while parsing an object at line 1 column 12"},
      {R"({"x":[[]])", "EOF while parsing an object at line 1 column 9"},
      {R"({"x":])", "expected value at line 1 column 6"},
  });
}

// Integers within 64-bit signed or unsigned range stay integers, so 18446744073709551615 is an
// integer and one more is floating point, while -0 becomes floating point -0.0. Floating values
// print with .0 when whole and switch to exponent form from 1e16 upward and below 0.00001, so 1e15
// prints in full but 1e16 does not. A top-level number cut after its sign, point or exponent
// reports EOF, unlike the skipped case.
TEST(DecodeStartBody, DescribesNumbersAndStrings) {
  const std::string tail = ", expected struct StartParams at line 1 column ";
  // Each such body is a single line with the error at its last byte, so the body length serves as
  // the column.
  auto as_record = [&](std::string body, std::string description) {
    return Case{body, "invalid type: " + description + tail + std::to_string(body.size())};
  };
  check_table({
      as_record("1.5", "floating point `1.5`"),
      as_record("1e2", "floating point `100.0`"),
      as_record("1E+2", "floating point `100.0`"),
      as_record("1e20", "floating point `1e20`"),
      as_record("1e16", "floating point `1e16`"),
      as_record("1e15", "floating point `1000000000000000.0`"),
      as_record("123456789.25", "floating point `123456789.25`"),
      as_record("0.1", "floating point `0.1`"),
      as_record("0.00001", "floating point `0.00001`"),
      as_record("0.000001", "floating point `1e-6`"),
      as_record("1.25e-7", "floating point `1.25e-7`"),
      as_record("-0", "floating point `-0.0`"),
      as_record("0.0", "floating point `0.0`"),
      as_record("-0.0e5", "floating point `-0.0`"),
      as_record("1e-400", "floating point `0.0`"),
      as_record("-1e-400", "floating point `-0.0`"),
      as_record("0e99999999999999999999", "floating point `0.0`"),
      as_record("0.0000e-99999999999999999999", "floating point `0.0`"),
      as_record("1.7976931348623157e308", "floating point `1.7976931348623157e308`"),
      as_record("5e-324", "floating point `5e-324`"),
      as_record("18446744073709551615", "integer `18446744073709551615`"),
      as_record("18446744073709551616", "floating point `1.8446744073709552e19`"),
      as_record("-9223372036854775808", "integer `-9223372036854775808`"),
      as_record("-9223372036854775809", "floating point `-9.223372036854776e18`"),
      as_record("-1", "integer `-1`"),
      as_record("123456789012345678901234567890", "floating point `1.2345678901234568e29`"),
      as_record(R"("a\"\\\t\r\n\u0000\u0001\u001f\u007f\u0080\u009f\u00a0é/")",
                R"(string "a\"\\\t\r\n\0\u{1}\u{1f}\u{7f}\u{80}\u{9f})"
                "\xc2\xa0\xc3\xa9/\""),
      {"1e400", "number out of range at line 1 column 5"},
      {"-1.8e308", "number out of range at line 1 column 8"},
      {"0.5e309", "number out of range at line 1 column 7"},
      {"1e99999999999999999999", "number out of range at line 1 column 22"},
      {R"({"path":1e999,"arg":"b"})", "number out of range at line 1 column 13"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e-", "EOF while parsing a value at line 1 column 3"},
      {"-x", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.x", "invalid number at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nuLl", "expected ident at line 1 column 3"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
  });
}

// Ten million brackets inside a skipped member must run into the end of input and report it at the
// full body length, not fail on depth.
TEST(DecodeStartBody, NestingDepthIsUnlimitedInSkippedValues) {
  constexpr std::size_t DEPTH = 10'000'000;
  std::string body = R"({"x":)" + std::string(DEPTH, '[');
  EXPECT_EQ(outcome(body),
            "EOF while parsing a list at line 1 column " + std::to_string(body.size()));

  // Mixed nesting that closes properly is skipped whole.
  std::string open;
  std::string close;
  // Arrays alternate with single-member objects; the closers are collected in opening order and
  // reversed below so they nest properly.
  for (std::size_t i = 0; i < 100'000; ++i) {
    open += i % 2 ? R"({"k":)" : "[";
    close += i % 2 ? '}' : ']';
  }
  std::reverse(close.begin(), close.end());
  EXPECT_EQ(outcome(R"({"x":)" + open + "1" + close + R"(,"path":"a","arg":"b"})"),
            "ok path=a arg=b");

  EXPECT_EQ(outcome(std::string(DEPTH, '[')),
            "invalid type: sequence, expected a string at line 1 column 1");
}

// Each full body must decode. Then every shorter prefix, the empty one included, must fail with an
// offset equal to its length, so no prefix is refused before its last byte is read.
TEST(DecodeStartBody, EveryProperPrefixFailsAtItsEnd) {
  const std::vector<std::string> bodies = {
      R"({"path":"C:\\x\u00e9\uD83D\uDE00.exe","arg":"--run"})",
      "{ \"x\" : [ 1 , -2.5e+3 , { \"k\" : [ true , false , null , \"s\\\"\" ] } ] ,\n"
      "  \"arg\" : \"b\" , \"path\" : \"a\" }",
      "[ \"\xc3\xa9\" , \"b\\n\" ]",
  };
  for (const std::string& body : bodies) {
    ASSERT_TRUE(std::holds_alternative<hub::StartParams>(decode_start_body(body))) << body;
    for (std::size_t n = 0; n < body.size(); ++n) {
      // The bytes past n remain in memory behind the view, so a decoder reading beyond its size
      // would see the rest of the body rather than fail.
      const std::string_view prefix(body.data(), n);
      auto decoded = decode_start_body(prefix);
      auto* error = std::get_if<json::DecodeError>(&decoded);
      ASSERT_NE(error, nullptr) << prefix;
      EXPECT_EQ(error->offset, n) << prefix;
      // A skipped number cut after a sign, point or exponent is malformed,
      // not cut off.
      const bool cut_skipped_number =
          error->description == "invalid number" && n > 0 &&
          std::string_view("-.eE+").find(prefix.back()) != std::string_view::npos;
      EXPECT_TRUE(error->description.starts_with("EOF while parsing") || cut_skipped_number)
          << prefix << " -> " << error->description;
    }
  }
}

// The extras include one that nests its own path and arg, an unpaired surrogate escape that a read
// field would refuse, a case variant of arg, a non-ASCII name and an over-long integer; none may
// change the decoded pair.
TEST(DecodeStartBody, UnknownMembersDoNotChangeTheRecord) {
  const std::vector<std::string> extras = {
      R"("x":null)",
      R"("y":[1,[2,[3,{"a":{"b":[]}}]],-0.5e-7])",
      R"("path2":{"path":"no","arg":"no"})",
      R"("":"\uDC00\"\\")",
      R"("Arg":true)",
      "\"\xc3\xa9\":\"\xc3\xa9\"",
      R"("n":123456789012345678901234567890)",
  };
  const std::string path = R"("path":"C:\\a b\\c.exe")";
  const std::string arg = R"("arg":"-x \"y\"")";
  // Stepping by 5 samples 26 of the 128 subsets of the seven extras, starting with none at mask 0.
  for (std::size_t mask = 0; mask < (1U << extras.size()); mask += 5) {
    for (int layout = 0; layout < 3; ++layout) {
      // Put the chosen extras before, between or after the two members.
      std::vector<std::string> members;
      for (std::size_t i = 0; i < extras.size(); ++i) {
        if (mask & (1U << i)) members.push_back(extras[i]);
      }
      // at is capped by the number of extras chosen. Layout 0 gives path, arg, then the extras.
      // Layout 1 gives one extra, then arg, path and the rest. Layout 2 gives up to two extras,
      // then path, the rest, and arg last.
      const std::size_t at = std::min<std::size_t>(members.size(), layout);
      members.insert(members.begin() + at, layout == 1 ? arg : path);
      members.insert(members.begin() + (layout == 2 ? members.size() : at + 1),
                     layout == 1 ? path : arg);
      std::string body = "{";
      // Joining with space, comma, newline and space also puts white space and line breaks around
      // every comma.
      for (std::size_t i = 0; i < members.size(); ++i) body += (i ? " ,\n " : "") + members[i];
      body += "}";
      EXPECT_EQ(outcome(body), R"(ok path=C:\a b\c.exe arg=-x "y")") << body;
    }
  }
}

}  // namespace
}  // namespace corvane::api
