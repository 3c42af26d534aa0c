#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace softplc::server {

class ServerConnection;

// The local socket: a file of mode 0600 in a directory of mode 0700 that
// belongs to this user. Only processes of the same user (or root) are taken.
class UnixListener final : public QObject {
    Q_OBJECT
public:
    explicit UnixListener(QObject* parent = nullptr);
    ~UnixListener() override;

    // Creates the directory if needed, refuses a path that another daemon
    // answers on, replaces a stale socket file.
    [[nodiscard]] bool listen(const QString& path, QString& error);
    [[nodiscard]] QString path() const { return m_path; }

signals:
    // The receiver takes ownership.
    void newConnection(softplc::server::ServerConnection* connection);

private:
    void onAcceptable();

    int m_fd = -1;
    QString m_path;
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace softplc::server
