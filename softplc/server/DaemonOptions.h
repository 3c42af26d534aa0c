#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace softplc::server {

// What softplcd is told on its command line.
struct DaemonOptions {
    QString engineName = QStringLiteral("Orvik");
    QString program = QStringLiteral("tank"); // "none" for a plain variable store
    int cycleMs = 10;
    QString socketPath; // default: the runtime directory's softplcd/<name>.sock

    bool tcp = false;
    QHostAddress tcpAddress;
    quint16 tcpPort = 0;
    QString certFile;
    QString keyFile;
    QString tokenFile;
    QString readOnlyTokenFile;

    int helloTimeoutMs = 10000;
    // A network peer has less time, for its TLS handshake and its Hello
    // together: until then it holds one of the few unauthenticated slots.
    int handshakeTimeoutMs = 5000;
    int frameTimeoutMs = 30000;
    // Local and network sessions have separate limits, so that peers on the
    // network cannot crowd out local clients; network connections that have
    // not yet presented a valid Hello (token) have a smaller one of their own,
    // of which one peer may hold only a few.
    int maxLocalConnections = 64;
    int maxNetworkConnections = 64;
    int maxUnauthenticated = 8;
    int maxUnauthenticatedPerPeer = 2;

    // Threads that serve the sessions, each with its own event loop.
    static constexpr int kMaxThreads = 64;
    int threads = defaultThreads();
    // One per core, at most 8: more would mostly wait for the engine's lock.
    [[nodiscard]] static int defaultThreads();

    // Parses the arguments (argv[0] first). On failure `error` says why;
    // `helpText` is set when --help was asked for.
    [[nodiscard]] static bool parse(const QStringList& arguments, DaemonOptions& out, QString& error,
                                    QString& helpText);
};

} // namespace softplc::server
