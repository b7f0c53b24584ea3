/*
 * Tests launch_child and terminate_and_wait using a helper program driven by its single argument,
 * with the child's standard error coming back through a pipe. launch opens the image with
 * open_pinned_candidate, hands the pipe's write end to launch_child and keeps the read end. drain
 * reads that end until end of file, which comes once every holder of the write end, the child
 * included, has gone. The cases cover running the file that was opened, exact argv, a clean
 * inherited state, scripts, immediate exec errors and reaping.
 */
#include "platform/process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "fixtures/child_support.hpp"
#include "platform/error_text.hpp"

namespace corvane::platform {
namespace {

using fixtures::TempDir;

// Everything the child writes to its standard error, until it ends.
std::string drain(PipeEnd& end) {
  // A read error is treated like end of file, so the result is whatever arrived before it.
  std::string out;
  std::array<char, 4096> buffer{};
  for (;;) {
    const Result<std::size_t> n = read_some(end, buffer);
    if (!n || n.value() == 0) {
      return out;
    }
    out.append(buffer.data(), n.value());
  }
}

struct Launched {
  Result<ChildProcess> child;
  PipeEnd read_end;
};

// The write end is moved into launch_child, so the test itself keeps only the read end; otherwise
// drain would never see end of file.
Launched launch(const std::string& path, const std::string& arg) {
  Result<File> image = open_pinned_candidate(path);
  EXPECT_TRUE(image.has_value()) << path;
  Result<Pipe> pipe = create_pipe();
  EXPECT_TRUE(pipe.has_value());
  Result<ChildProcess> child =
      launch_child(image.value(), path, arg, std::move(pipe.value().write_end));
  return {std::move(child), std::move(pipe.value().read_end)};
}

// Tests that replace the path work on their own copy, so the shared helper stays untouched.
std::string copy_of(const TempDir& dir, const std::string& from, const std::string& name) {
  std::string to = dir.file(name);
  std::filesystem::copy_file(from, to);
  return to;
}

TEST(LaunchChild, RunsTheFileThatWasOpenedEvenAfterItsPathWasReplaced) {
  TempDir dir;
  const std::string path = copy_of(dir, fixtures::demo_helper_path(), "helper");
  Result<File> image = open_pinned_candidate(path);
  ASSERT_TRUE(image.has_value());
  const std::string impostor = dir.write("impostor", "#!/bin/sh\necho impostor >&2\n", 0755);
  // The impostor is renamed over the path only after the file was opened. The child must run the
  // opened file, which writes "genuine" rather than "impostor".
  ASSERT_EQ(::rename(impostor.c_str(), path.c_str()), 0);

  Result<Pipe> pipe = create_pipe();
  ASSERT_TRUE(pipe.has_value());
  Result<ChildProcess> child =
      launch_child(image.value(), path, "err:genuine\\n", std::move(pipe.value().write_end));
  ASSERT_TRUE(child.has_value()) << error_text(child.error().code);
  EXPECT_EQ(drain(pipe.value().read_end), "genuine\n");
  terminate_and_wait(child.value());
}

TEST(LaunchChild, ArgumentsArePathThenArgExactly) {
  const std::string args[] = {"", "a b", R"(q"uo\te\\)", "\xC3\xA9\xE2\x82\xAC \t\n"};
  for (const std::string& arg : args) {
    SCOPED_TRACE(arg);
    // "args" stops the script: the rest of the argument is payload.
    Launched l = launch(fixtures::demo_helper_path(), "args;" + arg);
    ASSERT_TRUE(l.child.has_value());
    std::string expected_hex;
    // The expected hex is built from each byte of the argument, two lowercase digits per byte,
    // e.g. "a" gives "61", so tabs, newlines and non-ASCII bytes compare exactly. argc=2 means the
    // path plus exactly one argument, even when the argument is empty.
    for (const unsigned char c : "args;" + arg) {
      char h[3];
      std::snprintf(h, sizeof h, "%02x", c);
      expected_hex += h;
    }
    EXPECT_EQ(drain(l.read_end), "argc=2\nargv[1]=" + expected_hex + "\n");
    terminate_and_wait(l.child.value());
  }
}

// The service's threads block the termination signals, its sockets may lack
// close-on-exec, and a terminal's Ctrl-C goes to its process group: none of
// that may reach the child.
TEST(LaunchChild, ChildStartsCleanInItsOwnProcessGroup) {
  const int leaked = ::dup(STDERR_FILENO);  // no close-on-exec, as a careless socket
  ASSERT_GE(leaked, 3);
  // The mask and the SIGUSR1 action are changed only around the launch, so the child is started
  // from a parent with signals blocked and ignored. The previous settings are restored right
  // afterwards.
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGHUP);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_usr1 {};
  ::sigaction(SIGUSR1, &ignore, &old_usr1);

  Launched l = launch(fixtures::demo_helper_path(), "err:ready\\n;sleep:60000");
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::sigaction(SIGUSR1, &old_usr1, nullptr);
  ::close(leaked);
  ASSERT_TRUE(l.child.has_value());
  const long pid = l.child.value().id();
  // Once the helper writes, its exec has finished closing descriptors.
  std::array<char, 16> ready{};
  const Result<std::size_t> n = read_some(l.read_end, ready);
  ASSERT_TRUE(n.has_value());
  ASSERT_EQ(std::string(ready.data(), n.value()), "ready\n");

  // Descriptor 2 is the pipe. 0 and 1 are expected only if the test process itself has them open;
  // the leaked copy must not appear.
  std::set<int> expected{2};
  for (const int fd : {0, 1}) {
    if (::fcntl(fd, F_GETFD) >= 0) {
      expected.insert(fd);
    }
  }
  EXPECT_EQ(fixtures::open_fds(pid), expected);
  EXPECT_EQ(fixtures::process_status(pid, "SigBlk"), "0000000000000000");
  EXPECT_EQ(fixtures::process_status(pid, "SigIgn"), "0000000000001000");  // SIGPIPE alone
  EXPECT_EQ(fixtures::process_stat_field(pid, 5), pid);                    // process group
  // cmdline holds each argv entry followed by a NUL; the explicit length 25 keeps both NULs in the
  // literal.
  EXPECT_EQ(fixtures::read_text_file("/proc/" + std::to_string(pid) + "/cmdline"),
            fixtures::demo_helper_path() + std::string("\0err:ready\\n;sleep:60000\0", 25));

  terminate_and_wait(l.child.value());
  EXPECT_TRUE(fixtures::process_gone(pid));
}

// The expected output requires descriptors 0 to 3 to be open in the script, with at least one more
// listed after them.
TEST(LaunchChild, ScriptRunsFromTheHashedFileOnDescriptorThree) {
  Launched l = launch(fixtures::fixture_path("echo_arg.sh"), "x y");
  ASSERT_TRUE(l.child.has_value()) << error_text(l.child.error().code);
  const std::string out = drain(l.read_end);
  EXPECT_NE(out.find("script arg=x y\n"), std::string::npos) << out;
  EXPECT_NE(out.find("script fds=0 1 2 3 "), std::string::npos) << out;
  terminate_and_wait(l.child.value());
}

// launch_child must return the exec error's errno itself: ENOEXEC for bytes with no executable
// format, EACCES without the execute bit, and ENOENT for a missing interpreter.
TEST(LaunchChild, FailureIsKnownAtOnceWithItsErrnoAndLeavesNoChild) {
  TempDir dir;
  const std::string garbage =
      fixtures::read_text_file(fixtures::fixture_path("not_executable.bin"));
  struct Case {
    std::string path;
    int error;
  };
  const Case cases[] = {
      {dir.write("garbage", garbage, 0755), ENOEXEC},
      {dir.write("no-exec-bit", garbage, 0644), EACCES},
      {dir.write("no-interpreter", "#!/nonexistent/interpreter\n", 0755), ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Launched l = launch(c.path, "");
    ASSERT_FALSE(l.child.has_value());
    EXPECT_EQ(l.child.error().code, c.error) << error_text(l.child.error().code);
    EXPECT_EQ(drain(l.read_end), "");  // the write end did not survive
  }
  // waitpid(-1) failing with ECHILD shows that the failed launches left no child behind, neither
  // running nor zombie.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(TerminateAndWait, EndsARunningChildAndReapsOneThatExitedByItself) {
  Launched running = launch(fixtures::demo_helper_path(), "sleep:60000");
  Launched exited = launch(fixtures::demo_helper_path(), "exit:3");
  ASSERT_TRUE(running.child.has_value());
  ASSERT_TRUE(exited.child.has_value());
  const long running_pid = running.child.value().id();
  const long exited_pid = exited.child.value().id();

  // Nobody waits for a child that ends by itself: it stays a zombie, and
  // its id cannot be reused until it is reaped.
  ASSERT_TRUE(fixtures::eventually([&] { return fixtures::process_state(exited_pid) == 'Z'; }));
  // For a child that already ended, terminate_and_wait only has to reap it.
  terminate_and_wait(exited.child.value());
  EXPECT_TRUE(fixtures::process_gone(exited_pid));

  EXPECT_NE(fixtures::process_state(running_pid), 'Z');
  terminate_and_wait(running.child.value());
  EXPECT_TRUE(fixtures::process_gone(running_pid));
  // The handle is closed after termination, which is what makes a second call a no-op.
  EXPECT_FALSE(running.child.value().is_open());
  terminate_and_wait(running.child.value());  // a second call is harmless
}

}  // namespace
}  // namespace corvane::platform
