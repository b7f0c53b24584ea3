/*
 * Calls the predicate, then sleeps 10 ms between tries until it holds or the deadline has passed,
 * so even a zero timeout checks once.
 */
#pragma once

#include <thread>

namespace corvane::e2e {

template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace corvane::e2e
