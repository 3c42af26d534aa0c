// The client program without a screen, end to end with tanksim on the
// fixed port 4444.

#include "tests/tanksim/TanksimProcess.h"

#include <QProcess>
#include <QTest>

namespace {

QString clientProgram() { return qEnvironmentVariable("VARCTL_BIN_DIR") + QStringLiteral("/client"); }

struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QStringList out;
    QString err;
};

Run runClient(const QStringList& arguments)
{
    QProcess p;
    p.start(clientProgram(), arguments);
    Run r;
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    r.exitCode = p.exitCode();
    r.status = p.exitStatus();
    r.out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TstClientHeadless : public QObject {
    Q_OBJECT
private slots:
    void arguments_data();
    void arguments();
    void printsProcessStates();
    void endsWhenNoServerAnswers();
};

void TstClientHeadless::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("help") << QStringList{"--help"} << 0;
    QTest::newRow("unknown") << QStringList{"--frobnicate"} << 2;
    QTest::newRow("cycles not a number") << QStringList{"--headless", "--cycles", "many"} << 2;
    QTest::newRow("cycles missing") << QStringList{"--headless", "--cycles"} << 2;
    QTest::newRow("no cycles") << QStringList{"--headless", "--cycles", "0"} << 0;
}

void TstClientHeadless::arguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const Run r = runClient(arguments);
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, exitCode);
}

void TstClientHeadless::printsProcessStates()
{
    TanksimProcess server;
    QVERIFY(server.start({QStringLiteral("--port"), QStringLiteral("4444")}));
    QCOMPARE(server.port(), quint16(4444));

    const Run r = runClient({"--headless", "--server", "127.0.0.1", "--cycles", "3"});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 0);
    QStringList states;
    for (const QString& line : r.out)
        if (line.startsWith(QStringLiteral("stato ")))
            states << line;
    QCOMPARE(
        states,
        QStringList(
            {"stato 1: il finecorsa-pieno vale: 0, il finecorsa-vuoto vale: 1, il livello nel serbatoio è: 0",
             "stato 2: il finecorsa-pieno vale: 0, il finecorsa-vuoto vale: 1, il livello nel serbatoio è: 0",
             "stato 3: il finecorsa-pieno vale: 0, il finecorsa-vuoto vale: 1, il livello nel serbatoio è: "
             "0"}));
    // Without a data control QB0 counts as 0: both valves closed.
    QTRY_VERIFY(server.commands().size() >= 3);
    const QStringList commands = server.commands();
    for (const QString& c : commands)
        QCOMPARE(c, QStringLiteral("00S999"));
}

void TstClientHeadless::endsWhenNoServerAnswers()
{
    const Run r = runClient({"--headless", "--server", "127.0.0.1", "--cycles", "1"});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains(QStringLiteral("nessuno stato ricevuto")));
}

QTEST_GUILESS_MAIN(TstClientHeadless)
#include "tst_client_headless.moc"
