/*
 * Computes a SHA-256 digest through the Windows CNG API. The constructor opens the algorithm
 * provider and a hash object, kept in a heap State behind the opaque state_ pointer. update feeds
 * bytes into it, and finish writes the digest once. Any failed step sets failed_, after which
 * update does nothing and finish returns nullopt.
 */
#include "platform/sha256.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>  // needs the types of windows.h
// clang-format on

#include <algorithm>
#include <new>

namespace corvane::platform {

namespace {

struct State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

// Same test as NT_SUCCESS: negative NTSTATUS values are failures.
bool succeeded(NTSTATUS status) {
  return status >= 0;
}

State* state_of(void* state) {
  return static_cast<State*>(state);
}

}  // namespace

Sha256::Sha256() noexcept {
  State* state = new (std::nothrow) State;
  state_ = state;
  // Short-circuiting matters: a null state is never dereferenced, and if opening the provider
  // fails no hash is created, so the destructor frees only what exists.
  failed_ =
      state == nullptr ||
      !succeeded(
          ::BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !succeeded(::BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() {
  State* state = state_of(state_);
  if (state == nullptr) {
    return;
  }
  if (state->hash != nullptr) {
    ::BCryptDestroyHash(state->hash);
  }
  if (state->algorithm != nullptr) {
    ::BCryptCloseAlgorithmProvider(state->algorithm, 0);
  }
  delete state;
}

void Sha256::update(std::span<const std::byte> bytes) noexcept {
  while (!failed_ && !bytes.empty()) {
    // BCryptHashData takes a ULONG length, so input is fed in chunks of at most 2^30 bytes; a 3
    // GiB span takes three calls.
    const ULONG size = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 0x40000000));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<std::byte*>(bytes.data()));
    failed_ = !succeeded(::BCryptHashData(state_of(state_)->hash, data, size, 0));
    bytes = bytes.subspan(size);
  }
}

std::optional<Sha256Digest> Sha256::finish() noexcept {
  Sha256Digest digest{};
  if (failed_ ||
      !succeeded(::BCryptFinishHash(state_of(state_)->hash, digest.data(), digest.size(), 0))) {
    failed_ = true;
    return std::nullopt;
  }
  // Spent: a later update does nothing and a second finish returns nullopt.
  failed_ = true;  // spent
  return digest;
}

}  // namespace corvane::platform
