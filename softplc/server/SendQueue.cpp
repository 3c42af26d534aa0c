#include "softplc/server/SendQueue.h"

#include <algorithm>
#include <malloc.h>

namespace softplc::server {

namespace {
// Sent bytes leave the front of the queue once they are this many and at
// least half of it.
constexpr std::size_t kCompactAt = 64 * 1024;
// A drained queue keeps at most this much memory for the next answers.
constexpr std::size_t kKeepCapacity = 256 * 1024;
// Freeing a queue this large also hands the allocator's free memory back to
// the system, which the daemon's allocator settings would otherwise keep.
constexpr std::size_t kTrimAfter = 8 * 1024 * 1024;
} // namespace

void SendQueue::append(std::string_view bytes)
{
    dropSent();
    m_bytes.append(bytes.data(), bytes.size());
}

void SendQueue::consume(std::size_t n)
{
    m_at += std::min(n, size());
    if (empty())
        clear();
}

void SendQueue::dropSent()
{
    if (empty()) {
        clear();
        return;
    }
    if (m_at >= kCompactAt && m_at >= size()) {
        m_bytes.erase(0, m_at);
        m_at = 0;
    }
}

void SendQueue::clear()
{
    const std::size_t had = m_bytes.capacity();
    m_at = 0;
    if (had <= kKeepCapacity) {
        m_bytes.clear();
        return;
    }
    std::string().swap(m_bytes);
    if (had >= kTrimAfter)
        ::malloc_trim(0);
}

} // namespace softplc::server
