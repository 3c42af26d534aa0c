/*
 * Turns softplcd's command line into a DaemonOptions, checking each value and the combinations of
 * options before anything starts. The incoming `out` supplies the option defaults; a fresh object
 * collects the parsed values and is copied to `out` only when every check passes, so a failure
 * leaves `out` unchanged. A false return carries either an error or, for --help, the help text.
 */
#include "softplc/server/DaemonOptions.h"

#include "softplc/protocol/Endpoints.h"
#include "softplc/protocol/Limits.h"

#include <QCommandLineParser>
#include <QThread>

#include <algorithm>

namespace softplc::server {

namespace {

bool parseListen(const QString& text, QHostAddress& address, quint16& port)
{
    // The last colon splits host from port, so IPv6 hosts keep their own colons: [::1]:4840 gives
    // host ::1 and port 4840, and so does ::1:4840.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // No colon at all (-1) or nothing before it, as in :8080, is refused.
    if (colon <= 0)
        return false;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    // An empty or signed port, as in a trailing colon or -1, fails toUInt; 0 is accepted and lets
    // the system pick a port.
    const uint p = text.mid(colon + 1).toUInt(&ok);
    if (!ok || p > 65535 || !address.setAddress(host))
        return false;
    port = static_cast<quint16>(p);
    return true;
}

bool positive(const QString& text, int& out)
{
    bool ok = false;
    const int v = text.toInt(&ok);
    // Zero, negatives, non-numbers and values beyond int all fail, and out then keeps its old
    // value.
    if (!ok || v <= 0)
        return false;
    out = v;
    return true;
}

} // namespace

// Clamped to 1..8: a machine reporting 12 cores gets 8, one reporting 0 or less gets 1.
int DaemonOptions::defaultThreads() { return std::clamp(QThread::idealThreadCount(), 1, 8); }

bool DaemonOptions::parse(const QStringList& arguments, DaemonOptions& out, QString& error, QString& helpText)
{
    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Runs one soft-controller engine and serves its variables on a local socket in the user's runtime "
        "directory and, when asked, on TCP with TLS and an access token."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Shows this help."));
    // Each option's value when absent comes from the incoming `out`, so the caller decides the
    // defaults.
    const QCommandLineOption engine(QStringLiteral("engine"), QStringLiteral("Engine name (default Orvik)."),
                                    QStringLiteral("name"), out.engineName);
    const QCommandLineOption program(QStringLiteral("program"),
                                     QStringLiteral("Built-in program, or \"none\" (default tank)."),
                                     QStringLiteral("name"), out.program);
    const QCommandLineOption cycle(QStringLiteral("cycle-ms"),
                                   QStringLiteral("Scan cycle in ms (default 10)."), QStringLiteral("ms"),
                                   QString::number(out.cycleMs));
    // No default value here: an empty result makes the path derive from the engine name further
    // down.
    const QCommandLineOption socket(QStringLiteral("socket"),
                                    QStringLiteral("Local socket path (default "
                                                   "$XDG_RUNTIME_DIR/softplcd/<name>.sock)."),
                                    QStringLiteral("path"));
    const QCommandLineOption listen(
        QStringLiteral("listen-tcp"),
        QStringLiteral("Also serve TCP with TLS on ADDR:PORT (port 0: any free port); "
                       "needs --cert, --key and --token-file."),
        QStringLiteral("addr:port"));
    const QCommandLineOption cert(QStringLiteral("cert"), QStringLiteral("PEM certificate (chain) for TLS."),
                                  QStringLiteral("file"));
    const QCommandLineOption key(QStringLiteral("key"), QStringLiteral("PEM private key for TLS; mode 0600."),
                                 QStringLiteral("file"));
    const QCommandLineOption token(QStringLiteral("token-file"),
                                   QStringLiteral("File with the access token every TCP client must present; "
                                                  "mode 0600."),
                                   QStringLiteral("file"));
    const QCommandLineOption readOnly(
        QStringLiteral("readonly-token-file"),
        QStringLiteral("File with a token that grants reading only; mode 0600."), QStringLiteral("file"));
    const QCommandLineOption helloTimeout(
        QStringLiteral("hello-timeout-ms"),
        QStringLiteral("Time a client has to introduce itself (default 10000)."), QStringLiteral("ms"),
        QString::number(out.helloTimeoutMs));
    const QCommandLineOption handshakeTimeout(
        QStringLiteral("handshake-timeout-ms"),
        QStringLiteral("Time a TCP client has for its TLS handshake and its hello together (default 5000)."),
        QStringLiteral("ms"), QString::number(out.handshakeTimeoutMs));
    const QCommandLineOption frameTimeout(QStringLiteral("frame-timeout-ms"),
                                          QStringLiteral("Time a started frame may stay incomplete (default "
                                                         "30000)."),
                                          QStringLiteral("ms"), QString::number(out.frameTimeoutMs));
    const QCommandLineOption maxLocal(QStringLiteral("max-local-connections"),
                                      QStringLiteral("Local socket connections served at once (default 64)."),
                                      QStringLiteral("n"), QString::number(out.maxLocalConnections));
    const QCommandLineOption maxNetwork(QStringLiteral("max-network-connections"),
                                        QStringLiteral("TCP connections served at once (default 64)."),
                                        QStringLiteral("n"), QString::number(out.maxNetworkConnections));
    const QCommandLineOption maxUnauthenticated(
        QStringLiteral("max-unauthenticated"),
        QStringLiteral("TCP connections at once that have not yet presented a valid token (default 8)."),
        QStringLiteral("n"), QString::number(out.maxUnauthenticated));
    const QCommandLineOption maxUnauthenticatedPerPeer(
        QStringLiteral("max-unauthenticated-per-peer"),
        QStringLiteral("Of those, at most this many from one address, an IPv6 peer counted as its /64 "
                       "network (default 2)."),
        QStringLiteral("n"), QString::number(out.maxUnauthenticatedPerPeer));
    const QCommandLineOption threads(
        QStringLiteral("threads"),
        QStringLiteral("Threads serving the sessions, 1..%1 (default: one per core, at most 8).")
            .arg(kMaxThreads),
        QStringLiteral("n"), QString::number(out.threads));
    p.addOptions({help, engine, program, cycle, socket, listen, cert, key, token, readOnly, helloTimeout,
                  handshakeTimeout, frameTimeout, maxLocal, maxNetwork, maxUnauthenticated,
                  maxUnauthenticatedPerPeer, threads});
    if (!p.parse(arguments)) {
        error = p.errorText();
        return false;
    }
    if (p.isSet(help)) {
        helpText = p.helpText();
        // Help ends parsing with false but no error; the caller tells the two cases apart by which
        // string was filled.
        return false;
    }
    if (!p.positionalArguments().isEmpty()) {
        error = QStringLiteral("unexpected argument: %1").arg(p.positionalArguments().first());
        return false;
    }
    // Fields the parser does not supply, such as the TCP ones without --listen-tcp, keep the
    // defaults of a freshly constructed DaemonOptions, not those of `out`.
    DaemonOptions o;
    o.engineName = p.value(engine);
    // Checked before the socket path is derived, since the name becomes part of that path.
    if (!protocol::Endpoints::isValidEngineName(o.engineName.toStdString())) {
        error = QStringLiteral("invalid engine name \"%1\" (1..64 of A-Z a-z 0-9 _ . -)").arg(o.engineName);
        return false;
    }
    o.program = p.value(program);
    // The checks stop at the first bad value, and one message covers them all, so it does not name
    // the option that failed.
    if (!positive(p.value(cycle), o.cycleMs) || !positive(p.value(helloTimeout), o.helloTimeoutMs) ||
        !positive(p.value(handshakeTimeout), o.handshakeTimeoutMs) ||
        !positive(p.value(frameTimeout), o.frameTimeoutMs) ||
        !positive(p.value(maxLocal), o.maxLocalConnections) ||
        !positive(p.value(maxNetwork), o.maxNetworkConnections) ||
        !positive(p.value(maxUnauthenticated), o.maxUnauthenticated) ||
        !positive(p.value(maxUnauthenticatedPerPeer), o.maxUnauthenticatedPerPeer)) {
        error = QStringLiteral("timeouts, cycle and connection count must be positive numbers");
        return false;
    }
    // Kept apart from the other counts because it also has an upper bound, kMaxThreads, and its
    // message quotes the value given.
    if (!positive(p.value(threads), o.threads) || o.threads > kMaxThreads) {
        error = QStringLiteral("--threads wants a number from 1 to %1, not \"%2\"")
                    .arg(kMaxThreads)
                    .arg(p.value(threads));
        return false;
    }
    o.socketPath = p.value(socket);
    if (o.socketPath.isEmpty())
        o.socketPath =
            QString::fromStdString(protocol::Endpoints::localSocketPath(o.engineName.toStdString()));
    // An empty path even after derivation means localSocketPath() could not build one; the user is
    // told to fix XDG_RUNTIME_DIR or pass --socket.
    if (o.socketPath.isEmpty()) {
        error = QStringLiteral("XDG_RUNTIME_DIR is not set to an absolute path; give --socket");
        return false;
    }
    // With --listen-tcp, certificate, key and token file are all required and the read-only token
    // stays optional; without it, naming any of the four is an error rather than silently ignored.
    if (p.isSet(listen)) {
        o.tcp = true;
        if (!parseListen(p.value(listen), o.tcpAddress, o.tcpPort)) {
            error = QStringLiteral("--listen-tcp wants ADDR:PORT, e.g. 127.0.0.1:%1")
                        .arg(protocol::kDefaultTcpPort);
            return false;
        }
        // Only the names are kept here; Daemon::start reads and checks the files.
        o.certFile = p.value(cert);
        o.keyFile = p.value(key);
        o.tokenFile = p.value(token);
        o.readOnlyTokenFile = p.value(readOnly);
        if (o.certFile.isEmpty() || o.keyFile.isEmpty() || o.tokenFile.isEmpty()) {
            error = QStringLiteral(
                "TCP is served only with TLS and a token: give --cert, --key and --token-file");
            return false;
        }
    } else if (p.isSet(cert) || p.isSet(key) || p.isSet(token) || p.isSet(readOnly)) {
        error = QStringLiteral("--cert, --key and the token files need --listen-tcp");
        return false;
    }
    // Reached only when every check passed; this is the single write to out.
    out = o;
    return true;
}

} // namespace softplc::server
