// What the window makes of the bytes a server sends, and the exact bytes it
// sends, with the server played by the test.

#include "tests/client/LinkedForm.h"

#include <QSignalSpy>
#include <QTest>

// QTest runs these slots in declaration order, and each one builds its own Linked, so no
// connection or form state carries over between them.
class TstStatusTexts : public QObject {
    Q_OBJECT
private slots:
    void statusTexts_data();
    void statusTexts();
    void automaticModeWritesInputsPerText();
    void otherModesWriteNothing();
    void sendsExactCommandTexts();
};

// Each row gives the chunks the test server writes, in order, and the finecorsa_pieno,
// finecorsa_vuoto and livello the form must hold afterwards, plus how often processStateReceived
// must fire.
void TstStatusTexts::statusTexts_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QList<int>>("stato");
    QTest::addColumn<int>("states");

    // Only the three fields after the first S matter, and a text counts even without a newline:
    // "xS1S0S57" gives 1, 0, 57, just like "S1S0S57".
    QTest::newRow("xS1S0S57") << QList<QByteArray>{"xS1S0S57"} << QList<int>{1, 0, 57} << 1;
    QTest::newRow("S1S0S57") << QList<QByteArray>{"S1S0S57"} << QList<int>{1, 0, 57} << 1;
    QTest::newRow("line") << QList<QByteArray>{"4S0S1S3\n"} << QList<int>{0, 1, 3} << 1;
    QTest::newRow("split") << QList<QByteArray>{"7S1S", "0S57\n"} << QList<int>{1, 0, 57} << 1;
    // The first chunk holds one whole text (0, 0, 1) and the start of a second; the next two
    // chunks finish it as "2S1S0S57", so two states arrive and the last is 1, 0, 57.
    QTest::newRow("split three ways")
        << QList<QByteArray>{"1S0S0S1\n2S1", "S0S5", "7\n"} << QList<int>{1, 0, 57} << 2;
    QTest::newRow("joined") << QList<QByteArray>{"1S1S0S10\n2S0S1S20\n"} << QList<int>{0, 1, 20} << 2;
    // A refused text leaves the earlier state and the signal count as they were; here "2S0S1" has
    // only three fields.
    QTest::newRow("fewer than four fields")
        << QList<QByteArray>{"1S1S0S57\n", "2S0S1\n"} << QList<int>{1, 0, 57} << 1;
    QTest::newRow("not integers") << QList<QByteArray>{"1S1S0S57\n", "2SaSbSc\n3S1S1S5.5\n"}
                                  << QList<int>{1, 0, 57} << 1;
    // 99999999999 does not fit in 32 bits, so the whole text is refused rather than cut down.
    QTest::newRow("beyond 32 bits") << QList<QByteArray>{"1S1S0S57\n", "4S1S1S99999999999\n"}
                                    << QList<int>{1, 0, 57} << 1;
    QTest::newRow("malformed alone") << QList<QByteArray>{"hello"} << QList<int>{0, 0, 0} << 0;
    // The explicit length keeps the leading zero byte, which the plain char-pointer constructor
    // would take as the end.
    QTest::newRow("binary junk") << QList<QByteArray>{QByteArray("\0\xff\x01S\xfe", 5), "\n\n"}
                                 << QList<int>{0, 0, 0} << 0;
    QTest::newRow("crlf") << QList<QByteArray>{"1S0S1S5\r\n"} << QList<int>{0, 1, 5} << 1;
}

void TstStatusTexts::statusTexts()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QList<int>, stato);
    QFETCH(int, states);

    Linked link;
    QVERIFY(link.connect());
    // The spy starts after the link is up, so it counts only states from the delivered chunks.
    QSignalSpy received(link.f.form.get(), &Form1::processStateReceived);
    QVERIFY(link.deliver(chunks));

    const StatoProcesso& s = link.f.form->stato().stato_processo;
    QCOMPARE(QList<int>({s.finecorsa_pieno, s.finecorsa_vuoto, s.livello}), stato);
    QCOMPARE(received.count(), states);
    // Still alive and still linked.
    QCOMPARE(link.f.socket()->State(), int(Winsock::Connected));
    QVERIFY(link.f.prompts->messages.empty());
}

// In automatic mode each accepted text becomes three writes: I0.0 from finecorsa_pieno, I0.1 from
// finecorsa_vuoto and I1 from livello, so "1S1S0S10" gives 1, 0, 10.
void TstStatusTexts::automaticModeWritesInputsPerText()
{
    Linked link(FormFixture::Access::Recording);
    QVERIFY(link.connect());
    link.f.trigger("completamente_automatico");
    // Clearing drops the calls made while switching mode, so only calls caused by the delivered
    // texts remain.
    link.f.variables->calls.clear();
    QVERIFY(link.deliver({"1S1S0S10\n2S0S1S20\n"}));

    // Ticks of the automatic timer may read QB0 meanwhile; the writes come in
    // threes, in order, one three per text.
    QStringList writes;
    for (const QString& call : std::as_const(link.f.variables->calls))
        if (call.startsWith(QStringLiteral("write ")))
            writes << call;
    QCOMPARE(writes, QStringList({"write I0.0 1", "write I0.1 0", "write I1 10", "write I0.0 0",
                                  "write I0.1 1", "write I1 20"}));
}

void TstStatusTexts::otherModesWriteNothing()
{
    // Both manual modes still update the form's state but must not touch the variables at all, not
    // even to read them.
    for (const char* mode : {"completamente_manuale", "read_write_manuale"}) {
        Linked link(FormFixture::Access::Recording);
        QVERIFY(link.connect());
        link.f.trigger(mode);
        QVERIFY(link.deliver({"1S1S0S10\n"}));
        QCOMPARE(link.f.form->stato().stato_processo.livello, 10);
        QVERIFY2(link.f.variables->calls.isEmpty(), mode);
    }
}

// Each button sends one six-byte text: apri sends "10S999", chiudi "01S999" and stop "00S999". The
// wait lasts until all three appear back to back in click order.
void TstStatusTexts::sendsExactCommandTexts()
{
    Linked link;
    QVERIFY(link.connect());
    link.f.child<QPushButton>("Command_apri")->click();
    link.f.child<QPushButton>("Command_chiudi")->click();
    link.f.child<QPushButton>("Command_stop")->click();
    QTRY_VERIFY(link.peer.received.contains("10S99901S99900S999"));
    // Timer sends around the clicks are whole texts too: no terminator, no prefix.
    const QByteArray all = link.peer.received;
    // With no separators, the check passes only on a whole multiple of six bytes that splits into
    // known texts; one stray byte shifts every later slice.
    QCOMPARE(all.size() % 6, 0);
    for (qsizetype i = 0; i < all.size(); i += 6) {
        const QByteArray text = all.mid(i, 6);
        QVERIFY2(text == "10S999" || text == "01S999" || text == "00S999", text.constData());
    }
}

QTEST_MAIN(TstStatusTexts)
#include "tst_statustexts.moc"

using namespace client;
