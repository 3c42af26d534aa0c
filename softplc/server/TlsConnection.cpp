#include "softplc/server/TlsConnection.h"

#include "softplc/server/LogCategories.h"

#include <QSocketNotifier>

#include <openssl/ssl.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace softplc::server {

namespace {

void peerOf(int fd, QHostAddress& address, quint16& port)
{
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return;
    address = QHostAddress(reinterpret_cast<const sockaddr*>(&peer));
    port = ntohs(peer.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(peer).sin6_port
                                            : reinterpret_cast<const sockaddr_in&>(peer).sin_port);
}

} // namespace

TlsConnection::TlsConnection(int fd, SSL_CTX* context, QObject* parent)
    : ServerConnection(parent)
    , m_fd(fd)
    , m_stream(context, fd, tls::Role::Server)
{
    quint16 port = 0;
    peerOf(m_fd, m_address, port);
    m_peer = QStringLiteral("%1:%2").arg(m_address.toString()).arg(port);
    m_read = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    m_write = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    m_write->setEnabled(false);
    connect(m_read, &QSocketNotifier::activated, this, &TlsConnection::onReadable);
    connect(m_write, &QSocketNotifier::activated, this, &TlsConnection::onWritable);
}

TlsConnection::~TlsConnection()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void TlsConnection::onReadable()
{
    if (m_closed)
        return;
    if (!m_open) {
        handshake();
        return;
    }
    receive();
    // A write that waited for the peer's bytes goes on.
    if (!m_closed && !m_out.empty() && !m_write->isEnabled())
        flush();
}

void TlsConnection::onWritable()
{
    m_write->setEnabled(false);
    if (m_closed)
        return;
    m_read->setEnabled(true);
    if (!m_open) {
        handshake();
        return;
    }
    if (m_readWantsWrite)
        receive();
    flush();
}

void TlsConnection::handshake()
{
    switch (m_stream.handshake()) {
    case tls::Io::Done:
        m_open = true;
        qCDebug(lcTls) << "TLS established with" << m_peer << SSL_get_version(m_stream.ssl());
        // The first records may have come with the handshake's last one.
        receive();
        if (!m_closed && !m_out.empty())
            flush();
        return;
    case tls::Io::WantRead:
        return;
    case tls::Io::WantWrite:
        waitUntilWritable();
        return;
    case tls::Io::Closed:
        close(QStringLiteral("peer closed the connection"));
        return;
    case tls::Io::Failed:
        failHandshake();
        return;
    }
}

// TLS must send before it reads on: a readable descriptor would only wake
// the thread again and again for nothing (a peer that sends but never reads
// could keep it busy that way).
void TlsConnection::waitUntilWritable()
{
    m_read->setEnabled(false);
    m_write->setEnabled(true);
}

void TlsConnection::failHandshake()
{
    const QString what = QString::fromStdString(m_stream.error());
    qCWarning(lcTls).noquote() << "TLS handshake with" << m_peer << "failed:" << what;
    close(QStringLiteral("TLS handshake failed: %1").arg(what));
}

void TlsConnection::receive()
{
    m_readWantsWrite = false;
    std::size_t total = 0;
    bool any = false;
    while (!m_closed && total < kReadPerWakeup) {
        std::size_t got = 0;
        const tls::Io io = m_stream.read(m_frames.prepare(kReadChunk), got);
        if (io == tls::Io::Done) {
            m_frames.commit(got);
            total += got;
            any = true;
            // What the kernel still holds wakes the notifier again; asking
            // for it now would only cost a call that finds nothing.
            if (!m_stream.hasPending())
                break;
            continue;
        }
        if (io == tls::Io::WantWrite) {
            m_readWantsWrite = true;
            waitUntilWritable();
        }
        if (io == tls::Io::WantRead || io == tls::Io::WantWrite)
            break;
        if (any)
            emit framesArrived();
        close(io == tls::Io::Closed
                  ? QStringLiteral("peer closed the connection")
                  : QStringLiteral("receive failed: %1").arg(QString::fromStdString(m_stream.error())));
        return;
    }
    // The notifier sees only what the kernel holds, not what TLS took from it.
    if (!m_closed && total >= kReadPerWakeup && m_stream.hasPending())
        QMetaObject::invokeMethod(this, &TlsConnection::onReadable, Qt::QueuedConnection);
    if (any)
        emit framesArrived();
}

void TlsConnection::send(std::string_view bytes)
{
    if (m_closed || bytes.empty())
        return;
    m_out.append(bytes);
    if (m_open && !m_write->isEnabled())
        flush();
}

void TlsConnection::flush()
{
    while (!m_closed && !m_out.empty()) {
        std::size_t put = 0;
        const tls::Io io = m_stream.write(m_out.pending(), put);
        if (io == tls::Io::Done) {
            m_out.consume(put);
            continue;
        }
        if (io == tls::Io::WantWrite)
            m_write->setEnabled(true);
        if (io == tls::Io::WantWrite || io == tls::Io::WantRead)
            return; // the notifier that fires next flushes on
        close(QStringLiteral("send failed: %1").arg(QString::fromStdString(m_stream.error())));
        return;
    }
}

void TlsConnection::close(const QString& reason)
{
    if (m_closed)
        return;
    // One last try to hand over what is queued (a fault frame), without waiting.
    std::size_t put = 0;
    while (m_open && !m_out.empty() && m_stream.write(m_out.pending(), put) == tls::Io::Done)
        m_out.consume(put);
    m_out.clear();
    m_closed = true;
    m_read->setEnabled(false);
    m_write->setEnabled(false);
    m_stream.shutdown();
    ::shutdown(m_fd, SHUT_RDWR);
    emit closed(reason);
}

} // namespace softplc::server
