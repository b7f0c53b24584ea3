#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace corvane::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

/** An incremental SHA-256 (FIPS 180-4) computation, from the platform's
    crypto library (OpenSSL EVP on POSIX, BCrypt on Windows).

    A failure of the library (it could not set up, or a step failed) makes
    finish() yield nothing, so callers treat it like an unreadable file.
*/
class Sha256 {
 public:
  Sha256() noexcept;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::span<const std::byte> bytes) noexcept;

  /// The digest of everything fed so far; the object is spent afterwards.
  std::optional<Sha256Digest> finish() noexcept;

 private:
  void* state_ = nullptr;  // the backend's context
  bool failed_ = false;
};

}  // namespace corvane::platform
