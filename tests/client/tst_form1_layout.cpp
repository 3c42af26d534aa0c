// Positions and sizes of the windows against their twips, at the screen's
// logical DPI. Set CLIENT_GRAB_DIR to keep pictures of the windows.

#include "tests/client/FormFixture.h"

#include "client/Dialog.h"
#include "client/Dialog1.h"

#include <QDir>
#include <QMenuBar>
#include <QTest>

namespace {

// Twips are 1440 to the inch, so pixels are twips*dpi/1440 rounded to the nearest: at 96 DPI 1095
// twips give 73 pixels, and at 120 DPI 91.25 rounds to 91.
int px(int twips, int dpi) { return qRound(twips * dpi / 1440.0); }

// Horizontal DPI serves left and width, and vertical DPI serves top and height; each value is
// rounded on its own, so the right edge is not derived from a rounded sum.
QRect twipsRect(const QWidget* w, int left, int top, int width, int height)
{
    const int x = w->logicalDpiX();
    const int y = w->logicalDpiY();
    return QRect(px(left, x), px(top, y), px(width, x), px(height, y));
}

// QVERIFY below fails the running test but returns only from this helper, so the caller carries on
// after a failed save.
void grab(QWidget* w, const QString& name)
{
    const QString dir = qEnvironmentVariable("CLIENT_GRAB_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QVERIFY(w->grab().save(dir + u'/' + name + QStringLiteral(".png")));
}

} // namespace

class TstForm1Layout : public QObject {
    Q_OBJECT
private slots:
    void controlsSitAtTheirTwips_data();
    void controlsSitAtTheirTwips();
    void formHoldsEveryControl();
    void helpWindowsSizeAndButtons_data();
    void helpWindowsSizeAndButtons();
    void addressChartIsTheSizeOfItsPicture();
    void windowsCanBeGrabbed();
};

void TstForm1Layout::controlsSitAtTheirTwips_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QList<int>>("twips");
    // Each list holds left, top, width and height in twips, the order twipsRect takes them in.
    QTest::newRow("Command_apri") << "Command_apri" << QList<int>{120, 120, 1095, 495};
    QTest::newRow("Command_chiudi") << "Command_chiudi" << QList<int>{120, 720, 1095, 495};
    QTest::newRow("Command_stop") << "Command_stop" << QList<int>{120, 1320, 1095, 375};
    QTest::newRow("Label_stato") << "Label_stato" << QList<int>{1560, 120, 495, 375};
    QTest::newRow("Shape1") << "Shape1" << QList<int>{2280, 120, 375, 375};
    QTest::newRow("Label_ip_server") << "Label_ip_server" << QList<int>{2880, 120, 1575, 375};
    QTest::newRow("box_destinazione") << "box_destinazione" << QList<int>{1560, 600, 1935, 315};
    QTest::newRow("box_valore") << "box_valore" << QList<int>{3960, 600, 1335, 315};
    QTest::newRow("box_variabile") << "box_variabile" << QList<int>{1560, 1080, 1935, 315};
    QTest::newRow("Box_valore2") << "Box_valore2" << QList<int>{3960, 1080, 1215, 315};
}

void TstForm1Layout::controlsSitAtTheirTwips()
{
    QFETCH(QString, name);
    QFETCH(QList<int>, twips);
    FormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    QWidget* w = f.form->findChild<QWidget*>(name);
    QVERIFY(w);
    // The parent must be the central widget, so the geometry compared is relative to the central
    // area and not to the whole window with its menu bar.
    QCOMPARE(w->parentWidget(), f.form->centralWidget());
    QCOMPARE(w->geometry(), twipsRect(w, twips[0], twips[1], twips[2], twips[3]));
}

void TstForm1Layout::formHoldsEveryControl()
{
    FormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    QWidget* area = f.form->centralWidget();
    // At 96 DPI the area must be 382 by 122 pixels, from 5730 by 1830 twips.
    QCOMPARE(area->size(), twipsRect(area, 0, 0, 5730, 1830).size());
    QVERIFY(area->geometry().top() >= f.form->menuBar()->geometry().bottom());
    // Child geometry is in the area's coordinates, so it is tested against area->rect(); the
    // object name of a child that spills out is printed.
    for (QWidget* w : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QVERIFY2(area->rect().contains(w->geometry()), qPrintable(w->objectName()));
}

void TstForm1Layout::helpWindowsSizeAndButtons_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QList<int>>("size");
    QTest::addColumn<int>("buttonsLeft");
    QTest::newRow("Dialog") << "Dialog" << QList<int>{6030, 3195} << 4680;
    QTest::newRow("Dialog1") << "Dialog1" << QList<int>{7515, 10050} << 6240;
}

void TstForm1Layout::helpWindowsSizeAndButtons()
{
    QFETCH(QString, dialog);
    QFETCH(QList<int>, size);
    QFETCH(int, buttonsLeft);
    FormFixture f;
    auto* window = f.form->findChild<QDialog*>(dialog);
    const QSize expected = twipsRect(window, 0, 0, size[0], size[1]).size();
    // Equal minimum and maximum sizes pin the window's size; the Dialog row at 96 DPI needs 402 by
    // 213 pixels.
    QCOMPARE(window->minimumSize(), expected);
    QCOMPARE(window->maximumSize(), expected);
    // At 96 DPI both buttons are 81 by 25 pixels, at top 8 and 40, and Dialog's sit at left 312.
    QCOMPARE(window->findChild<QPushButton*>(QStringLiteral("OKButton"))->geometry(),
             twipsRect(window, buttonsLeft, 120, 1215, 375));
    QCOMPARE(window->findChild<QPushButton*>(QStringLiteral("CancelButton"))->geometry(),
             twipsRect(window, buttonsLeft, 600, 1215, 375));
    for (QWidget* w : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        QVERIFY2(QRect(QPoint(), expected).contains(w->geometry()), qPrintable(w->objectName()));
}

void TstForm1Layout::addressChartIsTheSizeOfItsPicture()
{
    FormFixture f;
    auto* window = f.form->findChild<Dialog1*>();
    auto* picture = window->findChild<QLabel*>(QStringLiteral("Picture"));
    // The size is in plain pixels, not twips, so it does not change with DPI.
    QCOMPARE(picture->geometry(), QRect(0, 0, 412, 662));
    const QImage image = picture->pixmap().toImage();
    QCOMPARE(image.size(), QSize(412, 662));
    // At least 24 bits per pixel rules out indexed and monochrome pixmaps.
    QCOMPARE(image.depth() >= 24, true);
    // Not a blank picture: text and frames cover a fair part of it.
    const QRgb background = image.pixel(0, 0);
    // Counts pixels unlike the top-left one; 412*662 = 272744 pixels, so more than 272744/20 =
    // 13637 must differ, just over 5 percent.
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            drawn += image.pixel(x, y) != background;
    QVERIFY2(drawn > image.width() * image.height() / 20, qPrintable(QString::number(drawn)));
}

void TstForm1Layout::windowsCanBeGrabbed()
{
    FormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    grab(f.form.get(), QStringLiteral("Form1"));
    // The two actions must leave a Dialog and a Dialog1 among the form's children, each of which
    // is then waited for.
    f.trigger("morsettiera_virtuale");
    f.trigger("indirizzi_orvik");
    auto* dialog = f.form->findChild<Dialog*>();
    auto* dialog1 = f.form->findChild<Dialog1*>();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QVERIFY(QTest::qWaitForWindowExposed(dialog1));
    grab(dialog, QStringLiteral("Dialog"));
    grab(dialog1, QStringLiteral("Dialog1"));
    // Grabbing is still checked when CLIENT_GRAB_DIR is unset and grab() above writes nothing.
    QCOMPARE(f.form->grab().isNull(), false);
}

QTEST_MAIN(TstForm1Layout)
#include "tst_form1_layout.moc"

using namespace client;
