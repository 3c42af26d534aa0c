// The About box: its title line, and the version and revision the machine's
// registry records, on the offscreen platform.
#include "tests/varctl/module/PrivateRegistry.h"

#include "varctl/module/AboutDlg.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

using platform::registry::Hive;
using varctl::module::CAboutDlg;
using namespace varctl::module::test;

namespace {

// The key under the machine hive where the rows store Version and Corr.
const std::string kProductKey = "SOFTWARE\\VEXMOR\\PLENDO\\KESTO";

// How a row stores one value: not at all, as text of a type, or as a number.
enum class Stored {
    Missing,
    Text,
    // Text of type REG_EXPAND_SZ, which the dialog shows unexpanded.
    ExpandText,
    Number
};

// Missing writes nothing and reports success; Number stores 7 whatever text is passed.
bool store(const std::string& name, Stored how, const QString& text)
{
    switch (how) {
    case Stored::Missing:
        return true;
    case Stored::Text:
        return SetString(Hive::LocalMachine, kProductKey, name, text.toStdString());
    case Stored::ExpandText:
        return SetString(Hive::LocalMachine, kProductKey, name, text.toStdString(),
                         platform::registry::REG_EXPAND_SZ);
    case Stored::Number:
        return SetDword(Hive::LocalMachine, kProductKey, name, 7);
    }
    // Reached only by a value outside the enum.
    return false;
}

// What the label displays, which differs from GetDlgItemText when ampersands were doubled; "<no
// item>" when the id is not a QLabel.
QString shown(const CAboutDlg& dlg, int id)
{
    auto* label = qobject_cast<QLabel*>(dlg.GetDlgItem(id));
    return label ? label->text() : QStringLiteral("<no item>");
}

} // namespace

// Needed so that QTest::addColumn can take Stored.
Q_DECLARE_METATYPE(Stored)

class TestAboutDlg : public QObject {
    Q_OBJECT

private slots:
    void init()
    {
        // A fresh registry for each test function; a failed folder creation fails the test here.
        m_registry = std::make_unique<PrivateRegistry>();
        QVERIFY(m_registry->isReady());
    }
    void cleanup() { m_registry.reset(); }

    void titleLineNamesTheProduct()
    {
        CAboutDlg dlg;
        // The title item is empty until SetProductTitle is called.
        QCOMPARE(dlg.GetDlgItemText(CAboutDlg::IDC_TITLE), std::string());
        dlg.SetProductTitle("Vexmor QzData Control");
        dlg.show();
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Info"));
        // After show, the title joins a fixed maker prefix, " : " and the product title.
        QCOMPARE(dlg.GetDlgItemText(CAboutDlg::IDC_TITLE),
                 std::string("Dunmar Computing : Vexmor QzData Control"));
        QCOMPARE(shown(dlg, CAboutDlg::IDC_TITLE),
                 QStringLiteral("Dunmar Computing : Vexmor QzData Control"));
        // The further lines name neither product nor maker.
        for (QLabel* label : dlg.findChildren<QLabel*>()) {
            if (label == dlg.GetDlgItem(CAboutDlg::IDC_TITLE))
                continue;
            QVERIFY2(!label->text().contains(QStringLiteral("Vexmor")) && !label->text().contains("Dunmar"),
                     qPrintable(label->text()));
        }
        saveScreenshot(dlg, "about-plain.png");
    }

    void layoutFollowsTheTemplate()
    {
        CAboutDlg dlg;
        dlg.show();
        const QRect inside = dlg.rect();
        for (int id :
             {int(CAboutDlg::IDC_TITLE), int(CAboutDlg::IDC_NOTE), int(CAboutDlg::IDC_VERSION),
              int(CAboutDlg::IDC_REVISION), int(CAboutDlg::IDC_REVISION_LABEL), int(CAboutDlg::IDOK)}) {
            QWidget* item = dlg.GetDlgItem(id);
            QVERIFY2(item, qPrintable(QString::number(id)));
            // Every item, the OK button included, must lie inside the dialog.
            QVERIFY2(inside.contains(item->geometry()), qPrintable(QString::number(id)));
        }
        // Version and revision share a column; the revision is the lower line.
        const QRect version = dlg.GetDlgItem(CAboutDlg::IDC_VERSION)->geometry();
        const QRect revision = dlg.GetDlgItem(CAboutDlg::IDC_REVISION)->geometry();
        QCOMPARE(version.left(), revision.left());
        // The version row ends no lower than the revision row begins, so the two may touch but not
        // overlap.
        QVERIFY(version.bottom() < revision.top() + 1);
        // 240 x 157 dialog units: wider than high, in the template's ratio.
        QVERIFY(dlg.width() > dlg.height());
        // The dialog has a fixed size.
        QVERIFY(dlg.minimumSize() == dlg.maximumSize());
        auto* ok = qobject_cast<QPushButton*>(dlg.GetDlgItem(CAboutDlg::IDOK));
        QVERIFY(ok && ok->isDefault());
        // An unknown id gives no widget and empty text.
        QVERIFY(!dlg.GetDlgItem(12345));
        QCOMPARE(dlg.GetDlgItemText(12345), std::string());
    }

    void versionAndRevisionFromTheRegistry_data()
    {
        QTest::addColumn<Stored>("versionStored");
        QTest::addColumn<QString>("version");
        QTest::addColumn<Stored>("corrStored");
        QTest::addColumn<QString>("corr");
        QTest::addColumn<QString>("versionText"); // as the item holds it
        QTest::addColumn<QString>("versionShown");
        QTest::addColumn<QString>("revisionText");
        QTest::addColumn<bool>("revisionLabel");

        const QString none;
        QTest::newRow("no key") << Stored::Missing << none << Stored::Missing << none << "???"
                                << "???"
                                << "" << false;
        QTest::newRow("version only") << Stored::Text << "2.0.1" << Stored::Missing << none << "2.0.1"
                                      << "2.0.1"
                                      << "" << false;
        QTest::newRow("version and revision") << Stored::Text << "2.0" << Stored::Text << "17"
                                              << "2.0"
                                              << "2.0"
                                              << "17" << true;
        QTest::newRow("one ampersand shown as itself")
            << Stored::Text << "R&D 2.0" << Stored::Missing << none << "R&&D 2.0"
            << "R&D 2.0"
            << "" << false;
        QTest::newRow("ampersands at both ends") << Stored::Text << "&2.0&" << Stored::Text << "a&b"
                                                 << "&&2.0&&"
                                                 << "&2.0&"
                                                 << "a&&b" << true;
        QTest::newRow("expandable text") << Stored::ExpandText << "%VERSION%" << Stored::ExpandText << "3"
                                         << "%VERSION%"
                                         << "%VERSION%"
                                         << "3" << true;
        QTest::newRow("version a number: ignored") << Stored::Number << none << Stored::Text << "5"
                                                   << "???"
                                                   << "???"
                                                   << "5" << true;
        QTest::newRow("revision a number: ignored")
            << Stored::Text << "2.0" << Stored::Number << none << "2.0"
            << "2.0"
            << "" << false;
        QTest::newRow("empty revision still shows its label") << Stored::Text << "2.0" << Stored::Text << ""
                                                              << "2.0"
                                                              << "2.0"
                                                              << "" << true;
        QTest::newRow("version too long for 255 bytes")
            << Stored::Text << QString(255, 'v') << Stored::Missing << none << "???"
            << "???"
            << "" << false;
        // 200 ampersands would double to 400, but doubling stops at 254 characters, that is 127
        // pairs, so the label displays 127 ampersands.
        QTest::newRow("doubling stops at 254 characters")
            << Stored::Text << QString(200, '&') << Stored::Missing << none << QString(254, '&')
            << QString(127, '&') << "" << false;
        QTest::newRow("markup is plain text")
            << Stored::Text << "<b>2.0</b>" << Stored::Missing << none << "<b>2.0</b>"
            << "<b>2.0</b>"
            << "" << false;
    }

    void versionAndRevisionFromTheRegistry()
    {
        QFETCH(Stored, versionStored);
        QFETCH(QString, version);
        QFETCH(Stored, corrStored);
        QFETCH(QString, corr);
        QFETCH(QString, versionText);
        QFETCH(QString, versionShown);
        QFETCH(QString, revisionText);
        QFETCH(bool, revisionLabel);
        QVERIFY(store("Version", versionStored, version));
        QVERIFY(store("Corr", corrStored, corr));

        CAboutDlg dlg;
        dlg.SetProductTitle("Vexmor QzData Control");
        dlg.show();
        QCOMPARE(QString::fromStdString(dlg.GetDlgItemText(CAboutDlg::IDC_VERSION)), versionText);
        QCOMPARE(shown(dlg, CAboutDlg::IDC_VERSION), versionShown);
        QCOMPARE(QString::fromStdString(dlg.GetDlgItemText(CAboutDlg::IDC_REVISION)), revisionText);
        QCOMPARE(dlg.GetDlgItem(CAboutDlg::IDC_REVISION_LABEL)->isVisible(), revisionLabel);
        // A picture of only this one row is saved.
        if (QByteArray(QTest::currentDataTag()) == "one ampersand shown as itself")
            saveScreenshot(dlg, "about-ampersand.png");
    }

    void nothingIsWritten()
    {
        QVERIFY(store("Version", Stored::Text, "2.0"));
        // Both hives are snapshotted after the setup write, so only the dialog's own effect is
        // compared.
        const auto machine = Snapshot(Hive::LocalMachine);
        const auto user = Snapshot(Hive::CurrentUser);
        {
            CAboutDlg dlg;
            dlg.show();
            dlg.accept();
        }
        // The inner block destroyed the dialog first, so anything written on destruction is caught
        // too.
        QCOMPARE(Snapshot(Hive::LocalMachine), machine);
        QCOMPARE(Snapshot(Hive::CurrentUser), user);
    }

    void runAboutBoxIsModalAndEndsWithOk()
    {
        QVERIFY(store("Version", Stored::Text, "2.0"));
        std::string title;
        std::string version;
        // A zero-delay shot runs once the modal loop of RunAboutBox is turning; it reads the items
        // and clicks OK.
        QTimer::singleShot(0, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* dlg = qobject_cast<CAboutDlg*>(modal)) {
                title = dlg->GetDlgItemText(CAboutDlg::IDC_TITLE);
                version = dlg->GetDlgItemText(CAboutDlg::IDC_VERSION);
                if (auto* ok = qobject_cast<QPushButton*>(dlg->GetDlgItem(CAboutDlg::IDOK)))
                    ok->click();
            }
            // Closes the dialog if the click did not end it, or if the modal widget was not an
            // About box.
            if (QApplication::activeModalWidget() == modal && modal)
                modal->close(); // never leave the test waiting
        });
        // Returns only when the modal dialog has closed.
        varctl::module::RunAboutBox("Product");
        QCOMPARE(title, std::string("Dunmar Computing : Product"));
        QCOMPARE(version, std::string("2.0"));
        QVERIFY(!QApplication::activeModalWidget());
    }

private:
    // For a look at the box: set VARCTL_SCREENSHOT_DIR.
    static void saveScreenshot(QWidget& w, const char* file)
    {
        const QByteArray dir = qgetenv("VARCTL_SCREENSHOT_DIR");
        if (!dir.isEmpty())
            w.grab().save(QString::fromLocal8Bit(dir) + "/" + file);
    }

    // Held for one test function only; cleanup resets it, which unsets the variable and deletes
    // the folder between functions.
    std::unique_ptr<PrivateRegistry> m_registry;
};

QTEST_MAIN(TestAboutDlg)
#include "tst_aboutdlg.moc"
