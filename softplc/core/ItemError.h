#pragma once

#include <cstdint>

namespace softplc::core {

// Per-item result of a read or write. The variable service maps it to the
// engine's item error codes (softplc/service/ValueConversion.h).
enum class ItemError : std::uint8_t {
    None,        // success
    UnknownItem, // malformed address or one that does not exist
    OutOfRange,  // the value does not fit the item's type
    NoRights,    // the area (or the whole engine) is read-only
};

} // namespace softplc::core
