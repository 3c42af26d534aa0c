// The binding runtime of the data control against a scripted engine, with
// real Qt widgets on a hosted form: table connection with its reports,
// event keys, value delivery with the quality companion, bad values,
// automatic and explicit write-back, and values that belong to no binding.
#include "tests/varctl/control/ControlTestSupport.h"
#include "tests/varctl/link/ScriptedEngine.h"

#include "varctl/control/ErrorBox.h"
#include "varctl/control/Status.h"

#include "varctl/binding/Ctrl.h"
#include "varctl/engine/ItemCodes.h"

#include "platform/hosting/ClassTable.h"
#include "platform/hosting/Form.h"
#include "platform/hosting/ObjectDispatch.h"

#include <QDynamicPropertyChangeEvent>
#include <QLineEdit>
#include <QPointer>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <memory>

namespace varctl::control::test {

using link::test::IntsOf;
using link::test::ScriptedEngine;

namespace {

// Builds the table value the control accepts. Results of `Add` and `Build` are ignored, so a bad
// entry shows up only as a later mismatch.
Variant TableOf(std::initializer_list<binding::CConnection> entries)
{
    binding::CConnectionTable table;
    for (const binding::CConnection& e : entries)
        (void)table.Add(e);
    Variant v;
    (void)table.Build(v);
    return v;
}

// Records the order in which a widget's value and its quality companion change.
class ChangeOrder : public QObject {
public:
    // Quality changes arrive as dynamic property change events through the filter, and value
    // changes through the signal, so both land in one list in the order they happen.
    explicit ChangeOrder(QSpinBox* spin)
    {
        spin->installEventFilter(this);
        connect(spin, &QSpinBox::valueChanged, this, [this] { order << "value"; });
    }
    QStringList order;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::DynamicPropertyChange &&
            static_cast<QDynamicPropertyChangeEvent*>(event)->propertyName() == "valueQuality")
            order << "quality";
        // Returning false lets the spin box handle every event as usual; the filter only observes.
        return false;
    }
};

} // namespace

class TestBinding : public QObject {
    Q_OBJECT

private:
    // The registration id kept so `cleanupTestCase` can remove the class it added.
    std::uint32_t m_class = 0;
    std::unique_ptr<platform::hosting::Form> m_form;
    // Points into an object owned by the form; it is cleared in `cleanup` before the form is
    // destroyed.
    CQzDataCtrl* m_control = nullptr;
    ComPtr<ScriptedEngine> m_engine;
    ComPtr<EventSink> m_sink;
    RecordingLookup m_lookup;
    // `QPointer` becomes null when the widget is deleted, which one test does on purpose.
    QPointer<QSpinBox> m_spin;
    QPointer<QLineEdit> m_edit;

    // The form's dispatch object for a named widget. Error events are checked for identity against
    // it with `sameObject`.
    ComPtr<IDispatch> Adapter(const char* name) { return m_form->dispatch(name); }

    // The client handles of the last AdviseItems (0 where an entry was left out).
    std::vector<std::int32_t> LastClientHandles() const
    {
        // The third argument of each `AdviseItems` call holds the client handles; with no call yet
        // the result is empty.
        const auto advises = m_engine->CallsOf("AdviseItems");
        return advises.empty() ? std::vector<std::int32_t>{} : IntsOf(advises.back().args[2]);
    }

    // One value as the engine's older interface sends it.
    void Deliver(std::int32_t clientHandle, Variant value, std::int32_t quality)
    {
        (void)m_engine->Deliver(link::test::Values({std::move(value)}),
                                link::test::Qualities(VT_I2, {quality}), link::test::Ints({clientHandle}));
    }

    // Filters the recorded events down to `ValueChanged`, keeping their order.
    std::vector<EventSink::Event> ValueChangedEvents() const
    {
        std::vector<EventSink::Event> out;
        for (const auto& e : m_sink->events)
            if (e.id == QzDataEventId::ValueChanged)
                out.push_back(e);
        return out;
    }

    // Binds Spin1's value to MW10; the handle it was given.
    std::int32_t BindSpin()
    {
        // Binds "value" with update rate 100 and dead band 0. Any result other than `S_OK`,
        // including `S_FALSE`, gives 0, so callers check for a nonzero handle.
        const HRESULT h =
            m_control->ConnectObject(Adapter("Spin1").get(), TableOf({{"value", "MW10", 100, 0}}));
        if (h != S_OK)
            return 0;
        const auto handles = LastClientHandles();
        return handles.empty() ? 0 : handles.front();
    }

private Q_SLOTS:
    // Registers the control class so the form can create it from `kClsidQzData` in every `init`.
    void initTestCase() { m_class = platform::hosting::ClassTable::global().add<CQzDataCtrl>(kClsidQzData); }
    void cleanupTestCase() { platform::hosting::ClassTable::global().remove(m_class); }

    // Each test gets a fresh form, control, engine, lookup, sink and widgets, so handles and
    // recorded calls never leak between tests.
    void init()
    {
        m_form = std::make_unique<platform::hosting::Form>();
        ComPtr<IUnknown> object;
        QCOMPARE(m_form->addControl(kClsidQzData, "QzData1", &object), S_OK);
        m_control = static_cast<CQzDataCtrl*>(object.queryInterface<DQzData>().get());
        // With error boxes off, bad values open no window unless a test turns them back on.
        m_control->SetShowErrorBoxes(false);
        m_engine = platform::com::makeObject<ScriptedEngine>();
        m_engine->offersNewer = false; // the older kind passes qualities through as states
        m_lookup = RecordingLookup();
        // Only this one display name resolves to the engine; any other name gets `MK_E_NOOBJECT`
        // from the recording lookup.
        m_lookup.objects["Orvik"] = ComPtr<IUnknown>(m_engine->unknown());
        m_control->SetObjectLookup(m_lookup.Function());
        m_sink = platform::com::makeObject<EventSink>();
        m_sink->AdviseOn(*m_control);

        auto* spin = new QSpinBox;
        spin->setRange(-1000, 1000);
        // Giving Spin1 a "valueQuality" property makes it the quality companion of "value". Edit1
        // gets no "textQuality", so it has none.
        spin->setProperty("valueQuality", 0);
        QCOMPARE(m_form->addWidget(spin, "Spin1"), S_OK);
        m_spin = spin;
        auto* edit = new QLineEdit;
        QCOMPARE(m_form->addWidget(edit, "Edit1"), S_OK);
        m_edit = edit;
    }

    // The sink and the raw control pointer go first, then the form with its control and widgets,
    // and the engine last.
    void cleanup()
    {
        m_sink = nullptr;
        m_control = nullptr;
        m_form.reset();
        m_engine = nullptr;
    }

    // --- table connection ---------------------------------------------------------

    void oneExistingAndOneMissingProperty_data()
    {
        QTest::addColumn<bool>("onForm");
        QTest::addColumn<qint64>("result");
        QTest::addColumn<bool>("reportedOnTheExtender");
        // On the form the extender is asked too and lacks it as well: its pass decides.
        QTest::newRow("with an extended control") << true << qint64(E_INVALIDARG) << true;
        // Off the form the subscription's status stands: 1, since the engine
        // refuses the empty slot of the missing property (reported by no one).
        QTest::newRow("without an extended control") << false << qint64(S_FALSE) << false;
    }

    void oneExistingAndOneMissingProperty()
    {
        QFETCH(bool, onForm);
        QFETCH(qint64, result);
        QFETCH(bool, reportedOnTheExtender);
        QSpinBox loose;
        // A spin box wrapped outside the form, so it has no extender.
        const auto looseAdapter = platform::com::makeObject<platform::hosting::ObjectDispatch>(&loose);
        IDispatch* target = onForm ? Adapter("Spin1").get() : static_cast<IDispatch*>(looseAdapter.get());

        const HRESULT h = m_control->ConnectObject(
            target, TableOf({{"value", "MW10", 100, 0}, {"Nonesuch", "MW12", 100, 0}}));
        QCOMPARE(qint64(h), result);
        // Both entries go to the engine in a single `AdviseItems` call. The missing property's
        // slot is sent with client handle 0.
        QCOMPARE(m_engine->CountOf("AdviseItems"), std::size_t(1));
        const auto handles = LastClientHandles();
        QCOMPARE(handles.size(), std::size_t(2));
        QVERIFY(handles[0] != 0);
        QCOMPARE(handles[1], 0);

        const auto errors = m_sink->ConnectionErrors();
        QCOMPARE(errors.size(), std::size_t(1));
        QCOMPARE(errors[0].args[0].i4(), E_INVALIDARG);
        QCOMPARE(errors[0].args[2].bstr(), std::string("Nonesuch"));
        QCOMPARE(errors[0].args[3].bstr(), std::string("MW12"));
        // Off the form the error names the target itself. On the form it names a different object,
        // the extender.
        QCOMPARE(platform::com::sameObject(errors[0].args[1].dispatch(), target), !reportedOnTheExtender);

        // The existing one is live.
        Deliver(handles[0], Variant(std::int32_t(17)), QUALITY_GOOD);
        // The existing property is live either way: its value reaches whichever spin box was
        // bound.
        QCOMPARE(onForm ? m_spin->value() : loose.value(), 17);
        m_control->Disconnect();
    }

    void connectTwiceAddsEventKeysAndBindsThroughTheExtender()
    {
        QCOMPARE(m_control->SetConnectionTable(TableOf({{"Level", "IB1", 100, 0}})), S_OK);
        auto list = std::make_unique<binding::CConnectionTable>();
        QCOMPARE(list->Add({"value", "MW10", 100, 0}), S_OK);
        QCOMPARE(m_control->ControlTable().SetAt("Spin1", std::move(list)), S_OK);

        // A second `Connect` adds the table's event keys again, giving two keys and two bound
        // controls, with no error event.
        QCOMPARE(m_control->Connect(), S_OK);
        QCOMPARE(m_control->Connect(), S_OK);
        QCOMPARE(m_control->EventKeys().size(), std::size_t(2));
        QCOMPARE(m_control->BoundControlCount(), std::size_t(2)); // the widget, then its extender
        QVERIFY(m_sink->ConnectionErrors().empty());

        // Every event-key handle the engine got: one value each fires ValueChanged twice in all.
        std::vector<std::int32_t> keyHandles;
        // Collects the client handle of "IB1" from every `AdviseItems` call, one per `Connect`.
        for (const auto& call : m_engine->CallsOf("AdviseItems")) {
            const auto names = link::test::TextsOf(call.args[0]);
            const auto clients = IntsOf(call.args[2]);
            for (std::size_t i = 0; i < names.size(); ++i)
                if (names[i] == "IB1")
                    keyHandles.push_back(clients[i]);
        }
        QCOMPARE(keyHandles.size(), std::size_t(2));
        for (std::int32_t h : keyHandles)
            Deliver(h, Variant(std::uint8_t(90)), QUALITY_GOOD);
        const auto events = ValueChangedEvents();
        QCOMPARE(events.size(), std::size_t(2));
        QCOMPARE(events[0].args[0].bstr(), std::string("Level"));
        QCOMPARE(events[0].args[1].bstr(), std::string("IB1"));
        // Quality arrives in the event as a 16-bit integer.
        QCOMPARE(events[0].args[3], Variant(std::int16_t(QUALITY_GOOD)));
    }

    void connectNameConnectsEventKeysWithAnEmptyName()
    {
        // An empty control name connects event keys. An unknown name is refused, and a form
        // widget's name binds that widget.
        QCOMPARE(m_control->ConnectName("", TableOf({{"Level", "IB1", 100, 0}})), S_OK);
        QCOMPARE(m_control->EventKeys().size(), std::size_t(1));
        QCOMPARE(m_control->ConnectName("Nobody", TableOf({{"value", "MW10", 100, 0}})), E_INVALIDARG);
        QCOMPARE(m_control->ConnectName("Spin1", TableOf({{"value", "MW10", 100, 0}})), S_OK);
        QCOMPARE(m_control->BoundControlCount(), std::size_t(1));
    }

    // --- delivery ---------------------------------------------------------------------

    void qualityCompanionComesBeforeTheValue()
    {
        ChangeOrder order(m_spin);
        const std::int32_t h = BindSpin();
        QVERIFY(h != 0);
        Deliver(h, Variant(std::int32_t(42)), QUALITY_GOOD);
        // The companion must be set before the value, so a handler reacting to the value already
        // sees its quality.
        QCOMPARE(order.order, (QStringList{"quality", "value"}));
        QCOMPARE(m_spin->value(), 42);
        QCOMPARE(m_spin->property("valueQuality").toInt(), QUALITY_GOOD);

        // Without a companion only the value arrives.
        QCOMPARE(m_control->ConnectObject(Adapter("Edit1").get(), TableOf({{"text", "MW20", 100, 0}})), S_OK);
        // The edit's handle is the first of the newest advise, the one made for Edit1.
        Deliver(LastClientHandles().front(), Variant("level ok"), QUALITY_GOOD);
        QCOMPARE(m_edit->text(), QString("level ok"));
        QVERIFY(!m_edit->property("textQuality").isValid());
    }

    void eventKeysFireWhateverTheQuality_data()
    {
        QTest::addColumn<int>("quality");
        QTest::newRow("good") << int(QUALITY_GOOD);
        QTest::newRow("not connected") << int(QUALITY_NOT_CONNECTED);
    }

    void eventKeysFireWhateverTheQuality()
    {
        QFETCH(int, quality);
        // Event keys come from ConnectName with an empty name, not from ConnectObject without object.
        QCOMPARE(m_control->ConnectObject(nullptr, Variant()), E_INVALIDARG);
        QCOMPARE(m_control->ConnectName("", TableOf({{"Level", "IB1", 100, 0}})), S_OK);
        // As a link hands it over (the older kind itself drops values of quality 8).
        m_control->OnBoundValue(LastClientHandles().front(), Variant(std::uint8_t(7)), quality);
        const auto events = ValueChangedEvents();
        QCOMPARE(events.size(), std::size_t(1));
        QCOMPARE(events[0].args[2], Variant(std::uint8_t(7)));
        QCOMPARE(events[0].args[3], Variant(std::int16_t(quality)));
    }

    void aBadValueIsReportedAndNotApplied_data()
    {
        QTest::addColumn<qint64>("state");
        QTest::addColumn<QString>("secondLine");
        QTest::newRow("not connected") << qint64(QUALITY_NOT_CONNECTED) << "Connection to PLC lost";
        QTest::newRow("unknown item") << qint64(OPC_E_UNKNOWNITEMID) << "Area was not available.";
        QTest::newRow("out of range") << qint64(OPC_E_RANGE) << "Out of area's range.";
        QTest::newRow("other") << qint64(0x1C) << "Read was not successful.";
    }

    void aBadValueIsReportedAndNotApplied()
    {
        QFETCH(qint64, state);
        QFETCH(QString, secondLine);
        // Turned on so the error window exists and its text can be checked.
        m_control->SetShowErrorBoxes(true);
        m_spin->setValue(5);
        const std::int32_t h = BindSpin();
        QVERIFY(h != 0);
        // The state is passed in the quality slot. Neither the value nor the companion may change,
        // and only the window reports it.
        m_control->OnBoundValue(h, Variant(std::int32_t(99)), static_cast<std::int32_t>(state));
        QCOMPARE(m_spin->value(), 5);
        QCOMPARE(m_spin->property("valueQuality").toInt(), 0);
        QVERIFY2(m_sink->ConnectionErrors().empty(), "a bad value fires no event");
        QVERIFY(m_control->ErrorWindow());
        const QString text = QString::fromStdString(m_control->ErrorWindow()->Text());
        // The first line names the variable, property and control; the second line depends on the
        // state, as the data rows list.
        QCOMPARE(text, QString("Unable to read the variable \"MW10\" for the property \"value\" of control "
                               "\"Spin1\" .\n") +
                           secondLine);
    }

    // --- write-back -----------------------------------------------------------------

    void aValueBeingPutIsNotWrittenBack()
    {
        const std::int32_t h = BindSpin();
        QVERIFY(h != 0);
        const ComPtr<IDispatch> spin = Adapter("Spin1");
        std::vector<HRESULT> explicitDuringPut;
        // Calls the explicit write-back on every value change, including the change caused by a
        // delivery.
        connect(m_spin, &QSpinBox::valueChanged, this,
                [&] { explicitDuringPut.push_back(m_control->PropertyChangedObject(spin.get(), "value")); });

        Deliver(h, Variant(std::int32_t(11)), QUALITY_GOOD);
        QCOMPARE(m_spin->value(), 11);
        QCOMPARE(m_engine->CountOf("WriteItems"), std::size_t(0));  // nothing written back
        QCOMPARE(explicitDuringPut, std::vector<HRESULT>{S_FALSE}); // busy while the value is put

        // A change of the user's is written back once by the notification,
        // and once more by the explicit call in the handler.
        m_spin->setValue(23);
        QCOMPARE(m_engine->CountOf("WriteItems"), std::size_t(2));
        QCOMPARE(explicitDuringPut.back(), S_OK);
        QCOMPARE(m_engine->items["MW10"].value, Variant(std::int32_t(23)));
    }

    // With the write answering `E_FAIL`, a user change raises one connection error naming the
    // widget's adapter, the property and the variable.
    void aFailedWriteBackIsReported()
    {
        QVERIFY(BindSpin() != 0);
        m_engine->answers["WriteItems"].result = E_FAIL;
        m_spin->setValue(3);
        const auto errors = m_sink->ConnectionErrors();
        QCOMPARE(errors.size(), std::size_t(1));
        QCOMPARE(errors[0].args[0].i4(), E_FAIL);
        QVERIFY(platform::com::sameObject(errors[0].args[1].dispatch(), Adapter("Spin1").get()));
        QCOMPARE(errors[0].args[2].bstr(), std::string("value"));
        QCOMPARE(errors[0].args[3].bstr(), std::string("MW10"));
    }

    void explicitWriteBack_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("property");
        QTest::addColumn<qint64>("result");
        QTest::newRow("before any connection") << false << "Spin1"
                                               << "value" << qint64(QZ_E_NOTCONNECTED);
        QTest::newRow("bound") << true << "Spin1"
                               << "value" << qint64(S_OK);
        QTest::newRow("property not bound") << true << "Spin1"
                                            << "maximum" << qint64(E_INVALIDARG);
        QTest::newRow("control never connected") << true << "Edit1"
                                                 << "text" << qint64(QZ_E_NOTCONNECTED);
        QTest::newRow("no property") << true << "Spin1"
                                     << "" << qint64(E_INVALIDARG);
    }

    void explicitWriteBack()
    {
        QFETCH(bool, connected);
        QFETCH(QString, control);
        QFETCH(QString, property);
        QFETCH(qint64, result);
        if (connected)
            QVERIFY(BindSpin() != 0);
        // Blocking signals stops the automatic write-back, so only the two explicit calls below
        // can write.
        QSignalBlocker quiet(m_spin); // no automatic write-back here
        m_spin->setValue(31);
        QCOMPARE(qint64(m_control->PropertyChangedObject(Adapter(qPrintable(control)).get(),
                                                         property.toStdString())),
                 result);
        // The by-name form must give the same result as the by-object form for each row.
        QCOMPARE(qint64(m_control->PropertyChangedName(control.toStdString(), property.toStdString())),
                 result);
        if (result == S_OK)
            QCOMPARE(m_engine->items["MW10"].value, Variant(std::int32_t(31)));
    }

    // --- values that belong to no binding --------------------------------------------

    void valuesWithoutABindingAreIgnored_data()
    {
        QTest::addColumn<bool>("disconnect");
        QTest::newRow("after Disconnect") << true;
        QTest::newRow("for a slot freed by a refused item") << false;
    }

    void valuesWithoutABindingAreIgnored()
    {
        QFETCH(bool, disconnect);
        // The engine refuses "XX99", so `ConnectName` returns 1 (`S_FALSE`) and that entry's slot
        // is freed.
        m_engine->items["XX99"].error = OPC_E_UNKNOWNITEMID;
        QCOMPARE(m_control->ConnectName("", TableOf({{"Level", "IB1", 100, 0}, {"Other", "XX99", 100, 0}})),
                 1);
        const auto handles = LastClientHandles();
        QCOMPARE(handles.size(), std::size_t(2));
        QVERIFY2(!m_control->Handles().InUse(handles[1]), "the refused item's slot is free");
        m_spin->setValue(1);
        if (disconnect) {
            const std::int32_t spinHandle = BindSpin();
            QCOMPARE(spinHandle, handles[1]); // the most recently freed handle comes first
            QCOMPARE(m_control->Disconnect(), S_OK);
            // After `Disconnect`, values for both the event key and the spin binding must change
            // nothing.
            m_control->OnBoundValue(handles[0], Variant(std::uint8_t(3)), QUALITY_GOOD);
            m_control->OnBoundValue(spinHandle, Variant(std::int32_t(66)), QUALITY_GOOD);
        } else {
            // A free slot's key is 0, the first event key's index: it must not fire it.
            m_control->OnBoundValue(handles[1], Variant(std::uint8_t(3)), QUALITY_GOOD);
            m_control->OnBoundValue(handles[1], Variant(std::uint8_t(3)), QUALITY_NOT_CONNECTED);
            // 1000 was never given out as a handle.
            m_control->OnBoundValue(1000, Variant(std::uint8_t(3)), QUALITY_GOOD);
        }
        // In both rows no event fires and the spin box keeps the value set before.
        QVERIFY(ValueChangedEvents().empty());
        QCOMPARE(m_spin->value(), 1);
    }

    void aBoundWidgetDeletedFromTheFormIsUnbound()
    {
        const std::int32_t h = BindSpin();
        QVERIFY(h != 0);
        QCOMPARE(m_control->BoundControlCount(), std::size_t(1));
        // The widget is deleted behind the control's back; the next delivery finds it gone,
        // unbinds it and frees its handle.
        delete m_spin.data();
        Deliver(h, Variant(std::int32_t(5)), QUALITY_GOOD);
        QCOMPARE(m_control->BoundControlCount(), std::size_t(0));
        QVERIFY(!m_control->Handles().InUse(h));
        Deliver(h, Variant(std::int32_t(6)), QUALITY_GOOD); // nothing left to call
        QCOMPARE(m_control->Disconnect(), S_OK);
    }
};

} // namespace varctl::control::test

// `QTEST_MAIN` supplies `main` and runs every private slot. The moc include is needed because the
// `Q_OBJECT` class lives in this .cpp.
QTEST_MAIN(varctl::control::test::TestBinding)
#include "tst_binding.moc"
