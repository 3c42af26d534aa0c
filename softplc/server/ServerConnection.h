#pragma once

#include "softplc/protocol/FrameAssembler.h"

#include <QHostAddress>
#include <QObject>
#include <QString>

#include <cstddef>
#include <string_view>

namespace softplc::server {

// One accepted connection, local or TLS, as the session sees it: bytes in
// (cut into frames), bytes out, and its end.
class ServerConnection : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~ServerConnection() override = default;

    // Queues bytes for the peer; nothing happens once closed.
    virtual void send(std::string_view bytes) = 0;
    // Bytes queued and not yet taken by the peer.
    [[nodiscard]] virtual qint64 backlog() const = 0;
    // Ends the connection after trying to hand over what is queued; emits
    // closed() once.
    virtual void close(const QString& reason) = 0;
    [[nodiscard]] virtual QString peer() const = 0;
    // The peer's network address; null for a local peer.
    [[nodiscard]] virtual QHostAddress peerAddress() const { return {}; }
    [[nodiscard]] bool isClosed() const { return m_closed; }

    [[nodiscard]] protocol::FrameAssembler& frames() { return m_frames; }

signals:
    // New bytes are in frames().
    void framesArrived();
    void closed(const QString& reason);

protected:
    // Bytes read per receive, and per wake-up before the frames are handed on.
    static constexpr std::size_t kReadChunk = 64 * 1024;
    static constexpr std::size_t kReadPerWakeup = 1024 * 1024;

    protocol::FrameAssembler m_frames;
    bool m_closed = false;
};

} // namespace softplc::server
