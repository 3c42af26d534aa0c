/*
 * Collects received bytes and cuts them into frames. Readers call prepare for writable room, fill
 * it, then commit. next decodes the window between m_begin and m_end. A frame is a 4-byte
 * little-endian length, then a type byte and a body, and the length counts both.
 */
#include "softplc/protocol/FrameAssembler.h"

#include <cstring>

namespace softplc::protocol {

FrameAssembler::FrameAssembler(std::uint32_t maxFrameBytes)
    : m_max(maxFrameBytes)
{}

void FrameAssembler::compact()
{
    if (m_begin == 0)
        return;
    if (m_begin != m_end)
        std::memmove(m_buffer.data(), m_buffer.data() + m_begin, m_end - m_begin);
    m_end -= m_begin;
    m_begin = 0;
}

std::span<char> FrameAssembler::prepare(std::size_t n)
{
    // Compacts only when the tail is short. The span returned is the whole tail and may be larger
    // than n.
    if (m_buffer.size() - m_end < n) {
        compact();
        if (m_buffer.size() - m_end < n)
            m_buffer.resize(m_end + n);
    }
    return {m_buffer.data() + m_end, m_buffer.size() - m_end};
}

// Clamped so m_end never passes the buffer's end.
void FrameAssembler::commit(std::size_t n) { m_end += std::min(n, m_buffer.size() - m_end); }

void FrameAssembler::append(const char* data, std::size_t n)
{
    auto room = prepare(n);
    std::memcpy(room.data(), data, n);
    commit(n);
}

FrameAssembler::Status FrameAssembler::next(FrameView& out)
{
    if (m_broken)
        return Status::Broken;
    if (m_begin == m_end) {
        // Nothing buffered: start the next read at the front.
        m_begin = m_end = 0;
        return Status::NeedMore;
    }
    if (m_end - m_begin < 4)
        return Status::NeedMore;
    const auto* p = reinterpret_cast<const unsigned char*>(m_buffer.data() + m_begin);
    // Bytes 03 00 00 00 07 61 62 give length 3, type 7 and body "ab", and m_begin then advances 7.
    const std::uint32_t length = std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) |
                                 (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
    if (length == 0 || length > m_max) {
        // Once broken, every later call returns Broken.
        m_broken = true;
        m_brokenLength = length;
        return Status::Broken;
    }
    if (m_end - m_begin - 4 < length)
        return Status::NeedMore;
    out.type = p[4];
    // The body points into the buffer, so a later prepare that compacts or resizes moves those
    // bytes.
    out.body = std::span<const char>(m_buffer.data() + m_begin + 5, length - 1);
    m_begin += 4 + std::size_t(length);
    return Status::Frame;
}

} // namespace softplc::protocol
