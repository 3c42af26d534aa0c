/*
 * Wraps a QTcpSocket behind numeric states and four signals. Two flags add what the socket's own
 * state lacks: whether a Connect attempt is still pending, and whether an error has happened since
 * the last Close.
 */
#include "client/Winsock.h"

#include <QNetworkProxy>
#include <QTcpSocket>

#include <utility>

namespace client {

Winsock::Winsock(QObject* parent)
    : QObject(parent)
    , m_socket(new QTcpSocket(this))
{
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QTcpSocket::connected, this, [this] {
        m_connecting = false;
        emit ConnectEvent();
    });
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { emit DataArrival(m_socket->bytesAvailable()); });
    // Only the first error of a pending attempt emits ConnectFailed; exchange clears m_connecting,
    // so later errors just set m_failed.
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        m_failed = true;
        if (std::exchange(m_connecting, false))
            emit ConnectFailed(error);
    });
}

Winsock::~Winsock() = default;

void Winsock::Connect()
{
    Close();
    // A port outside 1..65535 fails at once without touching the socket.
    if (m_remotePort <= 0 || m_remotePort > 65535) {
        m_failed = true;
        emit ConnectFailed(QAbstractSocket::UnsupportedSocketOperationError);
        return;
    }
    m_connecting = true;
    m_socket->connectToHost(m_remoteHost, static_cast<quint16>(m_remotePort));
}

void Winsock::Close()
{
    m_connecting = false;
    m_socket->abort();
    m_failed = false;
}

int Winsock::State() const
{
    switch (m_socket->state()) {
    case QAbstractSocket::HostLookupState:
        return ResolvingHost;
    case QAbstractSocket::ConnectingState:
        return Connecting;
    case QAbstractSocket::ConnectedState:
        return Connected;
    case QAbstractSocket::ClosingState:
        return Closing;
    default:
        // An unconnected socket reads as Error after any socket error, until Close or the next
        // Connect clears the flag.
        return m_failed ? Error : Closed;
    }
}

void Winsock::SendData(const QString& data)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const QByteArray bytes = data.toLatin1();
    // textSent fires only when write accepted every byte.
    if (m_socket->write(bytes) == bytes.size())
        emit textSent(bytes);
}

void Winsock::GetData(QString& data) { data = QString::fromLatin1(m_socket->readAll()); }

} // namespace client
