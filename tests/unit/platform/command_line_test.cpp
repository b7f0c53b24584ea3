/*
 * Checks quote_windows_argument and windows_command_line against fixed expected strings. It also
 * runs each quoted argument through a local splitter that models the C run time's argument rules,
 * and requires the split to give back exactly the original argument.
 */
#include "platform/windows/command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::platform {
namespace {

// How the C run time (and CommandLineToArgvW) splits arguments after the
// program name: the reference the quoting must round-trip through.
std::vector<std::string> split_like_the_c_run_time(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  for (;;) {
    // Blanks and tabs outside quotes separate arguments; runs of them are skipped, and reaching
    // the end returns the arguments collected so far.
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) {
      ++i;
    }
    if (i == line.size()) {
      return args;
    }
    std::string arg;
    bool in_quotes = false;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      if (!in_quotes && (c == ' ' || c == '\t')) {
        break;
      }
      // A run of n backslashes is special only right before a quote: it yields n/2 backslashes,
      // and an odd n also makes that quote literal. Otherwise all n are kept, and i steps back so
      // the loop's increment lands on the next character.
      if (c == '\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == '\\') {
          ++n, ++i;
        }
        if (i < line.size() && line[i] == '"') {
          arg.append(n / 2, '\\');
          if (n % 2 == 1) {
            arg.push_back('"');
            continue;
          }
        } else {
          arg.append(n, '\\');
        }
        --i;
        continue;
      }
      if (c == '"') {
        // Inside quotes, a doubled quote yields one literal quote and stays inside the quotes.
        if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
          arg.push_back('"');
          ++i;
        } else {
          in_quotes = !in_quotes;
        }
        continue;
      }
      arg.push_back(c);
    }
    // An argument is pushed even when empty, so the input "" splits into one empty argument.
    args.push_back(arg);
  }
}

TEST(WindowsCommandLine, QuotesOneArgumentByTheRunTimeRules) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain", "plain"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\b)", R"(a\\b)"},
      {R"(trailing\)", R"(trailing\)"},
      {R"(a b\)", R"("a b\\")"},
      {R"(a b\\)", R"("a b\\\\")"},
      {R"(")", R"(\")"},
      {R"(say "hi" now)", R"("say \"hi\" now")"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "\"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    // E.g. `a b\` must become "a b\\", because a backslash right before the closing quote has to
    // be doubled to stay literal.
    EXPECT_EQ(quote_windows_argument(c.arg), c.quoted);
    EXPECT_EQ(split_like_the_c_run_time(quote_windows_argument(c.arg)),
              std::vector<std::string>{c.arg});
  }
}

TEST(WindowsCommandLine, PathInQuotesThenOneSpaceThenTheArgument) {
  // The path is quoted even without blanks, and an empty argument still appears as "".
  EXPECT_EQ(windows_command_line(R"(C:\Program Files\helper.exe)", ""),
            R"("C:\Program Files\helper.exe" "")");
  EXPECT_EQ(windows_command_line(R"(C:\h.exe)", "a b"), R"("C:\h.exe" "a b")");
}

}  // namespace
}  // namespace corvane::platform
