#pragma once

#include "platform/com/Variant.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace platform::hosting {

// Writes the binary persisted form: little-endian integers, IEEE floats, a
// BOOL as one byte, strings as UTF-8 bytes behind a length prefix (one byte
// below 255; 0xFF and 16 bits below 0xFFFE; 0xFF, 0xFFFF and 32 bits).
class StreamWriter {
public:
    void writeU8(std::uint8_t v);
    void writeI16(std::int16_t v);
    void writeU16(std::uint16_t v);
    void writeI32(std::int32_t v);
    void writeU32(std::uint32_t v);
    void writeI64(std::int64_t v);
    void writeU64(std::uint64_t v);
    void writeFloat(float v);
    void writeDouble(double v);
    void writeBool(bool v);
    void writeLength(std::uint32_t length);
    void writeString(std::string_view text);
    void writeBytes(std::span<const std::uint8_t> bytes);
    // Type code (16 bits) and value; arrays with their bounds. Interfaces
    // cannot be stored: DISP_E_BADVARTYPE, and nothing is written.
    [[nodiscard]] HRESULT writeVariant(const platform::com::Variant& value);

    const std::vector<std::uint8_t>& data() const { return m_data; }
    std::vector<std::uint8_t> take() { return std::move(m_data); }

private:
    HRESULT writeScalar(VARTYPE vt, const platform::com::Variant& value);

    std::vector<std::uint8_t> m_data;
};

} // namespace platform::hosting
