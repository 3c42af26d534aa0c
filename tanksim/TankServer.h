#pragma once

#include "tanksim/CommandParser.h"
#include "tanksim/Tank.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>

class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace tanksim {

// The process server: one tank shared by any number of TCP clients, up to a
// limit. Every command is applied at once and answered with one status text
// to the client that sent it. A command held without its end (see
// CommandParser) is taken on its own after a short quiet time.
class TankServer : public QObject {
    Q_OBJECT
public:
    struct ClientInfo {
        QString peer;
        QByteArray lastCommand;
    };

    static constexpr int DefaultMaxClients = 64;
    static constexpr int DefaultQuietMs = 50;
    // How long accepting rests after the system refused a connection (out of
    // descriptors or memory) before it tries again.
    static constexpr int AcceptRetryMs = 250;

    explicit TankServer(Tank::Rates rates = {}, QObject* parent = nullptr);
    ~TankServer() override;

    // Port 0 picks a free port; port() tells which.
    [[nodiscard]] bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    QString errorString() const;

    void setTickInterval(int milliseconds);
    // Connections beyond this many clients are closed as soon as they come.
    void setMaxClients(int count);
    void setQuietInterval(int milliseconds);
    const Tank& tank() const { return m_tank; }
    std::vector<ClientInfo> clients() const;
    quint64 commandCount() const { return m_commands; }
    quint64 ignoredCount() const { return m_ignored; }
    quint64 refusedCount() const { return m_refused; }

signals:
    void tankChanged();
    void clientsChanged();
    void clientConnected(const QString& peer);
    void clientDisconnected(const QString& peer);
    // A connection closed at once because the server has its most clients.
    void clientRefused(const QString& peer);
    // Accepting failed and rests for a moment; once per spell of failures.
    void acceptFailed(const QString& reason);
    void commandReceived(const QString& peer, const QByteArray& text);

private:
    struct Session {
        QString peer;
        CommandParser parser;
        qint32 lastLevelField = Tank::NoLevel;
        QByteArray lastCommand;
        QTimer* quiet = nullptr; // owned by the socket
    };

    void acceptClients();
    void pauseAccepting(int error);
    void addClient(qintptr descriptor, const QString& peer);
    void readClient(QTcpSocket* socket);
    void takeHeldCommand(QTcpSocket* socket);
    void apply(QTcpSocket* socket, Session& session, const CommandParser::Result& result);
    void dropClient(QTcpSocket* socket);
    void tick();

    Tank m_tank;
    QTcpServer* m_server;
    std::unique_ptr<QSocketNotifier> m_acceptNotifier;
    QTimer m_acceptRetry;
    bool m_acceptFailing = false;
    QTimer m_timer;
    std::map<QTcpSocket*, Session> m_sessions;
    int m_maxClients = DefaultMaxClients;
    int m_quietMs = DefaultQuietMs;
    quint64 m_sequence = 0;
    quint64 m_commands = 0;
    quint64 m_ignored = 0;
    quint64 m_refused = 0;
};

} // namespace tanksim
