#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>
#include <vector>

namespace corvane::http {

/** The asynchronous runtime: one io_context run by a pool of worker threads.

    Connections, HTTP/2 streams and the hub operations they call run on the
    workers; hub operations block their worker while they hash, launch or
    wait, as intended.
*/
class Runtime {
 public:
  /// Starts `worker_count` workers (at least one).
  explicit Runtime(unsigned worker_count = default_worker_count());
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  /// Stops the context and joins the workers.
  ~Runtime();

  boost::asio::io_context& context() noexcept { return io_; }

  /// One worker per logical processor, at least one.
  static unsigned default_worker_count();

 private:
  boost::asio::io_context io_;
  // Keeps the workers running while no connection is open.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
};

}  // namespace corvane::http
