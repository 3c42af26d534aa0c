#pragma once

#include <cstdint>

namespace softplc::protocol {

// Bounds that both ends enforce. A peer that exceeds them gets a status, never
// an allocation of the size it claims.
inline constexpr std::uint16_t kVersion = 1;
// Bytes after the length field (type byte + body).
inline constexpr std::uint32_t kMaxFrameBytes = 1u << 20;
// Elements of one array: the items of one call.
inline constexpr std::uint32_t kMaxItemsPerArray = 10000;
// Array elements of one frame, all arrays and nesting levels together.
inline constexpr std::uint32_t kMaxElementsPerFrame = 65536;
// Arrays of VARIANT may hold arrays, this many levels deep.
inline constexpr std::uint32_t kMaxDepth = 3;
inline constexpr std::uint32_t kMaxDimensions = 4;
inline constexpr std::uint32_t kMaxArgs = 16;
// Token, display name, engine name, fault text.
inline constexpr std::uint32_t kMaxTextBytes = 4096;

inline constexpr std::uint16_t kDefaultTcpPort = 4850;

} // namespace softplc::protocol
