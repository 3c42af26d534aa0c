#pragma once

#include "softplc/tls/TlsStream.h"

#include <QTcpServer>

namespace softplc::server {

class ServerConnection;

// The TCP port: every accepted connection starts server-side TLS at once
// with the daemon's certificate and key; TLS 1.2 or later.
class TlsListener final : public QTcpServer {
    Q_OBJECT
public:
    explicit TlsListener(tls::Context context, QObject* parent = nullptr);

    // Reads a PEM certificate (chain) and its private key; the key file
    // must not be readable by group or others.
    [[nodiscard]] static bool loadConfiguration(const QString& certFile, const QString& keyFile,
                                                tls::Context& out, QString& error);

signals:
    // The receiver takes ownership.
    void newTlsConnection(softplc::server::ServerConnection* connection);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    tls::Context m_context;
};

} // namespace softplc::server
