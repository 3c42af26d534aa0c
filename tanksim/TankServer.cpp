#include "tanksim/TankServer.h"

#include "tanksim/StatusText.h"

#include <QNetworkProxy>
#include <QTcpServer>
#include <QTcpSocket>

namespace tanksim {

namespace {

// A client that stops reading its answers is dropped before its backlog
// grows without bound.
constexpr qint64 MaxBacklog = 1 << 20;

QString peerText(const QTcpSocket* socket)
{
    QHostAddress address = socket->peerAddress();
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    return address.toString() + u':' + QString::number(socket->peerPort());
}

} // namespace

TankServer::TankServer(Tank::Rates rates, QObject* parent)
    : QObject(parent)
    , m_tank(rates)
    , m_server(new QTcpServer(this))
{
    m_server->setProxy(QNetworkProxy::NoProxy);
    connect(m_server, &QTcpServer::newConnection, this, &TankServer::acceptClients);
    connect(&m_timer, &QTimer::timeout, this, &TankServer::tick);
    m_timer.start(100);
}

TankServer::~TankServer() = default;

bool TankServer::listen(const QHostAddress& address, quint16 port) { return m_server->listen(address, port); }

quint16 TankServer::port() const { return m_server->serverPort(); }

QString TankServer::errorString() const { return m_server->errorString(); }

void TankServer::setTickInterval(int milliseconds) { m_timer.start(qMax(1, milliseconds)); }

std::vector<TankServer::ClientInfo> TankServer::clients() const
{
    std::vector<ClientInfo> list;
    list.reserve(m_sessions.size());
    for (const auto& [socket, session] : m_sessions)
        list.push_back({session.peer, session.lastCommand});
    return list;
}

void TankServer::acceptClients()
{
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        Session session;
        session.peer = peerText(socket);
        const QString peer = session.peer;
        m_sessions.emplace(socket, std::move(session));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readClient(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropClient(socket); });
        emit clientConnected(peer);
        emit clientsChanged();
        // Data may have come with the connection.
        if (socket->bytesAvailable() > 0)
            readClient(socket);
    }
}

void TankServer::readClient(QTcpSocket* socket)
{
    const auto it = m_sessions.find(socket);
    if (it == m_sessions.end())
        return;
    Session& session = it->second;
    const CommandParser::Result result = session.parser.feed(socket->readAll());
    m_ignored += result.ignored;
    for (const TankCommand& command : result.commands) {
        ++m_commands;
        m_tank.apply(command, session.lastLevelField);
        session.lastCommand = command.text;
        socket->write(StatusText::format(++m_sequence, m_tank));
        emit commandReceived(session.peer, command.text);
    }
    if (!result.commands.empty()) {
        emit tankChanged();
        emit clientsChanged();
    }
    if (socket->bytesToWrite() > MaxBacklog)
        socket->abort();
}

void TankServer::dropClient(QTcpSocket* socket)
{
    const auto it = m_sessions.find(socket);
    if (it == m_sessions.end())
        return;
    const QString peer = it->second.peer;
    m_sessions.erase(it);
    socket->deleteLater();
    emit clientDisconnected(peer);
    emit clientsChanged();
}

void TankServer::tick()
{
    const int before = m_tank.level();
    m_tank.tick();
    if (m_tank.level() != before)
        emit tankChanged();
}

} // namespace tanksim
