// The client program without a screen, end to end with tanksim on the
// fixed port 4444, and with softplcd running the tank program behind the
// data control.

#include "tests/softplc/server/SoftplcdProcess.h"
#include "tests/tanksim/TanksimProcess.h"

#include "platform/com/Activation.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>

namespace {

// The client binary is taken from the directory named by VARCTL_BIN_DIR, and regsvr below comes
// from the same place.
QString clientProgram() { return qEnvironmentVariable("VARCTL_BIN_DIR") + QStringLiteral("/client"); }

// The defaults stand for a run that never finished: exit code -1 and a crash status, which fail
// every check made on them.
struct Run {
    int exitCode = -1;
    QProcess::ExitStatus status = QProcess::CrashExit;
    QStringList out;
    QString err;
};

// Waits up to a minute; on timeout the process is killed and the default Run is returned. Standard
// output is split into lines with empty ones dropped, and standard error is kept whole for
// substring checks.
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

enum class Registration {
    Register,
    Unregister
};

// Runs regsvr silently on a library in VARCTL_BIN_DIR, with /u put first to unregister, e.g. /u /s
// <dir>/libvarctl.so. It counts as success only if regsvr ends normally with code 0 within 30
// seconds.
bool regsvr(const QString& library, Registration what = Registration::Register)
{
    QStringList args{QStringLiteral("/s"), qEnvironmentVariable("VARCTL_BIN_DIR") + u'/' + library};
    if (what == Registration::Unregister)
        args.prepend(QStringLiteral("/u"));
    QProcess p;
    p.start(qEnvironmentVariable("VARCTL_BIN_DIR") + QStringLiteral("/regsvr"), args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// A class registered under the data control's ProgID whose library is gone.
const platform::com::Guid GoneClass = platform::com::makeGuid("{5B2C7D1E-3F4A-4B6C-9D8E-7F1A2B3C4D5E}");

// One process state as the program printed it, with the QB0 it read before.
struct Printed {
    // -1 marks a value that no state line has set.
    int pieno = -1;
    int vuoto = -1;
    int livello = -1;
    QString qb0;
    QString comando;
};

// Each state line starts a new entry; a QB0 line after it fills the QB0 text and the command of
// the latest entry, and a QB0 line seen before any state line is dropped.
QList<Printed> printedStates(const QStringList& lines)
{
    static const QRegularExpression state(
        QStringLiteral("^stato \\d+: il finecorsa-pieno vale: (-?\\d+), il finecorsa-vuoto vale: (-?\\d+), "
                       "il livello nel serbatoio è: (-?\\d+)$"));
    // The QB0 value is captured as text, so a value that was not read shows as the placeholder the
    // client printed.
    static const QRegularExpression qb0(QStringLiteral("^  QB0 vale: (.+), comando (\\S+)$"));
    QList<Printed> out;
    for (const QString& line : lines) {
        if (const auto m = state.match(line); m.hasMatch())
            out.append({m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), {}, {}});
        else if (const auto q = qb0.match(line); q.hasMatch() && !out.isEmpty()) {
            out.last().qb0 = q.captured(1);
            out.last().comando = q.captured(2);
        }
    }
    return out;
}

// The first index from `from` on where `pred` holds, or -1.
template <typename Pred>
qsizetype firstFrom(const QList<Printed>& states, qsizetype from, Pred pred)
{
    // A negative start, such as a -1 from an earlier failed search, gives -1 again, so chained
    // searches fail together.
    if (from < 0)
        return -1;
    for (qsizetype i = from; i < states.size(); ++i) {
        if (pred(states[i]))
            return i;
    }
    return -1;
}

// Lists every state as full switch, empty switch, level, QB0 and command, one per line, for
// failure messages.
QString describe(const QList<Printed>& states)
{
    QString text;
    for (const Printed& p : states)
        text += QStringLiteral("\n  %1 %2 %3 QB0 %4 %5")
                    .arg(p.pieno)
                    .arg(p.vuoto)
                    .arg(p.livello)
                    .arg(p.qb0, p.comando);
    return text;
}

enum class Library {
    NotRegistered,
    Missing
};

} // namespace

// Registers Library with the meta-type system so that a QTest data column can hold it.
Q_DECLARE_METATYPE(Library)

class TstClientHeadless : public QObject {
    Q_OBJECT
private slots:
    void arguments_data();
    void arguments();
    void printsProcessStates();
    void endsWhenNoServerAnswers();
    void controllerFillsAndDrainsTheTank();
    void withoutTheControlSaysSoOnceAndGoesOn_data();
    void withoutTheControlSaysSoOnceAndGoesOn();
};

void TstClientHeadless::arguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("help") << QStringList{"--help"} << 0;
    QTest::newRow("unknown") << QStringList{"--frobnicate"} << 2;
    QTest::newRow("cycles not a number") << QStringList{"--headless", "--cycles", "many"} << 2;
    QTest::newRow("cycles missing") << QStringList{"--headless", "--cycles"} << 2;
    // Zero cycles is an accepted request and must end with code 0.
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
    // Port 4444 is fixed because the client is given a server address but no port.
    QVERIFY(server.start({QStringLiteral("--port"), QStringLiteral("4444")}));
    QCOMPARE(server.port(), quint16(4444));

    const Run r = runClient({"--headless", "--server", "127.0.0.1", "--cycles", "3"});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 0);
    QStringList states;
    // Only the numbered state lines are compared; any other output is ignored.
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
    // The log is copied after at least three commands, one per cycle, have arrived through the
    // event loop.
    const QStringList commands = server.commands();
    for (const QString& c : commands)
        QCOMPARE(c, QStringLiteral("00S999"));
}

// No server is started here, so nothing answers: the run must still end normally, with code 1 and
// a message on standard error.
void TstClientHeadless::endsWhenNoServerAnswers()
{
    const Run r = runClient({"--headless", "--server", "127.0.0.1", "--cycles", "1"});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 1);
    QVERIFY(r.err.contains(QStringLiteral("nessuno stato ricevuto")));
}

void TstClientHeadless::controllerFillsAndDrainsTheTank()
{
    // The other tests run without the data control.
    const auto unregister = qScopeGuard([] {
        // Runs in the reverse order of registration, and also when a check fails and the test
        // returns early.
        regsvr(QStringLiteral("libvarctl.so"), Registration::Unregister);
        regsvr(QStringLiteral("libsoftplc_link.so"), Registration::Unregister);
    });
    // Registered in this order and unregistered in the opposite one by the guard above.
    QVERIFY(regsvr(QStringLiteral("libsoftplc_link.so")));
    QVERIFY(regsvr(QStringLiteral("libvarctl.so")));
    softplc::test::SoftplcdProcess engine;
    QString error;
    // Runs the tank program in the engine with a 5 ms cycle; a failed start reports the engine's
    // error text.
    QVERIFY2(engine.start({"--program", "tank", "--cycle-ms", "5"}, &error), qPrintable(error));
    // A fast tank, so that a whole turn fits in a few automatic cycles.
    TanksimProcess server;
    QVERIFY(server.start({"--port", "4444", "--tick-ms", "100", "--inflow", "40", "--outflow", "40"}));

    const Run r = runClient({"--headless", "--server", "127.0.0.1", "--cycles", "30"});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 0);
    // Failing to create the data control prints a message naming QzData1, so its absence shows the
    // control was made.
    QVERIFY2(!r.err.contains(QStringLiteral("QzData1")), qPrintable(r.err));
    const QList<Printed> states = printedStates(r.out);
    const QString seen = describe(states);

    // Filling under the controller's command, up to the full switch...
    const qsizetype filling = firstFrom(states, 0, [](const Printed& p) { return p.qb0 == u"2"; });
    QVERIFY2(filling >= 0, qPrintable(seen));
    QCOMPARE(states[filling].comando, QStringLiteral("10S999"));
    // The search starts at the filling index itself, so a state that is both the first filling one
    // and full is found.
    const qsizetype full = firstFrom(states, filling, [](const Printed& p) { return p.pieno == 1; });
    QVERIFY2(full >= 0, qPrintable(seen));
    // Between the start of filling and the full switch the level never falls.
    for (qsizetype i = filling + 1; i <= full; ++i)
        QVERIFY2(states[i].livello >= states[i - 1].livello, qPrintable(seen));
    // ...then draining (QB0 1) down to the empty switch...
    const qsizetype draining = firstFrom(states, full, [](const Printed& p) { return p.qb0 == u"1"; });
    QVERIFY2(draining >= 0, qPrintable(seen));
    QCOMPARE(states[draining].comando, QStringLiteral("01S999"));
    // Starts at the draining index, so the empty switch counts only once draining has begun.
    const qsizetype empty = firstFrom(states, draining, [](const Printed& p) { return p.vuoto == 1; });
    QVERIFY2(empty >= 0, qPrintable(seen));
    // The level at the empty switch must be below the level at the full one.
    QVERIFY2(states[empty].livello < states[full].livello, qPrintable(seen));
    // ...and filling again.
    QVERIFY2(firstFrom(states, empty, [](const Printed& p) { return p.qb0 == u"2"; }) >= 0, qPrintable(seen));

    // The process server got the same commands, in that order (its log is
    // read through the event loop, so give it a moment).
    const auto inletOutletInlet = [&server] {
        // Looks for 10S999, then 01S999 after it, then 10S999 after that, each search starting
        // from the previous hit; a missing inlet makes outlet -1, so the whole check is false.
        const QStringList commands = server.commands();
        const qsizetype inlet = commands.indexOf(QStringLiteral("10S999"));
        const qsizetype outlet = inlet >= 0 ? commands.indexOf(QStringLiteral("01S999"), inlet) : -1;
        return outlet > inlet && commands.indexOf(QStringLiteral("10S999"), outlet) > outlet;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(inletOutletInlet(), qPrintable(server.commands().join(u' ')), 5000);
}

void TstClientHeadless::withoutTheControlSaysSoOnceAndGoesOn_data()
{
    QTest::addColumn<Library>("library");
    QTest::addColumn<QString>("cause");
    QTest::newRow("class not registered") << Library::NotRegistered << "non è registrata";
    QTest::newRow("library missing") << Library::Missing << "libreria non si può caricare";
}

// For the missing library a class with the control's ProgID is registered for the current user,
// pointing to a path that does not exist; the not-registered case registers nothing. The guard
// unregisters in both cases and ignores the result.
void TstClientHeadless::withoutTheControlSaysSoOnceAndGoesOn()
{
    QFETCH(Library, library);
    QFETCH(QString, cause);
    const auto unregister = qScopeGuard(
        [] { (void)platform::com::unregisterClass(GoneClass, platform::com::Scope::CurrentUser); });
    if (library == Library::Missing) {
        platform::com::ClassRegistration reg;
        reg.clsid = GoneClass;
        reg.progId = "Vexmor.QzJvData.1";
        reg.libraryPath = "/nonexistent/libvarctl.so";
        QCOMPARE(platform::com::registerClass(reg, platform::com::Scope::CurrentUser), S_OK);
    }
    TanksimProcess server;
    QVERIFY(server.start({QStringLiteral("--port"), QStringLiteral("4444")}));

    const Run r = runClient({"--headless", "--server", "127.0.0.1", "--cycles", "3"});
    QCOMPARE(r.status, QProcess::NormalExit);
    QCOMPARE(r.exitCode, 0);
    // Over three cycles the failure is reported exactly once, and the cause text tells the two
    // cases apart.
    QCOMPARE(r.err.count(QStringLiteral("Impossibile creare il controllo dati QzData1")), 1);
    QVERIFY2(r.err.contains(cause), qPrintable(r.err));
    const QList<Printed> states = printedStates(r.out);
    QCOMPARE(states.size(), 3);
    for (const Printed& p : states) {
        // With no control QB0 is never read, and every command keeps both valves closed.
        QCOMPARE(p.qb0, QStringLiteral("(non letto)"));
        QCOMPARE(p.comando, QStringLiteral("00S999"));
    }
}

// No QApplication is made: these tests only start processes and read their output.
QTEST_GUILESS_MAIN(TstClientHeadless)
#include "tst_client_headless.moc"
