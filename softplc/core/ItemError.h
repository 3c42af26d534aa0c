#pragma once

#include <cstdint>

namespace softplc::core {

// Per-item result of a read or write. The variable service hands the codes of
// errorCode() to its callers unchanged.
enum class ItemError : std::uint8_t {
    None,        // success
    UnknownItem, // malformed address or one that does not exist
    OutOfRange,  // the value does not fit the item's type
    NoRights,    // the area (or the whole engine) is read-only
};

// Item error codes as 32-bit values (OPC Data Access).
inline constexpr std::int32_t kErrorNone = 0;
inline constexpr std::int32_t kErrorNoRights = static_cast<std::int32_t>(0xC0040006u);
inline constexpr std::int32_t kErrorUnknownItem = static_cast<std::int32_t>(0xC0040007u);
inline constexpr std::int32_t kErrorOutOfRange = static_cast<std::int32_t>(0xC004000Bu);

// Item qualities: good while the engine runs, "not connected" while stopped.
inline constexpr std::int32_t kQualityGood = 0xC0;
inline constexpr std::int32_t kQualityNotConnected = 0x08;

[[nodiscard]] constexpr std::int32_t errorCode(ItemError error) noexcept
{
    switch (error) {
    case ItemError::None:
        return kErrorNone;
    case ItemError::UnknownItem:
        return kErrorUnknownItem;
    case ItemError::OutOfRange:
        return kErrorOutOfRange;
    case ItemError::NoRights:
        return kErrorNoRights;
    }
    return kErrorUnknownItem;
}

} // namespace softplc::core
