#pragma once

#include "softplc/core/ItemError.h"

#include <cstdint>
#include <variant>

namespace softplc::core {

// The type an item reads as and a write is converted to.
enum class ValueType : std::uint8_t {
    Bit,    // a bit without suffix: unsigned 8-bit 0 or 1 (operators read bits as numbers)
    Bool,   // a bit with ":BOOL"
    Byte,   // unsigned 8-bit
    Word,   // a word without suffix: signed 16-bit
    UWord,  // ":WORD": unsigned 16-bit
    Int,    // ":INT": signed 16-bit
    DWord,  // a double word without suffix: signed 32-bit
    UDWord, // ":DWORD": unsigned 32-bit
    DInt,   // ":DINT": signed 32-bit
    Real,   // ":REAL": IEEE single
};

// Variant type codes the service uses for each value type (platform values).
namespace vt {
inline constexpr std::uint16_t Bool = 11;
inline constexpr std::uint16_t I2 = 2;
inline constexpr std::uint16_t I4 = 3;
inline constexpr std::uint16_t R4 = 4;
inline constexpr std::uint16_t UI1 = 17;
inline constexpr std::uint16_t UI2 = 18;
inline constexpr std::uint16_t UI4 = 19;
} // namespace vt

[[nodiscard]] constexpr std::uint16_t varType(ValueType type) noexcept
{
    switch (type) {
    case ValueType::Bit:
    case ValueType::Byte:
        return vt::UI1;
    case ValueType::Bool:
        return vt::Bool;
    case ValueType::Word:
    case ValueType::Int:
        return vt::I2;
    case ValueType::UWord:
        return vt::UI2;
    case ValueType::DWord:
    case ValueType::DInt:
        return vt::I4;
    case ValueType::UDWord:
        return vt::UI4;
    case ValueType::Real:
        return vt::R4;
    }
    return vt::UI1;
}

// Bytes an item of this type occupies in the image (a bit: its byte).
[[nodiscard]] constexpr unsigned byteWidth(ValueType type) noexcept
{
    switch (type) {
    case ValueType::Bit:
    case ValueType::Bool:
    case ValueType::Byte:
        return 1;
    case ValueType::Word:
    case ValueType::UWord:
    case ValueType::Int:
        return 2;
    case ValueType::DWord:
    case ValueType::UDWord:
    case ValueType::DInt:
    case ValueType::Real:
        return 4;
    }
    return 1;
}

// A value read from or written to an item. Reads produce the first seven
// alternatives (see valueFor); writes accept any of them, the wide ones
// included, and are converted with a range check.
using Value = std::variant<bool, std::uint8_t, std::int16_t, std::uint16_t, std::int32_t, std::uint32_t,
                           float, std::int64_t, std::uint64_t, double>;

struct ConvertResult {
    Value value;
    ItemError error = ItemError::None;
    [[nodiscard]] bool ok() const noexcept { return error == ItemError::None; }
};

// Converts a value to the representation of an item type. Integers must fit
// exactly; floating values are rounded to nearest (ties to even) first and
// must be finite. Bits and bools take only 0 and 1 (or a bool). A real takes
// any number whose magnitude fits a float; NaN and infinities pass through.
// On failure the result's error is OutOfRange and its value is unspecified.
[[nodiscard]] ConvertResult convert(const Value& value, ValueType target) noexcept;

// A numeric view of any value (bools as 0/1), e.g. for dead-band checks.
[[nodiscard]] double toDouble(const Value& value) noexcept;

} // namespace softplc::core
