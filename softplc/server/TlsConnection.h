#pragma once

#include "softplc/server/SendQueue.h"
#include "softplc/server/ServerConnection.h"
#include "softplc/tls/TlsStream.h"

class QSocketNotifier;

namespace softplc::server {

// A connection on the TCP port, encrypted from its first byte: a
// non-blocking descriptor watched by the event loop, with TLS on it. The
// session's hello timer bounds the handshake.
class TlsConnection final : public ServerConnection {
    Q_OBJECT
public:
    // Takes ownership of `fd`, a connected non-blocking TCP socket; the
    // handshake uses the certificate and key of `context`.
    TlsConnection(int fd, SSL_CTX* context, QObject* parent = nullptr);
    ~TlsConnection() override;

    void send(std::string_view bytes) override;
    [[nodiscard]] qint64 backlog() const override { return static_cast<qint64>(m_out.size()); }
    void close(const QString& reason) override;
    [[nodiscard]] QString peer() const override { return m_peer; }
    [[nodiscard]] QHostAddress peerAddress() const override { return m_address; }

private:
    void onReadable();
    void onWritable();
    void handshake();
    void receive();
    void flush();
    void failHandshake();
    void waitUntilWritable();

    int m_fd;
    tls::TlsStream m_stream;
    QHostAddress m_address;
    QString m_peer;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    SendQueue m_out;
    bool m_open = false;           // the handshake is done
    bool m_readWantsWrite = false; // TLS has to send before it reads on
};

} // namespace softplc::server
