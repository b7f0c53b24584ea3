// Hub benchmarks against peers that do the same work directly, interleaved
// in one run so that both sides see the same machine state.
//
//   bench_hub digest [FILE]   hashing a cached 1 GiB file: the hub's start
//                             (wrong digest, so it hashes and refuses) vs
//                             `openssl dgst -sha256`, plus the read size
//   bench_hub start [ROUNDS]  sequential starts of the demo helper, each
//                             ending the previous child, vs bench_spawn_loop
//   bench_hub capture [LINES] helper writes LINES lines to standard error:
//                             until the last is in the log vs `| cat`
// Without arguments all three run with their defaults. With --http first,
// the hub side goes through a running service on 127.0.0.1:47890 (pinning
// the demo helper, as a default build does): each start is a POST /start
// from request to reply, and capture polls GET /logs. Run it in a network
// namespace of its own, e.g.
//   unshare -n sh -c 'ip link set lo up; corvane-helper-service & sleep 1;
//                     bench_hub --http; kill $!'

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "platform/sha256.hpp"
#include "service/hub/child/digest.hpp"
#include "service/hub/child/hub.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using corvane::hub::Hub;

// A keep-alive HTTP/1.1 client for the bench's few request shapes: replies
// are read by their content-length, which the service always sends.
class Client {
 public:
  Client() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(47890);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      std::perror("connect to 127.0.0.1:47890");
      std::exit(1);
    }
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { ::close(fd_); }

  std::string start(const std::string& path, const std::string& arg) {
    const std::string body = "{\"path\":\"" + path + "\",\"arg\":\"" + arg + "\"}";
    return request(
        "POST /start HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n"
        "Content-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
  }
  std::string stop() {
    return request("POST /stop HTTP/1.1\r\nHost: 127.0.0.1:47890\r\nContent-Length: 0\r\n\r\n");
  }
  std::string logs() { return request("GET /logs HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n"); }
  std::string ping() { return request("GET /ping HTTP/1.1\r\nHost: 127.0.0.1:47890\r\n\r\n"); }

 private:
  std::string request(const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) std::abort();
      sent += static_cast<std::size_t>(n);
    }
    std::size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) fill();
    const std::size_t at = buffer_.find("content-length: ");
    const std::size_t length = std::strtoul(buffer_.c_str() + at + 16, nullptr, 10);
    while (buffer_.size() < head_end + 4 + length) fill();
    std::string body = buffer_.substr(head_end + 4, length);
    buffer_.erase(0, head_end + 4 + length);
    return body;
  }
  void fill() {
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) std::abort();
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }

  int fd_ = -1;
  std::string buffer_;
};

bool over_http = false;

double seconds_since(Clock::time_point begin) {
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs argv to completion with standard output captured; returns it.
std::string run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return out;
}

std::string digest_of(const std::string& path) {
  auto file = corvane::platform::open_pinned_candidate(path);
  return file ? corvane::hub::file_digest_text(file.value()) : std::string();
}

// One thread reading and hashing through one buffer: the read size alone
// decides, for comparison with the hub's overlapped reads.
void plain_digest(corvane::platform::File& file, std::size_t chunk) {
  std::vector<std::byte> buffer(chunk);
  corvane::platform::Sha256 sha;
  for (;;) {
    const auto n = corvane::platform::read_some(file, buffer);
    if (!n || n.value() == 0) {
      break;
    }
    sha.update(std::span(buffer).first(n.value()));
  }
  sha.finish();
}

void ensure_big_file(const std::string& path, std::size_t size) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && static_cast<std::size_t>(info.st_size) == size) return;
  std::printf("writing %zu MiB to %s\n", size >> 20, path.c_str());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::vector<std::uint64_t> block(1 << 17);
  std::uint64_t x = 88172645463325252ULL;
  for (std::size_t written = 0; written < size; written += block.size() * 8) {
    for (auto& w : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      w = x;
    }
    std::fwrite(block.data(), 8, block.size(), f);
  }
  std::fclose(f);
}

void bench_digest(const std::string& path) {
  constexpr std::size_t SIZE = std::size_t{1} << 30;
  constexpr int ROUNDS = 5;
  ensure_big_file(path, SIZE);
  digest_of(path);  // into the page cache

  Hub hub(std::string(64, '0'));
  std::optional<Client> client;
  if (over_http) client.emplace();
  std::vector<double> hub_s, openssl_s;
  std::vector<std::vector<double>> chunk_s(4);
  const std::size_t chunks[] = {4096, 64 * 1024, 256 * 1024, 4 * 1024 * 1024};
  for (int r = 0; r < ROUNDS; ++r) {
    auto begin = Clock::now();
    run({"openssl", "dgst", "-sha256", path});
    openssl_s.push_back(seconds_since(begin));
    begin = Clock::now();
    if (client) {
      client->start(path, "");
    } else {
      hub.start({path, ""});
    }
    hub_s.push_back(seconds_since(begin));
    for (int c = 0; c < 4; ++c) {
      auto file = corvane::platform::open_pinned_candidate(path);
      begin = Clock::now();
      plain_digest(file.value(), chunks[c]);
      chunk_s[c].push_back(seconds_since(begin));
    }
  }
  const double gib = static_cast<double>(SIZE) / (1 << 30);
  std::printf("digest of 1 GiB, median of %d (GiB/s):\n", ROUNDS);
  std::printf("  openssl dgst -sha256     %.3f\n", gib / median(openssl_s));
  std::printf("  %s %.3f   ratio to openssl %.2fx\n",
              over_http ? "POST /start (refused)   " : "hub start (refused)     ",
              gib / median(hub_s), median(openssl_s) / median(hub_s));
  for (int c = 0; c < 4; ++c) {
    std::printf("  plain loop, %7zu B reads  %.3f\n", chunks[c], gib / median(chunk_s[c]));
  }
}

void bench_start(int rounds) {
  // Blocks of starts, alternating between the hub and the peer, so that a
  // change in machine load hits both alike.
  constexpr int BLOCK = 25;
  const std::string helper = CORVANE_DEMO_HELPER_PATH;
  Hub hub(digest_of(helper));
  std::optional<Client> client;
  if (over_http) client.emplace();
  std::vector<double> hub_us, peer_us, ping_us;
  for (int done = 0; done < rounds; done += BLOCK) {
    for (int i = 0; i < BLOCK; ++i) {
      const auto begin = Clock::now();
      const std::string text =
          client ? client->start(helper, "sleep:60000") : hub.start({helper, "sleep:60000"});
      if (!text.empty()) {
        std::fprintf(stderr, "start failed: %s\n", text.c_str());
        std::exit(1);
      }
      hub_us.push_back(seconds_since(begin) * 1e6);
    }
    client ? client->stop() : hub.stop();
    for (int i = 0; client && i < BLOCK; ++i) {
      const auto begin = Clock::now();
      client->ping();
      ping_us.push_back(seconds_since(begin) * 1e6);
    }
    const std::string times =
        run({CORVANE_SPAWN_LOOP_PATH, helper, "sleep:60000", std::to_string(BLOCK)});
    const char* p = times.c_str();
    for (char* end = nullptr;; p = end) {
      const double t = std::strtod(p, &end);
      if (end == p) break;
      peer_us.push_back(t);
    }
  }
  std::printf("start latency, median of %zu sequential starts each (us):\n", hub_us.size());
  std::printf("  spawn loop (kill, reap, posix_spawn)  %.1f\n", median(peer_us));
  std::printf(
      "  %s %.1f   ratio %.2fx\n",
      over_http ? "POST /start, request to reply        " : "hub start                            ",
      median(hub_us), median(hub_us) / median(peer_us));
  if (!ping_us.empty())
    std::printf("  (GET /ping round trip                %.1f)\n", median(ping_us));
}

void bench_capture(long lines) {
  const std::string helper = CORVANE_DEMO_HELPER_PATH;
  const std::string lines_script = "lines:" + std::to_string(lines) + ";err:end ";
  constexpr int ROUNDS = 5;
  std::vector<double> hub_s, cat_s;
  for (int r = 0; r < ROUNDS; ++r) {
    // A last line of its own per round: the log still holds the previous
    // round's lines.
    const std::string script = lines_script + std::to_string(r) + "\\n";
    const std::string last = "end " + std::to_string(r) + "\n";
    auto begin = Clock::now();
    run({"sh", "-c", "\"$0\" \"$1\" 2>&1 >/dev/null | cat >/dev/null", helper, script});
    cat_s.push_back(seconds_since(begin));

    if (over_http) {
      Client client;
      begin = Clock::now();
      client.start(helper, script);
      while (!client.logs().ends_with("\n" + last)) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      hub_s.push_back(seconds_since(begin));
      client.stop();
      continue;
    }
    Hub hub(digest_of(helper));
    begin = Clock::now();
    hub.start({helper, script});
    for (;;) {
      const auto entries = hub.log_buffer().copy_log_entries();
      if (!entries.empty() && entries.back() == last) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    hub_s.push_back(seconds_since(begin));
    hub.stop();
  }
  std::printf("capture of %ld lines, median of %d (s):\n", lines, ROUNDS);
  std::printf("  helper | cat > /dev/null   %.3f\n", median(cat_s));
  std::printf("  %s %.3f   ratio %.2fx\n",
              over_http ? "GET /logs shows last line " : "hub until last line logged",
              median(hub_s), median(hub_s) / median(cat_s));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--http") {
    over_http = true;
    --argc;
    ++argv;
  }
  const std::string what = argc > 1 ? argv[1] : "all";
  if (what == "digest" || what == "all") {
    bench_digest(argc > 2 && what == "digest" ? argv[2] : "/tmp/corvane-bench-1gib");
  }
  if (what == "start" || what == "all") {
    bench_start(argc > 2 && what == "start" ? std::atoi(argv[2]) : 300);
  }
  if (what == "capture" || what == "all") {
    bench_capture(argc > 2 && what == "capture" ? std::atol(argv[2]) : 1000000);
  }
  return 0;
}
