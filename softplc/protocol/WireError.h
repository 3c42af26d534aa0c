#pragma once

#include <cstdint>
#include <string_view>

namespace softplc::protocol {

// Why a frame or a value could not be encoded or decoded.
enum class WireError : std::uint8_t {
    None,
    Truncated,       // fewer bytes than the fields need
    TrailingBytes,   // bytes left after the last field
    BadType,         // a type code the protocol does not carry
    TooManyItems,    // an array or a frame beyond the item bounds
    TooDeep,         // arrays nested beyond the bound
    BadShape,        // no dimensions, too many, or an argument count off the method
    TooLong,         // a text or a whole frame beyond its bound
    NotTransferable, // a value that cannot leave the process (an interface, a reference)
};

[[nodiscard]] constexpr std::string_view wireErrorText(WireError e)
{
    switch (e) {
    case WireError::None:
        return "no error";
    case WireError::Truncated:
        return "truncated";
    case WireError::TrailingBytes:
        return "trailing bytes";
    case WireError::BadType:
        return "unknown value type";
    case WireError::TooManyItems:
        return "too many items";
    case WireError::TooDeep:
        return "arrays nested too deep";
    case WireError::BadShape:
        return "bad array shape or argument count";
    case WireError::TooLong:
        return "text or frame too long";
    case WireError::NotTransferable:
        return "value cannot be transferred";
    }
    return "unknown";
}

} // namespace softplc::protocol
