/*
 * Tests open_pinned_candidate, read_some and create_pipe. Opening must fail quickly, with a
 * nonzero error code, for anything that is not a regular file. It must succeed for a regular file,
 * which then reads to its end and is close-on-exec. Pipe ends must also be close-on-exec, and
 * reading must report end of stream once the write end is closed.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <string>

#include "fixtures/child_support.hpp"
#include "platform/pipe.hpp"

namespace corvane::platform {
namespace {

using fixtures::TempDir;

TEST(OpenPinnedCandidate, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = dir.file("sock");
  // At most size minus one bytes are copied, so the zero-initialized last byte keeps the path
  // terminated.
  sock_path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  // Covers a missing name, a directory, a FIFO, a bound socket, two character devices, a name with
  // an embedded NUL and an empty path.
  const std::string paths[] = {dir.file("missing"), dir.path(),  dir.file("fifo"),       sock_path,
                               "/dev/zero",         "/dev/null", std::string("a\0b", 3), ""};
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const auto begin = std::chrono::steady_clock::now();
    const Result<File> file = open_pinned_candidate(path);
    EXPECT_FALSE(file.has_value());
    if (!file) {
      EXPECT_NE(file.error().code, 0);
    }
    // The 5 s limit catches an open that blocks, as a plain open of a FIFO for reading does while
    // it has no writer.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(5));
  }
  ::close(sock);
}

TEST(OpenPinnedCandidate, ReadsARegularFileToItsEndAndIsNotInherited) {
  TempDir dir;
  const std::string path = dir.write("data", "hello");
  Result<File> file = open_pinned_candidate(path);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(::fcntl(file.value().native_handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

  // A 3-byte buffer forces two reads for "hello" (3, then 2) before the 0 that marks end of file.
  std::array<std::byte, 3> buffer{};
  std::string content;
  for (;;) {
    const Result<std::size_t> n = read_some(file.value(), buffer);
    ASSERT_TRUE(n.has_value());
    if (n.value() == 0) {
      break;
    }
    content.append(reinterpret_cast<const char*>(buffer.data()), n.value());
  }
  EXPECT_EQ(content, "hello");
}

TEST(Pipe, EndsAreNotInheritedAndReadingReportsEndOfStream) {
  Result<Pipe> pipe = create_pipe();
  ASSERT_TRUE(pipe.has_value());
  for (const PipeEnd* end : {&pipe.value().read_end, &pipe.value().write_end}) {
    EXPECT_EQ(::fcntl(end->native_handle(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  }
  ASSERT_EQ(::write(pipe.value().write_end.native_handle(), "ab", 2), 2);
  // Closing the only write end is what lets the second read return 0 instead of blocking.
  pipe.value().write_end.close();
  std::array<char, 8> buffer{};
  Result<std::size_t> n = read_some(pipe.value().read_end, buffer);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buffer.data(), n.value()), "ab");
  n = read_some(pipe.value().read_end, buffer);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(n.value(), 0U);
}

}  // namespace
}  // namespace corvane::platform
