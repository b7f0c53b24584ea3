/*
 * Runs a Hub against real child processes. A demo helper is pinned by its file digest and given a
 * script string as its one argument. The tests cover refusing files whose digest differs, passing
 * the argument exactly, keeping one live child across sequential and concurrent starts, stopping,
 * capturing standard error into the hub's log buffer, failed launches, and a file replaced while
 * it is hashed. Children write asynchronously, so assertions poll with fixtures::eventually.
 * HubTest's TearDown stops the hub and checks that no child process remains.
 */
#include "service/hub/child/hub.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/child_support.hpp"
#include "platform/file.hpp"
#include "service/hub/child/digest.hpp"

namespace corvane::hub {
namespace {

using Entries = std::vector<std::string>;
using fixtures::eventually;

// Hashes a file the way the hub does before pinning, through open_pinned_candidate. A file that
// cannot be opened gives the empty string, which matches the empty computed digest in refusal
// texts.
std::string digest_of(const std::string& path) {
  platform::Result<platform::File> file = platform::open_pinned_candidate(path);
  return file ? file_digest_text(file.value()) : std::string();
}

// The exact text start returns when the digest differs. computed is empty when the file could not
// be hashed.
std::string refusal(const std::string& computed, const std::string& pinned) {
  return "The SHA256 hash of the program requesting execution is: " + computed +
         ". The helper program only allows execution of applications with the SHA256 hash: " +
         pinned + ".";
}

// Two lowercase hex digits per byte; for example, byte 0xC3 becomes "c3". The helper reports
// argv[1] in this form. Reading bytes as unsigned char keeps values above 0x7F from being
// sign-extended, and the 3-byte buffer holds two digits plus the NUL.
std::string hex(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", c);
    out += h;
  }
  return out;
}

// A hub that pins the demo helper. Every test ends with no child process
// left behind, reaped or not.
class HubTest : public ::testing::Test {
 protected:
  // With WNOHANG, waitpid(-1) returns -1 only when this process has no children at all, exited or
  // running; 0 would mean a live child remains.
  void TearDown() override {
    hub_.stop();
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child is left over";
  }

  Entries entries() { return hub_.log_buffer().copy_log_entries(); }

  bool entries_become(const Entries& expected) {
    return eventually([&] { return entries() == expected; });
  }

  // Starts the helper with "pid;" + script and returns the child's id, read
  // from its first line.
  long start_with_pid(const std::string& script) {
    // Only entries added after this start are scanned. The min guards against a log that shrank
    // below the earlier size once it held the maximum of 100 entries.
    const std::size_t before = entries().size();
    EXPECT_EQ(hub_.start({helper_, "pid;" + script}), "");
    long pid = -1;
    EXPECT_TRUE(eventually([&] {
      const Entries e = entries();
      for (std::size_t i = std::min(before, e.size()); i < e.size(); ++i) {
        // rfind at position 0 is a prefix test; for "pid=1234\n", stol parses 1234 and stops at
        // the newline.
        if (e[i].rfind("pid=", 0) == 0) pid = std::stol(e[i].substr(4));
      }
      return pid > 0;
    }));
    return pid;
  }

  // process_state gives 0 for a process that is gone, and 'Z' marks one that has exited but is not
  // yet reaped; neither counts as running.
  bool running(long pid) {
    const char state = fixtures::process_state(pid);
    return state != 0 && state != 'Z';
  }

  // Declaration order matters: helper_ is set first, pinned_ is hashed from it, and hub_ is pinned
  // to that digest.
  const std::string helper_ = fixtures::demo_helper_path();
  const std::string pinned_ = digest_of(helper_);
  Hub hub_{pinned_};
};

TEST_F(HubTest, RefusesOtherFilesAndLeavesChildAndLogAlone) {
  fixtures::TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // A long-sleeping child is started first to show that refusals leave it alone.
  const long pid = start_with_pid("sleep:60000");
  const Entries before = entries();

  struct Case {
    std::string path;
    std::string computed;
  };
  // A regular executable with other content, a missing file, a directory, a FIFO, a character
  // device, and the helper's path followed by an embedded NUL. All but the first cannot be hashed,
  // so their computed digest is empty.
  const Case cases[] = {
      {dir.write("abc", "abc", 0755),
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {dir.file("missing"), ""},
      {dir.path(), ""},
      {dir.file("fifo"), ""},
      {"/dev/zero", ""},
      {helper_ + std::string("\0x", 2), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // If any of these ran, its script would add to the log; the unchanged log afterwards shows
    // none did.
    EXPECT_EQ(hub_.start({c.path, "err:must not run\\n"}), refusal(c.computed, pinned_));
  }
  EXPECT_TRUE(running(pid));
  EXPECT_EQ(entries(), before);
  // take_child removes the record, so the hub's stop in TearDown no longer knows this child. The
  // test kills and reaps it by hand.
  EXPECT_EQ(hub_.child_slot().lock().take_child()->process.id(), pid);
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  ::waitpid(static_cast<pid_t>(pid), nullptr, 0);
}

TEST_F(HubTest, TheChildSeesItsArgumentExactly) {
  // An empty argument, an inner space, quotes and backslashes, multibyte UTF-8 and whitespace
  // only. Each must reach the child as exactly one argv entry with its bytes unchanged.
  const std::string args[] = {"", "a b", R"(quote" and \back\\slash\)",
                              "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", " \t"};
  for (const std::string& arg : args) {
    SCOPED_TRACE(arg);
    // A fresh Hub for each argument keeps the log to this child's two entries.
    Hub hub(pinned_);
    ASSERT_EQ(hub.start({helper_, "args;" + arg}), "");
    const Entries expected{"argc=2\n", "argv[1]=" + hex("args;" + arg) + "\n"};
    EXPECT_TRUE(eventually([&] { return hub.log_buffer().copy_log_entries() == expected; }));
    hub.stop();
  }
}

TEST_F(HubTest, ASecondStartEndsTheFirstChildBeforeLaunching) {
  // Waiting until two entries exist makes sure the first child has written before the second start
  // replaces it.
  const long first = start_with_pid("err:first\\n;sleep:60000");
  ASSERT_TRUE(eventually([&] { return entries().size() == 2; }));
  const long second = start_with_pid("err:second\\n;sleep:60000");
  // Reaped before the second launch, not merely signalled.
  EXPECT_TRUE(fixtures::process_gone(first));
  EXPECT_TRUE(running(second));
  // Entries of both children appear in launch order.
  EXPECT_TRUE(entries_become({"pid=" + std::to_string(first) + "\n", "first\n",
                              "pid=" + std::to_string(second) + "\n", "second\n"}));
}

// Six threads call start at once. All must succeed, and each start must end and reap the child
// before it, leaving one survivor.
TEST_F(HubTest, ConcurrentStartsLeaveExactlyOneLiveChild) {
  constexpr int STARTS = 6;
  std::vector<std::thread> starters;
  starters.reserve(STARTS);
  std::atomic<int> launched{0};
  for (int i = 0; i < STARTS; ++i) {
    // empty() adds 1 for each start that returned no error text.
    starters.emplace_back([&] { launched += hub_.start({helper_, "pid;sleep:60000"}).empty(); });
  }
  for (std::thread& t : starters) {
    t.join();
  }
  EXPECT_EQ(launched, STARTS);

  // The record is taken out to read the survivor's id and is put back later so stop can end it.
  std::optional<ChildRecord> recorded = hub_.child_slot().lock().take_child();
  ASSERT_TRUE(recorded.has_value());
  const long survivor = recorded->process.id();
  // Each child but the last was ended and reaped by the next start; the
  // survivor is the only child of this process.
  for (int i = 0; i < 100 && fixtures::process_state(survivor) == 0; ++i) {
  }
  EXPECT_TRUE(running(survivor));
  // With WNOHANG, 0 means children exist but none has exited unreaped, so the only child is the
  // live survivor.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), 0);  // exactly one child, still running
  // Returning the record lets stop end and reap the survivor.
  hub_.child_slot().lock().put_child(std::move(*recorded));
  hub_.stop();
  EXPECT_TRUE(fixtures::process_gone(survivor));
}

// Stop is called with no child, with one, and again. Each call returns empty text, and none of
// them adds to the log.
TEST_F(HubTest, StopEndsTheChildWithOrWithoutOneAndTwice) {
  EXPECT_EQ(hub_.stop(), "");
  const long pid = start_with_pid("sleep:60000");
  const Entries before = entries();
  EXPECT_EQ(hub_.stop(), "");
  EXPECT_TRUE(fixtures::process_gone(pid));
  EXPECT_EQ(hub_.stop(), "");
  EXPECT_FALSE(hub_.child_slot().lock().take_child().has_value());
  EXPECT_EQ(entries(), before);
}

// A child that exited on its own stays recorded as a zombie, and stop must still reap it.
TEST_F(HubTest, AChildThatExitedStaysRecordedUntilStop) {
  const long pid = start_with_pid("exit:0");
  ASSERT_TRUE(eventually([&] { return fixtures::process_state(pid) == 'Z'; }));
  EXPECT_EQ(hub_.stop(), "");
  EXPECT_TRUE(fixtures::process_gone(pid));
}

TEST_F(HubTest, CapturesStandardErrorLineByLine) {
  std::vector<std::string> last_hundred;
  for (int i = 51; i <= 150; ++i) {
    last_hundred.push_back("line " + std::to_string(i) + "\n");
  }
  struct Case {
    std::string script;
    Entries entries;
  };
  // CRLF becomes LF, an unfinished last line gets a newline, an empty line is kept, and an inner
  // CR stays. Standard output is not captured. Each invalid byte becomes U+FFFD (EF BF BD) and
  // capture continues across writes. An overflow keeps the last hundred lines.
  const Case cases[] = {
      {"err:one\\r\\ntwo\\n", {"one\n", "two\n"}},
      {"err:x", {"x\n"}},
      {"err:\\n", {"\n"}},
      {"err:a\\rb\\n", {"a\rb\n"}},
      {"out:to standard output\\n;err:end\\n", {"end\n"}},
      {"err:bad\\xff\\xfeline\\n;sleep:50;err:after\\n;err:\\xc3\\xa9\\n",
       {"bad\xEF\xBF\xBD\xEF\xBF\xBDline\n", "after\n", "\xC3\xA9\n"}},
      {"lines:150", last_hundred},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Hub hub(pinned_);
    ASSERT_EQ(hub.start({helper_, c.script}), "");
    EXPECT_TRUE(eventually([&] { return hub.log_buffer().copy_log_entries() == c.entries; }))
        << testing::PrintToString(hub.log_buffer().copy_log_entries());
    hub.stop();
  }
}

// The NUL check comes after the recorded child is ended. The error is both returned and logged,
// and no child is recorded afterwards.
TEST_F(HubTest, ANulInTheArgumentFailsAfterEndingTheRecordedChild) {
  const long pid = start_with_pid("sleep:60000");
  EXPECT_EQ(hub_.start({helper_, std::string("a\0b", 3)}), "nul byte found in provided data");
  EXPECT_TRUE(fixtures::process_gone(pid));
  EXPECT_EQ(entries().back(), "nul byte found in provided data\n");
  EXPECT_FALSE(hub_.child_slot().lock().take_child().has_value());
}

// Each hub is pinned to the bad file's own digest, so hashing passes and the launch itself fails.
// The OS error text is returned and logged as the only entry.
TEST(HubLaunch, AFailedLaunchIsReturnedAndLogged) {
  fixtures::TempDir dir;
  const std::string garbage =
      fixtures::read_text_file(fixtures::fixture_path("not_executable.bin"));
  struct Case {
    std::string path;
    std::string text;
  };
  const Case cases[] = {
      {dir.write("garbage", garbage, 0755), "Exec format error (os error 8)"},
      {dir.write("no-exec-bit", garbage + " ", 0644), "Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Hub hub(digest_of(c.path));
    EXPECT_EQ(hub.start({c.path, "arg"}), c.text);
    EXPECT_EQ(hub.log_buffer().copy_log_entries(), Entries{c.text + "\n"});
    EXPECT_FALSE(hub.child_slot().lock().take_child().has_value());
  }
  // No child process is left over from either failed launch.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

// A pinned shell script, not only a binary, can be launched, and it receives its argument.
TEST(HubLaunch, APinnedScriptRuns) {
  const std::string script = fixtures::fixture_path("echo_arg.sh");
  Hub hub(digest_of(script));
  ASSERT_EQ(hub.start({script, "a b"}), "");
  EXPECT_TRUE(eventually([&] {
    const Entries e = hub.log_buffer().copy_log_entries();
    return !e.empty() && e.front() == "script arg=a b\n";
  }));
  hub.stop();
}

// While the pinned file is being hashed, another executable is renamed over
// its path. Whatever the timing, the program that runs is the one hashed:
// either the pinned one or, if the rename came before the open, none.
TEST(HubLaunch, ReplacingThePathDuringHashingNeverRunsAnotherProgram) {
  fixtures::TempDir dir;
  const std::string original = dir.file("pinned-original");
  std::filesystem::copy_file(fixtures::demo_helper_path(), original);
  {
    // Padding after the program keeps the hash busy for a while.
    std::FILE* f = std::fopen(original.c_str(), "ab");
    // 32 pieces of 1 << 20 zero bytes add 32 MiB after the program.
    const std::string padding(1 << 20, '\0');
    for (int i = 0; i < 32; ++i) {
      std::fwrite(padding.data(), 1, padding.size(), f);
    }
    std::fclose(f);
  }
  const std::string impostor_text = "#!/bin/sh\necho impostor >&2\n";
  // The digest covers the padded file, which is the only content allowed to run.
  const std::string pinned = digest_of(original);
  const std::string impostor_refusal =
      refusal(digest_of(dir.write("impostor-digest", impostor_text, 0755)), pinned);
  const std::string path = dir.file("helper");

  Hub hub(pinned);
  std::mt19937 random(12345);
  int launched = 0;
  int refused = 0;
  int raced = 0;  // the rename was done before start returned
  for (int attempt = 0; attempt < 40; ++attempt) {
    ::unlink(path.c_str());
    // path becomes a fresh hard link to the pinned file, so each attempt starts with the pinned
    // content at that path.
    ASSERT_EQ(::link(original.c_str(), path.c_str()), 0);
    // The rename consumes the replacement file, so it is rewritten for each attempt.
    const std::string impostor = dir.write("impostor", impostor_text, 0755);
    // A delay of 0 to 29999 microseconds moves the rename to different points in start. The fixed
    // seed 12345 makes the delays repeatable.
    const auto delay = std::chrono::microseconds(random() % 30000);
    std::atomic<bool> renamed{false};
    std::thread replacer([&] {
      std::this_thread::sleep_for(delay);
      ::rename(impostor.c_str(), path.c_str());
      renamed = true;
    });
    // start may open the pinned file, or the replacement if the rename came first.
    const std::string result = hub.start({path, "err:pinned\\n;sleep:60000"});
    // Counts attempts where the rename had finished before start returned.
    raced += renamed;
    replacer.join();
    if (result.empty()) {
      ++launched;
      // Waits until every launch has logged "pinned" or a replacement line has appeared, so the
      // check that follows is not made too early.
      ASSERT_TRUE(eventually([&] {
        const Entries e = hub.log_buffer().copy_log_entries();
        return std::count(e.begin(), e.end(), "pinned\n") == launched ||
               std::count(e.begin(), e.end(), "impostor\n") != 0;
      }));
      const Entries e = hub.log_buffer().copy_log_entries();
      ASSERT_EQ(std::count(e.begin(), e.end(), "impostor\n"), 0) << "attempt " << attempt;
    } else {
      ++refused;
      // The refusal must name the replacement's digest, showing start hashed and judged that file
      // and ran nothing.
      EXPECT_EQ(result, impostor_refusal);
    }
  }
  hub.stop();
  const Entries e = hub.log_buffer().copy_log_entries();
  EXPECT_EQ(std::count(e.begin(), e.end(), "impostor\n"), 0);
  EXPECT_EQ(std::count(e.begin(), e.end(), "pinned\n"), launched);
  // At least one rename must land while start is running, or the race was never exercised.
  EXPECT_GT(raced, 0);
  std::printf("launched %d, refused %d, renamed before start returned %d\n", launched, refused,
              raced);
}

}  // namespace
}  // namespace corvane::hub
