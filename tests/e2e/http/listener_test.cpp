#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "http_fixture.hpp"

namespace corvane::e2e {
namespace {

/// Whether a TCP connection to `address` port 47890 is accepted.
bool connects(int family, const char* address) {
  // Makes a connect attempt on a throwaway socket; only success counts, and any failure, a refusal
  // included, returns false.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int rc = -1;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(47890);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(47890);
    ::inet_pton(AF_INET6, address, &a.sin6_addr);
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ::close(fd);
  return rc == 0;
}

TEST(Listener, PortAlreadyBoundEndsTheProcessWithTheFailureLine) {
  const PortHolder holder;
  ASSERT_TRUE(holder.listening());

  ServiceOptions options;
  options.wait_until_listening = false;
  Service service(options);
  EXPECT_EQ(service.wait_exit(), 1);
  EXPECT_EQ(
      service.stderr_text(),
      "error binding to 127.0.0.1:47890: error creating server listener: Address already in use\n");
}

using ListenerTest = HttpTest;

TEST_F(ListenerTest, OnlyTheIpv4LoopbackAddressIsServed) {
  EXPECT_TRUE(connects(AF_INET, "127.0.0.1"));
  EXPECT_FALSE(connects(AF_INET, "127.0.0.2"));
  EXPECT_FALSE(connects(AF_INET6, "::1"));
  const CommandResult listeners = run_command({"ss", "-Hltn"});
  ASSERT_EQ(listeners.exit_code, 0) << listeners.err;
  EXPECT_NE(listeners.out.find("127.0.0.1:47890 "), std::string::npos) << listeners.out;
  // -H drops the header line, so exactly one line means exactly one listening TCP socket.
  EXPECT_EQ(std::count(listeners.out.begin(), listeners.out.end(), '\n'), 1) << listeners.out;
}

TEST_F(ListenerTest, NoSocketOfTheServiceIsInheritable) {
  // Open connections of both protocols, then look at every socket the
  // service holds: a launched child must not receive any of them.
  RawConnection http1;
  ASSERT_TRUE(http1.send(ping_request()));
  ASSERT_TRUE(http1.read_reply());
  RawConnection http2;
  ASSERT_TRUE(http2.send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") +
                         std::string("\0\0\0\4\0\0\0\0\0", 9)));
  // read_reply finds no HTTP/1 head in HTTP/2 frames and times out, but fill has still buffered
  // whatever arrived. Any bytes in pending() show the server has taken the connection.
  ASSERT_TRUE(eventually([&] {
    http2.read_reply(50ms);
    return !http2.pending().empty();
  }));

  const std::string fds = "/proc/" + std::to_string(service_.pid()) + "/fd";
  int sockets = 0;
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (ec || !target.string().starts_with("socket:")) continue;
    ++sockets;
    std::ifstream info("/proc/" + std::to_string(service_.pid()) + "/fdinfo/" +
                       entry.path().filename().string());
    std::string key;
    std::string flags;
    // fdinfo is read as key/value pairs until the key is flags:, whose value is octal.
    while (info >> key >> flags && key != "flags:") {
    }
    ASSERT_EQ(key, "flags:");
    EXPECT_NE(std::stoul(flags, nullptr, 8) & O_CLOEXEC, 0u) << target << " is inheritable";
  }
  EXPECT_GE(sockets, 3);  // the listener and the two connections
}

TEST(ListenerLimits, DescriptorExhaustionPassesAndTheServiceRecoversOnItsOwn) {
  // A descriptor limit far below the number of clients: accepting fails with
  // "too many open files" for a while, then goes on once clients leave.
  ServiceOptions options;
  options.binary = "/bin/sh";
  // The shell lowers the descriptor limit to 48 and then execs the service, so the service process
  // itself runs under that limit.
  options.args = {"-c", "ulimit -n 48 && exec " + service_path()};
  Service service(options);
  ASSERT_TRUE(service.wait_listening()) << service.stderr_text();
  std::vector<RawConnection> crowd;
  // There are 100 clients, more than 48 descriptors allow. Only the connect must succeed; the send
  // result is not checked.
  for (int i = 0; i < 100; ++i) {
    crowd.emplace_back();
    ASSERT_TRUE(crowd.back().connected());
    crowd.back().send(ping_request());
  }
  // Some were served; the rest wait in the backlog.
  EXPECT_EQ(crowd.front().read_reply()->status, 200);
  // Destroying the connections closes them all, which frees the service's descriptors so it can
  // accept again.
  crowd.clear();
  EXPECT_TRUE(eventually([] {
    const auto reply = exchange(ping_request(), 2s);
    return reply && reply->status == 200;
  }));
  EXPECT_TRUE(process_alive(service.pid()));
}

}  // namespace
}  // namespace corvane::e2e
