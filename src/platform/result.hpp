#pragma once

#include <cassert>
#include <utility>
#include <variant>

namespace corvane::platform {

/// An operating-system error code, captured right at the failed call
/// (errno on POSIX, GetLastError or WSAGetLastError on Windows).
struct OsError {
  int code = 0;
};

/** A value or the OS error that prevented it.

    Platform functions report failures through this type; nothing in the
    platform layer throws.
*/
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(OsError error) : v_(error) {}       // NOLINT(google-explicit-constructor)

  bool has_value() const noexcept { return v_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  T& value() & {
    assert(has_value());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(has_value());
    return std::get<0>(std::move(v_));
  }
  const T& value() const& {
    assert(has_value());
    return std::get<0>(v_);
  }
  OsError error() const {
    assert(!has_value());
    return std::get<1>(v_);
  }

 private:
  std::variant<T, OsError> v_;
};

/// Success or an OS error, for operations that yield nothing.
class Status {
 public:
  Status() = default;
  Status(OsError error) : error_(error), failed_(true) {}  // NOLINT(google-explicit-constructor)

  bool ok() const noexcept { return !failed_; }
  explicit operator bool() const noexcept { return ok(); }
  OsError error() const {
    assert(failed_);
    return error_;
  }

 private:
  OsError error_{};
  bool failed_ = false;
};

}  // namespace corvane::platform
