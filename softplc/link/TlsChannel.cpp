#include "softplc/link/TlsChannel.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

namespace softplc::link {

namespace {

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

} // namespace

TlsChannel::TlsChannel(std::unique_ptr<QSslSocket> socket, QString peer)
    : m_socket(std::move(socket))
    , m_peer(std::move(peer))
{}

TlsChannel::~TlsChannel() { close(); }

HRESULT TlsChannel::connect(const std::string& host, std::uint16_t port, const QString& caFile,
                            Clock::time_point deadline, std::unique_ptr<ClientChannel>& out, QString& error)
{
    if (!QSslSocket::supportsSsl()) {
        error = QStringLiteral("TLS is not available (Qt's OpenSSL backend is missing)");
        return E_FAIL;
    }
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setProtocol(QSsl::TlsV1_2OrLater);
    config.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> ca = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (ca.isEmpty()) {
            error = QStringLiteral("%1: no PEM CA certificate").arg(caFile);
            return E_ACCESSDENIED;
        }
        config.setCaCertificates(ca);
    }
    auto socket = std::make_unique<QSslSocket>();
    socket->setSslConfiguration(config);
    const QString hostName = QString::fromStdString(host);
    socket->connectToHostEncrypted(hostName, port);
    if (!socket->waitForEncrypted(std::max(1, millisecondsUntil(deadline)))) {
        const bool notTrusted = !socket->sslHandshakeErrors().isEmpty();
        error = notTrusted ? socket->sslHandshakeErrors().first().errorString() : socket->errorString();
        if (notTrusted)
            return E_ACCESSDENIED;
        if (socket->state() == QAbstractSocket::UnconnectedState ||
            socket->error() != QAbstractSocket::SocketTimeoutError)
            return MK_E_UNAVAILABLE;
        return RPC_E_TIMEOUT;
    }
    const QString peer = QStringLiteral("%1:%2").arg(hostName).arg(port);
    out.reset(new TlsChannel(std::move(socket), peer));
    return S_OK;
}

HRESULT TlsChannel::write(std::string_view bytes, Clock::time_point deadline)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return RPC_E_DISCONNECTED;
    if (m_socket->write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
        return RPC_E_DISCONNECTED;
    while (m_socket->bytesToWrite() > 0 || m_socket->encryptedBytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(std::max(1, millisecondsUntil(deadline)))) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                return RPC_E_DISCONNECTED;
            if (Clock::now() >= deadline)
                return RPC_E_TIMEOUT;
        }
    }
    return S_OK;
}

bool TlsChannel::take(protocol::FrameAssembler& frames)
{
    bool got = false;
    while (m_socket->bytesAvailable() > 0) {
        auto room =
            frames.prepare(static_cast<std::size_t>(std::min<qint64>(m_socket->bytesAvailable(), 1 << 20)));
        const qint64 n = m_socket->read(room.data(), static_cast<qint64>(room.size()));
        if (n <= 0)
            break;
        frames.commit(static_cast<std::size_t>(n));
        got = true;
    }
    return got;
}

HRESULT TlsChannel::read(protocol::FrameAssembler& frames, Clock::time_point deadline)
{
    for (;;) {
        if (!m_socket)
            return RPC_E_DISCONNECTED;
        if (take(frames))
            return S_OK;
        if (m_socket->state() != QAbstractSocket::ConnectedState)
            return RPC_E_DISCONNECTED;
        const int ms = millisecondsUntil(deadline);
        if (ms == 0)
            return RPC_E_TIMEOUT;
        if (!m_socket->waitForReadyRead(ms)) {
            if (m_socket->state() != QAbstractSocket::ConnectedState)
                return take(frames) ? S_OK : RPC_E_DISCONNECTED;
            if (Clock::now() >= deadline)
                return RPC_E_TIMEOUT;
        }
    }
}

HRESULT TlsChannel::readAvailable(protocol::FrameAssembler& frames)
{
    if (!m_socket)
        return RPC_E_DISCONNECTED;
    if (take(frames))
        return S_OK;
    return m_socket->state() == QAbstractSocket::ConnectedState ? S_OK : RPC_E_DISCONNECTED;
}

void TlsChannel::setReadyCallback(std::function<void()> ready)
{
    m_ready = std::move(ready);
    if (!m_socket)
        return;
    auto notify = [this] {
        if (m_ready)
            m_ready();
    };
    QObject::connect(m_socket.get(), &QSslSocket::readyRead, m_socket.get(), notify);
    QObject::connect(m_socket.get(), &QSslSocket::disconnected, m_socket.get(), notify);
}

void TlsChannel::close()
{
    if (!m_socket)
        return;
    m_socket->disconnect();
    m_socket->abort();
    // A socket may be in the middle of its own signal; it goes through the
    // event loop.
    m_socket.release()->deleteLater();
}

QString TlsChannel::describe() const { return m_peer; }

} // namespace softplc::link
