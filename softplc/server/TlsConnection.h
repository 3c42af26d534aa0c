#pragma once

#include "softplc/server/ServerConnection.h"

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
    void close(const QString& reason) override;
    [[nodiscard]] QString peer() const override { return m_peer; }

private:
    void onReadyRead();

    QSslSocket* m_socket;
    QString m_peer;
};

} // namespace softplc::server
