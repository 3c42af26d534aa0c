#pragma once

#include "tanksim/CommandParser.h"
#include "tanksim/Tank.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <map>

class QTcpServer;
class QTcpSocket;

namespace tanksim {

// The process server: one tank shared by any number of TCP clients. Every
// command is applied at once and answered with one status text to the
// client that sent it.
class TankServer : public QObject {
    Q_OBJECT
public:
    struct ClientInfo {
        QString peer;
        QByteArray lastCommand;
    };

    explicit TankServer(Tank::Rates rates = {}, QObject* parent = nullptr);
    ~TankServer() override;

    // Port 0 picks a free port; port() tells which.
    [[nodiscard]] bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const;
    QString errorString() const;

    void setTickInterval(int milliseconds);
    const Tank& tank() const { return m_tank; }
    std::vector<ClientInfo> clients() const;
    quint64 commandCount() const { return m_commands; }
    quint64 ignoredCount() const { return m_ignored; }

signals:
    void tankChanged();
    void clientsChanged();
    void clientConnected(const QString& peer);
    void clientDisconnected(const QString& peer);
    void commandReceived(const QString& peer, const QByteArray& text);

private:
    struct Session {
        QString peer;
        CommandParser parser;
        qint32 lastLevelField = Tank::NoLevel;
        QByteArray lastCommand;
    };

    void acceptClients();
    void readClient(QTcpSocket* socket);
    void dropClient(QTcpSocket* socket);
    void tick();

    Tank m_tank;
    QTcpServer* m_server;
    QTimer m_timer;
    std::map<QTcpSocket*, Session> m_sessions;
    quint64 m_sequence = 0;
    quint64 m_commands = 0;
    quint64 m_ignored = 0;
};

} // namespace tanksim
