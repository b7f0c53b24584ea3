/*
 * Checks Sha256 against known digests, feeding each input to update in fixed-size pieces before
 * finish. Uneven piece sizes make block boundaries fall both inside pieces and between them.
 */
#include "platform/sha256.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace corvane::platform {
namespace {

// Lowercase hex, high nibble first, e.g. byte 0xba gives "ba".
std::string hex(const Sha256Digest& digest) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t b : digest) {
    text.push_back(HEX[b >> 4]);
    text.push_back(HEX[b & 15]);
  }
  return text;
}

std::span<const std::byte> bytes(std::string_view text) {
  return std::as_bytes(std::span<const char>(text.data(), text.size()));
}

// FIPS 180-4 example vectors, the long one fed in uneven pieces.
TEST(Sha256, MatchesTheStandardVectors) {
  struct Case {
    std::string input;
    std::size_t piece;
    std::string_view digest;
  };
  const Case cases[] = {
      {"", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 7,
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), 4099,
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digest);
    Sha256 sha;
    // substr shortens the last piece: the million-byte input goes in as 243 pieces of 4099 bytes
    // and one of 3943. The empty input never calls update at all.
    for (std::size_t i = 0; i < c.input.size(); i += c.piece) {
      sha.update(bytes(std::string_view(c.input).substr(i, c.piece)));
    }
    const std::optional<Sha256Digest> digest = sha.finish();
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(hex(*digest), c.digest);
  }
}

}  // namespace
}  // namespace corvane::platform
