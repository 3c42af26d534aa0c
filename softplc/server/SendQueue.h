#pragma once

#include <string>
#include <string_view>

namespace softplc::server {

// What a connection still has to hand to its peer: appended at the back,
// taken from the front. It holds what is still to go and not everything
// ever sent to a peer that never quite catches up, and a drained queue
// gives its memory back.
class SendQueue {
public:
    void append(std::string_view bytes);
    [[nodiscard]] std::string_view pending() const { return {m_bytes.data() + m_at, m_bytes.size() - m_at}; }
    [[nodiscard]] std::size_t size() const { return m_bytes.size() - m_at; }
    [[nodiscard]] bool empty() const { return m_at == m_bytes.size(); }
    // The peer took `n` bytes from the front.
    void consume(std::size_t n);
    void clear();

private:
    void dropSent();

    std::string m_bytes;
    std::size_t m_at = 0;
};

} // namespace softplc::server
