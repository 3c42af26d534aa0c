// The operator's flows on controller variables: the "esegui" menu by mode,
// the two combo-box flows and what they write, send and say, with the data
// control's two calls recorded and the process server played by the test.

#include "tests/client/LinkedForm.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Boxes as "text|title", so that a table can list them.
QStringList boxes(const std::vector<ScriptedPrompts::Box>& list)
{
    QStringList out;
    for (const ScriptedPrompts::Box& b : list)
        out << b.text + u'|' + b.title;
    return out;
}

// Takes the first argument of each recorded textSent signal as bytes read as Latin-1, in the order
// the texts were sent.
QStringList sentTexts(const QSignalSpy& spy)
{
    QStringList list;
    for (const QList<QVariant>& args : spy)
        list << QString::fromLatin1(args.at(0).toByteArray());
    return list;
}

// Expected strings have the "text|title" form that boxes() gives; NotANumber takes the rejected
// text through %1.
const QString NotANumber = QStringLiteral("\"%1\" non è un numero intero: non è stato usato.|Errore:");
const QString AskAddress = QStringLiteral("Inserire indirizzo|scrittura variabile su orvik");
const QString AskValue = QStringLiteral("inserire valore della variabile|scrittura su orvik");
const QString WrittenFull =
    QStringLiteral("Nel bit I0.0 è stato scritto il valore del finecorsa pieno|La variabile è stata scritta");
const QString WrittenEmpty =
    QStringLiteral("Nel bit I0.1 è stato scritto il valore del finecorsa vuoto|La variabile è stata scritta");
const QString WrittenLevel =
    QStringLiteral("Nel byte I1 è stato scritto il valore del livello|La variabile è stata scritta");

// Sets comando through the automatic cycle: QB0 read as `qb0`.
void startWithQb0(FormFixture& f, int qb0)
{
    // The value is stored as one unsigned byte; the rows use 0 to 3, and their names pair 2 with
    // 10S999, 1 with 01S, 0 with 00S999 and 3 with 11S999.
    f.variables->values.insert(QStringLiteral("QB0"), platform::com::Variant(std::uint8_t(qb0)));
    f.trigger("completamente_automatico");
    // One tick of the automatic timer is run directly, so the cycle reads QB0 without waiting for
    // the timer to fire.
    f.form->Timer_automatico_Timer();
    // QB0 is removed so that later reads in the same test do not find it.
    f.variables->values.remove(QStringLiteral("QB0"));
}

} // namespace

class TstForm1Variables : public QObject {
    Q_OBJECT
private slots:
    void eseguiByMode_data();
    void eseguiByMode();
    void leggiVariabile_data();
    void leggiVariabile();
    void failedReadShowsTheValueReadBefore();
    void processValueIntoInput_data();
    void processValueIntoInput();
    void destinationFlow_data();
    void destinationFlow();
};

void TstForm1Variables::eseguiByMode_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("shown");

    // By the rows, manuale and automatico refuse invia_variabile with a message and read/write
    // shows box_destinazione; scrivi_variabile shows box_variabile only in read/write and
    // otherwise asks for an address and a value.
    QTest::newRow("invia, manuale")
        << "completamente_manuale"
        << "invia_variabile" << QStringList() << QStringList() << QStringList()
        << QStringList{"utilizzare i tasti apri, chiudi, stop|Attenzione: modalità manuale"} << QString();
    QTest::newRow("invia, read/write") << "read_write_manuale"
                                       << "invia_variabile" << QStringList() << QStringList() << QStringList()
                                       << QStringList() << "box_destinazione";
    QTest::newRow("invia, automatico")
        << "completamente_automatico"
        << "invia_variabile" << QStringList() << QStringList() << QStringList()
        << QStringList{"L'invio della variabile in questà modalità è riservato a orvik|Attenzione:"}
        << QString();
    QTest::newRow("scrivi, read/write") << "read_write_manuale"
                                        << "scrivi_variabile" << QStringList() << QStringList()
                                        << QStringList() << QStringList() << "box_variabile";
    QTest::newRow("scrivi, manuale") << "completamente_manuale"
                                     << "scrivi_variabile" << QStringList{"MB3", "12"}
                                     << QStringList{AskAddress, AskValue} << QStringList{"write MB3 12"}
                                     << QStringList() << QString();
    QTest::newRow("scrivi, automatico")
        << "completamente_automatico"
        << "scrivi_variabile" << QStringList{"MW4", "-300"} << QStringList{AskAddress, AskValue}
        << QStringList{"write MW4 -300"} << QStringList() << QString();
    // An empty address is still written, so the call carries two spaces: "write  5".
    QTest::newRow("scrivi, address cancelled")
        << "completamente_manuale"
        << "scrivi_variabile" << QStringList{"", "5"} << QStringList{AskAddress, AskValue}
        << QStringList{"write  5"} << QStringList() << QString();
    // Only the address is scripted, so the value prompt is left unanswered and the row expects no
    // write and no message.
    QTest::newRow("scrivi, value cancelled")
        << "completamente_manuale"
        << "scrivi_variabile" << QStringList{"MB3"} << QStringList{AskAddress, AskValue} << QStringList()
        << QStringList() << QString();
    QTest::newRow("scrivi, value not a number")
        << "completamente_manuale"
        << "scrivi_variabile" << QStringList{"MB3", "1,5"} << QStringList{AskAddress, AskValue}
        << QStringList() << QStringList{NotANumber.arg("1,5")} << QString();
    // 4294967296 is 2^32, one past the largest unsigned 32-bit value, and is refused like the
    // comma in 1,5, while -300 in the automatic row is written.
    QTest::newRow("scrivi, value beyond 32 bits")
        << "completamente_manuale"
        << "scrivi_variabile" << QStringList{"MD0", "4294967296"} << QStringList{AskAddress, AskValue}
        << QStringList() << QStringList{NotANumber.arg("4294967296")} << QString();
}

void TstForm1Variables::eseguiByMode()
{
    QFETCH(QString, mode);
    QFETCH(QString, item);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, messages);
    QFETCH(QString, shown);

    // Recording access logs each read and write in variables->calls, in the "read X" and "write X
    // V" forms the rows expect.
    FormFixture f(FormFixture::Access::Recording);
    f.trigger(mode.toLatin1().constData());
    // Answers are scripted only after the mode is chosen, so they go to the prompts of the item.
    f.prompts->answers = answers;
    f.trigger(item.toLatin1().constData());

    QCOMPARE(boxes(f.prompts->inputs), inputs);
    QCOMPARE(f.variables->calls, calls);
    QCOMPARE(boxes(f.prompts->messages), messages);
    // Each of the four combo boxes must be visible exactly when it is the row's shown box; an
    // empty shown requires all four to be hidden.
    for (const char* box : {"box_destinazione", "box_valore", "box_variabile", "Box_valore2"})
        QCOMPARE(!f.child<QComboBox>(box)->isHidden(), shown == QLatin1String(box));
    // No row runs the automatic cycle, so in every row comando must still be 00S999 whatever the
    // item did.
    QCOMPARE(f.form->stato().comando, QStringLiteral("00S999"));
}

void TstForm1Variables::leggiVariabile_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("message");

    const QString plain = QStringLiteral("Inserire indirizzo");
    // Only the read/write row expects this longer prompt with the valve hint; the other modes
    // expect the plain one.
    const QString withValves = QStringLiteral(
        "Inserire indirizzo (Q0.0 per la valvola di apertura, Q0.1 per la valvola di chiusura)");
    QTest::newRow("manuale") << "completamente_manuale"
                             << "MB0" << plain << "Il valore della variabile è : 5";
    QTest::newRow("read/write") << "read_write_manuale"
                                << "Q0.1" << withValves << "Il valore della variabile è : 1";
    QTest::newRow("automatico") << "completamente_automatico"
                                << "MW2" << plain << "Il valore della variabile è : -7";
    // MB9 has no recorded value and nothing was read before, so the message ends with an empty
    // value.
    QTest::newRow("never read, read fails") << "completamente_manuale"
                                            << "MB9" << plain << "Il valore della variabile è : ";
    // A null answer is still passed on: the call is "read " with an empty address, and
    // nome_variabile becomes empty.
    QTest::newRow("address cancelled")
        << "completamente_manuale" << QString() << plain << "Il valore della variabile è : ";
}

void TstForm1Variables::leggiVariabile()
{
    QFETCH(QString, mode);
    QFETCH(QString, address);
    QFETCH(QString, prompt);
    QFETCH(QString, message);

    FormFixture f(FormFixture::Access::Recording);
    // Values keep their own widths: MB0 and Q0.1 are unsigned bytes, and MW2 is a signed 16-bit
    // -7, which the message shows with its sign.
    f.variables->values.insert(QStringLiteral("MB0"), platform::com::Variant(std::uint8_t(5)));
    f.variables->values.insert(QStringLiteral("Q0.1"), platform::com::Variant(std::uint8_t(1)));
    f.variables->values.insert(QStringLiteral("MW2"), platform::com::Variant(std::int16_t(-7)));
    f.trigger(mode.toLatin1().constData());
    f.prompts->answers << address;
    f.trigger("leggi_variabile");

    QCOMPARE(boxes(f.prompts->inputs), QStringList{prompt + QStringLiteral("|lettura variabile da orvik")});
    // Each trigger must make exactly one read with the typed address, and nome_variabile must keep
    // that address.
    QCOMPARE(f.variables->calls, QStringList{QStringLiteral("read ") + address});
    QCOMPARE(f.form->stato().nome_variabile, address);
    QCOMPARE(boxes(f.prompts->messages),
             QStringList{message + QStringLiteral("|La variabile è stata letta")});
}

void TstForm1Variables::failedReadShowsTheValueReadBefore()
{
    FormFixture f(FormFixture::Access::Recording);
    f.variables->values.insert(QStringLiteral("IB1"), platform::com::Variant(std::uint8_t(57)));
    f.prompts->answers << QStringLiteral("IB1") << QStringLiteral("XB1");
    // No mode is chosen here; the first trigger reads IB1 as 57, and the second asks for XB1,
    // which has no value, yet the message and variabile_letta still show 57.
    f.trigger("leggi_variabile");
    f.trigger("leggi_variabile");
    // messages is a std::vector, so its count is compared as size_t.
    QCOMPARE(f.prompts->messages.size(), size_t(2));
    QCOMPARE(f.prompts->messages[1].text, QStringLiteral("Il valore della variabile è : 57"));
    QCOMPARE(f.form->stato().variabile_letta, platform::com::Variant(std::uint8_t(57)));
}

void TstForm1Variables::processValueIntoInput_data()
{
    QTest::addColumn<QString>("variabile");
    QTest::addColumn<QString>("valore");
    QTest::addColumn<QStringList>("answers");
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("messages");

    // The process stands at full 1, empty 0, level 57.
    QTest::newRow("I0.0 finecorsa pieno") << "I0.0"
                                          << "finecorsa pieno" << QStringList() << QStringList()
                                          << QStringList{"write I0.0 1"} << QStringList{WrittenFull};
    QTest::newRow("I0.1 finecorsa vuoto") << "I0.1"
                                          << "finecorsa vuoto" << QStringList() << QStringList()
                                          << QStringList{"write I0.1 0"} << QStringList{WrittenEmpty};
    QTest::newRow("I1 livello") << "I1"
                                << "livello" << QStringList() << QStringList() << QStringList{"write I1 57"}
                                << QStringList{WrittenLevel};
    // The message follows the variable, not the value: I0.0 with livello writes 57 but reports the
    // finecorsa pieno text.
    QTest::newRow("I0.0 livello: the text follows the variable")
        << "I0.0"
        << "livello" << QStringList() << QStringList() << QStringList{"write I0.0 57"}
        << QStringList{WrittenFull};
    // Spaces around the typed value are dropped, so " 200 " is written as 200.
    QTest::newRow("I1 valore arbitrario")
        << "I1"
        << "valore arbitrario" << QStringList{" 200 "} << QStringList{AskValue} << QStringList{"write I1 200"}
        << QStringList{WrittenLevel};
    QTest::newRow("valore arbitrario not a number")
        << "I1"
        << "valore arbitrario" << QStringList{"duecento"} << QStringList{AskValue} << QStringList()
        << QStringList{NotANumber.arg("duecento")};
    QTest::newRow("valore arbitrario cancelled")
        << "I1"
        << "valore arbitrario" << QStringList() << QStringList{AskValue} << QStringList() << QStringList();
    // Q9.9 is none of the three inputs: the value is asked for, but nothing is written and nothing
    // is said.
    QTest::newRow("valore arbitrario, variable none of the items")
        << "Q9.9"
        << "valore arbitrario" << QStringList{"7"} << QStringList{AskValue} << QStringList() << QStringList();
    // Matching is case-sensitive, so i1 is not I1 and nothing is written.
    QTest::newRow("livello, variable none of the items")
        << "i1"
        << "livello" << QStringList() << QStringList() << QStringList() << QStringList();
    // A value that is no list item still writes, with 0 as the row expects, and shows the level
    // message.
    QTest::newRow("value none of the items keeps the last one")
        << "I1"
        << "qualcosa" << QStringList() << QStringList() << QStringList{"write I1 0"}
        << QStringList{WrittenLevel};
    // This variable item starts the generic flow, which asks for an address and a value and writes
    // without a message.
    QTest::newRow("variabile qualsiasi")
        << "variabile qualsiasi"
        << "finecorsa pieno" << QStringList{"MB7", "12"} << QStringList{AskAddress, AskValue}
        << QStringList{"write MB7 12"} << QStringList();
    QTest::newRow("variabile qualsiasi, not a number")
        << "variabile qualsiasi"
        << "livello" << QStringList{"MB7", "x"} << QStringList{AskAddress, AskValue} << QStringList()
        << QStringList{NotANumber.arg("x")};
}

void TstForm1Variables::processValueIntoInput()
{
    QFETCH(QString, variabile);
    QFETCH(QString, valore);
    QFETCH(QStringList, answers);
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, messages);

    Linked link(FormFixture::Access::Recording);
    FormFixture& f = link.f;
    QVERIFY(link.connect());
    f.trigger("read_write_manuale");
    // The line is delivered after read_write_manuale and sets the full, empty and level values
    // listed in the data.
    QVERIFY(link.deliver({"1S1S0S57\n"}));
    // Prompts recorded while connecting and switching mode are dropped, so only the flow's own
    // prompts are compared.
    f.prompts->inputs.clear();
    f.prompts->answers = answers;

    f.trigger("scrivi_variabile");
    auto* first = f.child<QComboBox>("box_variabile");
    auto* second = f.child<QComboBox>("Box_valore2");
    QVERIFY(!first->isHidden());
    // findText matches exactly and with case, so a variable missing from the list cannot be
    // picked; I1 is picked instead to move the flow on, and the text set next decides what is
    // written.
    f.pick("box_variabile", first->findText(variabile) >= 0 ? variabile : QStringLiteral("I1"));
    // Picking hides box_variabile and reveals Box_valore2, and picking a value hides that one too.
    QVERIFY(first->isHidden());
    QVERIFY(!second->isHidden());
    // The operator may type into the editable box; its text is what counts.
    first->setEditText(variabile);
    f.pick("Box_valore2", valore);

    QVERIFY(second->isHidden());
    QCOMPARE(boxes(f.prompts->inputs), inputs);
    QCOMPARE(f.variables->calls, calls);
    QCOMPARE(boxes(f.prompts->messages), messages);
}

void TstForm1Variables::destinationFlow_data()
{
    QTest::addColumn<int>("qb0");   // sets comando before the flow
    QTest::addColumn<int>("letta"); // the value read before, -1: none read
    QTest::addColumn<QString>("destinazione");
    QTest::addColumn<QString>("valore"); // box_valore's text, or the level typed
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("comando");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QStringList>("messages");

    const QStringList none;
    const QString notConnected = QStringLiteral("Per inviare bisogna essere connessi|Errore:");
    // qb0 2 gives 10S999; livello replaces the part after S with the typed level, so 50 gives
    // 10S50, which is then sent.
    QTest::newRow("livello 50 on 10S999") << 2 << -1 << "livello"
                                          << "50" << true << "10S50" << QStringList{"10S50"} << none;
    // Not connected, the level still changes comando to 10S50, but nothing is sent and an error
    // message is shown.
    QTest::newRow("livello, not connected") << 2 << -1 << "livello"
                                            << "50" << false << "10S50" << none << QStringList{notConnected};
    // qb0 1 gives 01S999, and -3 is kept as typed: 01S-3.
    QTest::newRow("livello negative") << 1 << -1 << "livello"
                                      << "-3" << true << "01S-3" << QStringList{"01S-3"} << none;
    QTest::newRow("livello not a number")
        << 2 << -1 << "livello"
        << "alto" << true << "10S999" << none << QStringList{NotANumber.arg("alto")};
    QTest::newRow("livello cancelled")
        << 2 << -1 << "livello" << QString() << true << "10S999" << none << none;
    // apri sets the first character and chiudi sets the second to the picked value: apri 1 turns
    // 00S999 into 10S999, and chiudi 0 turns 11S999 into 10S999.
    QTest::newRow("apri 1 on 00S999") << 0 << -1 << "valvola apri"
                                      << "1" << true << "10S999" << QStringList{"10S999"} << none;
    QTest::newRow("chiudi 1 on 00S999") << 0 << -1 << "valvola chiudi"
                                        << "1" << true << "01S999" << QStringList{"01S999"} << none;
    QTest::newRow("chiudi 0 on 11S999") << 3 << -1 << "valvola chiudi"
                                        << "0" << true << "10S999" << QStringList{"10S999"} << none;
    QTest::newRow("apri 0 on 11S999") << 3 << -1 << "valvola apri"
                                      << "0" << true << "01S999" << QStringList{"01S999"} << none;
    // variabile letta takes the value read from MB0 before: 0 with apri turns 10S999 into 00S999,
    // and 1 with chiudi turns 00S999 into 01S999.
    QTest::newRow("apri, variabile letta 0")
        << 2 << 0 << "valvola apri"
        << "variabile letta" << true << "00S999" << QStringList{"00S999"} << none;
    QTest::newRow("chiudi, variabile letta 1")
        << 0 << 1 << "valvola chiudi"
        << "variabile letta" << true << "01S999" << QStringList{"01S999"} << none;
    // 5 is neither 0 nor 1, so comando stays 10S999, but it is still sent.
    QTest::newRow("apri, variabile letta 5: sent unchanged")
        << 2 << 5 << "valvola apri"
        << "variabile letta" << true << "10S999" << QStringList{"10S999"} << none;
    QTest::newRow("apri, never read counts as 0")
        << 2 << -1 << "valvola apri"
        << "variabile letta" << true << "00S999" << QStringList{"00S999"} << none;
    // An unknown value or destination leaves comando as it was but still sends it.
    QTest::newRow("value none of the items") << 2 << -1 << "valvola apri"
                                             << "7" << true << "10S999" << QStringList{"10S999"} << none;
    QTest::newRow("destination none of the items")
        << 0 << -1 << "valvola"
        << "1" << true << "00S999" << QStringList{"00S999"} << none;
    // Not connected, the valve flow changes comando but sends nothing and, unlike livello, shows
    // no message.
    QTest::newRow("apri 1, not connected") << 0 << -1 << "valvola apri"
                                           << "1" << false << "10S999" << none << none;
}

void TstForm1Variables::destinationFlow()
{
    QFETCH(int, qb0);
    QFETCH(int, letta);
    QFETCH(QString, destinazione);
    QFETCH(QString, valore);
    QFETCH(bool, connected);
    QFETCH(QString, comando);
    QFETCH(QStringList, sent);
    QFETCH(QStringList, messages);

    Linked link(FormFixture::Access::Recording);
    FormFixture& f = link.f;
    // comando is set first by one automatic tick, and only then is read/write mode chosen for the
    // flow.
    startWithQb0(f, qb0);
    f.trigger("read_write_manuale");
    if (letta >= 0) {
        // letta is stored as a 32-bit value and read through leggi_variabile, so variabile_letta
        // holds it before the flow starts.
        f.variables->values.insert(QStringLiteral("MB0"), platform::com::Variant(std::int32_t(letta)));
        f.prompts->answers << QStringLiteral("MB0");
        f.trigger("leggi_variabile");
    }
    // Disconnecting first and reconnecting only when the row asks makes the connection state
    // depend on the row alone.
    f.trigger("disconnetti");
    if (connected)
        QVERIFY(link.connect());
    // Messages and prompts from the setup are dropped, so only those of invia_variabile are
    // compared.
    f.prompts->messages.clear();
    f.prompts->inputs.clear();
    // The indicator colour is taken after reconnecting, so changes made while connecting are not
    // counted.
    const QColor before = f.indicator();
    // Only texts sent from here on are recorded.
    QSignalSpy spy(f.socket(), &Winsock::textSent);

    f.trigger("invia_variabile");
    auto* first = f.child<QComboBox>("box_destinazione");
    auto* second = f.child<QComboBox>("box_valore");
    QVERIFY(!first->isHidden());
    if (destinazione == u"livello") {
        // The answer is queued before the pick, because picking livello asks for the level at
        // once.
        f.prompts->answers << valore;
        f.pick("box_destinazione", destinazione);
        QCOMPARE(boxes(f.prompts->inputs), QStringList{"introdurre livello|Invio variabile"});
        QVERIFY(second->isHidden());
        // The level box never touches the indicator.
        QCOMPARE(f.indicator(), before);
    } else {
        f.pick("box_destinazione", destinazione);
        QVERIFY(!second->isHidden());
        f.pick("box_valore", valore);
        QVERIFY(second->isHidden());
        // Connected, the valve flow leaves the indicator as it was; not connected, the indicator
        // must turn to rgb(255, 255, 0).
        QCOMPARE(f.indicator(), connected ? before : rgb(255, 255, 0));
    }
    // Both branches must end with box_destinazione hidden again.
    QVERIFY(first->isHidden());
    QCOMPARE(f.form->stato().comando, comando);
    // In every row, a sent text, when there is one, equals the final comando.
    QCOMPARE(sentTexts(spy), sent);
    QCOMPARE(boxes(f.prompts->messages), messages);
}

QTEST_MAIN(TstForm1Variables)
#include "tst_form1_variables.moc"

using namespace client;
