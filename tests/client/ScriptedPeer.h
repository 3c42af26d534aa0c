#pragma once

// A process server played by the test: it records the exact bytes the
// client sends and sends whatever the test tells it to.

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace client;

class ScriptedPeer : public QObject {
public:
    bool listen()
    {
        m_server.setProxy(QNetworkProxy::NoProxy);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_client = m_server.nextPendingConnection();
            QObject::connect(m_client, &QTcpSocket::readyRead, this,
                             [this] { received += m_client->readAll(); });
        });
        return m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    bool hasClient() const { return !m_client.isNull(); }

    void send(const QByteArray& data)
    {
        m_client->write(data);
        m_client->flush();
    }

    QByteArray received;

private:
    QTcpServer m_server;
    QPointer<QTcpSocket> m_client;
};
