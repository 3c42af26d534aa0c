/*
 * Moves frames over a connected non-blocking local socket with two socket notifiers. The read
 * notifier feeds bytes into m_frames; the write notifier is enabled only while queued output waits
 * for the kernel to take it. send appends to m_out and flushes at once unless a write is already
 * waiting; flush drains the queue until the kernel would block, then arms the write notifier.
 * close does nothing after its first call, shuts the socket down and emits closed; the descriptor
 * itself is closed only by the destructor.
 */
#include "softplc/server/UnixConnection.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace softplc::server {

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
    // Reading stops once kReadPerWakeup bytes are in, so one busy peer cannot hold the event loop;
    // the notifier fires again for whatever is left in the socket.
    std::size_t total = 0;
    bool any = false;
    while (!m_closed && total < kReadPerWakeup) {
        auto room = m_frames.prepare(kReadChunk);
        const ssize_t n = ::recv(m_fd, room.data(), room.size(), 0);
        if (n > 0) {
            m_frames.commit(static_cast<std::size_t>(n));
            total += static_cast<std::size_t>(n);
            any = true;
            // Less than asked for: the socket is empty for now, and the
            // notifier wakes again for what comes next.
            if (static_cast<std::size_t>(n) < room.size())
                break;
            continue;
        }
        // Interrupted by a signal before any byte arrived: the same read is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        // Frames read before the end or the error are announced first, so listeners get them
        // before closed.
        if (any)
            emit framesArrived();
        // recv returns 0 when the peer shut down in order; any other result reaching this point is
        // an error with errno set.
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
    m_out.append(bytes);
    // While the write notifier is on, earlier output is still waiting, and the notifier's flush
    // will send these bytes after it in order.
    if (!m_write->isEnabled())
        flush();
}

void UnixConnection::flush()
{
    while (!m_closed && !m_out.empty()) {
        const std::string_view rest = m_out.pending();
        const ssize_t n = ::send(m_fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n > 0) {
            m_out.consume(static_cast<std::size_t>(n));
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
    // The queue is empty, so write wake-ups stop; a socket that stays writable would otherwise
    // wake the loop over and over.
    m_write->setEnabled(false);
}

void UnixConnection::close(const QString& reason)
{
    if (m_closed)
        return;
    // One last try to hand over what is queued (a fault frame), without waiting.
    if (!m_out.empty())
        (void)::send(m_fd, m_out.pending().data(), m_out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    m_out.clear();
    m_closed = true;
    m_read->setEnabled(false);
    m_write->setEnabled(false);
    ::shutdown(m_fd, SHUT_RDWR);
    emit closed(reason);
}

} // namespace softplc::server
