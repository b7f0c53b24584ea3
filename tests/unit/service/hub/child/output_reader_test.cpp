#include "service/hub/child/output_reader.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe.hpp"

namespace corvane::hub {
namespace {

TEST(MendUtf8, ReplacesEachMaximalIllFormedSubpartOnce) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string R = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"", ""},
      {"plain ascii", "plain ascii"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a\xFF"
       "b",
       "a" + R + "b"},
      {"\xC3", R},  // truncated at the end
      {"\xE2\x82"
       "x",
       R + "x"},                            // truncated 3-byte sequence: one U+FFFD
      {"\xC0\xAF", R + R},                  // overlong lead is never valid
      {"\xE0\x80\xAF", R + R + R},          // overlong 3-byte form
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98"
       "\xC3\xA9",
       R + "\xC3\xA9"},     // cut short, then a valid one
      {"\x80\x80", R + R},  // lone continuation bytes
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    mend_utf8(text);
    EXPECT_EQ(text, c.out) << testing::PrintToString(c.in);
  }
}

// Feeds `chunks` through a pipe, one write each, and runs the reader to the
// end of the stream on this thread.
std::vector<std::string> capture(const std::vector<std::string>& chunks) {
  platform::Result<platform::Pipe> pipe = platform::create_pipe();
  EXPECT_TRUE(pipe.has_value());
  std::thread writer([&chunks, end = std::move(pipe.value().write_end)]() mutable {
    for (const std::string& c : chunks) {
      EXPECT_EQ(::write(end.native_handle(), c.data(), c.size()), static_cast<ssize_t>(c.size()));
    }
  });
  LogBuffer log;
  run_output_reader(std::move(pipe.value().read_end), log);
  writer.join();
  return log.copy_log_entries();
}

TEST(RunOutputReader, SplitsLinesAcrossReadsAndStripsOnlyTheLineEnding) {
  using Entries = std::vector<std::string>;
  const std::string long_line(3 * OUTPUT_READ_SIZE + 5, 'x');
  struct Case {
    std::vector<std::string> chunks;
    Entries entries;
  };
  const Case cases[] = {
      {{}, {}},
      {{"one\r\ntwo\n"}, {"one\n", "two\n"}},
      {{"x"}, {"x\n"}},            // last line without line feed
      {{"\n"}, {"\n"}},            // an empty line is an entry
      {{"a\rb\n"}, {"a\rb\n"}},    // inner carriage return stays
      {{"tail\r"}, {"tail\r\n"}},  // so does one ending an unfinished line
      {{"a\r\r\n"}, {"a\r\n"}},    // one carriage return removed, not two
      {{"sp", "lit\r", "\nnext", "\n"}, {"split\n", "next\n"}},
      {{long_line + "\n", "end"}, {long_line + "\n", "end\n"}},
      // Invalid UTF-8 is mended and capture goes on.
      {{"bad\xFFline\n", "after\n"}, {"bad\xEF\xBF\xBDline\n", "after\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.chunks));
    EXPECT_EQ(capture(c.chunks), c.entries);
  }
}

TEST(RunOutputReader, KeepsTheLastHundredOfManyLines) {
  std::string text;
  for (int i = 2; i <= 150; ++i) {
    text += "line " + std::to_string(i) + "\n";
  }
  std::string many;
  for (int i = 1; i <= 5000; ++i) {
    many += std::to_string(i) + "\n";
  }
  // Lines of one read beyond the last hundred are skipped, also the line
  // carried over from the read before.
  for (const auto& chunks : {std::vector<std::string>{"line 1\n" + text},
                             std::vector<std::string>{"li", "ne 1\n" + text}}) {
    const std::vector<std::string> entries = capture(chunks);
    ASSERT_EQ(entries.size(), 100U);
    EXPECT_EQ(entries.front(), "line 51\n");
    EXPECT_EQ(entries.back(), "line 150\n");
  }
  const std::vector<std::string> entries = capture({many});
  ASSERT_EQ(entries.size(), 100U);
  EXPECT_EQ(entries.front(), "4901\n");
  EXPECT_EQ(entries.back(), "5000\n");
}

}  // namespace
}  // namespace corvane::hub
