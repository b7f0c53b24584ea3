/*
 * Tests failure_line, which formats a wrapper name, numeric code, kind and message into one text
 * line, and quote_message, which produces the quoted message part. The message is trimmed and
 * escaped, so the result ends in exactly one newline and carries no other line break.
 */
#include "service/control/failure_line.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvane::control {
namespace {

// With a non-empty wrapper the Os part sits in parentheses after it, and the message's trailing
// CRLF is dropped rather than escaped.
TEST(FailureLine, WindowsShapeForTheConsoleCase) {
  EXPECT_EQ(failure_line("Winapi", 1063, "Uncategorized",
                         "The service process could not connect to the service controller.\r\n"),
            "Error: Winapi(Os { code: 1063, kind: Uncategorized, message: \"The service process "
            "could not connect to the service controller.\" })\n");
}

// An empty wrapper leaves the Os part bare; a negative code keeps its sign, and an empty message
// still prints as two quotes.
TEST(FailureLine, PlainShapeWithoutWrapper) {
  EXPECT_EQ(failure_line("", 2, "NotFound", "No such file or directory"),
            "Error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }\n");
  EXPECT_EQ(failure_line("", -5, "Uncategorized", ""),
            "Error: Os { code: -5, kind: Uncategorized, message: \"\" }\n");
}

TEST(FailureLine, IsAlwaysExactlyOneLine) {
  const std::string line = failure_line("", 1, "K", "a\nb\r\nc\n\n");
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_EQ(line.find('\r'), std::string::npos) << line;
}

struct QuoteCase {
  const char* name;
  std::string message;
  std::string quoted;
};

TEST(QuoteMessage, EscapesQuotesBackslashesAndControlCharacters) {
  const QuoteCase cases[] = {
      {"plain", "Access is denied.", "\"Access is denied.\""},
      {"trailing white space removed", "text \t\r\n \n", "\"text\""},
      {"leading white space kept", "  x", "\"  x\""},
      {"double quote", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"backslash", "C:\\Windows\\", "\"C:\\\\Windows\\\\\""},
      {"inner line break", "one\ntwo\rthree\tfour", "\"one\\ntwo\\rthree\\tfour\""},
      {"nul", std::string("a\0b", 3), "\"a\\0b\""},
      {"other control characters", "\x01\x1b\x7f", "\"\\u{1}\\u{1b}\\u{7f}\""},
      {"utf-8 kept", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"empty", "", "\"\""},
  };
  for (const QuoteCase& c : cases) {
    EXPECT_EQ(quote_message(c.message), c.quoted) << c.name;
  }
}

}  // namespace
}  // namespace corvane::control
