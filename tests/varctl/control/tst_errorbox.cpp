// Error reports of the data control on the offscreen platform: the
// ConnectionError event's arguments, the error window's text for each
// message, one window at a time, its title and layout, and nothing shown
// when ShowErrorBoxes is FALSE.
#include "tests/varctl/control/ControlTestSupport.h"

#include "varctl/control/ErrorBox.h"
#include "varctl/control/MessageTable.h"
#include "varctl/control/Status.h"

#include "varctl/engine/ItemCodes.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace varctl::control::test {

using platform::hosting::UserMode;

// Qt Test runs init before each test slot and cleanup after it, so every test gets a fresh
// run-mode control, event sink and lookup.
class TestErrorBox : public QObject {
    Q_OBJECT

private:
    // Sited in run mode by init and released in cleanup and in
    // destroyingTheControlClosesItsWindow.
    ComPtr<CQzDataCtrl> m_control;
    // Advised on m_control in init, so every event the control fires during a test is recorded
    // here.
    ComPtr<EventSink> m_sink;
    // Its failures map gives the result to return for a looked-up name; init installs its function
    // on the control, so tests make lookups fail by filling the map.
    RecordingLookup m_lookup;

    // Only visible CErrorBox top-level widgets count, so a box that was closed but not yet deleted
    // does not count as open; the tests use the count to check there is one window at a time and
    // none left afterwards.
    static QList<CErrorBox*> OpenWindows()
    {
        QList<CErrorBox*> open;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<CErrorBox*>(w); box && box->isVisible())
                open.push_back(box);
        return open;
    }

    // Expected texts embed the platform's own status text through this call, so the comparisons do
    // not depend on its exact wording.
    static QString SystemText(HRESULT h) { return QString::fromUtf8(platform::com::statusText(h).data()); }

private Q_SLOTS:
    // The lookup is replaced with a fresh one before it is installed, so failures registered by an
    // earlier test do not carry over.
    void init()
    {
        m_control = MakeSitedControl(UserMode::Run);
        m_sink = platform::com::makeObject<EventSink>();
        m_sink->AdviseOn(*m_control);
        m_lookup = RecordingLookup();
        m_control->SetObjectLookup(m_lookup.Function());
    }

    void cleanup()
    {
        // Recorded events hold the control; dropping them ends the cycle.
        if (m_sink)
            m_sink->events.clear();
        m_sink = nullptr;
        m_control = nullptr;
        // Deletions that were posted while the sink and control were released run here, before the
        // check that no error window is still open.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Every test must leave no visible error window behind.
        QVERIFY(OpenWindows().isEmpty());
    }

    void theFailedOpeningShowsMessage810()
    {
        // All three names fail, so OpenEngineLink has no successful lookup and returns the E_FAIL
        // it got.
        m_lookup.failures["Orvik"] = E_FAIL;
        m_lookup.failures["@Orvik"] = E_FAIL;
        m_lookup.failures["@Running:Orvik!variables"] = E_FAIL;
        QCOMPARE(m_control->OpenEngineLink(), E_FAIL);

        // One failed opening gives exactly one ConnectionError, with the state, the control's own
        // dispatch, the server name and an empty fourth argument.
        const auto errors = m_sink->ConnectionErrors();
        QCOMPARE(errors.size(), std::size_t(1));
        QCOMPARE(errors[0].args.size(), std::size_t(4));
        QCOMPARE(errors[0].args[0].i4(), E_FAIL);
        QVERIFY(platform::com::sameObject(errors[0].args[1].dispatch(), m_control->dispatch()));
        QCOMPARE(errors[0].args[2].bstr(), std::string("Orvik"));
        QCOMPARE(errors[0].args[3].bstr(), std::string());

        const auto open = OpenWindows();
        QCOMPARE(open.size(), 1);
        // The state appears as eight hex digits: E_FAIL prints as 80004005, followed by the system
        // text and a full stop.
        QCOMPARE(QString::fromStdString(open[0]->Text()),
                 QStringLiteral("Unable to connect to server \"Orvik\".\nState 80004005: ") +
                     SystemText(E_FAIL) + ".");
        // The window title is the control's name, not a fixed caption.
        QCOMPARE(QString::fromStdString(open[0]->Title()), QStringLiteral("QzData1"));
        // It stays on top but is not modal, so the test goes on without the window blocking it.
        QVERIFY(open[0]->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(!open[0]->isModal());
        // ErrorWindow returns the same box the widget scan found.
        QCOMPARE(m_control->ErrorWindow(), open[0]);

        // Writes a screenshot only when the environment variable is set; otherwise the test does
        // nothing here.
        if (const QByteArray dir = qgetenv("VARCTL_SCREENSHOT_DIR"); !dir.isEmpty())
            open[0]->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath("errorbox.png"));
    }

    // Id 812 selects the read sentence and 811 the write sentence; the state selects the second
    // line, and any state not listed falls back to "Read/Write was not successful."
    void reportTexts_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<qint64>("state");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("expected");
        const QString read = QStringLiteral(
            "Unable to read the variable \"QB0\" for the property \"Value\" of control \"Text1\" .\n");
        const QString write = QStringLiteral("Unable to write the value of the property \"Value\" of control "
                                             "\"Text1\" to variable \"QB0\".\n");
        QTest::newRow("unknown item")
            << 812 << qint64(OPC_E_UNKNOWNITEMID) << "Text1" << read + "Area was not available.";
        QTest::newRow("no rights") << 811 << qint64(OPC_E_BADRIGHTS) << "Text1"
                                   << write + "No rights for operation.";
        QTest::newRow("out of range")
            << 812 << qint64(OPC_E_RANGE) << "Text1" << read + "Out of area's range.";
        QTest::newRow("not connected")
            << 811 << qint64(QUALITY_NOT_CONNECTED) << "Text1" << write + "Connection to PLC lost";
        QTest::newRow("other read") << 812 << qint64(0x1234) << "Text1" << read + "Read was not successful.";
        QTest::newRow("other write") << 811 << qint64(0x1234) << "Text1"
                                     << write + "Write was not successful.";
        // An empty control name is printed as "(unknown)".
        QTest::newRow("no control name")
            << 812 << qint64(0x1234) << ""
            << QStringLiteral("Unable to read the variable \"QB0\" for the property \"Value\" of control "
                              "\"(unknown)\" .\nRead was not successful.");
    }

    void reportTexts()
    {
        QFETCH(int, id);
        QFETCH(qint64, state);
        QFETCH(QString, control);
        QFETCH(QString, expected);
        m_control->ReportStateError(id, static_cast<HRESULT>(state), control.toStdString(), "Value", "QB0");
        // ReportStateError fires no event, yet the window still opens.
        QVERIFY(m_sink->events.empty());
        const auto open = OpenWindows();
        QCOMPARE(open.size(), 1);
        QCOMPARE(QString::fromStdString(open[0]->Text()), expected);
    }

    // Each row checks the state format: E_INVALIDARG prints as 80070057, and 1201 (0x4b1) keeps
    // its leading zeros as 000004b1.
    void connectionErrorLines_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<qint64>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("invalid argument, eight lower-case digits")
            << 822 << qint64(E_INVALIDARG)
            << QStringLiteral(
                   "Unable to find the property \"Value\" on control \"QzData1\".\nState 80070057: ") +
                   SystemText(E_INVALIDARG) + ".";
        QTest::newRow("a small state keeps its zeros")
            << 825 << qint64(1201)
            << QStringLiteral("Connection Error:\nState 000004b1: ") + SystemText(1201) + ".";
        QTest::newRow("a code without system text")
            << 820 << qint64(QZ_E_OPENLINKFAILED)
            << QStringLiteral(
                   "Unable to connect the connection table of control \"QzData1\".\nState 8000401b: ") +
                   SystemText(QZ_E_OPENLINKFAILED) + ".";
    }

    void connectionErrorLines()
    {
        QFETCH(int, id);
        QFETCH(qint64, state);
        QFETCH(QString, expected);
        // With ShowErrorBoxes on, ReportError returns true; noWindowWithoutShowErrorBoxes shows it
        // returns false when that setting is off.
        QVERIFY(
            m_control->ReportError(id, static_cast<HRESULT>(state), m_control->dispatch(), "Value", "QB0"));
        QCOMPARE(m_sink->ConnectionErrors().size(), std::size_t(1));
        const auto open = OpenWindows();
        QCOMPARE(open.size(), 1);
        QCOMPARE(QString::fromStdString(open[0]->Text()), expected);
    }

    void anObjectWithoutNameIsUnknown()
    {
        // A null object gives the control name "(unknown)".
        m_control->ReportError(821, OPC_E_UNKNOWNITEMID, nullptr, "Value", "XX99");
        const auto open = OpenWindows();
        QCOMPARE(open.size(), 1);
        QVERIFY(
            QString::fromStdString(open[0]->Text())
                .startsWith(
                    "Unable to connect property \"Value\" of control \"(unknown)\" to variable \"XX99\".\n"));
    }

    void oneWindowAtATime()
    {
        // The second report arrives while the first window is open; it still fires its event, but
        // the open window keeps the first text.
        m_control->ReportError(810, E_FAIL, m_control->dispatch(), "First", "");
        m_control->ReportError(810, E_POINTER, m_control->dispatch(), "Second", "");
        QCOMPARE(m_sink->ConnectionErrors().size(), std::size_t(2));
        auto open = OpenWindows();
        QCOMPARE(open.size(), 1);
        QVERIFY(QString::fromStdString(open[0]->Text()).contains("\"First\""));

        // OK closes it; the next failure opens a new window with its own message.
        QTest::mouseClick(open[0]->findChild<QPushButton*>("ok"), Qt::LeftButton);
        QVERIFY(m_control->ErrorWindow() == nullptr);
        QVERIFY(OpenWindows().isEmpty());
        m_control->ReportError(810, E_POINTER, m_control->dispatch(), "Third", "");
        open = OpenWindows();
        QCOMPARE(open.size(), 1);
        QVERIFY(QString::fromStdString(open[0]->Text()).contains("\"Third\""));

        // Escape closes it as well.
        QTest::keyClick(open[0], Qt::Key_Escape);
        QVERIFY(m_control->ErrorWindow() == nullptr);
        QVERIFY(OpenWindows().isEmpty());
    }

    void noWindowWithoutShowErrorBoxes()
    {
        // Turning this off suppresses windows only; each call below still fires its events.
        m_control->SetShowErrorBoxes(false);
        QVERIFY(!m_control->ReportError(810, E_FAIL, m_control->dispatch(), "Orvik", ""));
        m_control->ReportStateError(812, OPC_E_UNKNOWNITEMID, "Text1", "Value", "QB0");
        Variant value;
        std::int32_t state = 0;
        QCOMPARE(m_control->ReadVariable("QB0", &value, &state, 0), MK_E_NOOBJECT);
        // Events still fire.
        QCOMPARE(m_sink->ConnectionErrors().size(), std::size_t(3));
        QVERIFY(OpenWindows().isEmpty());
        QVERIFY(m_control->ErrorWindow() == nullptr);
    }

    void theWindowFollowsItsTemplate()
    {
        m_control->ReportError(810, E_FAIL, m_control->dispatch(), "Orvik", "");
        auto open = OpenWindows();
        QCOMPARE(open.size(), 1);
        CErrorBox* box = open[0];
        auto* ok = box->findChild<QPushButton*>("ok");
        // The icon and text labels are found by the object names "icon213" and "text233", so
        // renaming them in the window breaks this test.
        auto* icon = box->findChild<QLabel*>("icon213");
        auto* text = box->findChild<QLabel*>("text233");
        QVERIFY(ok && icon && text);
        QVERIFY(ok->isDefault());
        QCOMPARE(icon->pixmap().size(), QSize(32, 32));
        // Left to right: icon, text; the button centred below the text.
        QVERIFY(icon->geometry().right() < text->geometry().left());
        QVERIFY(text->geometry().bottom() < ok->geometry().top());
        // The button's centre must lie within a twentieth of the width from the middle: for a
        // 400-pixel-wide box, within 20 pixels.
        QVERIFY(qAbs(ok->geometry().center().x() - box->width() / 2) <= box->width() / 20);
        // Checks the red channel of the icon drawn at 32 pixels, at the point (16, 8).
        QCOMPARE(ErrorIcon(32).pixelColor(16, 8).red(), 255);
    }

    void destroyingTheControlClosesItsWindow()
    {
        m_control->ReportError(810, E_FAIL, m_control->dispatch(), "Orvik", "");
        QCOMPARE(OpenWindows().size(), 1);
        // The recorded events hold the control, so they are dropped first; releasing the control
        // then closes its window without any posted deletions being processed.
        m_sink->events.clear();
        m_sink = nullptr;
        m_control = nullptr;
        QVERIFY(OpenWindows().isEmpty());
    }
};

} // namespace varctl::control::test

// QTEST_MAIN creates the QApplication that the widgets and the top-level widget scan need.
QTEST_MAIN(varctl::control::test::TestErrorBox)
#include "tst_errorbox.moc"
