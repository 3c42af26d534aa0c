// The tank panel of examples/ as a person runs it: the Qt Designer form is
// loaded into a hosted form, its data control is made by class from the
// registered library and connects itself, and the panel follows a real
// softplcd running the tank program. The process values come through a
// second data control, as the operator program would write them; the set
// point goes back through the panel's spin box. Killing the daemon shows
// the bad-value report; once it is back the panel follows again by itself.
#include "tests/softplc/server/SoftplcdProcess.h"

#include "platform/com/Activation.h"
#include "platform/com/Dispatch.h"
#include "platform/hosting/Form.h"
#include "platform/hosting/Interfaces.h"

#include <QApplication>
#include <QCheckBox>
#include <QLCDNumber>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace varctl::control::test {

using platform::com::ComPtr;
using platform::com::Variant;
using softplc::test::binDir;
using softplc::test::SoftplcdProcess;

class TestTankPanelSoftplc : public QObject {
    Q_OBJECT

private:
    SoftplcdProcess m_daemon;
    std::unique_ptr<platform::hosting::Form> m_panel;
    ComPtr<IDispatch> m_writer; // a second data control, as the operator program's

    void StartDaemon()
    {
        QString error;
        QVERIFY2(m_daemon.start({"--program", "tank", "--cycle-ms", "5"}, &error), qPrintable(error));
    }

    std::int32_t Write(const char* name, Variant value)
    {
        Variant result;
        if (FAILED(platform::com::callMethod(m_writer.get(), "WriteVariable",
                                             {Variant(name), std::move(value), Variant(std::int32_t(0))},
                                             &result)))
            return -1;
        return result.i4();
    }

    Variant Read(const char* name)
    {
        Variant value, result;
        std::int32_t state = 0;
        if (FAILED(platform::com::callMethod(
                m_writer.get(), "ReadVariable",
                {Variant(name), Variant::byRef(&value), Variant::byRef(&state), Variant(std::int32_t(0))},
                &result)) ||
            result.i4() != 0)
            return Variant();
        return value;
    }

    template <typename W>
    W* Widget(const char* name)
    {
        return qobject_cast<W*>(m_panel->widget(name));
    }

    // The text of an open error window, if one is shown.
    static QString ErrorWindowText()
    {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            for (QLabel* label : top->findChildren<QLabel*>())
                if (label->text().startsWith("Unable to read the variable"))
                    return label->text();
        }
        return {};
    }

private Q_SLOTS:
    void initTestCase()
    {
        for (const char* library : {"/libsoftplc_link.so", "/libvarctl.so"}) {
            QProcess regsvr;
            regsvr.start(binDir() + "/regsvr", {"/s", binDir() + library});
            QVERIFY(regsvr.waitForFinished(30000));
            QCOMPARE(regsvr.exitCode(), 0);
        }
    }

    void init()
    {
        StartDaemon();
        QCOMPARE(platform::com::createInstance("Vexmor.QzJvData.1", m_writer), S_OK);
        auto persist = m_writer.queryInterface<IPersistStream>();
        QVERIFY(persist);
        QCOMPARE(persist->InitNew(), S_OK);
        QCOMPARE(platform::com::putProperty(m_writer.get(), "ShowErrorBoxes", Variant(false)), S_OK);
    }

    void cleanup()
    {
        m_panel.reset();
        m_writer = nullptr;
        m_daemon.stop();
    }

    void thePanelFollowsTheTankAndComesBackWithTheDaemon()
    {
        const QString path = qEnvironmentVariable("VARCTL_SOURCE_DIR") + "/examples/tank_panel.ui";
        m_panel = std::make_unique<platform::hosting::Form>();
        QCOMPARE(m_panel->loadUiFile(path), S_OK);
        m_panel->show();
        QCOMPARE(m_panel->kind("QzData1"), platform::hosting::Form::Kind::Control);
        auto* level = Widget<QProgressBar>("levelBar");
        auto* lcd = Widget<QLCDNumber>("outputsNumber");
        auto* inlet = Widget<QCheckBox>("inletValve");
        auto* outlet = Widget<QCheckBox>("outletValve");
        auto* empty = Widget<QCheckBox>("emptySwitch");
        auto* spin = Widget<QSpinBox>("setpointSpin");
        QVERIFY(level && lcd && inlet && outlet && empty && spin);

        // The tank empties: the program opens the inlet (QB0 = 2) and the level rises.
        QCOMPARE(Write("I0.0", Variant(std::uint8_t(0))), 0);
        QCOMPARE(Write("I0.1", Variant(std::uint8_t(1))), 0);
        // The byte and its bits are separate items: each may come with its own delivery.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return empty->isChecked() && lcd->intValue() == 2 && inlet->isChecked() &&
                       !outlet->isChecked();
            },
            10000));
        for (int fill : {40, 120, 200}) {
            QCOMPARE(Write("I1", Variant(std::uint8_t(fill))), 0);
            QVERIFY2(QTest::qWaitFor([&] { return level->value() == fill; }, 5000),
                     qPrintable(QString::number(fill)));
        }
        // Full: the program drains (QB0 = 1).
        QCOMPARE(Write("I0.1", Variant(std::uint8_t(0))), 0);
        QCOMPARE(Write("I0.0", Variant(std::uint8_t(1))), 0);
        QVERIFY(QTest::qWaitFor(
            [&] { return lcd->intValue() == 1 && outlet->isChecked() && !inlet->isChecked(); }, 5000));

        // The set point goes back to the engine.
        spin->setValue(1234);
        QVERIFY(QTest::qWaitFor([&] { return Read("MW10") == Variant(std::int16_t(1234)); }, 5000));

        // The engine goes away: a bad value is reported and the panel stays as it was.
        m_daemon.kill();
        QVERIFY(QTest::qWaitFor([&] { return !ErrorWindowText().isEmpty(); }, 10000));
        QVERIFY(ErrorWindowText().contains("\n"));
        QCOMPARE(level->value(), 200);

        // Back again: the link restores its subscriptions and the panel follows.
        StartDaemon();
        QVERIFY(QTest::qWaitFor(
            [&] { return Write("I1", Variant(std::uint8_t(77))) == 0 && level->value() == 77; }, 30000));
        QCOMPARE(Write("I1", Variant(std::uint8_t(90))), 0);
        QVERIFY(QTest::qWaitFor([&] { return level->value() == 90; }, 5000));
    }
};

} // namespace varctl::control::test

QTEST_MAIN(varctl::control::test::TestTankPanelSoftplc)
#include "tst_tankpanel_softplc.moc"
