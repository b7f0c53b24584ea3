#include "platform/process.hpp"

#include <utility>

namespace corvane::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept : pid_(std::exchange(other.pid_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  pid_ = std::exchange(other.pid_, -1);
  return *this;
}

// A POSIX child has no handle to release; an unreaped child stays a zombie
// until terminate_and_wait reaps it.
ChildProcess::~ChildProcess() = default;

long ChildProcess::id() const noexcept { return pid_; }

}  // namespace corvane::platform
