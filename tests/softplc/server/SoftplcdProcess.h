/*
 * Runs the softplcd binary found in binDir() as a child process for the tests and treats it as up
 * once its standard output prints a line "ready". While start() waits for that line it records the
 * TCP port and the unix socket path that the daemon reports, so tests learn where to connect.
 * stop(), kill() and signal() act on the same QProcess. waitForLog() reads the error channel,
 * which is only kept when the log is Captured. TlsMaterial drives the openssl tool to write a CA,
 * a second CA, a server key and certificate, and two token files into one directory, and
 * daemonArgs() turns those paths into the daemon's options; reissueUntil() depends on files that
 * make() left in that same directory.
 */
#pragma once

// A real softplcd for tests: started with QProcess, ready when it says so,
// stopped with SIGTERM (or killed). Also makes the TLS material a daemon
// needs with the openssl tool.

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <memory>
#include <csignal>
#include <cstdlib>
#include <sys/stat.h>

namespace softplc::test {

// Directory holding the softplcd binary: VARCTL_BIN_DIR when it is set, else the current
// directory, so start() runs "./softplcd" by default.
inline QString binDir()
{
    const char* d = std::getenv("VARCTL_BIN_DIR");
    return d ? QString::fromLocal8Bit(d) : QStringLiteral(".");
}

// Scratch directory for generated files: VARCTL_TEST_DIR when it is set, else the system temporary
// directory.
inline QString testDir()
{
    const char* d = std::getenv("VARCTL_TEST_DIR");
    return d ? QString::fromLocal8Bit(d) : QDir::tempPath();
}

// Replaces the contents of path and narrows its mode to 0600, because the daemon accepts token
// files only when they are private. Returns false when the file cannot be opened or chmod fails.
inline bool writePrivateFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write(content);
    f.close();
    return ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}

class SoftplcdProcess {
public:
    // Destruction stops the daemon, so a test that ends early through a failed assertion does not
    // leave it running; this can block for up to 15 s.
    ~SoftplcdProcess() { stop(); }

    // Runs the daemon through a launcher, e.g. {"ip", "netns", "exec", "srv"}.
    void setLauncher(QStringList launcher) { m_launcher = std::move(launcher); }

    // Where the daemon's log goes: to the test's own error output, or kept
    // for waitForLog().
    enum class Log {
        // Standard error goes straight to the test's own error output and nothing is kept.
        Forwarded,
        // Standard error stays in the QProcess buffer until waitForLog() reads it.
        Captured
    };
    void setLog(Log log) { m_log = log; }

    // Starts softplcd with `args`; true once it printed "ready".
    bool start(const QStringList& args, QString* error = nullptr)
    {
        // Each start makes a fresh QProcess. The port and socket path from an earlier start stay
        // as they were until new lines overwrite them.
        m_process = std::make_unique<QProcess>();
        // In both modes standard output stays with this object and is read below for the readiness
        // lines; only the error channel differs.
        m_process->setProcessChannelMode(m_log == Log::Captured ? QProcess::SeparateChannels
                                                                : QProcess::ForwardedErrorChannel);
        const QString program = binDir() + QStringLiteral("/softplcd");
        // With a launcher, its first element becomes the program and the rest come before the
        // daemon's path: {"ip", "netns", "exec", "srv"} with args A runs ip with netns exec srv
        // <bin>/softplcd A.
        if (m_launcher.isEmpty())
            m_process->start(program, args);
        else
            m_process->start(m_launcher.first(), m_launcher.mid(1) + QStringList{program} + args);
        if (!m_process->waitForStarted(10000)) {
            if (error)
                *error = m_process->errorString();
            return false;
        }
        // One 15 s deadline for all the output, separate from the 10 s allowed for the process to
        // start.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        QByteArray out;
        while (std::chrono::steady_clock::now() < deadline) {
            // Waits only when no complete line is buffered, at most 200 ms at a time. A daemon
            // that has exited ends the loop at once instead of spinning until the deadline.
            if (!m_process->canReadLine() && !m_process->waitForReadyRead(200)) {
                if (m_process->state() == QProcess::NotRunning)
                    break;
                continue;
            }
            while (m_process->canReadLine()) {
                const QByteArray line = m_process->readLine().trimmed();
                // Every line is kept so that the failure message can show what the daemon printed.
                out += line + '\n';
                if (line.startsWith("listening tcp ")) {
                    const QByteArray addr = line.mid(14);
                    m_tcpPort = static_cast<quint16>(addr.mid(addr.lastIndexOf(':') + 1).toUInt());
                }
                // The path is everything after the 15-character prefix.
                if (line.startsWith("listening unix "))
                    m_socketPath = QString::fromLocal8Bit(line.mid(15));
                // Returns at the first "ready". Listening lines printed after it are not read
                // here, so tcpPort() and socketPath() only reflect lines that came before it.
                if (line == "ready")
                    return true;
            }
        }
        // The exit code means something only when the daemon has exited. stop() below also ends a
        // daemon that is still running but never said ready.
        if (error)
            *error = QStringLiteral("softplcd did not get ready; exit code %1, said: %2")
                         .arg(m_process->exitCode())
                         .arg(QString::fromLocal8Bit(out));
        stop();
        return false;
    }

    // SIGTERM and wait; SIGKILL when that does not end it.
    int stop()
    {
        // Never started gives -1. A daemon that has already ended gives its last exit code and is
        // not signalled again.
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return m_process ? m_process->exitCode() : -1;
        // terminate() sends SIGTERM on Unix, which gets 10 s to end the daemon before SIGKILL and
        // another 5 s wait.
        m_process->terminate();
        if (!m_process->waitForFinished(10000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
        // A killed or crashed daemon gives -1, so a test that expects 0 can tell a clean exit on
        // SIGTERM from a forced one.
        return m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    }

    // SIGKILL straight away, with no SIGTERM first, then a wait of up to 5 s; it does nothing
    // before start().
    void kill()
    {
        if (!m_process)
            return;
        m_process->kill();
        m_process->waitForFinished(5000);
    }

    // A stop returns once every thread of the daemon has stopped: kill()
    // returns before that, and a thread busy meanwhile could still answer.
    void signal(int sig)
    {
        // processId() is 0 when no process is running, so nothing is signalled then.
        if (!m_process || m_process->processId() <= 0)
            return;
        const auto pid = static_cast<pid_t>(m_process->processId());
        ::kill(pid, sig);
        // Only SIGSTOP waits. Every other signal returns as soon as it is sent; for example,
        // SIGCONT does not wait for the threads to run again.
        if (sig == SIGSTOP)
            waitUntilStopped(pid);
    }

    // True once the captured log holds `text`; false when it does not
    // within the time.
    bool waitForLog(const QByteArray& text, int ms = 5000)
    {
        if (!m_process)
            return false;
        // Makes waitForReadyRead() below wake on the daemon's error output rather than on its
        // standard output. With Log::Forwarded the error output goes elsewhere, nothing
        // accumulates, and the call waits out its time.
        m_process->setReadChannel(QProcess::StandardError);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // m_logText keeps growing across calls, so text that an earlier call read still
            // matches. The check comes before the deadline test, so ms = 0 still finds text that
            // has already arrived.
            m_logText += m_process->readAllStandardError();
            if (m_logText.contains(text))
                return true;
            // A daemon that has ended can log nothing more, and its last output was read just
            // above.
            if (std::chrono::steady_clock::now() >= deadline || m_process->state() == QProcess::NotRunning)
                return false;
            m_process->waitForReadyRead(50);
        }
    }
    [[nodiscard]] QByteArray log() const { return m_logText; }

    [[nodiscard]] bool running() const { return m_process && m_process->state() == QProcess::Running; }
    [[nodiscard]] qint64 pid() const { return m_process ? m_process->processId() : 0; }
    [[nodiscard]] quint16 tcpPort() const { return m_tcpPort; }
    [[nodiscard]] QString socketPath() const { return m_socketPath; }

private:
    static bool allThreadsStopped(pid_t pid)
    {
        // /proc/<pid>/task has one directory per thread of the process.
        const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
        const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (ids.isEmpty())
            return true; // no /proc to tell: nothing to wait for
        for (const QString& id : ids) {
            QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
            if (!stat.open(QIODevice::ReadOnly))
                continue; // the thread has gone
            // The state follows the command name in parentheses.
            const QByteArray line = stat.readAll();
            // A command name may contain spaces or ")", so the state is located from the last ")":
            // in "812 (softplcd-1) T 1 ..." it is the character two places after it. A line too
            // short to hold a state counts as not stopped.
            const qsizetype close = line.lastIndexOf(')');
            if (close < 0 || close + 2 >= line.size() || line[close + 2] != 'T')
                return false;
        }
        return true;
    }

    // Checks every millisecond for up to 5 s, then returns either way, so the caller cannot tell a
    // timeout from success.
    static void waitUntilStopped(pid_t pid)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!allThreadsStopped(pid) && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(1);
    }

    // Null until start(), which is why every method checks it first.
    std::unique_ptr<QProcess> m_process;
    QStringList m_launcher;
    Log m_log = Log::Forwarded;
    QByteArray m_logText;
    // 0 until a "listening tcp" line is seen.
    quint16 m_tcpPort = 0;
    // Empty until a "listening unix" line is seen.
    QString m_socketPath;
};

// Runs the openssl tool; empty on success, else what it said.
inline QString runOpenssl(const QStringList& args)
{
    QProcess p;
    // Merged channels, so the returned text holds whatever openssl wrote to either stream. args
    // must not be empty, because its first element names the failing command.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), args);
    // A timeout of 30 s, a crash or a nonzero exit all count as failure.
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("openssl %1 failed: %2").arg(args.first(), QString::fromLocal8Bit(p.readAll()));
    return {};
}

// A CA, a server certificate it signed (for localhost, 127.0.0.1 and the
// given extra addresses), the server key and two tokens, in `dir`.
struct TlsMaterial {
    // Set by make(). otherCaFile is a second CA that did not sign the server certificate.
    QString caFile, certFile, keyFile, tokenFile, readOnlyTokenFile, otherCaFile;
    // Each token is written as it stands, with no newline, into tokenFile and readOnlyTokenFile.
    QByteArray token = "test-token-0123456789abcdef";
    QByteArray readOnlyToken = "read-only-token-0123456789";

    // Empty on success, else why it could not be made.
    QString make(const QString& dir, const QStringList& extraAddresses = {})
    {
        // A missing tool is returned as a reason, so callers can skip the test instead of failing
        // it.
        if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
            return QStringLiteral("the openssl tool is not installed");
        caFile = dir + "/ca.pem";
        otherCaFile = dir + "/other-ca.pem";
        certFile = dir + "/server.pem";
        keyFile = dir + "/server.key";
        tokenFile = dir + "/token";
        readOnlyTokenFile = dir + "/readonly-token";
        QString san = QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1");
        for (const QString& a : extraAddresses)
            san += QStringLiteral(",IP:") + a;
        QFile ext(dir + "/ext.cnf");
        if (!ext.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(ext.fileName());
        ext.write(san.toUtf8() + "\n");
        ext.close();
        // Each key is a new P-256 EC key written without encryption (-nodes), so the daemon can
        // load it without a passphrase.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        // The order matters: the two CAs, then the server key and its request, then the signing
        // step, which reads ca.key and server.csr from the first and third steps. -CAcreateserial
        // writes the serial file that reissueUntil()'s config names as ca.srl. Every certificate
        // is valid for two days.
        const QList<QStringList> steps{
            QStringList{"req", "-x509"} + ec +
                QStringList{"-keyout", dir + "/ca.key", "-out", caFile, "-days", "2", "-subj",
                            "/CN=softplc test CA"},
            QStringList{"req", "-x509"} + ec +
                QStringList{"-keyout", dir + "/other-ca.key", "-out", otherCaFile, "-days", "2", "-subj",
                            "/CN=other CA"},
            QStringList{"req"} + ec +
                QStringList{"-keyout", keyFile, "-out", dir + "/server.csr", "-subj", "/CN=localhost"},
            QStringList{"x509", "-req", "-in", dir + "/server.csr", "-CA", caFile, "-CAkey", dir + "/ca.key",
                        "-CAcreateserial", "-out", certFile, "-days", "2", "-extfile", ext.fileName()},
        };
        // Stops at the first failing step and returns its message; files from earlier steps stay
        // in dir.
        for (const QStringList& args : steps) {
            if (const QString why = runOpenssl(args); !why.isEmpty())
                return why;
        }
        // The key is narrowed to 0600 after openssl has written it; the tokens go through
        // writePrivateFile().
        if (::chmod(QFile::encodeName(keyFile).constData(), 0600) != 0 ||
            !writePrivateFile(tokenFile, token) || !writePrivateFile(readOnlyTokenFile, readOnlyToken))
            return QStringLiteral("cannot write the key or token files");
        return {};
    }

    // Has the CA sign the server's key again, valid from two days ago until
    // `notAfter` (which may be past); after make() in the same `dir`.
    QString reissueUntil(const QString& dir, const QDateTime& notAfter)
    {
        // A minimal openssl ca setup that signs the server.csr left by make() again with the same
        // CA. The policy asks only for a commonName, and unique_subject = no allows the same
        // subject to be issued again.
        const QString config = dir + "/ca.cnf";
        QFile cnf(config);
        if (!cnf.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write %1").arg(config);
        cnf.write(QStringLiteral("[ca]\ndefault_ca = test\n[test]\ndatabase = %1/index.txt\n"
                                 "new_certs_dir = %1\nserial = %1/ca.srl\ndefault_md = sha256\n"
                                 "unique_subject = no\npolicy = any\n[any]\ncommonName = supplied\n")
                      .arg(dir)
                      .toUtf8());
        cnf.close();
        // The database is emptied on every call, so repeated reissues in one directory do not meet
        // entries from earlier runs.
        QFile index(dir + "/index.txt");
        if (!index.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QStringLiteral("cannot write %1").arg(index.fileName());
        index.close();
        // UTC written as year (four digits) through seconds with a Z appended, the form that
        // -startdate and -enddate take.
        const auto stamp = [](const QDateTime& t) {
            return t.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")) + QLatin1Char('Z');
        };
        // Starting two days back keeps the start before the end even for a past notAfter: daysLeft
        // -1 gives a certificate valid from two days ago until one day ago, already expired.
        // certFile is overwritten, while keyFile still matches it.
        return runOpenssl({"ca", "-batch", "-notext", "-config", config, "-cert", caFile, "-keyfile",
                           dir + "/ca.key", "-in", dir + "/server.csr", "-startdate",
                           stamp(QDateTime::currentDateTimeUtc().addDays(-2)), "-enddate", stamp(notAfter),
                           "-out", certFile});
    }

    // Port 0 lets the system choose a free port, which start() reads back for tcpPort(). These are
    // only the TCP, TLS and token options; callers add the rest.
    QStringList daemonArgs(const QString& listen = QStringLiteral("127.0.0.1:0")) const
    {
        return {"--listen-tcp",   listen,    "--cert",
                certFile,         "--key",   keyFile,
                "--token-file",   tokenFile, "--readonly-token-file",
                readOnlyTokenFile};
    }
};

} // namespace softplc::test
