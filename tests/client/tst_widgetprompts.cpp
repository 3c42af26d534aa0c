// The program's modal boxes as real Qt dialogs on the offscreen platform:
// Italian buttons, titles not cut off, Cancel giving an empty text.

#include "client/StandardTexts.h"
#include "client/WidgetPrompts.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace client;

namespace {

// Runs `look` on the modal box once it is up, then closes it with `button`.
void whenShown(std::function<void(QDialog*)> look)
{
    // A zero-delay shot fires only when an event loop turns, and that loop runs inside the
    // blocking prompt call, so whenShown must be called before that call.
    QTimer::singleShot(0, [look = std::move(look)] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            // Until a modal box is active, the check is queued again every 20 ms and keeps
            // retrying until one appears.
            QTimer::singleShot(20, [look] { whenShown(look); });
            return;
        }
        // look must close the box itself, because the prompt call blocks until the box is closed;
        // both callers accept or reject it.
        look(dialog);
    });
}

QStringList buttonTexts(QDialog* dialog)
{
    QStringList texts;
    for (QAbstractButton* b : dialog->findChild<QDialogButtonBox*>()->buttons())
        texts << b->text();
    // Sorting makes the comparison independent of the order in which the style places the buttons.
    texts.sort();
    return texts;
}

} // namespace

class TstWidgetPrompts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void qtTextsAreItalian();
    void inputBox_data();
    void inputBox();
    void messageBoxHasOneOkAndTheErrorIcon();
};

// The Italian translations are installed once, before every other slot, and each later check
// depends on them.
void TstWidgetPrompts::initTestCase() { QVERIFY(StandardTexts::installItalian(*qApp)); }

void TstWidgetPrompts::qtTextsAreItalian()
{
    // Qt's standard button labels are translated in the QPlatformTheme context: Cancel becomes
    // Annulla, while OK stays the same.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Annulla"));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "OK"), QStringLiteral("OK"));
}

// The rows pair prompt and title lengths so that the width check concerns the title alone. The
// cancelled row types "12" yet expects an empty result.
void TstWidgetPrompts::inputBox_data()
{
    QTest::addColumn<QString>("prompt");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("result");
    QTest::newRow("accepted") << "Inserire indirizzo"
                              << "scrittura variabile su orvik"
                              << "I0.1" << true << "I0.1";
    QTest::newRow("cancelled") << "inserire valore della variabile"
                               << "scrittura su orvik"
                               << "12" << false << "";
    QTest::newRow("long prompt, short title")
        << "Inserire indirizzo (Q0.0 per la valvola di apertura, Q0.1 per la valvola di chiusura)"
        << "lettura variabile da orvik"
        << "Q0.0" << true << "Q0.0";
    QTest::newRow("short prompt, long title") << "x"
                                              << "Attenzione: connessione già avvenuta, titolo molto lungo"
                                              << "" << true << "";
}

void TstWidgetPrompts::inputBox()
{
    QFETCH(QString, prompt);
    QFETCH(QString, title);
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    QFETCH(QString, result);

    QWidget parent;
    parent.show();
    WidgetPrompts prompts(&parent);
    QString windowTitle;
    QStringList buttons;
    int width = 0;
    // The callback captures by reference and runs inside the modal loop of inputBox, before that
    // call returns, so the locals are still alive when it writes them.
    whenShown([&](QDialog* dialog) {
        windowTitle = dialog->windowTitle();
        buttons = buttonTexts(dialog);
        width = dialog->width();
        dialog->findChild<QLineEdit*>()->setText(typed);
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    });
    QCOMPARE(prompts.inputBox(prompt, title, QString()), result);
    QCOMPARE(windowTitle, title);
    QCOMPARE(buttons, QStringList({"Annulla", "OK"}));
    // Wide enough for the whole title in a bold title-bar font.
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);
    // The bound is the title's width in the bold QMdiSubWindowTitleBar font, and the box must be
    // strictly wider than that.
    QVERIFY2(width > QFontMetrics(bold).horizontalAdvance(title),
             qPrintable(QStringLiteral("width %1").arg(width)));
}

void TstWidgetPrompts::messageBoxHasOneOkAndTheErrorIcon()
{
    // With no parent the box is still found, because whenShown looks up the active modal widget
    // rather than a child of some window.
    WidgetPrompts prompts(nullptr);
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString text;
    whenShown([&](QDialog* dialog) {
        auto* box = qobject_cast<QMessageBox*>(dialog);
        buttons = buttonTexts(dialog);
        icon = box->icon();
        text = box->text();
        box->accept();
    });
    prompts.messageBox(QStringLiteral("Per inviare bisogna essere connessi"), QStringLiteral("Errore:"));
    QCOMPARE(buttons, QStringList{"OK"});
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(text, QStringLiteral("Per inviare bisogna essere connessi"));
}

QTEST_MAIN(TstWidgetPrompts)
#include "tst_widgetprompts.moc"
