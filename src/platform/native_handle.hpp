#pragma once

#include <cstdint>

namespace corvane::platform {

// The one place that knows what an OS handle looks like; everything above
// the platform layer treats it as opaque.
#if defined(_WIN32)
using NativeHandle = void*;  // HANDLE
inline const NativeHandle INVALID_NATIVE_HANDLE =
    reinterpret_cast<void*>(static_cast<std::intptr_t>(-1));
#else
using NativeHandle = int;  // file descriptor
inline constexpr NativeHandle INVALID_NATIVE_HANDLE = -1;
#endif

}  // namespace corvane::platform
