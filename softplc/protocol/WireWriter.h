#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace softplc::protocol {

// Appends little-endian fields to a byte buffer.
class WireWriter {
public:
    explicit WireWriter(std::string& out)
        : m_out(out)
    {}

    void u8(std::uint8_t v) { m_out.push_back(static_cast<char>(v)); }
    void u16(std::uint16_t v) { put(v, 2); }
    void u32(std::uint32_t v) { put(v, 4); }
    void i32(std::int32_t v) { put(static_cast<std::uint32_t>(v), 4); }
    void u64(std::uint64_t v) { put(v, 8); }
    void f32(float v)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &v, 4);
        put(bits, 4);
    }
    void f64(double v)
    {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        put(bits, 8);
    }
    void bytes(const char* data, std::size_t size) { m_out.append(data, size); }
    // A length (u32) and the bytes.
    void text(std::string_view s)
    {
        u32(static_cast<std::uint32_t>(s.size()));
        m_out.append(s.data(), s.size());
    }

    // Room for `more` bytes ahead of a run of small appends; grows
    // geometrically, so that many small reservations stay linear.
    void reserve(std::size_t more)
    {
        const std::size_t need = m_out.size() + more;
        if (need > m_out.capacity())
            m_out.reserve(std::max(need, 2 * m_out.capacity()));
    }

    [[nodiscard]] std::size_t size() const { return m_out.size(); }
    void patchU32(std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            m_out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    void truncate(std::size_t size) { m_out.resize(size); }

private:
    void put(std::uint64_t v, int bytes)
    {
        char b[8];
        for (int i = 0; i < bytes; ++i)
            b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
        m_out.append(b, bytes);
    }

    std::string& m_out;
};

} // namespace softplc::protocol
