// The window driving the real tanksim over loopback.

#include "tests/client/FormFixture.h"

#include "tests/tanksim/TanksimProcess.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

namespace {

// The indicator's three colours as these cases read them: red after disconnetti or a failed
// connection, green once the socket connects, and yellow when a button is pressed while no
// connection is up.
const QColor Red = rgb(255, 0, 0);
const QColor Green = rgb(0, 192, 0);
const QColor Yellow = rgb(255, 255, 0);

// tanksim on a free port with its tank standing still, and a window
// pointed at it.
struct Plant {
    // Starts tanksim with port 0 and a 60000 ms tick, then points the window at the port tanksim
    // reports. It must run before connect(), because the window reads its server port only when
    // connetti is triggered. It returns false when the process fails to start.
    bool start()
    {
        if (!server.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--tick-ms"),
                           QStringLiteral("60000")}))
            return false;
        f.form->setServerPort(server.port());
        return true;
    }

    // The address answer has to be queued before the trigger, because the input box that connetti
    // opens takes its reply from prompts->answers. It waits up to 5 s for the indicator to turn
    // green, which happens only after the socket has connected.
    bool connect()
    {
        f.prompts->answers << QStringLiteral("127.0.0.1");
        f.trigger("connetti");
        return QTest::qWaitFor([this] { return f.indicator() == Green; }, 5000);
    }

    // Each textSent emission carries the sent bytes as its first argument. They are decoded as
    // Latin-1 and kept in the order they were sent, so a test can compare the whole list.
    QStringList sentTexts(const QSignalSpy& spy) const
    {
        QStringList list;
        for (const QList<QVariant>& args : spy)
            list << QString::fromLatin1(args.at(0).toByteArray());
        return list;
    }

    // Because members are destroyed in reverse order, f is destroyed before server, so the window
    // goes away while tanksim is still running.
    TanksimProcess server;
    FormFixture f;
};

// Binds a loopback port chosen by the system and closes it at once, which leaves a port number
// with no listener. Connecting to it gives the refused case.
quint16 closedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

} // namespace

class TstProcessLink : public QObject {
    Q_OBJECT
private slots:
    void connectTurnsIndicatorGreen();
    void connectTwiceOnlyWarns();
    void buttonsSendAtOnce_data();
    void buttonsSendAtOnce();
    void readWriteModeSendsOnTheNextTick();
    void automaticModeButtonsDoNotSend();
    void manualTimerResends();
    void rilevaAsksTheServer();
    void statusTextsUpdateTheState();
    void disconnectAndConnectAgain();
    void disconnectWithoutConnection();
    void badAddressesNeverEndTheProgram_data();
    void badAddressesNeverEndTheProgram();
    void serverGoingAway();
};

// The menu sets stato_connessione straight away, but the indicator turns green only once the
// socket connects, so that part is waited for with QTRY.
void TstProcessLink::connectTurnsIndicatorGreen()
{
    Plant p;
    QVERIFY(p.start());
    p.f.prompts->answers << QStringLiteral("127.0.0.1");
    p.f.trigger("connetti");
    // Connected as far as the menu goes before the socket says so.
    QCOMPARE(p.f.form->stato().stato_connessione, QStringLiteral("connesso"));
    QCOMPARE(p.f.form->stato().indirizzo_server, QStringLiteral("127.0.0.1"));
    const std::vector<ScriptedPrompts::Box> expected{
        {QStringLiteral("Inserire l'indirizzo ip del server"), QStringLiteral("Finestra di connessione")}};
    QVERIFY(p.f.prompts->inputs == expected);
    QCOMPARE(p.f.prompts->defaults, QStringList{QString()});
    QTRY_COMPARE(p.f.indicator(), Green);
    QCOMPARE(p.f.socket()->State(), int(Winsock::Connected));
    QCOMPARE(p.f.socket()->RemotePort(), int(p.server.port()));
    // tanksim logs one "connected " line for each client that connects, so a count of 1 means a
    // single connection.
    QTRY_COMPARE(p.server.linesStartingWith(QStringLiteral("connected ")), 1);

    // The label is checked after two triggers and still shows the address given at connect.
    p.f.trigger("ip_server");
    p.f.trigger("ip_server");
    QCOMPARE(p.f.child<QLabel>("Label_ip_server")->text(),
             QStringLiteral("indirizzo del server:  127.0.0.1"));
}

void TstProcessLink::connectTwiceOnlyWarns()
{
    Plant p;
    QVERIFY(p.start());
    QVERIFY(p.connect());
    // This answer is queued but never asked for. inputs staying at 1 shows that no second input
    // box opened, and the address and the link are left as they were.
    p.f.prompts->answers << QStringLiteral("10.0.0.1");
    p.f.trigger("connetti");
    const std::vector<ScriptedPrompts::Box> expected{
        {QStringLiteral(
             "Si è già connessi al server.Per stabilire una nuova connessione è neccessario disconnettersi"),
         QStringLiteral("Attenzione: connessione già avvenuta")}};
    QVERIFY(p.f.prompts->messages == expected);
    QCOMPARE(p.f.prompts->inputs.size(), size_t(1));
    QCOMPARE(p.f.form->stato().indirizzo_server, QStringLiteral("127.0.0.1"));
    QCOMPARE(p.f.socket()->State(), int(Winsock::Connected));
    QCOMPARE(p.f.indicator(), Green);
    // Waiting 100 ms gives tanksim time to log any new connection or disconnection before the
    // counts are checked.
    QTest::qWait(100);
    QCOMPARE(p.server.linesStartingWith(QStringLiteral("connected ")), 1);
    QCOMPARE(p.server.linesStartingWith(QStringLiteral("disconnected ")), 0);
}

// Each row pairs a button's object name with the command text it must send, for example
// Command_chiudi and 01S999.
void TstProcessLink::buttonsSendAtOnce_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("comando");
    QTest::newRow("valvola ingresso") << "Command_apri"
                                      << "10S999";
    QTest::newRow("valvola uscita") << "Command_chiudi"
                                    << "01S999";
    QTest::newRow("stop") << "Command_stop"
                          << "00S999";
}

void TstProcessLink::buttonsSendAtOnce()
{
    QFETCH(QString, button);
    QFETCH(QString, comando);
    Plant p;
    QVERIFY(p.start());
    QVERIFY(p.connect());
    // The spy is attached after connecting, so it records only what the click sends. The send is
    // synchronous: the list is compared right after click().
    QSignalSpy sent(p.f.socket(), &Winsock::textSent);
    p.f.form->findChild<QPushButton*>(button)->click();
    QCOMPARE(p.f.form->stato().comando, comando);
    QCOMPARE(p.sentTexts(sent), QStringList{comando});
    QTRY_VERIFY(p.server.commands().contains(comando));
    QCOMPARE(p.f.indicator(), Green);
}

void TstProcessLink::readWriteModeSendsOnTheNextTick()
{
    Plant p;
    QVERIFY(p.start());
    QVERIFY(p.connect());
    // In this mode the handler only stores comando. The text goes out on a later timer tick, which
    // is waited for for up to 5 s.
    p.f.trigger("read_write_manuale");
    QSignalSpy sent(p.f.socket(), &Winsock::textSent);
    // The button is disabled; the click reaches its handler anyway.
    QVERIFY(!p.f.child<QPushButton>("Command_apri")->isEnabled());
    p.f.form->Command_apri_Click();
    QCOMPARE(p.f.form->stato().comando, QStringLiteral("10S999"));
    QCOMPARE(sent.count(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(p.sentTexts(sent).contains(QStringLiteral("10S999")), 5000);
    QTRY_VERIFY(p.server.commands().contains(QStringLiteral("10S999")));
}

void TstProcessLink::automaticModeButtonsDoNotSend()
{
    Plant p;
    QVERIFY(p.start());
    QVERIFY(p.connect());
    p.f.trigger("completamente_automatico");
    QSignalSpy sent(p.f.socket(), &Winsock::textSent);
    // The handler is called directly. It stores 10S999, but in automatic mode nothing is sent from
    // it.
    p.f.form->Command_apri_Click();
    QCOMPARE(p.f.form->stato().comando, QStringLiteral("10S999"));
    QCOMPARE(sent.count(), 0);
    // The automatic cycle rebuilds it: no data control, so QB0 counts as 0.
    QTRY_VERIFY_WITH_TIMEOUT(sent.count() > 0, 5000);
    // The first text sent is the rebuilt 00S999, not the 10S999 that was clicked.
    QCOMPARE(p.sentTexts(sent).first(), QStringLiteral("00S999"));
}

// With no button pressed, the manual timer keeps sending the default 00S999. At least two sends
// within 10 s show that it repeats.
void TstProcessLink::manualTimerResends()
{
    Plant p;
    QVERIFY(p.start());
    QVERIFY(p.connect());
    QSignalSpy sent(p.f.socket(), &Winsock::textSent);
    QTRY_VERIFY_WITH_TIMEOUT(sent.count() >= 2, 10000);
    for (const QString& text : p.sentTexts(sent))
        QCOMPARE(text, QStringLiteral("00S999"));
    QTRY_VERIFY(p.server.commands().size() >= 2);
}

void TstProcessLink::rilevaAsksTheServer()
{
    Plant p;
    QVERIFY(p.start());
    QVERIFY(p.connect());
    QSignalSpy sent(p.f.socket(), &Winsock::textSent);
    p.f.trigger("rileva_stato_processo");
    // rileva_stato_processo sends 00S999 at once and shows its box synchronously, still with the
    // zero state known before.
    QCOMPARE(p.sentTexts(sent), QStringList{QStringLiteral("00S999")});
    // The box shows what was known before the answer.
    const std::vector<ScriptedPrompts::Box> expected{
        {QStringLiteral(
             "il finecorsa-pieno vale: 0, il finecorsa-vuoto vale: 0, il livello nel serbatoio è: 0"),
         QStringLiteral("Stato del serbatoio pervenuto dal server:")}};
    QVERIFY(p.f.prompts->messages == expected);
    // The empty tank answers with its empty switch on.
    QTRY_VERIFY(p.f.form->stato().stato_processo == (StatoProcesso{0, 1, 0}));
}

void TstProcessLink::statusTextsUpdateTheState()
{
    Plant p;
    QVERIFY(p.start());
    QVERIFY(p.connect());
    // Another client of the same tank sets its level.
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, p.server.port());
    QVERIFY(other.waitForConnected(5000));
    other.write("00S57");
    QVERIFY(other.waitForBytesWritten(5000));

    QSignalSpy received(p.f.form.get(), &Form1::processStateReceived);
    QTRY_VERIFY_WITH_TIMEOUT(p.f.form->stato().stato_processo == (StatoProcesso{0, 0, 57}), 5000);
    other.write("00S255");
    QTRY_VERIFY_WITH_TIMEOUT(p.f.form->stato().stato_processo == (StatoProcesso{1, 0, 255}), 5000);
    // The count is at least two rather than exactly two, because tanksim may report more status
    // texts than the two awaited.
    QVERIFY(received.count() >= 2);

    p.f.trigger("rileva_stato_processo");
    QCOMPARE(p.f.prompts->messages.back().text,
             QStringLiteral(
                 "il finecorsa-pieno vale: 1, il finecorsa-vuoto vale: 0, il livello nel serbatoio è: 255"));
}

void TstProcessLink::disconnectAndConnectAgain()
{
    Plant p;
    QVERIFY(p.start());
    QVERIFY(p.connect());
    // Disconnecting is synchronous: the indicator, the state and the socket change before
    // returning. Only tanksim's log entry is awaited.
    p.f.trigger("disconnetti");
    QCOMPARE(p.f.indicator(), Red);
    QCOMPARE(p.f.form->stato().stato_connessione, QStringLiteral("non_connesso"));
    QCOMPARE(p.f.socket()->State(), int(Winsock::Closed));
    QTRY_COMPARE(p.server.linesStartingWith(QStringLiteral("disconnected ")), 1);

    // Not connected any more: a button turns the indicator yellow.
    p.f.child<QPushButton>("Command_apri")->click();
    QCOMPARE(p.f.indicator(), Yellow);

    // Reconnecting opens a second input box, tanksim logs a second connection, and no box is
    // shown.
    QVERIFY(p.connect());
    QCOMPARE(p.f.prompts->inputs.size(), size_t(2));
    QTRY_COMPARE(p.server.linesStartingWith(QStringLiteral("connected ")), 2);
    QVERIFY(p.f.prompts->messages.empty());
}

// Without ever connecting, disconnetti still turns the indicator red. A second call changes
// nothing and shows nothing.
void TstProcessLink::disconnectWithoutConnection()
{
    FormFixture f;
    f.child<QPushButton>("Command_stop")->click();
    QCOMPARE(f.indicator(), Yellow);
    f.trigger("disconnetti");
    QCOMPARE(f.indicator(), Red);
    QCOMPARE(f.form->stato().stato_connessione, QStringLiteral("non_connesso"));
    f.trigger("disconnetti");
    QCOMPARE(f.indicator(), Red);
}

void TstProcessLink::badAddressesNeverEndTheProgram_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("refusedPort");
    // Rows with an address include the port through %1. Empty and blank addresses fail before any
    // port is used, so their message has no placeholder.
    QTest::addColumn<QString>("said"); // what the failure box says, %1 the port
    const QString noAddress =
        QStringLiteral("Connessione non riuscita: non è stato inserito l'indirizzo del server.");
    QTest::newRow("cancelled (empty)") << QString() << false << noAddress;
    QTest::newRow("blanks") << QStringLiteral("   ") << false << noAddress;
    QTest::newRow("unresolvable") << QStringLiteral("nonexistent.invalid") << false
                                  << "Connessione al server nonexistent.invalid sulla porta %1 non riuscita: "
                                     "indirizzo sconosciuto.";
    QTest::newRow("malformed") << QStringLiteral("300.1.2.3:99") << false
                               << "Connessione al server 300.1.2.3:99 sulla porta %1 non riuscita: indirizzo "
                                  "sconosciuto.";
    QTest::newRow("refused") << QStringLiteral("127.0.0.1") << true
                             << "Connessione al server 127.0.0.1 sulla porta %1 non riuscita: connessione "
                                "rifiutata, il server non è in ascolto.";
}

void TstProcessLink::badAddressesNeverEndTheProgram()
{
    QFETCH(QString, address);
    QFETCH(bool, refusedPort);
    QFETCH(QString, said);
    FormFixture f;
    // Only the refused row needs a port that is known to be unused. The other rows fail on the
    // address, so the window's default port is kept.
    const quint16 port = refusedPort ? closedPort() : Form1::PortaServer;
    f.form->setServerPort(port);
    f.prompts->answers << address;
    f.trigger("connetti");
    // Even a bad address is stored and the state set to connesso from inside the menu item, before
    // any failure is known.
    QCOMPARE(f.form->stato().stato_connessione, QStringLiteral("connesso"));
    QCOMPARE(f.form->stato().indirizzo_server, address);
    // No box from inside the menu item; the failure is told once it is known.
    QVERIFY(f.prompts->messages.empty());
    // The socket is given up to 15 s to reach Error, and the single failure box follows.
    QTRY_COMPARE_WITH_TIMEOUT(f.socket()->State(), int(Winsock::Error), 15000);
    QTRY_COMPARE(f.prompts->messages.size(), size_t(1));
    // Placeholders are filled in with the port in use. With a closed port P, the refused row
    // expects "... sulla porta P non riuscita: ...".
    QCOMPARE(f.prompts->messages[0].text, said.contains(u'%') ? said.arg(port) : said);
    QCOMPARE(f.prompts->messages[0].title, QStringLiteral("Errore di connessione:"));
    QCOMPARE(f.indicator(), Red);

    // Sends follow the rules for a socket that is not connected.
    QSignalSpy sent(f.socket(), &Winsock::textSent);
    // After the failure, a manual tick leaves the indicator red, a click turns it yellow, and
    // neither sends anything.
    f.form->Timer_manuale_Timer();
    QCOMPARE(f.indicator(), Red);
    f.child<QPushButton>("Command_apri")->click();
    QCOMPARE(f.indicator(), Yellow);
    QCOMPARE(sent.count(), 0);

    // Still "connesso": another connect is refused until disconnetti.
    f.trigger("connetti");
    QCOMPARE(f.prompts->messages.size(), size_t(2));
    QCOMPARE(f.prompts->messages[1].title, QStringLiteral("Attenzione: connessione già avvenuta"));
    f.trigger("disconnetti");
    QCOMPARE(f.indicator(), Red);
    // disconnetti also closes a socket that is in the Error state and resets the connection state.
    QCOMPARE(f.socket()->State(), int(Winsock::Closed));
    QCOMPARE(f.form->stato().stato_connessione, QStringLiteral("non_connesso"));
}

void TstProcessLink::serverGoingAway()
{
    Plant p;
    QVERIFY(p.start());
    QVERIFY(p.connect());
    p.server.stop();
    // Stopping tanksim takes the socket out of Connected within 5 s, but the window gets no notice
    // of it.
    QTRY_VERIFY_WITH_TIMEOUT(p.f.socket()->State() != int(Winsock::Connected), 5000);
    // No event for a lost connection: the indicator and the state stay.
    QCOMPARE(p.f.indicator(), Green);
    QCOMPARE(p.f.form->stato().stato_connessione, QStringLiteral("connesso"));
    QSignalSpy sent(p.f.socket(), &Winsock::textSent);
    // A tick keeps the indicator green, a click turns it yellow, and rileva shows the box asking
    // to connect. None of them sends anything.
    p.f.form->Timer_manuale_Timer();
    QCOMPARE(p.f.indicator(), Green);
    p.f.child<QPushButton>("Command_chiudi")->click();
    QCOMPARE(p.f.indicator(), Yellow);
    p.f.trigger("rileva_stato_processo");
    QCOMPARE(p.f.prompts->messages.size(), size_t(2));
    QCOMPARE(p.f.prompts->messages[0].text,
             QStringLiteral("Per ricevere lo stato del processo bisogna connettersi"));
    QCOMPARE(sent.count(), 0);
}

QTEST_MAIN(TstProcessLink)
#include "tst_processlink.moc"

using namespace client;
