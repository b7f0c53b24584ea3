#pragma once

#include <cstddef>
#include <string>

#include "platform/file.hpp"

namespace corvane::hub {

/** Bytes per read while hashing.

    Fixed buffers (two for a file of at least this size, hashed on a second
    thread while the next chunk is read), so memory does not grow with the
    file; 1 MiB rather than 4 KiB because a system call per 4 KiB costs
    about a third of the hashing throughput on a cached file (see bench/hub).
*/
inline constexpr std::size_t DIGEST_CHUNK_SIZE = std::size_t{1024} * 1024;

/// SHA-256 of the file from its current position to its end, as 64
/// lowercase hexadecimal characters; empty when a read (or the hash) fails.
std::string file_digest_text(platform::File& file, std::size_t chunk_size = DIGEST_CHUNK_SIZE);

}  // namespace corvane::hub
