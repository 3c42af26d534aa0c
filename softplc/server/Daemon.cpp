/*
 * Runs the engine, a local-socket listener and an optional TLS listener, and hands each accepted
 * connection to a Session served on the least loaded worker thread. accept() applies the
 * connection caps through refusal() before it creates a session; each session's finished() comes
 * back queued to this thread, where onSessionFinished() drops it from m_sessions. Teardown deletes
 * the sessions on their own threads before the threads and listeners go.
 */
#include "softplc/server/Daemon.h"

#include "softplc/server/LogCategories.h"
#include "softplc/server/ServerConnection.h"
#include "softplc/server/TlsListener.h"
#include "softplc/server/UnixListener.h"
#include "softplc/server/WorkerPool.h"

#include "softplc/core/Engine.h"

#include <algorithm>

namespace softplc::server {

namespace {

// Whom a network peer counts as for its share of the unauthenticated slots:
// its IPv4 address, or its IPv6 /64 network (one host is usually given a
// whole one).
QString peerKeyOf(const QHostAddress& address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    if (isV4)
        return QHostAddress(v4).toString();
    Q_IPV6ADDR v6 = address.toIPv6Address();
    // Zeroes the interface half, bytes 8 to 15, so 2001:db8:1:2:a::5 and 2001:db8:1:2:b::9 both
    // give 2001:db8:1:2::/64.
    std::fill(std::begin(v6.c) + 8, std::end(v6.c), quint8(0));
    return QHostAddress(v6).toString() + QStringLiteral("/64");
}

} // namespace

Daemon::Daemon(DaemonOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{}

Daemon::~Daemon()
{
    // Sessions first: they hold service objects over the engine. Then their
    // threads, then the listeners whose connections they served.
    endSessions();
    m_workers.reset();
    m_tls.reset();
    m_unix.reset();
    // The engine is set only once start() has loaded the program; a Daemon that never started
    // leaves it empty.
    if (m_localContext.engine)
        m_localContext.engine->stop();
}

bool Daemon::start(QString& error)
{
    core::EngineConfig config;
    // Widened before multiplying so that a large cycle does not overflow int: 3000000 ms gives
    // 3000000000 µs.
    config.cycleTime = std::chrono::microseconds(std::int64_t(m_options.cycleMs) * 1000);
    auto engine = std::make_shared<core::Engine>(config);
    if (m_options.program != QLatin1String("none") && !engine->loadProgram(m_options.program.toStdString())) {
        error = QStringLiteral("unknown program \"%1\"").arg(m_options.program);
        return false;
    }

    m_localContext.engine = engine;
    m_localContext.engineName = m_options.engineName;
    m_localContext.tokens = &m_tokens;
    m_localContext.helloTimeoutMs = m_options.helloTimeoutMs;
    m_localContext.frameTimeoutMs = m_options.frameTimeoutMs;
    // The network context is a copy in which only the hello timeout differs, taken from the
    // handshake timeout, which covers TLS and the hello together.
    m_networkContext = m_localContext;
    m_networkContext.helloTimeoutMs = m_options.handshakeTimeoutMs;

    if (m_options.tcp) {
        const auto token = AccessTokens::readTokenFile(m_options.tokenFile, error);
        if (!token)
            return false;
        m_tokens.setReadWrite(*token);
        if (!m_options.readOnlyTokenFile.isEmpty()) {
            const auto readOnly = AccessTokens::readTokenFile(m_options.readOnlyTokenFile, error);
            if (!readOnly)
                return false;
            // Equal tokens would make read-only access unreachable, since check() prefers
            // ReadWrite.
            if (*readOnly == *token) {
                error = QStringLiteral("the read-only token must differ from the access token");
                return false;
            }
            m_tokens.setReadOnly(*readOnly);
        }
        tls::Context context;
        if (!TlsListener::loadConfiguration(m_options.certFile, m_options.keyFile, context, error))
            return false;
        m_tls = std::make_unique<TlsListener>(std::move(context));
        // The pending queue is capped by the same number as the served network connections.
        m_tls->setMaxPendingConnections(m_options.maxNetworkConnections);
        if (!m_tls->listen(m_options.tcpAddress, m_options.tcpPort)) {
            error = QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(m_options.tcpAddress.toString())
                        .arg(m_options.tcpPort)
                        .arg(m_tls->errorString());
            // Each failure path drops what it opened before, so a failed start() leaves no
            // listener or worker threads.
            m_tls.reset();
            return false;
        }
        connect(m_tls.get(), &TlsListener::newTlsConnection, this,
                [this](ServerConnection* c) { accept(c, Session::Transport::Network); });
    }

    m_unix = std::make_unique<UnixListener>();
    if (!m_unix->listen(m_options.socketPath, error)) {
        m_unix.reset();
        m_tls.reset();
        return false;
    }
    connect(m_unix.get(), &UnixListener::newConnection, this,
            [this](ServerConnection* c) { accept(c, Session::Transport::Local); });

    m_workers = std::make_unique<WorkerPool>(m_options.threads);
    if (!engine->run()) {
        error = QStringLiteral("the engine did not start");
        m_workers.reset();
        m_unix.reset();
        m_tls.reset();
        return false;
    }
    qCInfo(lcDaemon) << "engine" << m_options.engineName << "runs program" << m_options.program << "every"
                     << m_options.cycleMs << "ms";
    qCInfo(lcDaemon) << m_workers->size() << "threads serve the sessions";
    return true;
}

QString Daemon::socketPath() const { return m_unix ? m_unix->path() : QString(); }

quint16 Daemon::tcpPort() const { return m_tls ? m_tls->serverPort() : 0; }

void Daemon::accept(ServerConnection* connection, Session::Transport transport)
{
    // Ownership is taken at once; every path below either hands it to deleteLater or moves it into
    // the session.
    std::unique_ptr<ServerConnection> owned(connection);
    const bool network = transport == Session::Transport::Network;
    const QString key = network ? peerKeyOf(owned->peerAddress()) : QString();
    if (const QString full = refusal(transport, key); !full.isEmpty()) {
        qCWarning(lcDaemon) << "refused" << owned->peer() << ":" << full;
        owned->close(QStringLiteral("too many connections"));
        // Released from the unique_ptr so that the event loop deletes the connection later, not
        // this scope on return.
        owned.release()->deleteLater();
        return;
    }
    std::unique_ptr<Session, DeleteLater> session(
        new Session(std::move(owned), network ? m_networkContext : m_localContext, transport));
    // Queued: it is emitted on the session's thread.
    connect(session.get(), &Session::finished, this, &Daemon::onSessionFinished, Qt::QueuedConnection);
    // The recorded index is the thread actually serving the session; endSessions() relies on it to
    // delete each session on its own thread.
    const int worker = leastLoadedWorker();
    session->serveOn(m_workers->thread(worker));
    m_sessions.push_back({std::move(session), key, worker});
}

int Daemon::leastLoadedWorker() const
{
    // Counts every session still listed, including ended ones whose finished() has not arrived.
    // min_element returns the first minimum, so ties go to the lower index: loads 2, 1, 1 pick
    // worker 1.
    std::vector<int> load(static_cast<std::size_t>(m_workers->size()), 0);
    for (const Served& s : m_sessions)
        ++load[static_cast<std::size_t>(s.worker)];
    return static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
}

QString Daemon::refusal(Session::Transport transport, const QString& peerKey) const
{
    // One that has ended no longer counts: it is gone once its finished()
    // arrives here.
    const auto count = [this](auto&& which) {
        return static_cast<int>(std::count_if(m_sessions.begin(), m_sessions.end(), [&](const Served& s) {
            return !s.session->hasEnded() && which(s);
        }));
    };
    const auto network = [](const Served& s) {
        return s.session->transport() == Session::Transport::Network;
    };
    // Local connections face only their own cap; network ones face three caps in turn: all open
    // network sessions, those still without a valid hello, and those of them from this peer key.
    if (transport == Session::Transport::Local) {
        const int local = count([&](const Served& s) { return !network(s); });
        if (local >= m_options.maxLocalConnections)
            return QStringLiteral("already %1 local connections").arg(local);
        return {};
    }
    const int open = count(network);
    if (open >= m_options.maxNetworkConnections)
        return QStringLiteral("already %1 network connections").arg(open);
    // A network session that is not yet open has not passed its hello, so it holds an
    // unauthenticated slot.
    const auto waiting = [&](const Served& s) { return network(s) && !s.session->isOpen(); };
    const int allWaiting = count(waiting);
    if (allWaiting >= m_options.maxUnauthenticated)
        return QStringLiteral("already %1 network connections without a valid hello").arg(allWaiting);
    // With a per-peer cap of 2 and two waiting sessions under one peer key, a third from that key
    // is refused while other keys may still connect.
    const int peerWaiting = count([&](const Served& s) { return waiting(s) && s.peerKey == peerKey; });
    if (peerWaiting >= m_options.maxUnauthenticatedPerPeer)
        return QStringLiteral("already %1 network connections without a valid hello from %2")
            .arg(peerWaiting)
            .arg(peerKey);
    return {};
}

void Daemon::onSessionFinished(Session* session)
{
    // Erasing runs the DeleteLater deleter, so the session is deleted by its own thread's event
    // loop; one already removed by endSessions() is simply not found.
    std::erase_if(m_sessions, [session](const Served& s) { return s.session.get() == session; });
}

void Daemon::endSessions()
{
    for (int w = 0; m_workers && w < m_workers->size(); ++w) {
        // This thread waits meanwhile, so the worker may touch the list.
        m_workers->runAndWait(w, [this, w] {
            for (Served& s : m_sessions) {
                if (s.worker == w)
                    delete s.session.release();
            }
        });
    }
    m_sessions.clear();
}

} // namespace softplc::server
