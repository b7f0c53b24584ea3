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
// Without arguments all three run with their defaults.

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/file.hpp"
#include "service/hub/child/digest.hpp"
#include "service/hub/child/hub.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using corvane::hub::Hub;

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
  std::vector<double> hub_s, openssl_s;
  std::vector<std::vector<double>> chunk_s(3);
  const std::size_t chunks[] = {4096, 64 * 1024, corvane::hub::DIGEST_CHUNK_SIZE};
  for (int r = 0; r < ROUNDS; ++r) {
    auto begin = Clock::now();
    run({"openssl", "dgst", "-sha256", path});
    openssl_s.push_back(seconds_since(begin));
    begin = Clock::now();
    hub.start({path, ""});
    hub_s.push_back(seconds_since(begin));
    for (int c = 0; c < 3; ++c) {
      auto file = corvane::platform::open_pinned_candidate(path);
      begin = Clock::now();
      corvane::hub::file_digest_text(file.value(), chunks[c]);
      chunk_s[c].push_back(seconds_since(begin));
    }
  }
  const double gib = static_cast<double>(SIZE) / (1 << 30);
  std::printf("digest of 1 GiB, median of %d (GiB/s):\n", ROUNDS);
  std::printf("  openssl dgst -sha256     %.3f\n", gib / median(openssl_s));
  std::printf("  hub start (refused)      %.3f   ratio to openssl %.2fx\n", gib / median(hub_s),
              median(openssl_s) / median(hub_s));
  for (int c = 0; c < 3; ++c) {
    std::printf("  file_digest_text %7zu B reads  %.3f\n", chunks[c], gib / median(chunk_s[c]));
  }
}

void bench_start(int rounds) {
  const std::string helper = CORVANE_DEMO_HELPER_PATH;
  Hub hub(digest_of(helper));
  std::vector<double> hub_us;
  for (int i = 0; i < rounds; ++i) {
    const auto begin = Clock::now();
    if (!hub.start({helper, "sleep:60000"}).empty()) std::abort();
    hub_us.push_back(seconds_since(begin) * 1e6);
  }
  hub.stop();
  const double peer_us = std::atof(
      run({CORVANE_SPAWN_LOOP_PATH, helper, "sleep:60000", std::to_string(rounds)}).c_str());
  const double hub_median = median(hub_us);
  std::printf("start latency, median of %d sequential starts (us):\n", rounds);
  std::printf("  spawn loop (kill, reap, posix_spawn)  %.1f\n", peer_us);
  std::printf("  hub start                             %.1f   ratio %.2fx\n", hub_median,
              hub_median / peer_us);
}

void bench_capture(long lines) {
  const std::string helper = CORVANE_DEMO_HELPER_PATH;
  const std::string script = "lines:" + std::to_string(lines);
  const std::string last = "line " + std::to_string(lines) + "\n";
  constexpr int ROUNDS = 5;
  std::vector<double> hub_s, cat_s;
  for (int r = 0; r < ROUNDS; ++r) {
    auto begin = Clock::now();
    run({"sh", "-c", "\"$0\" \"$1\" 2>&1 >/dev/null | cat >/dev/null", helper, script});
    cat_s.push_back(seconds_since(begin));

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
  std::printf("  hub until last line logged %.3f   ratio %.2fx\n", median(hub_s),
              median(hub_s) / median(cat_s));
}

}  // namespace

int main(int argc, char** argv) {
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
