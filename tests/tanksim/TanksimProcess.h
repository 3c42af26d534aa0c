#pragma once

// Runs the real tanksim for a test: headless, on a free port unless told
// otherwise, printing every command it receives.

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <sys/resource.h>

class TanksimProcess {
public:
    TanksimProcess() = default;
    TanksimProcess(const TanksimProcess&) = delete;
    TanksimProcess& operator=(const TanksimProcess&) = delete;
    ~TanksimProcess() { stop(); }

    static QString program() { return qEnvironmentVariable("VARCTL_BIN_DIR") + QStringLiteral("/tanksim"); }

    // Starts it and waits until it listens; false when it does not.
    bool start(QStringList arguments = {QStringLiteral("--port"), QStringLiteral("0")})
    {
        arguments.prepend(QStringLiteral("--verbose"));
        arguments.prepend(QStringLiteral("--headless"));
        m_process.start(program(), arguments);
        if (!m_process.waitForStarted(10000))
            return false;
        static const QRegularExpression listening(QStringLiteral("^tanksim: listening on port (\\d+)$"));
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            readLines();
            for (const QString& line : std::as_const(m_lines)) {
                const auto m = listening.match(line);
                if (m.hasMatch()) {
                    m_port = static_cast<quint16>(m.captured(1).toUInt());
                    return true;
                }
            }
            if (m_process.state() != QProcess::Running)
                return false;
            m_process.waitForReadyRead(100);
        }
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    quint16 port() const { return m_port; }
    qint64 processId() const { return m_process.processId(); }

    // Starts it with at most `count` open descriptors, as a crowded system
    // would leave it. Call before start().
    void limitDescriptors(rlim_t count)
    {
        m_process.setChildProcessModifier([count] {
            const rlimit limit{count, count};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
    }

    // Everything it printed on standard error so far.
    QString errors()
    {
        m_errors += QString::fromUtf8(m_process.readAllStandardError());
        return m_errors;
    }

    // The command texts received so far, from every client, in order.
    QStringList commands()
    {
        readLines();
        QStringList list;
        for (const QString& line : std::as_const(m_lines)) {
            if (line.startsWith(QStringLiteral("command ")))
                list << line.section(u' ', 2);
        }
        return list;
    }

    // Lines about clients coming and going.
    int linesStartingWith(const QString& prefix)
    {
        readLines();
        return int(std::count_if(m_lines.cbegin(), m_lines.cend(),
                                 [&](const QString& l) { return l.startsWith(prefix); }));
    }

private:
    void readLines()
    {
        m_buffer += m_process.readAllStandardOutput();
        qsizetype lf;
        while ((lf = m_buffer.indexOf('\n')) >= 0) {
            m_lines << QString::fromUtf8(m_buffer.left(lf));
            m_buffer.remove(0, lf + 1);
        }
    }

    QProcess m_process;
    QString m_errors;
    QByteArray m_buffer;
    QStringList m_lines;
    quint16 m_port = 0;
};
