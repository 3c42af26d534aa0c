#pragma once

#include <QAbstractSocket>
#include <QObject>
#include <QString>

class QTcpSocket;

namespace client {

// The TCP client socket of the main window. It offers the operations and
// the two events the program uses, with their numeric states.
class Winsock : public QObject {
    Q_OBJECT
public:
    enum SocketState {
        Closed = 0,
        ResolvingHost = 4,
        Connecting = 6,
        Connected = 7,
        Closing = 8,
        Error = 9,
    };
    Q_ENUM(SocketState)

    explicit Winsock(QObject* parent = nullptr);
    ~Winsock() override;

    QString RemoteHost() const { return m_remoteHost; }
    void SetRemoteHost(const QString& host) { m_remoteHost = host; }
    int RemotePort() const { return m_remotePort; }
    void SetRemotePort(int port) { m_remotePort = port; }

    // Starts connecting to RemoteHost:RemotePort; ConnectEvent follows on
    // success, ConnectFailed when a bad or empty address, a refusal or the
    // like ends the attempt (state Error).
    void Connect();
    void Close();
    int State() const;
    // Sends the text as single-byte characters; nothing when not connected.
    void SendData(const QString& data);
    // Everything received and not yet taken.
    void GetData(QString& data);

signals:
    void ConnectEvent();
    void DataArrival(qint64 bytesTotal);
    // The attempt Connect started failed before a connection was made;
    // errors of an established connection do not come here.
    void ConnectFailed(QAbstractSocket::SocketError error);
    // Each text that went out, for logs and tests.
    void textSent(const QByteArray& data);

private:
    QTcpSocket* m_socket;
    QString m_remoteHost;
    int m_remotePort = 0;
    bool m_failed = false;
    bool m_connecting = false;
};

} // namespace client
