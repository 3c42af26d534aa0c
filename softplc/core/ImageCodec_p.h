/*
 * Turns image bytes into typed Values, and typed Values into byte patches. load reads an item
 * straight from a flat image. encode converts a value to the item's type and records the bytes and
 * the mask it would change. apply then merges such a patch into an image. Splitting a write into
 * encode and apply lets a checked write be held as a Patch and laid over an image later.
 */
#pragma once

// Typed access to image bytes. Multi-byte values are big-endian.

#include "softplc/core/Item.h"

#include <bit>
#include <cstdint>

namespace softplc::core::detail {

inline std::uint16_t loadBe16(const std::uint8_t* p) noexcept
{
    // The byte operands promote to int before the shift, so no bits are lost; bytes 0x12 0x34 give
    // 0x1234.
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

inline std::uint32_t loadBe32(const std::uint8_t* p) noexcept
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// Caller has checked that the item lies inside `image`.
inline Value load(const std::uint8_t* image, const Item& item) noexcept
{
    const std::uint8_t* p = image + item.imageOffset();
    switch (item.type()) {
    case ValueType::Bit:
        // Bit and Bool both take one bit of the item's byte; byte 0x06 with bit 2 reads as 1 for
        // Bit and true for Bool.
        return static_cast<std::uint8_t>((p[0] >> item.address().bit) & 1u);
    case ValueType::Bool:
        return ((p[0] >> item.address().bit) & 1u) != 0;
    case ValueType::Byte:
        return p[0];
    case ValueType::Word:
    case ValueType::Int:
        // Word and Int treat the same two bytes as signed, so FF FE reads as -2, while UWord reads
        // the same bytes as 65534.
        return static_cast<std::int16_t>(loadBe16(p));
    case ValueType::UWord:
        return loadBe16(p);
    case ValueType::DWord:
    case ValueType::DInt:
        return static_cast<std::int32_t>(loadBe32(p));
    case ValueType::UDWord:
        return loadBe32(p);
    case ValueType::Real:
        return std::bit_cast<float>(loadBe32(p));
    }
    // Only reached for a type value outside the enumerators, which reads as a zero byte.
    return std::uint8_t{0};
}

// A write reduced to bytes and a mask, so that it can be applied (and
// re-applied) without touching neighbouring bits.
struct Patch {
    std::uint32_t offset = 0;
    std::uint8_t width = 0;
    std::uint8_t data[4] = {};
    std::uint8_t mask[4] = {};
};

inline void storeBe(Patch& patch, std::uint32_t v, unsigned width) noexcept
{
    patch.width = static_cast<std::uint8_t>(width);
    for (unsigned i = 0; i < width; ++i) {
        // Bytes are taken from the top of the width down: v 0x12345678 with width 4 gives 12 34 56
        // 78, and with width 2 only the low half, 56 78.
        patch.data[i] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
        patch.mask[i] = 0xFF;
    }
}

// Converts the value to the item's type; the patch is filled only on success.
[[nodiscard]] inline ItemError encode(const Item& item, const Value& value, Patch& patch) noexcept
{
    const ConvertResult c = convert(value, item.type());
    if (!c.ok())
        return c.error;
    // The offset, data and mask are written only after conversion succeeded, so a failed encode
    // leaves the patch as the caller passed it.
    patch.offset = item.imageOffset();
    switch (item.type()) {
    case ValueType::Bit:
    case ValueType::Bool: {
        const bool on =
            item.type() == ValueType::Bool ? std::get<bool>(c.value) : std::get<std::uint8_t>(c.value) != 0;
        // Only the addressed bit is in the mask: bit 3 gives mask 0x08 and data 0x08 or 0x00, so
        // apply leaves the other seven bits alone.
        const auto bitMask = static_cast<std::uint8_t>(1u << item.address().bit);
        patch.width = 1;
        patch.mask[0] = bitMask;
        patch.data[0] = on ? bitMask : 0;
        break;
    }
    case ValueType::Byte:
        storeBe(patch, std::get<std::uint8_t>(c.value), 1);
        break;
    case ValueType::Word:
    case ValueType::Int:
        // The signed value is stored as its two's-complement bit pattern: -2 becomes 0xFFFE,
        // stored as FF FE.
        storeBe(patch, static_cast<std::uint16_t>(std::get<std::int16_t>(c.value)), 2);
        break;
    case ValueType::UWord:
        storeBe(patch, std::get<std::uint16_t>(c.value), 2);
        break;
    case ValueType::DWord:
    case ValueType::DInt:
        storeBe(patch, static_cast<std::uint32_t>(std::get<std::int32_t>(c.value)), 4);
        break;
    case ValueType::UDWord:
        storeBe(patch, std::get<std::uint32_t>(c.value), 4);
        break;
    case ValueType::Real:
        storeBe(patch, std::bit_cast<std::uint32_t>(std::get<float>(c.value)), 4);
        break;
    }
    return ItemError::None;
}

inline void apply(std::uint8_t* image, const Patch& patch) noexcept
{
    std::uint8_t* p = image + patch.offset;
    for (unsigned i = 0; i < patch.width; ++i)
        p[i] = static_cast<std::uint8_t>((p[i] & ~patch.mask[i]) | (patch.data[i] & patch.mask[i]));
}

} // namespace softplc::core::detail
