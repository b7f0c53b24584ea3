#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::http {

// HTTP/1 request heads.
inline constexpr std::size_t READ_CHUNK = 8192;          ///< first read buffer, and each read
inline constexpr std::size_t MAX_HEAD_BUFFER = 417792;   ///< head still incomplete here: 431
inline constexpr std::size_t MAX_HEADER_FIELDS = 100;    ///< one more: 431
inline constexpr std::size_t MAX_TARGET_LENGTH = 65534;  ///< one more: 414

// HTTP/2 settings.
inline constexpr std::uint32_t H2_INITIAL_WINDOW = 1048576;  ///< stream and connection
inline constexpr std::uint32_t H2_MAX_FRAME = 16384;
inline constexpr std::uint32_t H2_MAX_HEADER_LIST = 16777216;  ///< more: 431

/// The first bytes of every HTTP/2 connection by prior knowledge.
inline constexpr char H2_PREFACE[] = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
inline constexpr std::size_t H2_PREFACE_LENGTH = sizeof H2_PREFACE - 1;

/// The leading text of every body read error.
inline constexpr const char* BODY_READ_ERROR = "error reading a body from connection";

}  // namespace corvane::http
