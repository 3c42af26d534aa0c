// The tanksim program as its clients see it: a real process on loopback.

#include "tests/tanksim/TanksimProcess.h"

#include <QFile>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTest>

#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// One TCP client of the server, reading its status lines.
class Peer {
public:
    // Gives up after 5 s, and a false result makes the caller's QVERIFY fail.
    bool connectTo(quint16 port)
    {
        m_socket.connectToHost(QHostAddress::LocalHost, port);
        return m_socket.waitForConnected(5000);
    }

    // flush() sends the bytes now, so each call goes out separately and the pauses between chunks
    // in answersEveryCommand keep their effect.
    void send(const QByteArray& data)
    {
        m_socket.write(data);
        m_socket.flush();
    }

    // Waits for `count` more status lines.
    QStringList read(int count)
    {
        // Lines are collected until `count` have arrived or 5 s have passed. On timeout the result
        // is shorter, and clientsShareOneTank relies on this to show that no line came.
        QStringList lines;
        QDeadlineTimer deadline(5000);
        while (lines.size() < count && !deadline.hasExpired()) {
            // With no complete line buffered, the loop waits at most 100 ms for data and then
            // checks the deadline again.
            if (!m_socket.canReadLine() && !m_socket.waitForReadyRead(100))
                continue;
            // Stopping at `count` leaves any further lines buffered for the next read().
            while (m_socket.canReadLine() && lines.size() < count)
                lines << QString::fromLatin1(m_socket.readLine()).chopped(1);
        }
        return lines;
    }

    QTcpSocket& socket() { return m_socket; }

private:
    QTcpSocket m_socket;
};

// Sequence number and the three state fields of a status line.
QList<int> fields(const QString& line)
{
    // Matches a line without its newline, since read() has already chopped it off. A line that
    // does not match gives an empty list, so callers use value() or check isEmpty() before
    // indexing.
    static const QRegularExpression re(QStringLiteral("^(\\d+)S([01])S([01])S(\\d+)$"));
    const auto m = re.match(line);
    if (!m.hasMatch())
        return {};
    return {m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt()};
}

// The simulation stands still, so answers depend only on the commands.
const QStringList Frozen{QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--tick-ms"),
                         QStringLiteral("60000")};

} // namespace

// Each slot starts a tanksim process of its own, so no state carries over between tests.
class TstTanksim : public QObject {
    Q_OBJECT
private slots:
    void helpStatesTheProtocol();
    void badOptionsAreRefused_data();
    void badOptionsAreRefused();
    void busyPortIsReported();
    void answersEveryCommand_data();
    void answersEveryCommand();
    void garbageGetsNoAnswer();
    void clientsShareOneTank();
    void valvesMoveTheLevel();
    void survivesClientsThatVanish();
    void extraClientsAreClosedAtOnce();
    void outOfDescriptorsRestsAndRecovers();
};

// Checks that --help exits with 0 and that its text contains both line formats, 4444 and the
// --headless option.
void TstTanksim::helpStatesTheProtocol()
{
    QProcess p;
    p.start(TanksimProcess::program(), {QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    const QString help = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY(help.contains(QStringLiteral("<inlet><outlet>S<level>")));
    QVERIFY(help.contains(QStringLiteral("<n>S<full>S<empty>S<level>")));
    QVERIFY(help.contains(QStringLiteral("4444")));
    QVERIFY(help.contains(QStringLiteral("--headless")));
}

void TstTanksim::badOptionsAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("unknown") << QStringList{QStringLiteral("--frobnicate")};
    QTest::newRow("port not a number") << QStringList{QStringLiteral("--port"), QStringLiteral("x")};
    QTest::newRow("port too big") << QStringList{QStringLiteral("--port"), QStringLiteral("70000")};
    QTest::newRow("port missing") << QStringList{QStringLiteral("--port")};
    QTest::newRow("bad listen address") << QStringList{
        QStringLiteral("--headless"), QStringLiteral("--listen"), QStringLiteral("not.an.address")};
}

// Every row must end in a normal exit with code 2 and leave a message on stderr.
void TstTanksim::badOptionsAreRefused()
{
    QFETCH(QStringList, arguments);
    QProcess p;
    p.start(TanksimProcess::program(), arguments);
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(!p.readAllStandardError().isEmpty());
}

// A second instance on the port the first one holds must exit with code 1 and report that it
// cannot listen.
void TstTanksim::busyPortIsReported()
{
    TanksimProcess first;
    QVERIFY(first.start());
    QProcess second;
    second.start(TanksimProcess::program(),
                 {QStringLiteral("--headless"), QStringLiteral("--port"), QString::number(first.port())});
    QVERIFY(second.waitForFinished(10000));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY(QString::fromUtf8(second.readAllStandardError()).contains(QStringLiteral("cannot listen")));
}

void TstTanksim::answersEveryCommand_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QList<int>>("levels");

    // Each chunk is a separate write. `commands` is what the server must log as parsed, and
    // `levels` holds the level expected in each reply, in order.
    QTest::newRow("one") << QList<QByteArray>{"00S57"} << QStringList{"00S57"} << QList<int>{57};
    QTest::newRow("joined") << QList<QByteArray>{"10S5001S60"} << QStringList{"10S50", "01S60"}
                            << QList<int>{50, 60};
    QTest::newRow("line feeds") << QList<QByteArray>{"00S1\n00S2\n"} << QStringList{"00S1", "00S2"}
                                << QList<int>{1, 2};
    QTest::newRow("split") << QList<QByteArray>{"11", "S9"} << QStringList{"11S9"} << QList<int>{9};
    QTest::newRow("byte by byte") << QList<QByteArray>{"0", "0", "S", "4", "2"} << QStringList{"00S42"}
                                  << QList<int>{42};
    QTest::newRow("piecemeal, then the next whole") << QList<QByteArray>{"0", "0", "S", "4", "201S7"}
                                                    << QStringList{"00S42", "01S7"} << QList<int>{42, 7};
    // The field 999 forces nothing, so the reply shows a fresh tank: level 0 with the empty flag
    // set.
    QTest::newRow("no level") << QList<QByteArray>{"00S999"} << QStringList{"00S999"} << QList<int>{0};
    QTest::newRow("top") << QList<QByteArray>{"00S255"} << QStringList{"00S255"} << QList<int>{255};
}

void TstTanksim::answersEveryCommand()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, commands);
    QFETCH(QList<int>, levels);

    TanksimProcess server;
    // A quiet time well above the gaps between chunks, however slow the machine.
    QVERIFY(server.start(Frozen + QStringList{QStringLiteral("--quiet-ms"), QStringLiteral("500")}));
    Peer peer;
    QVERIFY(peer.connectTo(server.port()));
    for (const QByteArray& chunk : chunks) {
        peer.send(chunk);
        // The 20 ms gaps stay well under the 500 ms quiet time. In the split rows this lets the
        // pieces join into one command, as those rows expect.
        QTest::qWait(20);
    }
    const QStringList lines = peer.read(int(levels.size()));
    QCOMPARE(lines.size(), levels.size());
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QList<int> f = fields(lines[i]);
        QVERIFY2(!f.isEmpty(), qPrintable(lines[i]));
        // Sequence numbers start at 1 and go up by one for each reply.
        QCOMPARE(f[0], int(i) + 1);
        // The full flag is 1 only at level 255 and the empty flag is 1 only at level 0, matching
        // the levels in the rows.
        QCOMPARE(f[1], levels[i] == 255 ? 1 : 0);
        QCOMPARE(f[2], levels[i] == 0 ? 1 : 0);
        QCOMPARE(f[3], levels[i]);
    }
    // QTRY retries the comparison until it holds, because the server's command log can lag behind
    // the replies.
    QTRY_COMPARE(server.commands(), commands);
}

void TstTanksim::garbageGetsNoAnswer()
{
    TanksimProcess server;
    QVERIFY(server.start(Frozen));
    Peer peer;
    QVERIFY(peer.connectTo(server.port()));
    // Neither "hello" nor a line shaped like a status line is a command. The later command still
    // gets sequence number 1, so the garbage used up no number.
    peer.send("hello\n5S0S1S57\n");
    QTest::qWait(100);
    peer.send("00S3");
    const QStringList lines = peer.read(1);
    QCOMPARE(lines, QStringList{QStringLiteral("1S0S0S3")});
    QTRY_COMPARE(server.commands(), QStringList{QStringLiteral("00S3")});
}

void TstTanksim::clientsShareOneTank()
{
    TanksimProcess server;
    QVERIFY(server.start(Frozen));
    Peer a;
    Peer b;
    QVERIFY(a.connectTo(server.port()));
    QVERIFY(b.connectTo(server.port()));
    // Both connections are confirmed in the server log before anything is sent, so both clients
    // are attached when the commands arrive.
    QTRY_COMPARE(server.linesStartingWith(QStringLiteral("connected ")), 2);

    a.send("00S100");
    QCOMPARE(a.read(1), QStringList{QStringLiteral("1S0S0S100")});
    // The field 999 forces nothing, so b sees the level 100 that a set and the next sequence
    // number, 2. One tank and one counter serve every client.
    b.send("00S999");
    QCOMPARE(b.read(1), QStringList{QStringLiteral("2S0S0S100")});
    // Each answer goes to the sender only.
    QVERIFY(a.read(1).isEmpty());

    b.socket().disconnectFromHost();
    // After b leaves, a is still served and gets the next number, 3.
    QTRY_COMPARE(server.linesStartingWith(QStringLiteral("disconnected ")), 1);
    a.send("00S7");
    QCOMPARE(a.read(1), QStringList{QStringLiteral("3S0S0S7")});
}

void TstTanksim::valvesMoveTheLevel()
{
    TanksimProcess server;
    QVERIFY(server.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--tick-ms"),
                          QStringLiteral("10"), QStringLiteral("--inflow"), QStringLiteral("50")}));
    Peer peer;
    QVERIFY(peer.connectTo(server.port()));
    // The first command opens the inlet and forces the level to 0, and its field becomes the last
    // one seen.
    peer.send("10S0");
    QCOMPARE(peer.read(1).size(), 1);

    QList<int> last;
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        // Each reply is checked until the full flag appears. The 10 s deadline limits how long the
        // loop waits.
        peer.send("10S0\n"); // the same level field again forces nothing
        const QStringList lines = peer.read(1);
        QCOMPARE(lines.size(), 1);
        last = fields(lines.first());
        if (!last.isEmpty() && last[1] == 1)
            break;
        QTest::qWait(20);
    }
    // value() yields 0 when the last line did not parse, so the comparison fails instead of
    // indexing out of range.
    QCOMPARE(last.value(1), 1);
    QCOMPARE(last.value(2), 0);
    QCOMPARE(last.value(3), 255);
}

void TstTanksim::survivesClientsThatVanish()
{
    TanksimProcess server;
    QVERIFY(server.start(Frozen));
    {
        // This client sends 200 commands and then aborts without reading any reply. The server
        // must go on working after losing it.
        Peer rude;
        QVERIFY(rude.connectTo(server.port()));
        for (int i = 0; i < 200; ++i)
            rude.socket().write("10S999");
        rude.socket().flush();
        rude.socket().abort();
    }
    Peer polite;
    QVERIFY(polite.connectTo(server.port()));
    polite.send("00S5");
    const QStringList lines = polite.read(1);
    QCOMPARE(lines.size(), 1);
    // The rude client's 999 fields forced nothing and the simulation is frozen, so the polite
    // command's 5 is the level.
    QCOMPARE(fields(lines.first()).value(3), 5);
}

void TstTanksim::extraClientsAreClosedAtOnce()
{
    TanksimProcess server;
    // With --max-clients 2, a third connection is refused.
    QVERIFY(server.start(Frozen + QStringList{QStringLiteral("--max-clients"), QStringLiteral("2")}));
    Peer a;
    Peer b;
    QVERIFY(a.connectTo(server.port()));
    QVERIFY(b.connectTo(server.port()));
    QTRY_COMPARE(server.linesStartingWith(QStringLiteral("connected ")), 2);

    Peer extra;
    // The operating system completes the handshake before the server accepts the connection, so
    // connecting succeeds even for a client that will be refused.
    QVERIFY(extra.connectTo(server.port())); // the system completes the handshake
    // The server closes the extra connection straight away, so it may already be unconnected
    // before the wait begins.
    QVERIFY(extra.socket().state() == QAbstractSocket::UnconnectedState ||
            extra.socket().waitForDisconnected(5000));
    QTRY_COMPARE(server.linesStartingWith(QStringLiteral("refused ")), 1);

    a.send("00S1");
    QCOMPARE(a.read(1), QStringList{QStringLiteral("1S0S0S1")});
    b.send("00S2");
    QCOMPARE(b.read(1), QStringList{QStringLiteral("2S0S0S2")});

    // A place that frees up is taken again.
    a.socket().disconnectFromHost();
    QTRY_COMPARE(server.linesStartingWith(QStringLiteral("disconnected ")), 1);
    Peer next;
    QVERIFY(next.connectTo(server.port()));
    next.send("00S3");
    QCOMPARE(next.read(1), QStringList{QStringLiteral("3S0S0S3")});
    // The count of refused connections is still 1, which shows the next client took the freed
    // place without being turned away.
    QCOMPARE(server.linesStartingWith(QStringLiteral("refused ")), 1);
}

namespace {

// Processor time a process has used so far, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    // Reads the per-process stat file, which exists only on Linux. If the file cannot be opened
    // the function returns -1, and the later QVERIFY on `before` catches this.
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray stat = file.readAll();
    // The fields after the program's name start with the state; user and
    // system time are the 12th and 13th of them.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

} // namespace

void TstTanksim::outOfDescriptorsRestsAndRecovers()
{
#ifdef VARCTL_SANITIZED
    // The sanitizers' own checks open descriptors (a pipe to probe memory),
    // so with none left they report objects they could not inspect.
    QSKIP("the sanitizer runtime needs the descriptors this test takes away");
#endif
    TanksimProcess server;
    // Fewer descriptors than the clients it would serve: accepting fails
    // while connections wait in the queue.
    server.limitDescriptors(48);
    QVERIFY(server.start(Frozen));
    std::vector<std::unique_ptr<QTcpSocket>> crowd;
    // Eighty connections against 48 descriptors forces accept() to fail while the rest wait in the
    // queue.
    for (int i = 0; i < 80; ++i) {
        crowd.push_back(std::make_unique<QTcpSocket>());
        crowd.back()->connectToHost(QHostAddress::LocalHost, server.port());
    }
    for (const auto& socket : crowd)
        socket->waitForConnected(5000);
    QTRY_VERIFY_WITH_TIMEOUT(server.errors().contains(QStringLiteral("cannot accept connections")), 10000);
    // At least 20 clients must have been accepted before descriptors ran out.
    QVERIFY(server.linesStartingWith(QStringLiteral("connected ")) >= 20);

    // It rests instead of retrying at once: a spinning server used most of
    // a processor here.
    const qint64 before = cpuTicks(server.processId());
    QTest::qWait(1000);
    const qint64 used = cpuTicks(server.processId()) - before;
    QVERIFY(before >= 0);
    // sysconf gives clock ticks per second, so the limit is under a quarter of a second of
    // processor time in the 1 s wait.
    QVERIFY2(used < ::sysconf(_SC_CLK_TCK) / 4, qPrintable(QStringLiteral("%1 ticks in 1 s").arg(used)));

    // Once descriptors are free again it serves new clients.
    crowd.clear();
    Peer late;
    QVERIFY(late.connectTo(server.port()));
    late.send("00S9");
    const QStringList lines = late.read(1);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(fields(lines.first()).value(3), 9);
}

// The test runs without a GUI. The moc include is needed because TstTanksim, a Q_OBJECT, is
// declared in this .cpp file.
QTEST_GUILESS_MAIN(TstTanksim)
#include "tst_tanksim.moc"
