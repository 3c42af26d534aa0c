/*
 * Tests the hosting form on a fresh form that init fills, in alternating order, with two Qt
 * widgets and two test controls; cleanup drops it again. The tests cover how the form reports its
 * objects through its container and through a control's site. They cover the extender that adds
 * Name and Index over a control or a widget adapter, the ambient user mode and display name a
 * control reads, and unique naming with control arrays. They also cover adding a class from a
 * registered library, removing and deleting, change signals, and saving and loading. The anonymous
 * helpers find an object's extender, read a property as text, and hand-write a one-widget form
 * file to drive load failures.
 */
#include "tests/platform/hosting/TestControl.h"

#include "platform/hosting/Form.h"
#include "platform/com/Activation.h"
#include "platform/hosting/StreamWriter.h"

#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <memory>

using Bytes = std::vector<std::uint8_t>;

namespace {

// Names of `objects` as the form knows them, in order.
QStringList namesOf(const platform::hosting::Form& form,
                    const std::vector<platform::com::ComPtr<IUnknown>>& objects)
{
    // Each object is matched against every name, so the result follows the order of objects, not
    // of names(); an object the form does not know adds nothing.
    QStringList out;
    for (const auto& object : objects) {
        for (const QString& name : form.names()) {
            if (platform::com::sameObject(object.get(), form.object(name).get()))
                out << name;
        }
    }
    return out;
}

platform::com::ComPtr<IDispatch> extenderOf(IUnknown* object)
{
    // Walks from the embedded object to its client site, to the control site, to the extended
    // control; any missing interface or failed call gives null, which the callers' QVERIFY turns
    // into a failure.
    auto embedded = platform::com::queryInterface<IEmbeddedObject>(object);
    platform::com::ComPtr<IClientSite> site;
    if (!embedded || FAILED(embedded->GetClientSite(site.put())))
        return nullptr;
    auto controlSite = site.queryInterface<IControlSite>();
    platform::com::ComPtr<IDispatch> extender;
    if (!controlSite || FAILED(controlSite->GetExtendedControl(extender.put())))
        return nullptr;
    return extender;
}

QString text(IDispatch* d, const std::string& name)
{
    platform::com::Variant v;
    // Any value is coerced to text, so an integer Index of 3 reads as "3"; a failed read or
    // conversion returns a marker string that then shows in QCOMPARE's failure message.
    if (FAILED(platform::com::getProperty(d, name, v)) || FAILED(v.changeType(VT_BSTR)))
        return "<failed>";
    return QString::fromStdString(v.bstr());
}

// A form file with one widget item, written by hand.
Bytes formWithWidget(const std::string& className, const std::string& property,
                     const platform::com::Variant& value)
{
    // The widget's state is built first because the record needs its length before its bytes: a
    // property count of one, the property name, then the value.
    platform::hosting::StreamWriter state;
    state.writeU32(1);
    state.writeString(property);
    (void)state.writeVariant(value);
    platform::hosting::StreamWriter w;
    // Header of magic, version 1 and one record, then a record of kind 2, the widget kind, named
    // Odd1 with no index and a 50 by 20 box at the origin.
    w.writeBytes(Bytes{'F', 'O', 'R', 'M'});
    w.writeU16(1);
    w.writeU32(1);
    w.writeU8(2);
    w.writeString("Odd1");
    w.writeBool(false);
    for (int v : {0, 0, 50, 20})
        w.writeI32(v);
    w.writeString(className);
    // A u32 length comes before the state bytes, matching the record layout where the data length
    // precedes the data.
    w.writeU32(static_cast<std::uint32_t>(state.data().size()));
    w.writeBytes(state.data());
    return w.take();
}

} // namespace

// Registers Bytes with Qt's meta type system so it can serve as a QTest data column in
// badFormFileKeepsTheForm_data.
Q_DECLARE_METATYPE(Bytes)

class tst_Form : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_classes = std::make_unique<TestClasses>(); }
    void init();
    // Destroying the form after each test means no test sees another's additions, renames or
    // removals.
    void cleanup() { m_form.reset(); }

    void enumeration_data();
    void enumeration();
    void containerThroughTheSite();
    void extenderCarriesNameAndIndex();
    void ambientUserModeAndDisplayName();
    void freezesAroundInitialisation();
    void namesAreUnique();
    void unknownClassAddsNothing();
    void classFromTheRegistry();
    void removeReleasesTheObject();
    void deletedWidgetLeavesTheForm();
    void changesReachTheHost();
    void saveLoadRoundTrip();
    void badFormFileKeepsTheForm_data();
    void badFormFileKeepsTheForm();

private:
    platform::hosting::Form& form() { return *m_form; }
    // The raw pointer outlives the temporary ComPtr; it stays valid only while the form holds the
    // control.
    TestControl* control(const QString& name)
    {
        return static_cast<TestControl*>(form().object(name).queryInterface<ITestControl>().get());
    }

    std::unique_ptr<TestClasses> m_classes;
    std::unique_ptr<platform::hosting::Form> m_form;
};

void tst_Form::init()
{
    // The insertion order Text1, Data1, Spin1, Data2 alternates widgets and controls, so the
    // enumeration rows can tell a filter apart from the ordering.
    m_form = std::make_unique<platform::hosting::Form>();
    auto* edit = new QLineEdit;
    edit->setText("hello");
    edit->setGeometry(10, 10, 120, 24);
    auto* spin = new QSpinBox;
    spin->setValue(42);
    spin->setGeometry(10, 40, 80, 24);
    QCOMPARE(form().addWidget(edit, "Text1"), S_OK);
    QCOMPARE(form().addControl(CLSID_TestControl, "Data1"), S_OK);
    QCOMPARE(form().addWidget(spin, "Spin1"), S_OK);
    QCOMPARE(form().addControl(CLSID_TestControl, "Data2"), S_OK);
}

void tst_Form::enumeration_data()
{
    QTest::addColumn<std::uint32_t>("flags");
    QTest::addColumn<QStringList>("names");
    // All yields both kinds in insertion order; Embeddings yields only the controls, Others with
    // OnlyUser only the widgets, and Links alone finds nothing here.
    QTest::newRow("all (15)") << platform::hosting::EnumFlag::All
                              << QStringList{"Text1", "Data1", "Spin1", "Data2"};
    QTest::newRow("embeddings") << platform::hosting::EnumFlag::Embeddings << QStringList{"Data1", "Data2"};
    QTest::newRow("others") << (platform::hosting::EnumFlag::Others | platform::hosting::EnumFlag::OnlyUser)
                            << QStringList{"Text1", "Spin1"};
    QTest::newRow("links only") << platform::hosting::EnumFlag::Links << QStringList{};
}

void tst_Form::enumeration()
{
    QFETCH(std::uint32_t, flags);
    QFETCH(QStringList, names);
    std::vector<platform::com::ComPtr<IUnknown>> objects;
    QCOMPARE(form().container()->EnumObjects(flags, objects), S_OK);
    // Comparing names checks both the filter and that EnumObjects keeps insertion order.
    QCOMPARE(namesOf(form(), objects), names);
}

void tst_Form::containerThroughTheSite()
{
    // What a control sees: its site, the site's container, the objects.
    for (const QString& name : {QString("Data1"), QString("Spin1")}) {
        auto embedded = form().object(name).queryInterface<IEmbeddedObject>();
        QVERIFY(embedded);
        platform::com::ComPtr<IClientSite> site;
        QCOMPARE(embedded->GetClientSite(site.put()), S_OK);
        platform::com::ComPtr<IContainer> container;
        QCOMPARE(site->GetContainer(container.put()), S_OK);
        std::vector<platform::com::ComPtr<IUnknown>> objects;
        QCOMPARE(container->EnumObjects(platform::hosting::EnumFlag::All, objects), S_OK);
        QCOMPARE(namesOf(form(), objects), form().names());
    }
}

void tst_Form::extenderCarriesNameAndIndex()
{
    auto extender = extenderOf(form().object("Data1").get());
    QVERIFY(extender);
    QCOMPARE(text(extender.get(), "Name"), "Data1");
    DISPID id = 0;
    // Index is unknown while the control has no Index property; setting one below makes it a
    // member of the extender.
    QCOMPARE(platform::com::dispIdOf(extender.get(), "Index", id), DISP_E_UNKNOWNNAME);
    // Other members are the control's.
    QCOMPARE(platform::com::putProperty(extender.get(), "Caption", platform::com::Variant("via extender")),
             S_OK);
    QCOMPARE(control("Data1")->caption, "via extender");

    // Setting the widget's Index property renames the entry to Data1(3) in the form straight away.
    form().widget("Data1")->setProperty("Index", 3);
    QVERIFY(form().contains("Data1(3)"));
    QCOMPARE(platform::com::dispIdOf(extender.get(), "Index", id), S_OK);
    QCOMPARE(id, platform::hosting::DISPID_EXTENDER_INDEX);
    QCOMPARE(text(extender.get(), "Index"), "3");
    // Name is read-only through the extender: writing it reports the member as not found.
    QCOMPARE(platform::com::putProperty(extender.get(), "Name", platform::com::Variant("Renamed")),
             DISP_E_MEMBERNOTFOUND);

    // Widgets have extenders too, over their adapter.
    auto widgetExtender = extenderOf(form().object("Text1").get());
    QVERIFY(widgetExtender);
    QCOMPARE(text(widgetExtender.get(), "Name"), "Text1");
    QCOMPARE(text(widgetExtender.get(), "text"), "hello");
}

void tst_Form::ambientUserModeAndDisplayName()
{
    TestControl* data1 = control("Data1");
    // A new form starts in Run mode, where the control is hidden while plain widgets stay shown.
    QCOMPARE(data1->ambientUserMode(), platform::hosting::UserMode::Run);
    QCOMPARE(data1->ambientDisplayName(), "Data1");
    QVERIFY(form().widget("Data1")->isHidden()); // invisible at run time
    QVERIFY(!form().widget("Text1")->isHidden());

    form().setUserMode(platform::hosting::UserMode::Design);
    QCOMPARE(data1->ambientUserMode(), platform::hosting::UserMode::Design);
    // Exactly one ambient change reaches the control, for user mode only, so a mode switch does
    // not also report a display name change.
    QCOMPARE(data1->ambientChanges, std::vector<DISPID>{DISPID_AMBIENT_USERMODE});
    QVERIFY(!form().widget("Data1")->isHidden());

    // Index 0 still counts: the display name becomes Data1(0), so a zero index is not treated as
    // no index.
    form().widget("Data1")->setProperty("Index", 0);
    QCOMPARE(data1->ambientDisplayName(), "Data1(0)");

    // Each form has its own mode.
    platform::hosting::Form other;
    // The same name is accepted in a second form; names are unique within one form only.
    QCOMPARE(other.addControl(CLSID_TestControl, "Data1"), S_OK);
    auto* otherControl =
        static_cast<TestControl*>(other.object("Data1").queryInterface<ITestControl>().get());
    QCOMPARE(otherControl->ambientUserMode(), platform::hosting::UserMode::Run);
    // The control saw Run during the property exchange when it was added, before any mode change.
    QCOMPARE(otherControl->modesSeenByExchange, std::vector{platform::hosting::UserMode::Run});
    other.setUserMode(platform::hosting::UserMode::Design);
    QCOMPARE(otherControl->ambientUserMode(), platform::hosting::UserMode::Design);
    QCOMPARE(data1->ambientUserMode(), platform::hosting::UserMode::Design);
}

void tst_Form::freezesAroundInitialisation()
{
    using platform::hosting::EventFreeze;
    // Adding the control in init froze its events, ran its initialisation and released them, in
    // that order, and nothing left them frozen.
    QCOMPARE(control("Data1")->freezes, (std::vector{EventFreeze::Frozen, EventFreeze::Released}));
    QVERIFY(!control("Data1")->eventsFrozen());
}

void tst_Form::namesAreUnique()
{
    // A name held by a widget is refused for a control and the reverse, as is an empty name; each
    // returns E_INVALIDARG and adds nothing, as the names check below shows.
    QCOMPARE(form().addControl(CLSID_TestControl, "Text1"), E_INVALIDARG);
    // The rejected line edit is parented to the form, so Qt deletes it along with the form even
    // though it was never added.
    QCOMPARE(form().addWidget(new QLineEdit(m_form.get()), "Data1"), E_INVALIDARG);
    QCOMPARE(form().addControl(CLSID_TestControl, ""), E_INVALIDARG);
    // Control arrays: same name, different Index.
    auto* second = new QLineEdit;
    second->setProperty("Index", 1);
    // Text1 must have an Index before the new widget joins it as an array; the entry keeps its
    // place but is renamed Text1(0), while Text1(1) goes last.
    form().widget("Text1")->setProperty("Index", 0);
    QCOMPARE(form().addWidget(second, "Text1"), S_OK);
    QCOMPARE(form().names(), (QStringList{"Text1(0)", "Data1", "Spin1", "Data2", "Text1(1)"}));
    // A widget already on the form cannot be added again under a second name.
    QCOMPARE(form().addWidget(form().widget("Spin1"), "Other"), E_INVALIDARG);
}

void tst_Form::unknownClassAddsNothing()
{
    // A class id with no factory; the call fails with class-not-registered and the count of four
    // from init is unchanged.
    const platform::com::Guid unknown = platform::com::makeGuid("{00000000-1111-2222-3333-444444444444}");
    QCOMPARE(form().addControl(unknown, "Ghost"), REGDB_E_CLASSNOTREG);
    QCOMPARE(form().count(), 4);
    QVERIFY(!form().contains("Ghost"));
}

void tst_Form::classFromTheRegistry()
{
    // A class the process does not serve itself comes from its registered library.
    const std::string library = qEnvironmentVariable("VARCTL_BIN_DIR").toStdString() + "/libtest_greeter.so";
    QCOMPARE(platform::com::runLibraryRegistration(library, platform::com::Registration::Register, nullptr),
             S_OK);
    platform::com::Guid clsid;
    QCOMPARE(platform::com::clsidFromProgId("Test.Greeter.1", clsid), S_OK);
    QCOMPARE(form().addControl(clsid, "Greeter1"), S_OK);
    platform::com::Variant text;
    // Reading DISPID_VALUE on the added object's dispatch gets the greeter's default property.
    QCOMPARE(platform::com::getProperty(form().dispatch("Greeter1").get(), DISPID_VALUE, text), S_OK);
    QCOMPARE(text.bstr(), std::string("hello"));
}

void tst_Form::removeReleasesTheObject()
{
    // Holding our own reference before removal keeps the control alive so it can be inspected
    // afterwards.
    platform::com::ComPtr<IUnknown> kept = form().object("Data1");
    QCOMPARE(form().remove("Data1"), S_OK);
    // A second remove of the same name fails, as the entry is already gone.
    QCOMPARE(form().remove("Data1"), E_INVALIDARG);
    QCOMPARE(form().names(), (QStringList{"Text1", "Spin1", "Data2"}));
    // The control let its site go: nothing keeps it but us.
    auto embedded = kept.queryInterface<IEmbeddedObject>();
    platform::com::ComPtr<IClientSite> site;
    // E_FAIL here shows the form cleared the control's client site on removal.
    QCOMPARE(embedded->GetClientSite(site.put()), E_FAIL);
    // Released first so that only kept and the temporary ComPtr from the next queryInterface hold
    // the control, which gives the count of 2.
    embedded = nullptr;
    QCOMPARE(static_cast<TestControl*>(kept.queryInterface<ITestControl>().get())->refCount(), 2u);
}

void tst_Form::deletedWidgetLeavesTheForm()
{
    QCOMPARE(form().kind("Spin1"), platform::hosting::Form::Kind::Widget);
    QCOMPARE(form().kind("Data2"), platform::hosting::Form::Kind::Control);
    // Deleting the Qt widgets directly, including a control's host widget, drops their entries;
    // kind then returns an empty value, and saving skips them without failing.
    delete form().widget("Spin1");
    delete form().widget("Data2");
    QCOMPARE(form().names(), (QStringList{"Text1", "Data1"}));
    QVERIFY(!form().kind("Spin1"));
    Bytes data;
    QCOMPARE(form().save(data), S_OK);
}

void tst_Form::changesReachTheHost()
{
    // The spy is attached before both changes, so its entries appear in the order the changes were
    // made.
    QSignalSpy spy(m_form.get(), &platform::hosting::Form::propertyChanged);
    QCOMPARE(platform::com::putProperty(form().dispatch("Data2").get(), "Count",
                                        platform::com::Variant(std::int32_t{5})),
             S_OK);
    // A keystroke in the line edit is reported as a DISPID_VALUE change of Text1, through the same
    // signal a control property uses.
    QTest::keyClicks(form().widget("Text1"), "!");
    QCOMPARE(spy.count(), 2);
    QCOMPARE(spy.at(0).at(0).toString(), "Data2");
    QCOMPARE(spy.at(0).at(1).toInt(), TestDispId::Count);
    QCOMPARE(spy.at(1).at(0).toString(), "Text1");
    QCOMPARE(spy.at(1).at(1).toInt(), DISPID_VALUE);
    QVERIFY(form().isModified());
}

void tst_Form::saveLoadRoundTrip()
{
    control("Data1")->caption = "first";
    control("Data2")->count = 7;
    // Index 2 renames Spin1 to Spin1(2), and the loaded form must reproduce that name.
    form().widget("Spin1")->setProperty("Index", 2);
    form().widget("Data2")->move(200, 100);
    Bytes saved;
    QCOMPARE(form().save(saved), S_OK);
    // A successful save clears the modified flag.
    QVERIFY(!form().isModified());

    platform::hosting::Form loaded;
    // The loading form is put in Design mode so the check below shows that a control gets the
    // host's mode during its load exchange.
    loaded.setUserMode(platform::hosting::UserMode::Design);
    QCOMPARE(loaded.load(saved), S_OK);
    QCOMPARE(loaded.names(), form().names());
    auto* data1 = static_cast<TestControl*>(loaded.object("Data1").queryInterface<ITestControl>().get());
    QCOMPARE(data1->caption, "first");
    QCOMPARE(data1->modesSeenByExchange, std::vector{platform::hosting::UserMode::Design});
    QCOMPARE(data1->freezes,
             (std::vector{platform::hosting::EventFreeze::Frozen, platform::hosting::EventFreeze::Released}));
    QCOMPARE(static_cast<TestControl*>(loaded.object("Data2").queryInterface<ITestControl>().get())->count,
             7);
    QCOMPARE(qobject_cast<QLineEdit*>(loaded.widget("Text1"))->text(), "hello");
    QCOMPARE(qobject_cast<QSpinBox*>(loaded.widget("Spin1(2)"))->value(), 42);
    QCOMPARE(loaded.widget("Data2")->geometry(), form().widget("Data2")->geometry());
    // Text1's geometry is the one set in init and never changed, so loading restores positions
    // exactly.
    QCOMPARE(loaded.widget("Text1")->geometry(), QRect(10, 10, 120, 24));

    Bytes again;
    QCOMPARE(loaded.save(again), S_OK);
    // Saving the loaded form gives the same bytes, so a round trip loses and reorders nothing.
    QVERIFY(again == saved);

    // Loading replaces what was there.
    QCOMPARE(loaded.load(saved), S_OK);
    QCOMPARE(loaded.count(), 4);
}

void tst_Form::badFormFileKeepsTheForm_data()
{
    QTest::addColumn<Bytes>("data");
    QTest::addColumn<HRESULT>("status");

    // A valid two-item file from a separate form, used as the base that the rows below cut or
    // alter.
    platform::hosting::Form source;
    auto* spin = new QSpinBox;
    spin->setValue(5);
    QCOMPARE(source.addWidget(spin, "S"), S_OK);
    QCOMPARE(source.addControl(CLSID_TestControl, "D"), S_OK);
    Bytes good;
    QCOMPARE(source.save(good), S_OK);

    QTest::newRow("empty") << Bytes{} << STG_E_READFAULT;
    // The magic reversed, with a valid version and a count of zero.
    QTest::newRow("not a form") << Bytes{'M', 'R', 'O', 'F', 1, 0, 0, 0, 0, 0} << STG_E_DOCFILECORRUPT;
    QTest::newRow("other version") << Bytes{'F', 'O', 'R', 'M', 2, 0, 0, 0, 0, 0} << STG_E_DOCFILECORRUPT;
    // Version 1 but a record count of 0xFFFF, that is 65535, with no record bytes after it, so the
    // read runs out of data.
    QTest::newRow("item count beyond data")
        << Bytes{'F', 'O', 'R', 'M', 1, 0, 0xFF, 0xFF, 0, 0} << STG_E_READFAULT;
    // Cuts range from one byte short down to 12 bytes, which ends inside the first record since
    // the header takes 10; every cut is a read fault.
    for (std::size_t n : {good.size() - 1, good.size() - 20, good.size() / 2, std::size_t(12)})
        QTest::addRow("truncated to %zu", n)
            << Bytes(good.begin(), good.begin() + static_cast<long>(n)) << STG_E_READFAULT;
    Bytes trailing = good;
    trailing.push_back(0);
    // One extra byte after the last record is corruption rather than a read fault.
    QTest::newRow("trailing byte") << trailing << STG_E_DOCFILECORRUPT;

    Bytes unknownClass = good;
    const std::uint8_t clsidStart[4] = {0xB5, 0x1B, 0x89, 0x41}; // data1 of the test control, little-endian
    auto at =
        std::search(unknownClass.begin(), unknownClass.end(), std::begin(clsidStart), std::end(clsidStart));
    QVERIFY(at != unknownClass.end());
    *at ^= 0xFF;
    QTest::newRow("unknown control class") << unknownClass << REGDB_E_CLASSNOTREG;

    QTest::newRow("unknown widget class")
        << formWithWidget("QDial3D", "value", platform::com::Variant(std::int32_t{1})) << REGDB_E_CLASSNOTREG;
    // QSpinBox's default maximum is 99, so 500 is refused and the load fails with E_FAIL.
    QTest::newRow("value the widget refuses")
        << formWithWidget("QSpinBox", "value", platform::com::Variant(std::int32_t{500})) << E_FAIL;
    QTest::newRow("property the widget lacks")
        << formWithWidget("QSpinBox", "colour", platform::com::Variant(std::int32_t{1}))
        << DISP_E_UNKNOWNNAME;
}

void tst_Form::badFormFileKeepsTheForm()
{
    QFETCH(Bytes, data);
    QFETCH(HRESULT, status);
    Bytes before;
    QCOMPARE(form().save(before), S_OK);
    const QStringList names = form().names();
    // Each bad file returns its own status and must leave the form as it was.
    QCOMPARE(form().load(data), status);
    QCOMPARE(form().names(), names);
    QCOMPARE(qobject_cast<QSpinBox*>(form().widget("Spin1"))->value(), 42);
    Bytes after;
    QCOMPARE(form().save(after), S_OK);
    // The same bytes after the failed load show that a failure part-way, even after earlier
    // records were read, leaves nothing of the attempt behind.
    QVERIFY(after == before);
}

QTEST_MAIN(tst_Form)
#include "tst_form.moc"
