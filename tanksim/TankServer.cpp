/*
 * Serves the shared tank to TCP clients on a Qt event loop. The QTcpServer only binds and listens;
 * a socket notifier on its descriptor calls acceptClients(), which accepts with accept4() and
 * wraps each connection in a QTcpSocket with its own Session. Incoming bytes go through the
 * session's CommandParser, and each command is applied to the tank and answered with a status
 * line. A per-session quiet timer flushes held commands, while a separate timer steps the
 * simulation.
 */
#include "tanksim/TankServer.h"

#include "tanksim/StatusText.h"

#include <QNetworkProxy>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tanksim {

namespace {

// A client that stops reading its answers is dropped before its backlog
// grows without bound.
constexpr qint64 MaxBacklog = 1 << 20;

QString peerText(QHostAddress address, quint16 port)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    return address.toString() + u':' + QString::number(port);
}

QString peerText(const sockaddr_storage& address)
{
    const auto* sa = reinterpret_cast<const sockaddr*>(&address);
    quint16 port = 0;
    // Any other address family leaves the port at 0.
    if (sa->sa_family == AF_INET)
        port = ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
    else if (sa->sa_family == AF_INET6)
        port = ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
    return peerText(QHostAddress(sa), port);
}

} // namespace

TankServer::TankServer(Tank::Rates rates, QObject* parent)
    : QObject(parent)
    , m_tank(rates)
    , m_server(new QTcpServer(this))
{
    // Connections are local TCP; without this, a proxy setting in the environment could affect the
    // listening socket.
    m_server->setProxy(QNetworkProxy::NoProxy);
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(AcceptRetryMs);
    // The retry timer only re-enables the notifier; the next readable event on the listening
    // socket runs acceptClients() again.
    connect(&m_acceptRetry, &QTimer::timeout, this, [this] {
        if (m_acceptNotifier)
            m_acceptNotifier->setEnabled(true);
    });
    connect(&m_timer, &QTimer::timeout, this, &TankServer::tick);
    m_timer.start(100);
}

TankServer::~TankServer() = default;

bool TankServer::listen(const QHostAddress& address, quint16 port)
{
    if (!m_server->listen(address, port))
        return false;
    // The server binds and listens; connections are taken here, so that a
    // refused accept (no descriptor left) rests instead of being retried at
    // once, over and over, while the connection waits in the queue.
    m_server->pauseAccepting();
    // The notifier fires while connections wait in the listen queue; disabling it is how
    // pauseAccepting() makes accepting rest.
    m_acceptNotifier = std::make_unique<QSocketNotifier>(m_server->socketDescriptor(), QSocketNotifier::Read);
    connect(m_acceptNotifier.get(), &QSocketNotifier::activated, this, &TankServer::acceptClients);
    return true;
}

quint16 TankServer::port() const { return m_server->serverPort(); }

QString TankServer::errorString() const { return m_server->errorString(); }

void TankServer::setTickInterval(int milliseconds) { m_timer.start(qMax(1, milliseconds)); }

void TankServer::setMaxClients(int count) { m_maxClients = qMax(1, count); }

void TankServer::setQuietInterval(int milliseconds) { m_quietMs = qMax(1, milliseconds); }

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
    for (;;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        // The descriptor is non-blocking, so the loop drains the whole queue and ends on EAGAIN.
        const int descriptor =
            ::accept4(int(m_server->socketDescriptor()), reinterpret_cast<sockaddr*>(&address), &length,
                      SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (descriptor < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            // Any other error, such as running out of descriptors, pauses accepting; EAGAIN just
            // means the queue is empty.
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                pauseAccepting(errno);
            return;
        }
        // A successful accept ends a spell of failures, so the next failure reports again.
        m_acceptFailing = false;
        const QString peer = peerText(address);
        // The connection is accepted only to be closed, so the peer sees an immediate close
        // instead of waiting in the queue.
        if (m_sessions.size() >= std::size_t(m_maxClients)) {
            ::close(descriptor);
            ++m_refused;
            emit clientRefused(peer);
            continue;
        }
        addClient(descriptor, peer);
    }
}

void TankServer::pauseAccepting(int error)
{
    m_acceptNotifier->setEnabled(false);
    m_acceptRetry.start();
    // Within one spell of failures the signal is emitted once, but every failure restarts the rest
    // period.
    if (m_acceptFailing)
        return;
    m_acceptFailing = true;
    emit acceptFailed(qt_error_string(error));
}

void TankServer::addClient(qintptr descriptor, const QString& peer)
{
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        // The socket did not take the descriptor over.
        ::close(int(descriptor));
        delete socket;
        return;
    }
    Session session;
    session.peer = peer;
    // The timer is parented to the socket, so it is deleted with the socket after dropClient().
    session.quiet = new QTimer(socket);
    session.quiet->setSingleShot(true);
    connect(session.quiet, &QTimer::timeout, this, [this, socket] { takeHeldCommand(socket); });
    // The session is registered before the signals are connected, so a readyRead that arrives
    // finds it.
    m_sessions.emplace(socket, std::move(session));
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readClient(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { dropClient(socket); });
    emit clientConnected(peer);
    emit clientsChanged();
    // Data may have come with the connection.
    if (socket->bytesAvailable() > 0)
        readClient(socket);
}

void TankServer::readClient(QTcpSocket* socket)
{
    const auto it = m_sessions.find(socket);
    if (it == m_sessions.end())
        return;
    Session& session = it->second;
    const CommandParser::Result result = session.parser.feed(socket->readAll());
    // Whatever is held waits for more of the client's data, or for it to
    // stay quiet.
    if (session.parser.pending().isEmpty())
        session.quiet->stop();
    else
        session.quiet->start(m_quietMs);
    apply(socket, session, result);
}

void TankServer::takeHeldCommand(QTcpSocket* socket)
{
    const auto it = m_sessions.find(socket);
    if (it == m_sessions.end())
        return;
    Session& session = it->second;
    apply(socket, session, session.parser.flush());
}

// May drop the client: nothing of `session` is used after it.
void TankServer::apply(QTcpSocket* socket, Session& session, const CommandParser::Result& result)
{
    // The ignored count is added before the commands are applied, since a held command's garbage
    // was counted when it was skipped.
    m_ignored += result.ignored;
    for (const TankCommand& command : result.commands) {
        ++m_commands;
        m_tank.apply(command, session.lastLevelField);
        session.lastCommand = command.text;
        // The sequence number is shared by all clients, so one client may see gaps where others'
        // commands were answered.
        socket->write(StatusText::format(++m_sequence, m_tank));
        emit commandReceived(session.peer, command.text);
    }
    if (!result.commands.empty()) {
        emit tankChanged();
        emit clientsChanged();
    }
    // Abort emits disconnected, which runs dropClient() and erases the session, so nothing may
    // touch `session` afterwards.
    if (socket->bytesToWrite() > MaxBacklog)
        socket->abort();
}

void TankServer::dropClient(QTcpSocket* socket)
{
    const auto it = m_sessions.find(socket);
    if (it == m_sessions.end())
        return;
    const QString peer = it->second.peer;
    // The session is erased first; the socket is deleted later because this runs inside the
    // socket's own disconnected signal.
    m_sessions.erase(it);
    socket->deleteLater();
    emit clientDisconnected(peer);
    emit clientsChanged();
}

void TankServer::tick()
{
    // tankChanged is emitted only when the level moves, so a full tank with the inlet open does
    // not redraw every tick.
    const int before = m_tank.level();
    m_tank.tick();
    if (m_tank.level() != before)
        emit tankChanged();
}

} // namespace tanksim
