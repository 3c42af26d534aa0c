#include "softplc/server/TlsConnection.h"

#include "softplc/server/LogCategories.h"

#include <QSslSocket>
#include <QTimer>

namespace softplc::server {

namespace {

// How long a closing connection may take to hand over its last bytes.
constexpr int kLingerMs = 5000;

// Hands over what is queued (a fault frame) within the linger time, then
// frees the socket. One that never finished its handshake has nothing to
// hand over and goes at once.
void letGo(QSslSocket* s)
{
    if (!s->isEncrypted()) {
        s->abort();
        s->deleteLater();
        return;
    }
    QObject::connect(s, &QSslSocket::disconnected, s, &QObject::deleteLater);
    QTimer::singleShot(kLingerMs, s, [s] {
        s->abort();
        s->deleteLater();
    });
    s->disconnectFromHost();
    if (s->state() == QAbstractSocket::UnconnectedState)
        s->deleteLater();
}

} // namespace

TlsConnection::TlsConnection(QSslSocket* socket, QObject* parent)
    : ServerConnection(parent)
    , m_socket(socket)
    , m_address(socket->peerAddress())
{
    m_socket->setParent(this);
    m_peer = QStringLiteral("%1:%2").arg(m_address.toString()).arg(m_socket->peerPort());
    connect(m_socket, &QSslSocket::readyRead, this, &TlsConnection::onReadyRead);
    connect(m_socket, &QSslSocket::disconnected, this,
            [this] { closeLater(QStringLiteral("peer closed the connection")); });
    connect(m_socket, &QSslSocket::errorOccurred, this, &TlsConnection::onError);
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& e : errors)
            qCWarning(lcTls) << "TLS error with" << m_peer << ":" << e.errorString();
    });
    connect(m_socket, &QSslSocket::encrypted, this,
            [this] { qCDebug(lcTls) << "TLS established with" << m_peer << m_socket->sessionProtocol(); });
}

TlsConnection::~TlsConnection() = default;

void TlsConnection::onError(QAbstractSocket::SocketError error)
{
    if (error == QAbstractSocket::RemoteHostClosedError) {
        closeLater(QStringLiteral("peer closed the connection"));
        return;
    }
    const QString what = m_socket->errorString();
    if (m_socket->isEncrypted()) {
        closeLater(QStringLiteral("socket error: %1").arg(what));
        return;
    }
    qCWarning(lcTls).noquote() << "TLS handshake with" << m_peer << "failed:" << what;
    closeLater(QStringLiteral("TLS handshake failed: %1").arg(what));
}

void TlsConnection::closeLater(const QString& reason)
{
    QMetaObject::invokeMethod(
        this, [this, reason] { close(reason); }, Qt::QueuedConnection);
}

void TlsConnection::onReadyRead()
{
    bool any = false;
    while (!m_closed && m_socket->bytesAvailable() > 0) {
        auto room =
            m_frames.prepare(static_cast<std::size_t>(std::min<qint64>(m_socket->bytesAvailable(), 1 << 20)));
        const qint64 n = m_socket->read(room.data(), static_cast<qint64>(room.size()));
        if (n <= 0)
            break;
        m_frames.commit(static_cast<std::size_t>(n));
        any = true;
    }
    if (any)
        emit framesArrived();
}

void TlsConnection::send(std::string_view bytes)
{
    if (m_closed || !m_socket || bytes.empty())
        return;
    m_socket->write(bytes.data(), static_cast<qint64>(bytes.size()));
}

qint64 TlsConnection::backlog() const
{
    return m_socket ? m_socket->bytesToWrite() + m_socket->encryptedBytesToWrite() : 0;
}

void TlsConnection::close(const QString& reason)
{
    if (m_closed)
        return;
    m_closed = true;
    // The socket outlives this object until its queued bytes are out.
    QSslSocket* s = std::exchange(m_socket, nullptr);
    s->disconnect(this);
    s->setParent(nullptr);
    QMetaObject::invokeMethod(
        s, [s] { letGo(s); }, Qt::QueuedConnection);
    emit closed(reason);
}

} // namespace softplc::server
