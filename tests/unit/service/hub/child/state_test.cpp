/*
 * Tests LogBuffer's bounded history and Hub's logs, ping and stop on a hub without a child.
 * LogBuffer keeps the last 100 entries oldest first, each given a trailing newline. This holds for
 * single appends, batches and appends from several threads. Hub::logs joins the entries with an
 * extra newline between them.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "service/hub/child/hub.hpp"

namespace corvane::hub {
namespace {

// 0, 1, 100, 101 and 250 appends cover empty, partial, exactly full and overflowing. For 250
// appends, kept is 100 and the entries run from "150\n" to "249\n".
TEST(LogBuffer, KeepsTheLastHundredEntriesOldestFirst) {
  for (int appends : {0, 1, 100, 101, 250}) {
    SCOPED_TRACE(appends);
    LogBuffer log;
    for (int i = 0; i < appends; ++i) {
      log.append_log_line(std::to_string(i));
    }
    const std::vector<std::string> entries = log.copy_log_entries();
    const int kept = std::min(appends, 100);
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(kept));
    for (int i = 0; i < kept; ++i) {
      EXPECT_EQ(entries[i], std::to_string(appends - kept + i) + "\n");
    }
  }
}

TEST(LogBuffer, EmptyTextIsAnEntryOfItsOwn) {
  LogBuffer log;
  log.append_log_line("");
  EXPECT_EQ(log.copy_log_entries(), std::vector<std::string>{"\n"});
}

// The batch must match one-by-one appends, including batches larger than the capacity and a buffer
// that is already full.
TEST(LogBuffer, ABatchLeavesTheSameEntriesAsAppendsOneByOne) {
  for (const int held : {0, 60, 100}) {
    for (const int batch_size : {0, 1, 40, 100, 150}) {
      SCOPED_TRACE(std::to_string(held) + " held, batch of " + std::to_string(batch_size));
      LogBuffer one_by_one;
      LogBuffer batched;
      std::vector<std::string> batch;
      for (int i = 0; i < held; ++i) {
        one_by_one.append_log_line("old " + std::to_string(i));
        batched.append_log_line("old " + std::to_string(i));
      }
      for (int i = 0; i < batch_size; ++i) {
        one_by_one.append_log_line("new " + std::to_string(i));
        batch.push_back("new " + std::to_string(i));
      }
      batched.append_log_lines(batch);
      EXPECT_EQ(batched.copy_log_entries(), one_by_one.copy_log_entries());
    }
  }
}

// Four writers append while a reader copies. The reader must never see more than 100 entries.
// Afterwards every entry is whole and each thread's indices keep increasing.
TEST(LogBuffer, ConcurrentAppendsAreWholeAndKeepPerThreadOrder) {
  LogBuffer log;
  constexpr int THREADS = 4;
  constexpr int PER_THREAD = 1000;
  std::vector<std::thread> writers;
  writers.reserve(THREADS);
  for (int t = 0; t < THREADS; ++t) {
    writers.emplace_back([&log, t] {
      for (int i = 0; i < PER_THREAD; ++i) {
        log.append_log_line(std::to_string(t) + ":" + std::to_string(i));
      }
    });
  }
  std::thread reader([&log] {
    for (int i = 0; i < 200; ++i) {
      EXPECT_LE(log.copy_log_entries().size(), 100U);
    }
  });
  for (std::thread& w : writers) {
    w.join();
  }
  reader.join();

  const std::vector<std::string> entries = log.copy_log_entries();
  ASSERT_EQ(entries.size(), 100U);
  int last_seen[THREADS] = {-1, -1, -1, -1};
  for (const std::string& e : entries) {
    ASSERT_EQ(e.back(), '\n');
    // The thread number is one character because t is below 4; substr(2) skips the "t:" prefix.
    const int t = e[0] - '0';
    const int i = std::stoi(e.substr(2));
    EXPECT_GT(i, last_seen[t]) << e;
    last_seen[t] = i;
  }
}

// After two appends the entries "one\n" and "two\n" are joined by one more "\n", giving
// "one\n\ntwo\n". Repeating the call gives the same text.
TEST(Hub, LogsJoinsEntriesWithAnEmptyLineBetween) {
  Hub hub(std::string(64, '0'));
  EXPECT_EQ(hub.logs(), "");
  hub.log_buffer().append_log_line("one");
  EXPECT_EQ(hub.logs(), "one\n");
  hub.log_buffer().append_log_line("two");
  EXPECT_EQ(hub.logs(), "one\n\ntwo\n");
  EXPECT_EQ(hub.logs(), "one\n\ntwo\n");
}

// ping returns the pinned text unchanged.
TEST(Hub, PingIsThePinnedDigestAndStopWithoutChildIsEmpty) {
  Hub hub(std::string(64, 'f'));
  EXPECT_EQ(hub.ping(), std::string(64, 'f'));
  EXPECT_EQ(hub.stop(), "");
  EXPECT_EQ(hub.stop(), "");
  EXPECT_FALSE(hub.child_slot().lock().take_child().has_value());
}

}  // namespace
}  // namespace corvane::hub
