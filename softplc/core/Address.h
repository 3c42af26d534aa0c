#pragma once

#include "softplc/core/Value.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace softplc::core {

// Memory areas. Each has two mnemonics: I/E, Q/A, M, PI/PE, PQ/PA, DBn.
enum class Area : std::uint8_t {
    Input,
    Output,
    Memory,
    PeripheralInput,
    PeripheralOutput,
    DataBlock,
};
inline constexpr std::size_t kAreaCount = 6;

// Access width in an address: X bit, B byte, W word, D double word.
enum class Size : std::uint8_t {
    Bit,
    Byte,
    Word,
    DWord
};

// A parsed item address. Words and double words are stored big-endian in the
// image: the byte at `offset` is the most significant one, so MW10 is MB10
// (high) followed by MB11 (low).
struct Address {
    Area area = Area::Input;
    std::uint16_t dataBlock = 0; // 1.. for Area::DataBlock, else 0
    Size size = Size::Byte;
    std::uint32_t offset = 0; // byte offset in the area
    std::uint8_t bit = 0;     // 0..7 for Size::Bit, else 0
    ValueType type = ValueType::Byte;

    // Canonical form with the first mnemonic set and an explicit size, plus
    // the type suffix when it is not the size's default: "I0.0", "IB1",
    // "MW20:WORD", "DB1.DBX0.0:BOOL".
    [[nodiscard]] std::string toString() const;

    [[nodiscard]] unsigned width() const noexcept { return byteWidth(type); }

    friend bool operator==(const Address&, const Address&) = default;
};

[[nodiscard]] constexpr ValueType defaultType(Size size) noexcept
{
    switch (size) {
    case Size::Bit:
        return ValueType::Bit;
    case Size::Byte:
        return ValueType::Byte;
    case Size::Word:
        return ValueType::Word;
    case Size::DWord:
        return ValueType::DWord;
    }
    return ValueType::Byte;
}

} // namespace softplc::core
