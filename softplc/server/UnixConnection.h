#pragma once

#include "softplc/server/SendQueue.h"
#include "softplc/server/ServerConnection.h"

class QSocketNotifier;

namespace softplc::server {

// A connection on the local socket: a non-blocking descriptor watched by the
// event loop.
class UnixConnection final : public ServerConnection {
    Q_OBJECT
public:
    // Takes ownership of `fd`; `peer` describes the connecting process.
    UnixConnection(int fd, QString peer, QObject* parent = nullptr);
    ~UnixConnection() override;

    void send(std::string_view bytes) override;
    [[nodiscard]] qint64 backlog() const override { return static_cast<qint64>(m_out.size()); }
    void close(const QString& reason) override;
    [[nodiscard]] QString peer() const override { return m_peer; }

private:
    void onReadable();
    void flush();

    int m_fd;
    QString m_peer;
    QSocketNotifier* m_read = nullptr;
    QSocketNotifier* m_write = nullptr;
    SendQueue m_out;
};

} // namespace softplc::server
