#pragma once

#include "platform/com/Variant.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::hosting {

// Reads what StreamWriter writes. Every read either succeeds or leaves its
// output and the position untouched: STG_E_READFAULT when the data ends (or a
// length points beyond it), STG_E_DOCFILECORRUPT for values that cannot be.
// A string may also come as UTF-16 (marker 0xFF 0xFFFE, then a length in
// UTF-16 units of the same form); it is converted to UTF-8.
class StreamReader {
public:
    explicit StreamReader(std::span<const std::uint8_t> data);

    [[nodiscard]] HRESULT readU8(std::uint8_t& v);
    [[nodiscard]] HRESULT readI16(std::int16_t& v);
    [[nodiscard]] HRESULT readU16(std::uint16_t& v);
    [[nodiscard]] HRESULT readI32(std::int32_t& v);
    [[nodiscard]] HRESULT readU32(std::uint32_t& v);
    [[nodiscard]] HRESULT readI64(std::int64_t& v);
    [[nodiscard]] HRESULT readU64(std::uint64_t& v);
    [[nodiscard]] HRESULT readFloat(float& v);
    [[nodiscard]] HRESULT readDouble(double& v);
    // Any non-zero byte is true.
    [[nodiscard]] HRESULT readBool(bool& v);
    [[nodiscard]] HRESULT readString(std::string& text);
    [[nodiscard]] HRESULT readBytes(std::size_t count, std::vector<std::uint8_t>& bytes);
    [[nodiscard]] HRESULT readVariant(platform::com::Variant& value);

    std::size_t position() const { return m_pos; }
    std::size_t remaining() const { return m_data.size() - m_pos; }
    bool atEnd() const { return m_pos == m_data.size(); }

private:
    enum class Units {
        Bytes,
        Utf16
    };
    bool take(std::size_t n, const std::uint8_t*& p);
    template <typename T>
    HRESULT readFixed(T& v);
    HRESULT readLength(std::uint32_t& length, Units& units);
    HRESULT readStringBody(std::string& text);
    HRESULT readScalar(VARTYPE vt, platform::com::Variant& value, int depth);
    HRESULT readVariantAt(platform::com::Variant& value, int depth);

    std::span<const std::uint8_t> m_data;
    std::size_t m_pos = 0;
};

} // namespace platform::hosting
