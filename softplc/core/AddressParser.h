#pragma once

#include "softplc/core/Address.h"

#include <cstdint>
#include <string_view>

namespace softplc::core {

struct EngineConfig;

enum class AddressError : std::uint8_t {
    None,
    Empty,         // nothing but whitespace
    UnknownArea,   // no known area mnemonic at the start
    BadDataBlock,  // "DB" without a number, DB0, or not followed by ".DB<size>"
    MissingOffset, // no byte offset after the area and size
    MissingBit,    // X size without ".bit"
    BitNotAllowed, // ".bit" after a byte, word or double word
    BitOutOfRange, // bit index above 7
    UnknownType,   // ":" followed by an unknown type name
    TypeMismatch,  // a known type that does not fit the size (":REAL" on a word)
    TrailingText,  // anything else after the address
    DoesNotExist,  // well formed, but outside the configured image
};

struct ParseResult {
    Address address;
    AddressError error = AddressError::None;
    [[nodiscard]] bool ok() const noexcept { return error == AddressError::None; }
};

// Turns item names into addresses. Case-insensitive; whitespace around the
// name is ignored, whitespace inside it is not allowed.
//
//   [I|E|Q|A|M|PI|PE|PQ|PA] [X|B|W|D] <offset> [.<bit>] [:<type>]
//   DB<n>.DB[X|B|W|D] <offset> [.<bit>] [:<type>]
//
// Without a size a bit index makes a bit ("I0.0") and its absence a byte
// ("I1"). Type suffixes and the sizes they fit:
//   X: BOOL          B: BYTE
//   W: WORD (unsigned), INT (signed)
//   D: DWORD (unsigned), DINT (signed), REAL
// Without a suffix a bit reads as an unsigned 0/1 byte, a word as signed
// 16-bit, a double word as signed 32-bit.
class AddressParser {
public:
    // Syntax only; offsets are checked against nothing but 32 bits and DB
    // numbers against 16 bits.
    [[nodiscard]] static ParseResult parse(std::string_view text) noexcept;
    // Also checks that the item lies inside the configured image.
    [[nodiscard]] static ParseResult parse(std::string_view text, const EngineConfig& config) noexcept;
};

} // namespace softplc::core
