#include "softplc/server/UnixConnection.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

namespace softplc::server {

namespace {
// Bytes read per wake-up before the frames are handed on.
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr std::size_t kReadPerWakeup = 1024 * 1024;
// Sent bytes leave the front of the queue once they are this many and at
// least half of it, so that the queue holds what is still to go and not
// everything ever sent to a peer that never quite catches up.
constexpr std::size_t kCompactAt = 64 * 1024;
// A drained queue keeps at most this much memory for the next answers.
constexpr std::size_t kKeepCapacity = 256 * 1024;
// Freeing a queue this large also hands the allocator's free memory back to
// the system, which the daemon's allocator settings would otherwise keep.
constexpr std::size_t kTrimAfter = 8 * 1024 * 1024;
} // namespace

UnixConnection::UnixConnection(int fd, QString peer, QObject* parent)
    : ServerConnection(parent)
    , m_fd(fd)
    , m_peer(std::move(peer))
{
    m_read = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_write = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_write->setEnabled(false);
    connect(m_read, &QSocketNotifier::activated, this, &UnixConnection::onReadable);
    connect(m_write, &QSocketNotifier::activated, this, &UnixConnection::flush);
}

UnixConnection::~UnixConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void UnixConnection::onReadable()
{
    std::size_t total = 0;
    bool any = false;
    while (!m_closed && total < kReadPerWakeup) {
        auto room = m_frames.prepare(kReadChunk);
        const ssize_t n = ::recv(m_fd, room.data(), room.size(), 0);
        if (n > 0) {
            m_frames.commit(static_cast<std::size_t>(n));
            total += static_cast<std::size_t>(n);
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (any)
            emit framesArrived();
        close(n == 0
                  ? QStringLiteral("peer closed the connection")
                  : QStringLiteral("receive failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    if (any)
        emit framesArrived();
}

void UnixConnection::send(std::string_view bytes)
{
    if (m_closed || bytes.empty())
        return;
    dropSent();
    m_out.append(bytes.data(), bytes.size());
    if (!m_write->isEnabled())
        flush();
}

void UnixConnection::flush()
{
    while (!m_closed && m_outAt < m_out.size()) {
        const ssize_t n = ::send(m_fd, m_out.data() + m_outAt, m_out.size() - m_outAt, MSG_NOSIGNAL);
        if (n > 0) {
            m_outAt += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            m_write->setEnabled(true);
            return;
        }
        close(QStringLiteral("send failed: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    m_write->setEnabled(false);
    dropSent();
}

void UnixConnection::dropSent()
{
    if (m_outAt == m_out.size()) {
        releaseQueue();
        return;
    }
    if (m_outAt >= kCompactAt && m_outAt >= m_out.size() - m_outAt) {
        m_out.erase(0, m_outAt);
        m_outAt = 0;
    }
}

void UnixConnection::releaseQueue()
{
    const std::size_t had = m_out.capacity();
    m_outAt = 0;
    if (had <= kKeepCapacity) {
        m_out.clear();
        return;
    }
    std::string().swap(m_out);
    if (had >= kTrimAfter)
        ::malloc_trim(0);
}

void UnixConnection::close(const QString& reason)
{
    if (m_closed)
        return;
    // One last try to hand over what is queued (a fault frame), without waiting.
    if (m_outAt < m_out.size())
        (void)::send(m_fd, m_out.data() + m_outAt, m_out.size() - m_outAt, MSG_NOSIGNAL | MSG_DONTWAIT);
    releaseQueue();
    m_closed = true;
    m_read->setEnabled(false);
    m_write->setEnabled(false);
    ::shutdown(m_fd, SHUT_RDWR);
    emit closed(reason);
}

} // namespace softplc::server
