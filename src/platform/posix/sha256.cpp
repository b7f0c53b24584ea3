/*
 * Computes SHA-256 through OpenSSL EVP: the constructor creates a context and initialises it with
 * a digest fetched once per process, update feeds bytes, and finish writes the 32-byte digest. Any
 * failed step sets failed_, after which update does nothing and finish yields nullopt.
 */
#include "platform/sha256.hpp"

#include <openssl/evp.h>

namespace corvane::platform {

namespace {

// Fetched once: an explicit fetch spares every computation the provider
// lookup that EVP_sha256() implies.
const EVP_MD* sha256_method() noexcept {
  static EVP_MD* const method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return method;
}

EVP_MD_CTX* context(void* state) {
  return static_cast<EVP_MD_CTX*>(state);
}

}  // namespace

Sha256::Sha256() noexcept {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  state_ = ctx;
  failed_ = ctx == nullptr || sha256_method() == nullptr ||
            EVP_DigestInit_ex2(ctx, sha256_method(), nullptr) != 1;
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(context(state_));
}

void Sha256::update(std::span<const std::byte> bytes) noexcept {
  if (failed_ || bytes.empty()) {
    return;
  }
  failed_ = EVP_DigestUpdate(context(state_), bytes.data(), bytes.size()) != 1;
}

std::optional<Sha256Digest> Sha256::finish() noexcept {
  Sha256Digest digest{};
  unsigned int size = 0;
  if (failed_ || EVP_DigestFinal_ex(context(state_), digest.data(), &size) != 1 ||
      size != digest.size()) {
    failed_ = true;
    return std::nullopt;
  }
  // Set on success too, so a later update or finish does nothing with the finalised context.
  failed_ = true;  // spent
  return digest;
}

}  // namespace corvane::platform
