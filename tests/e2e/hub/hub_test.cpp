// The hub through the real service: starts, stops and capture of the pinned
// demo helper, driven over real sockets.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/client.hpp"
#include "support/service.hpp"

namespace corvane::e2e {
namespace {

// The content type that every reply to /start and /stop must carry.
constexpr std::string_view TEXT_TYPE = "text/plain; charset=utf-8";

std::string read_file(const std::string& path) {
  // Streams the whole file through rdbuf, which also reads /proc files that report a size of zero.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string start_request(std::string_view path, std::string_view arg) {
  // Content-Length is taken from the built body, so multi-byte characters are counted in bytes.
  const std::string body = "{\"path\":" + json_string(path) + ",\"arg\":" + json_string(arg) + "}";
  return "POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Type: application/json\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Writes two lowercase hex digits per byte, so "ab" becomes "6162"; the logs show argv[1] in this
// form.
std::string hex(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", c);
    out += h;
  }
  return out;
}

// The exact refusal text. computed is empty for the paths these tests expect the service not to
// hash: a missing file, a directory, a FIFO and a device.
std::string refusal(const std::string& computed, const std::string& pinned) {
  return "The SHA256 hash of the program requesting execution is: " + computed +
         ". The helper program only allows execution of applications with the SHA256 hash: " +
         pinned + ".";
}

// Reads field n, counted from 1, of /proc/<pid>/stat. The second field is the command name in
// parentheses and may hold spaces or parentheses. Parsing therefore starts after the last ')' plus
// one space, at field 3. For n = 5 the loop reads fields 3, 4 and 5 and keeps the last.
long stat_field(long pid, int n) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= n; ++i) rest >> field;
  return std::stol(field);
}

// Fixture with a listening service and the path of the demo helper, the one program whose start
// the service accepts in these tests.
class HubE2eTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(service_.wait_listening()) << service_.stderr_text(); }

  // On no reply it records a failure and returns an empty RawReply, so callers compare against
  // empty fields instead of reading an absent value.
  RawReply start(std::string_view path, std::string_view arg) {
    std::optional<RawReply> reply = exchange(start_request(path, arg), 60s);
    EXPECT_TRUE(reply.has_value());
    if (!reply) return {};
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("content-type"), TEXT_TYPE);
    return *reply;
  }

  // An empty body means the helper was accepted.
  void start_helper(std::string_view script) { EXPECT_EQ(start(helper_, script).body, ""); }

  // /stop carries a five-byte body that matches its Content-Length; an empty reply body means
  // success.
  std::string stop() {
    std::optional<RawReply> reply = exchange(
        "POST /stop HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Length: 5\r\n\r\nhello", 60s);
    EXPECT_TRUE(reply.has_value());
    if (!reply) return "no reply";
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->header("content-type"), TEXT_TYPE);
    return reply->body;
  }

  std::string logs() {
    const std::optional<RawReply> reply =
        exchange("GET /logs HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n");
    // Returns "no reply" when the exchange fails, a text that no expected log equals.
    return reply ? reply->body : "no reply";
  }

  std::string ping() {
    const std::optional<RawReply> reply =
        exchange("GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n");
    return reply ? reply->body : "no reply";
  }

  bool logs_become(const std::string& expected) {
    // Polls GET /logs through eventually until the whole log text equals expected.
    return eventually([&] { return logs() == expected; });
  }

  // Starts the helper with "pid;" + script; the child's id from its line.
  long start_with_pid(const std::string& script) {
    const auto pid_lines = [this] {
      std::vector<long> pids;
      std::istringstream in(logs());
      for (std::string line; std::getline(in, line);) {
        if (line.starts_with("pid=")) pids.push_back(std::stol(line.substr(4)));
      }
      return pids;
    };
    // Existing pid= lines are counted first so that a line left by an earlier child is not taken
    // for the new one; pid stays -1 if no new line appears in time.
    const std::size_t before = pid_lines().size();
    start_helper("pid;" + script);
    long pid = -1;
    EXPECT_TRUE(eventually([&] {
      const std::vector<long> pids = pid_lines();
      if (pids.size() > before) pid = pids.back();
      return pid > 0;
    }));
    return pid;
  }

  /// The children of the service process right now.
  std::set<long> all_service_children() {
    // Children are listed per thread; any thread of the service may have
    // launched one.
    std::set<long> children;
    const std::string task_dir = "/proc/" + std::to_string(service_.pid()) + "/task";
    // Each entry under task is one thread id of the service.
    const CommandResult tasks = run_command({"ls", task_dir});
    std::istringstream names(tasks.out);
    for (std::string tid; names >> tid;) {
      std::istringstream in(read_file(task_dir + "/" + tid + "/children"));
      for (long pid; in >> pid;) children.insert(pid);
    }
    return children;
  }

  Service service_;
  const std::string helper_ = demo_helper_path();
};

TEST_F(HubE2eTest, OtherFilesAreRefusedAndTheRunningChildIsUntouched) {
  // The /ping body is the pinned hash quoted back in every refusal.
  const std::string pinned = ping();
  const long pid = start_with_pid("sleep:60000");
  const std::string before = logs();

  char dir_template[] = "/tmp/corvane-e2e-hub-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string other = dir + "/abc";
  std::ofstream(other) << "abc";
  ::chmod(other.c_str(), 0755);
  struct Case {
    std::string path;
    std::string computed;
  };
  // Only the readable regular file gets a hash in the refusal; the missing path and the directory
  // get an empty one.
  const Case cases[] = {
      {other, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {dir + "/missing", ""},
      {dir, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // Had any of these run, its err: line would have changed the log, which is compared with
    // before below.
    EXPECT_EQ(start(c.path, "err:must not run\\n").body, refusal(c.computed, pinned));
  }
  EXPECT_TRUE(process_alive(static_cast<pid_t>(pid)));
  EXPECT_EQ(logs(), before);
  run_command({"rm", "-rf", dir});
}

TEST_F(HubE2eTest, AFifoOrADeviceIsRefusedPromptlyWhilePingKeepsAnswering) {
  const std::string pinned = ping();
  char dir_template[] = "/tmp/corvane-e2e-hub-XXXXXX";
  const std::string dir = ::mkdtemp(dir_template);
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Neither can be hashed as a plain file: opening a FIFO with no writer blocks, and /dev/zero
  // never ends. The ping sent while the start is pending must be answered, and the refusal must
  // still arrive within 20s.
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    RawConnection starting;
    ASSERT_TRUE(starting.send(start_request(path, "")));
    EXPECT_EQ(ping(), pinned);
    const std::optional<RawReply> reply = starting.read_reply(20s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, refusal("", pinned));
  }
  run_command({"rm", "-rf", dir});
}

TEST_F(HubE2eTest, TheChildSeesItsArgumentExactly) {
  const std::string args[] = {"", "a b", R"(say "hi" \\ to C:\dir\ and \"quoted\")",
                              "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "tab\tand\nline"};
  // Log entries accumulate across starts, so each round appends its entry to expected and compares
  // the whole log.
  std::string expected;
  for (const std::string& arg : args) {
    SCOPED_TRACE(arg);
    // "args" stops the helper's script: the rest is payload.
    start_helper("args;" + arg);
    // GET /logs puts an empty line between entries.
    if (!expected.empty()) expected += '\n';
    expected += "argc=2\n\nargv[1]=";
    expected += hex("args;" + arg);
    expected += '\n';
    EXPECT_TRUE(logs_become(expected)) << logs();
  }
}

TEST_F(HubE2eTest, ASecondStartEndsTheFirstChildAndTheLogKeepsItsLines) {
  const long first = start_with_pid("err:first\\n;sleep:60000");
  // Waiting for the first child's line before the second start fixes the order of entries in the
  // log.
  ASSERT_TRUE(eventually([&] { return logs().ends_with("first\n"); }));
  const long second = start_with_pid("err:second\\n;sleep:60000");
  EXPECT_FALSE(process_alive(static_cast<pid_t>(first)));
  EXPECT_TRUE(process_alive(static_cast<pid_t>(second)));
  EXPECT_TRUE(logs_become("pid=" + std::to_string(first) +
                          "\n\nfirst\n\npid=" + std::to_string(second) + "\n\nsecond\n"));
  // The first child was reaped as well as ended, so the service has the second as its only child.
  EXPECT_EQ(all_service_children(), std::set<long>{second});
}

TEST_F(HubE2eTest, ConcurrentStartsLeaveOneChild) {
  constexpr int STARTS = 4;
  std::vector<RawConnection> connections(STARTS);
  // All four requests are written before any reply is read, so the starts overlap inside the
  // service.
  for (RawConnection& c : connections)
    ASSERT_TRUE(c.send(start_request(helper_, "pid;sleep:60000")));
  for (RawConnection& c : connections) {
    const std::optional<RawReply> reply = c.read_reply(60s);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->body, "");
  }
  // Each start reaped the child before it; one child is left, alive.
  const std::set<long> children = all_service_children();
  ASSERT_EQ(children.size(), 1U);
  EXPECT_TRUE(process_alive(static_cast<pid_t>(*children.begin())));
}

TEST_F(HubE2eTest, StopEndsTheChildAndLeavesNoZombie) {
  // A stop with no child running still succeeds with an empty body, and so does a repeated stop
  // below.
  EXPECT_EQ(stop(), "");
  const long running = start_with_pid("sleep:60000");
  EXPECT_EQ(stop(), "");
  EXPECT_FALSE(process_alive(static_cast<pid_t>(running)));
  EXPECT_EQ(stop(), "");

  // A child that exits by itself stays recorded until the next stop.
  const long exited = start_with_pid("exit:0");
  ASSERT_TRUE(eventually([&] { return !process_alive(static_cast<pid_t>(exited)); }));
  EXPECT_EQ(all_service_children(), std::set<long>{exited});  // a zombie, still recorded
  EXPECT_EQ(stop(), "");
  EXPECT_EQ(all_service_children(), std::set<long>{});
}

TEST_F(HubE2eTest, TheChildStartsCleanWithOnlyItsStandardDescriptorsInAGroupOfItsOwn) {
  const long pid = start_with_pid("out:to the service's output\\n;sleep:60000");
  std::set<std::string> fds;
  // Listing /proc/<pid>/fd shows every open descriptor of the child.
  const CommandResult listing = run_command({"ls", "/proc/" + std::to_string(pid) + "/fd"});
  std::istringstream names(listing.out);
  for (std::string fd; names >> fd;) fds.insert(fd);
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
  const CommandResult target = run_command({"readlink", "/proc/" + std::to_string(pid) + "/fd/2"});
  // Standard error is a pipe, the one the service reads to capture lines.
  EXPECT_TRUE(target.out.starts_with("pipe:")) << target.out;
  // Field 5 of stat is the process group; equal to the pid means the child leads a group of its
  // own.
  EXPECT_EQ(stat_field(pid, 5), pid);
  // The service's threads block the stop signals; the child starts clean,
  // ignoring SIGPIPE alone.
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  EXPECT_NE(status.find("SigBlk:\t0000000000000000\n"), std::string::npos) << status;
  EXPECT_NE(status.find("SigIgn:\t0000000000001000\n"), std::string::npos) << status;
  // Standard output is the service's own, not captured.
  EXPECT_TRUE(eventually([&] {
    return service_.stdout_text().find("to the service's output\n") != std::string::npos;
  }));
  EXPECT_EQ(logs().find("service's output"), std::string::npos);
}

TEST_F(HubE2eTest, StandardErrorIsCapturedLineByLine) {
  struct Case {
    std::string script;
    std::string entries;  // as joined by GET /logs
  };
  // Each case pairs a helper script with the entries it adds. CR LF and LF both end lines, and a
  // missing final line feed still ends an entry. A lone CR inside a line is kept, and standard
  // output never reaches the log.
  const Case cases[] = {
      {"err:one\\r\\ntwo\\n", "one\n\ntwo\n"},
      {"err:no final line feed", "no final line feed\n"},
      {"err:\\n", "\n"},
      {"err:inner\\rcr\\n", "inner\rcr\n"},
      {"out:only standard output\\n;err:end\\n", "end\n"},
      {"err:bad \\xff\\xfe bytes\\n;sleep:20;err:still captured\\n",
       "bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\n\nstill captured\n"},
  };
  std::string expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    start_helper(c.script);
    if (!expected.empty()) expected += '\n';
    expected += c.entries;
    EXPECT_TRUE(logs_become(expected)) << logs();
  }

  std::string last_hundred;
  for (int i = 51; i <= 150; ++i) {
    if (i != 51) last_hundred += '\n';
    last_hundred += "line ";
    last_hundred += std::to_string(i);
    last_hundred += '\n';
  }
  start_helper("lines:150");
  EXPECT_TRUE(logs_become(last_hundred));
}

TEST_F(HubE2eTest, TheChildOutlivesTheServiceAndCanStillWriteToStandardError) {
  // The write to standard error comes well after the service is gone: it
  // fails with EPIPE, and the child goes on to write to its standard output
  // (a file that outlives the service) instead of dying of SIGPIPE.
  const long pid =
      start_with_pid("sleep:1000;err:after the service\\n;out:still running\\n;sleep:60000");
  // SIGTERM ends the service; wait_exit has a value only once the process has exited.
  service_.send_signal(SIGTERM);
  ASSERT_TRUE(service_.wait_exit().has_value());
  EXPECT_TRUE(eventually(
      [&] { return service_.stdout_text().find("still running\n") != std::string::npos; }));
  // Output written after the service is gone proves the child survived its failed write to
  // standard error.
  EXPECT_TRUE(process_alive(static_cast<pid_t>(pid)));
}

}  // namespace
}  // namespace corvane::e2e
