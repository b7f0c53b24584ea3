// The start-latency peer: what a start does, done directly. For each of N
// rounds: SIGKILL and reap the previous child, posix_spawn the next one with
// its standard error on a fresh pipe. Prints each round's time in
// microseconds, one per line.
//   bench_spawn_loop PROGRAM ARG ROUNDS

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

extern char** environ;

static double now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s PROGRAM ARG ROUNDS\n", argv[0]);
    return 2;
  }
  const int rounds = atoi(argv[3]);
  std::vector<double> times;
  pid_t previous = -1;
  int previous_read = -1;
  for (int i = 0; i < rounds; ++i) {
    const double begin = now_us();
    if (previous > 0) {
      kill(previous, SIGKILL);
      waitpid(previous, nullptr, 0);
      close(previous_read);
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    char* child_argv[] = {argv[1], argv[2], nullptr};
    if (posix_spawn(&previous, argv[1], &actions, nullptr, child_argv, environ) != 0) return 1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    previous_read = fds[0];
    times.push_back(now_us() - begin);
  }
  kill(previous, SIGKILL);
  waitpid(previous, nullptr, 0);
  for (const double t : times) printf("%.1f\n", t);
  return 0;
}
