#pragma once

#include "softplc/server/AccessTokens.h"
#include "softplc/server/DaemonOptions.h"
#include "softplc/server/Session.h"

#include <QObject>

#include <memory>
#include <vector>

namespace softplc::core {
class Engine;
}

namespace softplc::server {

class ServerConnection;
class TlsListener;
class UnixListener;
class WorkerPool;

// softplcd's core: the engine with its program, the listeners and one
// session per connection. The sessions are served by a few worker threads;
// the listeners and this object's bookkeeping stay on the thread that made it.
class Daemon final : public QObject {
    Q_OBJECT
public:
    explicit Daemon(DaemonOptions options, QObject* parent = nullptr);
    ~Daemon() override;

    // Starts the engine and the listeners; false with a reason when any of
    // them cannot start (then nothing is left running).
    [[nodiscard]] bool start(QString& error);

    [[nodiscard]] QString socketPath() const;
    // The TCP port in use (useful with port 0); 0 without TCP.
    [[nodiscard]] quint16 tcpPort() const;
    [[nodiscard]] std::size_t sessionCount() const { return m_sessions.size(); }

private:
    // A session lives on its worker's thread and is deleted there.
    struct DeleteLater {
        void operator()(Session* session) const { session->deleteLater(); }
    };
    struct Served {
        std::unique_ptr<Session, DeleteLater> session;
        QString peerKey; // whom a network peer counts as; empty for local ones
        int worker;      // the index of the thread that serves it
    };

    void accept(ServerConnection* connection, Session::Transport transport);
    void onSessionFinished(Session* session);
    [[nodiscard]] int leastLoadedWorker() const;
    // Deletes every session on its own thread and waits until they are gone.
    void endSessions();
    // Why a new connection of this kind from this peer is not served now;
    // empty when it is.
    [[nodiscard]] QString refusal(Session::Transport transport, const QString& peerKey) const;

    DaemonOptions m_options;
    AccessTokens m_tokens;
    SessionContext m_localContext;
    // The same, with the shorter time for the handshake and the hello.
    SessionContext m_networkContext;
    std::unique_ptr<UnixListener> m_unix;
    std::unique_ptr<TlsListener> m_tls;
    std::unique_ptr<WorkerPool> m_workers;
    std::vector<Served> m_sessions;
};

} // namespace softplc::server
