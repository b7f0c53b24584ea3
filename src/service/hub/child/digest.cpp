#include "service/hub/child/digest.hpp"

#include <memory>
#include <optional>

#include "platform/sha256.hpp"

namespace corvane::hub {

std::string file_digest_text(platform::File& file, std::size_t chunk_size) {
  const auto buffer = std::make_unique_for_overwrite<std::byte[]>(chunk_size);
  const std::span<std::byte> chunk(buffer.get(), chunk_size);
  platform::Sha256 sha;
  for (;;) {
    const platform::Result<std::size_t> n = platform::read_some(file, chunk);
    if (!n) {
      return {};
    }
    if (n.value() == 0) {
      break;
    }
    sha.update(chunk.first(n.value()));
  }
  const std::optional<platform::Sha256Digest> digest = sha.finish();
  if (!digest) {
    return {};
  }

  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * digest->size());
  for (const std::uint8_t byte : *digest) {
    text.push_back(HEX[byte >> 4]);
    text.push_back(HEX[byte & 0x0f]);
  }
  return text;
}

}  // namespace corvane::hub
