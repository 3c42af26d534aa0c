// The data control on a hosted form against a real softplcd running the
// tank program: reads and writes through late-bound automation as the
// operator program calls them, a list with an unknown address through both
// link kinds, the two connection reports when no daemon runs, and the
// automatic connection when the form releases its events.
#include "tests/softplc/server/SoftplcdProcess.h"
#include "tests/varctl/control/ControlTestSupport.h"
#include "tests/varctl/link/ScriptedEngine.h"

#include "varctl/control/Status.h"

#include "varctl/engine/EngineDispatch.h"
#include "varctl/engine/ItemCodes.h"
#include "varctl/link/TimerWnd.h"

#include "platform/hosting/ClassTable.h"
#include "platform/hosting/Form.h"

#include <QProcess>
#include <QTest>

#include <memory>

namespace varctl::control::test {

using link::test::Bstrs;
using link::test::IntsOf;
using softplc::test::binDir;
using softplc::test::SoftplcdProcess;

namespace {

// The daemon's engine with only its older interface, so that the control
// attaches its first link kind.
class OlderInterfaceOnly final : public platform::com::ComObject<varctl::engine::EngineVariablesDual> {
public:
    explicit OlderInterfaceOnly(ComPtr<IEngineVariables> engine)
        : m_engine(std::move(engine))
    {}
    // Each method forwards its arguments to the daemon's engine unchanged. Only the set of
    // interfaces the object exposes differs, so the control finds no newer interface on it.
    HRESULT ReadItems(const Variant& names, Variant* handles, std::int32_t flags, Variant* values,
                      Variant* errors, Variant* qualities) override
    {
        return m_engine->ReadItems(names, handles, flags, values, errors, qualities);
    }
    HRESULT WriteItems(const Variant& names, Variant* handles, const Variant& values, Variant* errors,
                       Variant* qualities) override
    {
        return m_engine->WriteItems(names, handles, values, errors, qualities);
    }
    HRESULT AdviseItems(const Variant& names, Variant* serverHandles, const Variant& clientHandles,
                        IUnknown* callback, std::int32_t flags, const Variant& deadBands,
                        const Variant& updateRates, Variant* revisedRates, std::int32_t* cookie,
                        Variant* errors, const Variant& reserved) override
    {
        return m_engine->AdviseItems(names, serverHandles, clientHandles, callback, flags, deadBands,
                                     updateRates, revisedRates, cookie, errors, reserved);
    }
    HRESULT Unadvise(std::int32_t cookie) override { return m_engine->Unadvise(cookie); }
    HRESULT DeactivateAdvise(std::int32_t cookie) override { return m_engine->DeactivateAdvise(cookie); }
    HRESULT ActivateAdvise(std::int32_t cookie) override { return m_engine->ActivateAdvise(cookie); }
    HRESULT RemoveItems(const Variant& handles) override { return m_engine->RemoveItems(handles); }

private:
    ComPtr<IEngineVariables> m_engine;
};

// Any object that answers DQzData is taken to be a CQzDataCtrl. Other objects give null.
CQzDataCtrl* ControlOf(const ComPtr<IUnknown>& object)
{
    auto own = object.queryInterface<DQzData>();
    return own ? static_cast<CQzDataCtrl*>(own.get()) : nullptr;
}

} // namespace

class TestControlSoftplc : public QObject {
    Q_OBJECT

private:
    // The daemon starts only in tests that need it and is stopped in cleanup. The no-daemon test
    // starts it partway through.
    SoftplcdProcess m_daemon;
    // The handle returned by the global class registration, kept so cleanupTestCase can remove the
    // class.
    std::uint32_t m_class = 0;
    std::unique_ptr<platform::hosting::Form> m_form;
    ComPtr<IDispatch> m_qz;
    // Non-owning pointer into the form's control, cleared before the form is destroyed.
    CQzDataCtrl* m_control = nullptr;
    ComPtr<EventSink> m_sink;

    void StartDaemon()
    {
        QString error;
        // The tank program runs with a 5 ms cycle, so the outputs follow input changes within the
        // wait limits used below.
        QVERIFY2(m_daemon.start({"--program", "tank", "--cycle-ms", "5"}, &error), qPrintable(error));
    }

    // A call as a late-bound host makes it; the method's result value.
    std::int32_t Call(const char* method, std::vector<Variant> args)
    {
        Variant result;
        const HRESULT h = platform::com::callMethod(m_qz.get(), method, std::move(args), &result);
        // A failed call or a result that is not VT_I4 gives a fixed marker value that is not 0, so
        // any comparison with success fails.
        if (FAILED(h) || result.vt() != VT_I4)
            return static_cast<std::int32_t>(0xDEADBEEF);
        return result.i4();
    }

    std::int32_t Read(const char* name, Variant& value, std::int32_t& state)
    {
        // The fourth argument is the same 0 that the Connection tests pass for the read timeout.
        return Call("ReadVariable", {Variant(name), Variant::byRef(&value), Variant::byRef(&state),
                                     Variant(std::int32_t(0))});
    }

    std::int32_t Write(const char* name, Variant value)
    {
        return Call("WriteVariable", {Variant(name), std::move(value), Variant(std::int32_t(0))});
    }

private Q_SLOTS:
    void initTestCase()
    {
        QProcess regsvr;
        // The link library is registered silently before any test, and the control class is added
        // to the global table so the form can create it by class id.
        regsvr.start(binDir() + "/regsvr", {"/s", binDir() + "/libsoftplc_link.so"});
        QVERIFY(regsvr.waitForFinished(30000));
        QCOMPARE(regsvr.exitCode(), 0);
        m_class = platform::hosting::ClassTable::global().add<CQzDataCtrl>(kClsidQzData);
    }

    void cleanupTestCase() { platform::hosting::ClassTable::global().remove(m_class); }

    void init()
    {
        // Each test gets a fresh Run-mode form with one control named QzData1, and the sink is
        // advised before any call.
        m_form = std::make_unique<platform::hosting::Form>();
        ComPtr<IUnknown> object;
        QCOMPARE(m_form->addControl(kClsidQzData, "QzData1", &object), S_OK);
        m_qz = m_form->dispatch("QzData1");
        m_control = ControlOf(object);
        QVERIFY(m_qz && m_control);
        m_sink = platform::com::makeObject<EventSink>();
        m_sink->AdviseOn(*m_control);
    }

    void cleanup()
    {
        // References are released in this order: sink, dispatch, raw pointer, form, and only then
        // the daemon. The freeze flag set by the form's release of events is cleared for the next
        // test.
        m_sink = nullptr;
        m_qz = nullptr;
        m_control = nullptr;
        m_form.reset();
        m_daemon.stop();
        link::SetFreezeSeen(false);
    }

    void readsTheTankProgramsOutput()
    {
        StartDaemon();
        // The inputs are set first, then QB0 is polled until it shows 2 with state 192.
        QCOMPARE(Write("I0.0", Variant(std::uint8_t(0))), 0);
        QCOMPARE(Write("I0.1", Variant(std::uint8_t(1))), 0);
        Variant value;
        std::int32_t state = 0;
        std::int32_t result = -1;
        QVERIFY(QTest::qWaitFor(
            [&] {
                result = Read("QB0", value, state);
                return result == 0 && value.vt() == VT_UI1 && value.ui1() == 2;
            },
            5000));
        QCOMPARE(state, 192);
        QVERIFY(m_sink->ConnectionErrors().empty());

        // The full switch turns the tank to draining.
        QCOMPARE(Write("I0.1", Variant(std::uint8_t(0))), 0);
        QCOMPARE(Write("I0.0", Variant(std::uint8_t(1))), 0);
        // After the switches change, QB0 is polled again until it shows 1.
        QVERIFY(QTest::qWaitFor([&] { return Read("QB0", value, state) == 0 && value.ui1() == 1; }, 5000));
        QCOMPARE(state, 192);
    }

    void writesAnInput()
    {
        StartDaemon();
        QCOMPARE(Write("I0.1", Variant(std::uint8_t(1))), 0);
        Variant value;
        std::int32_t state = 0;
        QCOMPARE(Read("I0.1", value, state), 0);
        QCOMPARE(value, Variant(std::uint8_t(1)));
        QCOMPARE(Write("I0.1", Variant(std::uint8_t(0))), 0);
        QCOMPARE(Read("I0.1", value, state), 0);
        QCOMPARE(value, Variant(std::uint8_t(0)));
    }

    void readsAListWithAnUnknownAddress_data()
    {
        QTest::addColumn<bool>("olderOnly");
        QTest::addColumn<qint64>("unknownState");
        QTest::addColumn<int>("result");
        // The second link kind reports the unknown address with OPC_E_RANGE and an overall result
        // of 0. The first kind passes OPC_E_UNKNOWNITEMID through and returns 1.
        QTest::newRow("second link kind") << false << qint64(OPC_E_RANGE) << 0;
        QTest::newRow("first link kind") << true << qint64(OPC_E_UNKNOWNITEMID) << 1;
    }

    void readsAListWithAnUnknownAddress()
    {
        QFETCH(bool, olderOnly);
        QFETCH(qint64, unknownState);
        QFETCH(int, result);
        StartDaemon();
        if (olderOnly) {
            // The replacement lookup binds the real object by name, then hands the control only
            // the forwarding wrapper, so the control attaches the older interface.
            m_control->SetObjectLookup(
                [](const std::string& name, const BindOptions& options, ComPtr<IUnknown>& out) {
                    ComPtr<IEngineVariables> engine;
                    if (HRESULT h = platform::com::getObject(name, options, engine); FAILED(h))
                        return h;
                    out = ComPtr<IUnknown>(platform::com::makeObject<OlderInterfaceOnly>(engine)->unknown());
                    return S_OK;
                });
        }
        Variant names = Bstrs({"QB0", "XX99", "I1"});
        Variant values, states;
        QCOMPARE(Call("ReadMultiVariables", {names, Variant::byRef(&values), Variant::byRef(&states)}),
                 result);
        QCOMPARE(IntsOf(states),
                 (std::vector<std::int32_t>{192, static_cast<std::int32_t>(unknownState), 192}));
    }

    void withoutADaemonTheTwoConnectionReportsFire()
    {
        m_control->SetShowErrorBoxes(false);
        Variant value(std::int16_t(5));
        std::int32_t state = 3;
        // No daemon runs, so the on-demand opening fails, and the by-reference outputs keep their
        // previous values.
        const std::int32_t result = Read("QB0", value, state);
        QVERIFY(FAILED(result));
        QCOMPARE(value, Variant(std::int16_t(5)));
        QCOMPARE(state, 3);
        const auto errors = m_sink->ConnectionErrors();
        QCOMPARE(errors.size(), std::size_t(2));
        QCOMPARE(errors[0].args[0].i4(), result);
        QCOMPARE(errors[0].args[2].bstr(), std::string("Orvik"));
        QCOMPARE(errors[1].args[0].i4(), QZ_E_OPENLINKFAILED);
        QCOMPARE(errors[1].args[2].bstr(), std::string("@Orvik"));

        // The daemon comes: the next call connects.
        StartDaemon();
        // Because a failed opening is not remembered, the next read looks up the engine again and
        // finds the now-running daemon.
        QCOMPARE(Read("QB0", value, state), 0);
        QCOMPARE(state, 192);
    }

    void theFormsReleasedEventsConnectOnce()
    {
        // Adding the control to a Run-mode form in init already completed the automatic connection
        // and removed its timer.
        QVERIFY(m_control->AutoConnectDone());
        QVERIFY(!m_control->HasAutoConnectTimer());

        platform::hosting::Form designer;
        designer.setUserMode(platform::hosting::UserMode::Design);
        ComPtr<IUnknown> object;
        QCOMPARE(designer.addControl(kClsidQzData, "QzData1", &object), S_OK);
        // A Design-mode form does not complete the automatic connection.
        QVERIFY(!ControlOf(object)->AutoConnectDone());
    }
};

} // namespace varctl::control::test

QTEST_MAIN(varctl::control::test::TestControlSoftplc)
#include "tst_control_softplc.moc"
