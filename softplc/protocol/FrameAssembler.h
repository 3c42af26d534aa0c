#pragma once

#include "softplc/protocol/Limits.h"

#include <cstdint>
#include <span>
#include <vector>

namespace softplc::protocol {

// One frame as it arrived: its type byte and its body. The body points into
// the assembler's buffer and is valid until the next call that changes it.
struct FrameView {
    std::uint8_t type = 0;
    std::span<const char> body;
};

// Cuts a byte stream into frames: u32 length (little-endian) of what follows,
// then the type byte and the body. A length of 0 or above the bound is a
// broken stream; the assembler then stays broken and yields nothing more.
class FrameAssembler {
public:
    enum class Status {
        Frame,
        NeedMore,
        Broken
    };

    explicit FrameAssembler(std::uint32_t maxFrameBytes = kMaxFrameBytes);

    // Room for at least `n` more bytes; commit() what was written there.
    [[nodiscard]] std::span<char> prepare(std::size_t n);
    void commit(std::size_t n);
    void append(const char* data, std::size_t n);

    [[nodiscard]] Status next(FrameView& out);

    // Bytes received that do not yet make a frame.
    [[nodiscard]] std::size_t pending() const { return m_end - m_begin; }
    [[nodiscard]] bool broken() const { return m_broken; }
    // The length the broken stream claimed.
    [[nodiscard]] std::uint32_t brokenLength() const { return m_brokenLength; }

private:
    void compact();

    std::vector<char> m_buffer;
    std::size_t m_begin = 0;
    std::size_t m_end = 0;
    std::uint32_t m_max;
    bool m_broken = false;
    std::uint32_t m_brokenLength = 0;
};

} // namespace softplc::protocol
