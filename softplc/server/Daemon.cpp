#include "softplc/server/Daemon.h"

#include "softplc/server/LogCategories.h"
#include "softplc/server/ServerConnection.h"
#include "softplc/server/TlsListener.h"
#include "softplc/server/UnixListener.h"

#include "softplc/core/Engine.h"

#include <algorithm>

namespace softplc::server {

Daemon::Daemon(DaemonOptions options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{}

Daemon::~Daemon()
{
    // Sessions first: they hold service objects over the engine.
    for (Session* s : m_sessions)
        delete s;
    m_sessions.clear();
    m_tls.reset();
    m_unix.reset();
    if (m_context.engine)
        m_context.engine->stop();
}

bool Daemon::start(QString& error)
{
    core::EngineConfig config;
    config.cycleTime = std::chrono::microseconds(std::int64_t(m_options.cycleMs) * 1000);
    auto engine = std::make_shared<core::Engine>(config);
    if (m_options.program != QLatin1String("none") && !engine->loadProgram(m_options.program.toStdString())) {
        error = QStringLiteral("unknown program \"%1\"").arg(m_options.program);
        return false;
    }

    m_context.engine = engine;
    m_context.engineName = m_options.engineName;
    m_context.tokens = &m_tokens;
    m_context.helloTimeoutMs = m_options.helloTimeoutMs;
    m_context.frameTimeoutMs = m_options.frameTimeoutMs;

    if (m_options.tcp) {
        const auto token = AccessTokens::readTokenFile(m_options.tokenFile, error);
        if (!token)
            return false;
        m_tokens.setReadWrite(*token);
        if (!m_options.readOnlyTokenFile.isEmpty()) {
            const auto readOnly = AccessTokens::readTokenFile(m_options.readOnlyTokenFile, error);
            if (!readOnly)
                return false;
            if (*readOnly == *token) {
                error = QStringLiteral("the read-only token must differ from the access token");
                return false;
            }
            m_tokens.setReadOnly(*readOnly);
        }
        QSslConfiguration tls;
        if (!TlsListener::loadConfiguration(m_options.certFile, m_options.keyFile, tls, error))
            return false;
        m_tls = std::make_unique<TlsListener>(tls);
        m_tls->setMaxPendingConnections(m_options.maxNetworkConnections);
        if (!m_tls->listen(m_options.tcpAddress, m_options.tcpPort)) {
            error = QStringLiteral("cannot listen on %1:%2: %3")
                        .arg(m_options.tcpAddress.toString())
                        .arg(m_options.tcpPort)
                        .arg(m_tls->errorString());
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

    if (!engine->run()) {
        error = QStringLiteral("the engine did not start");
        m_unix.reset();
        m_tls.reset();
        return false;
    }
    qCInfo(lcDaemon) << "engine" << m_options.engineName << "runs program" << m_options.program << "every"
                     << m_options.cycleMs << "ms";
    return true;
}

QString Daemon::socketPath() const { return m_unix ? m_unix->path() : QString(); }

quint16 Daemon::tcpPort() const { return m_tls ? m_tls->serverPort() : 0; }

void Daemon::accept(ServerConnection* connection, Session::Transport transport)
{
    std::unique_ptr<ServerConnection> owned(connection);
    if (const QString full = refusal(transport); !full.isEmpty()) {
        qCWarning(lcDaemon) << "refused" << owned->peer() << ":" << full;
        owned->close(QStringLiteral("too many connections"));
        owned.release()->deleteLater();
        return;
    }
    auto* session = new Session(std::move(owned), m_context, transport, this);
    connect(session, &Session::finished, this, &Daemon::onSessionFinished);
    m_sessions.push_back(session);
}

QString Daemon::refusal(Session::Transport transport) const
{
    const auto count = [this](auto&& which) {
        return static_cast<int>(std::count_if(m_sessions.begin(), m_sessions.end(), which));
    };
    if (transport == Session::Transport::Local) {
        const int local = count([](const Session* s) { return s->transport() == Session::Transport::Local; });
        if (local >= m_options.maxLocalConnections)
            return QStringLiteral("already %1 local connections").arg(local);
        return {};
    }
    const int network = count([](const Session* s) { return s->transport() == Session::Transport::Network; });
    if (network >= m_options.maxNetworkConnections)
        return QStringLiteral("already %1 network connections").arg(network);
    const int waiting =
        count([](const Session* s) { return s->transport() == Session::Transport::Network && !s->isOpen(); });
    if (waiting >= m_options.maxUnauthenticated)
        return QStringLiteral("already %1 network connections without a valid hello").arg(waiting);
    return {};
}

void Daemon::onSessionFinished(Session* session)
{
    m_sessions.erase(std::remove(m_sessions.begin(), m_sessions.end(), session), m_sessions.end());
    session->deleteLater();
}

} // namespace softplc::server
