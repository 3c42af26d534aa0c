#pragma once

#include "softplc/server/ServerConnection.h"

#include <QAbstractSocket>

class QSslSocket;

namespace softplc::server {

// A connection on the TCP port, encrypted from its first byte.
class TlsConnection final : public ServerConnection {
    Q_OBJECT
public:
    // Takes the socket as a child; server encryption must have been started.
    explicit TlsConnection(QSslSocket* socket, QObject* parent = nullptr);
    ~TlsConnection() override;

    void send(std::string_view bytes) override;
    [[nodiscard]] qint64 backlog() const override;
    // The socket itself is let go later, from the event loop: this may run
    // inside one of the socket's own signals.
    void close(const QString& reason) override;
    [[nodiscard]] QString peer() const override { return m_peer; }
    [[nodiscard]] QHostAddress peerAddress() const override { return m_address; }

private:
    void onReadyRead();
    void onError(QAbstractSocket::SocketError error);
    // The socket's error and disconnected signals may come from inside its
    // TLS engine (a failed handshake): the connection ends after they return.
    void closeLater(const QString& reason);

    QSslSocket* m_socket;
    QHostAddress m_address;
    QString m_peer;
};

} // namespace softplc::server
