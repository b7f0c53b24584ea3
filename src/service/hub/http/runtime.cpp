#include "service/hub/http/runtime.hpp"

#include <algorithm>

namespace corvane::http {

Runtime::Runtime(unsigned worker_count)
    : io_(static_cast<int>(std::max(1u, worker_count))), work_(io_.get_executor()) {
  worker_count = std::max(1u, worker_count);
  workers_.reserve(worker_count);
  for (unsigned i = 0; i < worker_count; ++i) {
    workers_.emplace_back([this] {
      // A task that escapes with an exception must not take the worker down.
      for (;;) {
        try {
          io_.run();
          return;
        } catch (...) {
        }
      }
    });
  }
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (std::thread& worker : workers_) worker.join();
}

unsigned Runtime::default_worker_count() {
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace corvane::http
