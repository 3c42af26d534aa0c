// The main window without a server: start-up, modes, view and help menus,
// and what it does when nothing is connected.

#include "tests/client/FormFixture.h"

#include "client/Dialog.h"
#include "client/Dialog1.h"

#include <QMenu>
#include <QMenuBar>
#include <QTest>

// Every test builds its own FormFixture, so no window state passes from one slot to the next.
class TstForm1 : public QObject {
    Q_OBJECT
private slots:
    void startsAsDescribed();
    void startsWithControlsAndTexts_data();
    void startsWithControlsAndTexts();
    void comboBoxesStartHiddenWithTheirTexts_data();
    void comboBoxesStartHiddenWithTheirTexts();
    void menusCarryCaptionsAndAccessKeys();
    void modes_data();
    void modes();
    void comandiProcessoTogglesVisibilityOnly();
    void statoConnessioneFollowsTheIndicator();
    void ipServerRefreshesCaptionThenToggles();
    void helpWindows_data();
    void helpWindows();
    void morsettieraShowsTheChart();
    void buttonsWithoutConnection_data();
    void buttonsWithoutConnection();
    void manualTimerWithoutConnectionDoesNothing();
    void rilevaWithoutConnectionShowsTwoBoxes();
    void automaticCycleMapsQb0_data();
    void automaticCycleMapsQb0();
    void automaticCycleKeepsQb0WhenReadFails();
    void automaticTickOutsideAutomaticModeDoesNothing();
};

void TstForm1::startsAsDescribed()
{
    // The default fixture has no data control, so the window starts disconnected and QzData1
    // reports itself unavailable.
    FormFixture f;
    const StatoFinestra& s = f.form->stato();
    QCOMPARE(f.form->windowTitle(), QStringLiteral("Applicazione Client"));
    QCOMPARE(s.stato_connessione, QStringLiteral("non_connesso"));
    QCOMPARE(s.modalita, QStringLiteral("completamente_manuale"));
    QCOMPARE(s.comando, QStringLiteral("00S999"));
    QCOMPARE(s.livello_comando, 999);
    QVERIFY(s.stato_processo == StatoProcesso{});
    QVERIFY(s.indirizzo_server.isEmpty());
    QVERIFY(s.nome_variabile.isEmpty());
    QCOMPARE(s.valore_scrittura, 0);
    QVERIFY(s.variabile_letta.isEmpty());
    QVERIFY(s.valore_qb0.isEmpty());

    // Red is the indicator with nothing connected; yellow follows a send attempt without a
    // connection, and green (0, 192, 0) is what the linked tests wait for after connecting.
    QCOMPARE(f.indicator(), rgb(255, 0, 0));
    auto* manuale = f.child<QTimer>("Timer_manuale");
    auto* automatico = f.child<QTimer>("Timer_automatico");
    // The manual timer runs from the start at one second; the automatic one waits, stopped at 500
    // ms, until automatic mode starts it.
    QVERIFY(manuale->isActive());
    QCOMPARE(manuale->interval(), 1000);
    QVERIFY(!automatico->isActive());
    QCOMPARE(automatico->interval(), 500);
    QCOMPARE(f.socket()->State(), int(Winsock::Closed));
    QVERIFY(f.prompts->messages.empty());
    QVERIFY(!f.form->QzData1().isAvailable());
}

void TstForm1::startsWithControlsAndTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::newRow("Command_apri") << "Command_apri"
                                  << "valvola ingresso";
    QTest::newRow("Command_chiudi") << "Command_chiudi"
                                    << "valvola uscita";
    QTest::newRow("Command_stop") << "Command_stop"
                                  << "stop";
    QTest::newRow("Label_stato") << "Label_stato"
                                 << "Stato";
    QTest::newRow("Label_ip_server") << "Label_ip_server"
                                     << "";
}

void TstForm1::startsWithControlsAndTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    FormFixture f;
    QWidget* w = f.form->findChild<QWidget*>(name);
    QVERIFY(w);
    // Every control listed must be visible and enabled at start; Label_ip_server starts with an
    // empty text.
    QVERIFY(!w->isHidden());
    QVERIFY(w->isEnabled());
    // Rows that are not buttons are taken to be labels.
    if (auto* b = qobject_cast<QPushButton*>(w))
        QCOMPARE(b->text(), text);
    else
        QCOMPARE(qobject_cast<QLabel*>(w)->text(), text);
}

void TstForm1::comboBoxesStartHiddenWithTheirTexts_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");
    QTest::newRow("box_destinazione")
        << "box_destinazione"
        << "scegli destinazione" << QStringList{"valvola apri", "valvola chiudi", "livello"};
    QTest::newRow("box_valore") << "box_valore"
                                << "scegli valore" << QStringList{"0", "1", "variabile letta"};
    QTest::newRow("box_variabile") << "box_variabile"
                                   << "scegli variabile"
                                   << QStringList{"I0.0", "I0.1", "I1", "variabile qualsiasi"};
    QTest::newRow("Box_valore2") << "Box_valore2"
                                 << "valore"
                                 << QStringList{"finecorsa pieno", "finecorsa vuoto", "livello",
                                                "valore arbitrario"};
}

void TstForm1::comboBoxesStartHiddenWithTheirTexts()
{
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    FormFixture f;
    auto* box = f.form->findChild<QComboBox*>(name);
    QVERIFY(box);
    // Each box starts hidden and editable, its current text a prompt that is not one of its items.
    QVERIFY(box->isHidden());
    QVERIFY(box->isEditable());
    QCOMPARE(box->currentText(), text);
    QStringList got;
    for (int i = 0; i < box->count(); ++i)
        got << box->itemText(i);
    QCOMPARE(got, items);
}

void TstForm1::menusCarryCaptionsAndAccessKeys()
{
    FormFixture f;
    QStringList got;
    // Builds one line per top menu, caption then each item as text <objectName>, so both the &
    // access keys and the object names that trigger looks up are checked.
    for (QAction* top : f.form->menuBar()->actions()) {
        QString line = top->text() + QStringLiteral(":");
        for (QAction* item : top->menu()->actions())
            line += QStringLiteral(" ") + item->text() + QStringLiteral(" <") + item->objectName() +
                    QStringLiteral(">");
        got << line;
    }
    const QStringList expected{
        QStringLiteral("&connessione: &connetti <connetti> &disconnetti <disconnetti>"),
        QStringLiteral("&modalità: &completamente manuale <completamente_manuale> "
                       "&read/write manuale da orvik <read_write_manuale> "
                       "&completamente automatico <completamente_automatico>"),
        QStringLiteral("&esegui: &leggi variabile <leggi_variabile> &scrivi variabile <scrivi_variabile> "
                       "&invia variabile <invia_variabile> &rileva stato processo <rileva_stato_processo>"),
        QStringLiteral(
            "&visualizza: &comandi processo <comandi_processo> &stato connessione <stato_connessione> "
            "&ip server <ip_server>"),
        QStringLiteral(
            "&help: &morsettiera virtuale <morsettiera_virtuale> &indirizzi orvik <indirizzi_orvik>"),
    };
    QCOMPARE(got, expected);
}

// Each row triggers the listed mode actions in order; the automatic timer must run only when the
// last mode is completamente_automatico, and the three buttons are enabled only in
// completamente_manuale.
void TstForm1::modes_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("modalita");
    QTest::addColumn<bool>("automatico");
    QTest::addColumn<bool>("pulsanti");

    QTest::newRow("automatico") << QStringList{"completamente_automatico"} << "completamente_automatico"
                                << true << false;
    // Choosing the same mode twice gives the same result as once: a mode item sets, it does not
    // toggle.
    QTest::newRow("automatico twice") << QStringList{"completamente_automatico", "completamente_automatico"}
                                      << "completamente_automatico" << true << false;
    QTest::newRow("read/write") << QStringList{"read_write_manuale"} << "read_write_manuale" << false
                                << false;
    QTest::newRow("read/write twice")
        << QStringList{"read_write_manuale", "read_write_manuale"} << "read_write_manuale" << false << false;
    QTest::newRow("automatico then read/write")
        << QStringList{"completamente_automatico", "read_write_manuale"} << "read_write_manuale" << false
        << false;
    QTest::newRow("automatico then manuale")
        << QStringList{"completamente_automatico", "completamente_manuale"} << "completamente_manuale"
        << false << true;
    QTest::newRow("manuale twice") << QStringList{"completamente_manuale", "completamente_manuale"}
                                   << "completamente_manuale" << false << true;
    QTest::newRow("read/write then automatico")
        << QStringList{"read_write_manuale", "completamente_automatico"} << "completamente_automatico" << true
        << false;
}

void TstForm1::modes()
{
    QFETCH(QStringList, items);
    QFETCH(QString, modalita);
    QFETCH(bool, automatico);
    QFETCH(bool, pulsanti);

    FormFixture f;
    for (const QString& item : items)
        f.trigger(item.toLatin1().constData());

    QCOMPARE(f.form->stato().modalita, modalita);
    auto* timerAutomatico = f.child<QTimer>("Timer_automatico");
    auto* timerManuale = f.child<QTimer>("Timer_manuale");
    // Exactly one timer runs at a time, and switching modes never changes either interval.
    QCOMPARE(timerAutomatico->isActive(), automatico);
    QCOMPARE(timerManuale->isActive(), !automatico);
    QCOMPARE(timerAutomatico->interval(), 500);
    QCOMPARE(timerManuale->interval(), 1000);
    for (const char* name : {"Command_apri", "Command_chiudi", "Command_stop"}) {
        QCOMPARE(f.child<QPushButton>(name)->isEnabled(), pulsanti);
        // Modes only enable or disable the buttons; none of them hides one.
        QVERIFY(!f.child<QPushButton>(name)->isHidden());
    }
}

void TstForm1::comandiProcessoTogglesVisibilityOnly()
{
    FormFixture f;
    // read_write_manuale first disables the buttons, so the toggles below can be seen to leave
    // them disabled.
    f.trigger("read_write_manuale");
    const auto buttons = {f.child<QPushButton>("Command_apri"), f.child<QPushButton>("Command_chiudi"),
                          f.child<QPushButton>("Command_stop")};

    // Each trigger flips visibility and never enables a button.
    f.trigger("comandi_processo");
    for (QPushButton* b : buttons) {
        QVERIFY(b->isHidden());
        QVERIFY(!b->isEnabled());
    }
    f.trigger("comandi_processo");
    for (QPushButton* b : buttons) {
        QVERIFY(!b->isHidden());
        QVERIFY(!b->isEnabled());
    }

    // Only Command_apri decides: a hidden apri shows all three.
    f.child<QPushButton>("Command_apri")->hide();
    // Command_apri hidden while the other two are shown: the trigger shows all three, since only
    // Command_apri is read.
    f.trigger("comandi_processo");
    for (QPushButton* b : buttons)
        QVERIFY(!b->isHidden());
}

void TstForm1::statoConnessioneFollowsTheIndicator()
{
    FormFixture f;
    auto* shape = f.child<Shape>("Shape1");
    auto* label = f.child<QLabel>("Label_stato");

    // Both start visible, so the first trigger hides the indicator and its label and the second
    // shows them again.
    f.trigger("stato_connessione");
    QVERIFY(shape->isHidden());
    QVERIFY(label->isHidden());
    f.trigger("stato_connessione");
    QVERIFY(!shape->isHidden());
    QVERIFY(!label->isHidden());

    // Hiding the label alone puts the two out of step, to show that the label's own state is not
    // looked at.
    label->hide();
    f.trigger("stato_connessione"); // Shape1 visible: hide both
    QVERIFY(shape->isHidden());
    QVERIFY(label->isHidden());
}

void TstForm1::ipServerRefreshesCaptionThenToggles()
{
    FormFixture f;
    auto* label = f.child<QLabel>("Label_ip_server");
    // Each trigger rewrites the caption with the server address, empty here, before flipping
    // visibility; the label starts shown, so the first trigger hides it.
    f.trigger("ip_server");
    QCOMPARE(label->text(), QStringLiteral("indirizzo del server:  "));
    QVERIFY(label->isHidden());
    f.trigger("ip_server");
    QCOMPARE(label->text(), QStringLiteral("indirizzo del server:  "));
    QVERIFY(!label->isHidden());
}

void TstForm1::helpWindows_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("title");
    QTest::newRow("morsettiera") << "morsettiera_virtuale"
                                 << "Dialog"
                                 << "Morsettiera virtuale";
    QTest::newRow("indirizzi") << "indirizzi_orvik"
                               << "Dialog1"
                               << "Nome della finestra di dialogo";
}

void TstForm1::helpWindows()
{
    QFETCH(QString, item);
    QFETCH(QString, dialog);
    QFETCH(QString, title);
    FormFixture f;
    // The main window is shown so the dialog's own visibility can be tested; the dialog already
    // exists, hidden, before its menu item is used.
    f.form->show();
    auto* window = f.form->findChild<QDialog*>(dialog);
    QVERIFY(window);
    QVERIFY(!window->isVisible());

    f.trigger(item.toLatin1().constData());
    QVERIFY(window->isVisible());
    // The help window is modeless and of fixed size, without minimise or maximise buttons.
    QVERIFY(!window->isModal());
    QCOMPARE(window->windowTitle(), title);
    QVERIFY(!(window->windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(window->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(window->minimumSize(), window->maximumSize());

    auto* annulla = window->findChild<QPushButton*>(QStringLiteral("CancelButton"));
    auto* ok = window->findChild<QPushButton*>(QStringLiteral("OKButton"));
    QCOMPARE(annulla->text(), QStringLiteral("Annulla"));
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    // Neither Annulla nor Escape closes it; only OK hides it.
    annulla->click();
    QVERIFY(window->isVisible());
    QTest::keyClick(window, Qt::Key_Escape);
    QVERIFY(window->isVisible());
    ok->click();
    QVERIFY(!window->isVisible());

    // Hidden, not destroyed: it comes back.
    f.trigger(item.toLatin1().constData());
    QVERIFY(window->isVisible());
    // Reopening shows the same dialog object again.
    QCOMPARE(f.form->findChild<QDialog*>(dialog), window);
}

void TstForm1::morsettieraShowsTheChart()
{
    FormFixture f;
    // The chart is the label texts of the Dialog child in the order findChildren returns them.
    auto* dialog = f.form->findChild<Dialog*>();
    QStringList texts;
    for (QLabel* label : dialog->findChildren<QLabel*>())
        texts << label->text();
    const QStringList expected{
        "Assegnazione delle variabili di ingresso e uscita del processo alle uscite e agli ingressi di "
        "orvik:",
        "uscite di orvik",
        "ingressi del processo",
        "ingressi di orvik",
        "uscite del processo",
        "Valvola di ingresso",
        "------->",
        "Q0.0 (bit 0 del byte Qb0 )",
        "valvola di uscita",
        "------->",
        "Q0.1 (bit 1 del byte Qb0 )",
        "finecorsa pieno",
        "<--------",
        "I0.0 (bit 0 del byte I0 )",
        "finecorsa vuoto",
        "<--------",
        "I0.1 (bit 1 del byte I0 )",
        "livello",
        "<--------",
        "I1 (byte)",
    };
    QCOMPARE(texts, expected);
}

void TstForm1::buttonsWithoutConnection_data()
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

void TstForm1::buttonsWithoutConnection()
{
    QFETCH(QString, button);
    QFETCH(QString, comando);
    FormFixture f;
    // Without a connection a button still sets the command with level 999 and turns the indicator
    // yellow for the failed send, with no message box.
    f.form->findChild<QPushButton*>(button)->click();
    QCOMPARE(f.form->stato().comando, comando);
    QCOMPARE(f.indicator(), rgb(255, 255, 0));
    QVERIFY(f.prompts->messages.empty());
}

void TstForm1::manualTimerWithoutConnectionDoesNothing()
{
    FormFixture f;
    // A manual tick with nothing connected leaves the indicator red and shows no box.
    f.form->Timer_manuale_Timer();
    QCOMPARE(f.indicator(), rgb(255, 0, 0));
    QVERIFY(f.prompts->messages.empty());
}

void TstForm1::rilevaWithoutConnectionShowsTwoBoxes()
{
    FormFixture f;
    // Asking for the process state while disconnected shows a warning and then the all-zero state,
    // and the indicator stays red.
    f.trigger("rileva_stato_processo");
    const std::vector<ScriptedPrompts::Box> expected{
        {QStringLiteral("Per ricevere lo stato del processo bisogna connettersi"),
         QStringLiteral("Attenzione:")},
        {QStringLiteral(
             "il finecorsa-pieno vale: 0, il finecorsa-vuoto vale: 0, il livello nel serbatoio è: 0"),
         QStringLiteral("Stato del serbatoio pervenuto dal server:")},
    };
    QVERIFY(f.prompts->messages == expected);
    QCOMPARE(f.indicator(), rgb(255, 0, 0));
}

void TstForm1::automaticCycleMapsQb0_data()
{
    QTest::addColumn<int>("qb0");
    QTest::addColumn<QString>("comando");
    QTest::newRow("0") << 0 << "00S999";
    QTest::newRow("1") << 1 << "01S999";
    QTest::newRow("2") << 2 << "10S999";
    QTest::newRow("3") << 3 << "11S999";
    // QB0 values outside 0 to 3 give no valve pair, so the command set before the cycle stays.
    QTest::newRow("7 leaves comando") << 7 << "01S999";
    QTest::newRow("-1 leaves comando") << -1 << "01S999";
}

void TstForm1::automaticCycleMapsQb0()
{
    QFETCH(int, qb0);
    QFETCH(QString, comando);
    FormFixture f(FormFixture::Access::Recording);
    // Sets 01S999 first, the command the rows for 7 and -1 expect to survive the tick.
    f.form->Command_chiudi_Click(); // comando 01S999 before the cycle
    f.trigger("completamente_automatico");
    f.variables->values.insert(QStringLiteral("QB0"), platform::com::Variant(std::uint8_t(qb0)));
    // A uint8_t variant cannot hold -1 (the cast gives 255), so for that row QB0 is replaced by a
    // four-byte -1.
    if (qb0 < 0)
        f.variables->values.insert(QStringLiteral("QB0"), platform::com::Variant(std::int32_t(qb0)));

    f.form->Timer_automatico_Timer();
    // A tick reads QB0 exactly once and writes nothing.
    QCOMPARE(f.variables->calls, QStringList{QStringLiteral("read QB0")});
    QCOMPARE(f.form->stato().nome_variabile, QStringLiteral("QB0"));
    QCOMPARE(f.form->stato().comando, comando);
    // Not connected: the send attempt shows in the indicator, nothing else.
    QCOMPARE(f.indicator(), rgb(255, 255, 0));
    QVERIFY(f.prompts->messages.empty());
}

// Traces three ticks: with no QB0 in the table the read fails and, never read before, QB0 counts
// as 0, giving 00S999 over the 01S999 from Command_chiudi; once 3 is read the command becomes
// 11S999; after the table is emptied the failed read keeps the last QB0 of 3, so 11S999 replaces
// the 00S999 from Command_stop.
void TstForm1::automaticCycleKeepsQb0WhenReadFails()
{
    FormFixture f(FormFixture::Access::Recording);
    f.trigger("completamente_automatico");
    // Called directly, since the buttons are disabled in automatic mode.
    f.form->Command_chiudi_Click();
    // Never read: counts as 0.
    f.form->Timer_automatico_Timer();
    QCOMPARE(f.form->stato().comando, QStringLiteral("00S999"));

    f.variables->values.insert(QStringLiteral("QB0"), platform::com::Variant(std::uint8_t(3)));
    f.form->Timer_automatico_Timer();
    QCOMPARE(f.form->stato().comando, QStringLiteral("11S999"));

    f.variables->values.clear();
    f.form->Command_stop_Click();
    f.form->Timer_automatico_Timer();
    QCOMPARE(f.form->stato().comando, QStringLiteral("11S999"));
    // Each of the three ticks tried one read.
    QCOMPARE(f.variables->calls.size(), 3);
}

void TstForm1::automaticTickOutsideAutomaticModeDoesNothing()
{
    FormFixture f(FormFixture::Access::Recording);
    f.variables->values.insert(QStringLiteral("QB0"), platform::com::Variant(std::uint8_t(2)));
    // Outside automatic mode a tick reads nothing and changes neither the command nor the
    // indicator.
    f.form->Timer_automatico_Timer();
    QVERIFY(f.variables->calls.isEmpty());
    QCOMPARE(f.form->stato().comando, QStringLiteral("00S999"));
    QCOMPARE(f.indicator(), rgb(255, 0, 0));
}

// QTEST_MAIN gives these widget tests a QApplication.
QTEST_MAIN(TstForm1)
#include "tst_form1.moc"

using namespace client;
