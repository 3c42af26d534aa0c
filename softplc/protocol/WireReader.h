/*
 * Decodes fixed-width little-endian integers, IEEE floats taken bit for bit, and
 * u32-length-prefixed texts from a borrowed byte span, advancing one cursor. Each read either
 * consumes exactly its bytes and writes its output, or consumes nothing, so a failed read leaves
 * the cursor at the start of the field that failed.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace softplc::protocol {

// Reads little-endian fields from a byte range. Every read checks the bytes
// left first and fails (returns false, leaving the output alone) when they
// are short; nothing ever reads past the end.
class WireReader {
public:
    // The span only views the bytes; they must outlive the reader.
    explicit WireReader(std::span<const char> data)
        : m_data(data)
    {}

    // Relies on m_pos never passing m_data.size(); every advance is checked against remaining()
    // first, so this subtraction cannot wrap.
    [[nodiscard]] std::size_t remaining() const { return m_data.size() - m_pos; }
    [[nodiscard]] bool atEnd() const { return m_pos == m_data.size(); }

    [[nodiscard]] bool u8(std::uint8_t& v)
    {
        std::uint64_t x;
        if (!get(x, 1))
            return false;
        v = static_cast<std::uint8_t>(x);
        return true;
    }
    [[nodiscard]] bool u16(std::uint16_t& v)
    {
        std::uint64_t x;
        if (!get(x, 2))
            return false;
        v = static_cast<std::uint16_t>(x);
        return true;
    }
    [[nodiscard]] bool u32(std::uint32_t& v)
    {
        std::uint64_t x;
        if (!get(x, 4))
            return false;
        v = static_cast<std::uint32_t>(x);
        return true;
    }
    [[nodiscard]] bool i32(std::int32_t& v)
    {
        std::uint32_t x;
        if (!u32(x))
            return false;
        // Reinterprets the bits as two's complement: 0xFFFFFFFF reads as -1.
        v = static_cast<std::int32_t>(x);
        return true;
    }
    [[nodiscard]] bool u64(std::uint64_t& v) { return get(v, 8); }
    // Reads the next u16 without moving the cursor; bytes 0x34 0x12 give 0x1234.
    [[nodiscard]] bool peekU16(std::uint16_t& v) const
    {
        if (remaining() < 2)
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(m_data.data() + m_pos);
        v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        return true;
    }
    [[nodiscard]] bool f32(float& v)
    {
        std::uint32_t bits;
        if (!u32(bits))
            return false;
        std::memcpy(&v, &bits, 4);
        return true;
    }
    [[nodiscard]] bool f64(double& v)
    {
        std::uint64_t bits;
        if (!u64(bits))
            return false;
        std::memcpy(&v, &bits, 8);
        return true;
    }
    // A length-prefixed text of at most maxBytes; fails on a longer claim.
    [[nodiscard]] bool text(std::string& out, std::uint32_t maxBytes)
    {
        const std::size_t start = m_pos;
        std::uint32_t n;
        if (!u32(n))
            return false;
        // Checking remaining() too refuses a claim of, say, 1000 bytes with 10 left before any
        // copy; either refusal rewinds past the length prefix, so nothing is consumed.
        if (n > maxBytes || n > remaining()) {
            m_pos = start;
            return false;
        }
        out.assign(m_data.data() + m_pos, n);
        m_pos += n;
        return true;
    }

private:
    [[nodiscard]] bool get(std::uint64_t& v, std::size_t bytes)
    {
        if (remaining() < bytes)
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(m_data.data() + m_pos);
        std::uint64_t x = 0;
        // Byte i lands at bits 8i to 8i+7, so bytes 01 02 00 00 read as a u32 give 0x0201.
        for (std::size_t i = 0; i < bytes; ++i)
            x |= std::uint64_t(p[i]) << (8 * i);
        v = x;
        m_pos += bytes;
        return true;
    }

    std::span<const char> m_data;
    std::size_t m_pos = 0;
};

} // namespace softplc::protocol
