/*
 * Checks that ObjectDispatch presents a Qt widget's properties through IDispatch. It covers
 * case-blind name lookup, DISPIDs (the USER property at DISPID_VALUE, every other property at its
 * meta-object index plus one), type-info descriptions with get and put halves, value conversion on
 * get and put, refused puts that leave the widget as it was, IPropertyNotifySink notifications
 * through a connection point, and RPC_E_DISCONNECTED once the widget is destroyed. Each test
 * builds its own widget and wraps it with makeObject. ChangeSink records the DISPIDs it is told
 * about. describe folds every type-info function description of one DISPID into a single Described
 * record.
 */
#include "platform/hosting/ObjectDispatch.h"

#include "platform/com/SafeArray.h"

#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <memory>

// Registering Variant as a metatype is what lets QTest::addColumn and QFETCH carry it as a data
// column in the table-driven tests below.
Q_DECLARE_METATYPE(platform::com::Variant)

namespace {

// Appends each notified DISPID in arrival order, so a test can compare the exact sequence and
// count of change notifications across several widgets.
class ChangeSink final : public platform::com::ComObject<IPropertyNotifySink> {
public:
    // Grows with each OnChanged call and is never trimmed here; tests clear it after each step so
    // the next comparison sees only that step's notifications.
    std::vector<DISPID> changed;
    HRESULT OnChanged(DISPID id) override
    {
        changed.push_back(id);
        return S_OK;
    }
    // Answers S_OK to every edit request.
    HRESULT OnRequestEdit(DISPID) override { return S_OK; }
};

// Any name other than "QLineEdit" yields a QSpinBox, so the data tables use only those two class
// names.
std::unique_ptr<QWidget> makeWidget(const QString& className)
{
    if (className == "QLineEdit")
        return std::make_unique<QLineEdit>();
    return std::make_unique<QSpinBox>();
}

// Every function description of one member, merged: its flags, and whether
// there is a property-put.
struct Described {
    // Number of function descriptions carrying the member's DISPID: 2 for a read-write property
    // (getter and putter), 1 for a read-only one.
    int functions = 0;
    bool put = false;
    // Bitwise OR of the FUNCFLAG bits of all matching descriptions, so a flag set on either the
    // getter or the putter shows up.
    std::uint16_t flags = 0;
    // Stays VT_EMPTY unless a non-put description supplies a return type.
    VARTYPE type = VT_EMPTY;
};

// Scans every function description of type info 0 and merges those whose memid equals id. If
// GetTypeInfo fails, an empty record with zero functions is returned, so the caller's count check
// fails instead of dereferencing a null info.
Described describe(IDispatch* d, DISPID id)
{
    platform::com::ComPtr<ITypeInfo> info;
    Described out;
    if (FAILED(d->GetTypeInfo(0, LOCALE_SYSTEM_DEFAULT, info.put())))
        return out;
    TypeAttr attr;
    (void)info->GetTypeAttr(attr);
    for (std::uint32_t i = 0; i < attr.funcCount; ++i) {
        FuncDesc f;
        (void)info->GetFuncDesc(i, f);
        if (f.memid != id)
            continue;
        ++out.functions;
        out.flags |= f.flags;
        // A putter only sets the put flag; any other invoke kind supplies the type, so for a
        // read-write property the type is the getter's return type.
        if (f.invokeKind == InvokeKind::PropertyPut)
            out.put = true;
        else
            out.type = f.returnType;
    }
    return out;
}

} // namespace

class tst_ObjectDispatch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void members_data();
    void members();
    void unknownNamesAndMembers();
    void getAndPutConvert_data();
    void getAndPutConvert();
    void refusedPutKeepsTheWidget_data();
    void refusedPutKeepsTheWidget();
    void editingNotifiesSinks();
    void sinksStopAfterUnadvise();
    void destroyedObjectDisconnects();
};

// user marks the widget's USER property, expected at DISPID_VALUE. flags is the expected FUNCFLAG
// set and type the expected VARTYPE, stored as int.
void tst_ObjectDispatch::members_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("property");
    QTest::addColumn<bool>("user");
    QTest::addColumn<bool>("writable");
    QTest::addColumn<std::uint16_t>("flags");
    QTest::addColumn<int>("type");

    // The USER property must be both bindable and the default bind. windowTitle is bindable only,
    // objectName is bindable and non-browsable, and the other rows carry no flags.
    const std::uint16_t userFlags = FUNCFLAG_FBINDABLE | FUNCFLAG_FDEFAULTBIND;
    QTest::newRow("line edit text") << "QLineEdit"
                                    << "text" << true << true << userFlags << int(VT_BSTR);
    QTest::newRow("line edit maxLength") << "QLineEdit"
                                         << "maxLength" << false << true << std::uint16_t(0) << int(VT_I4);
    QTest::newRow("line edit displayText")
        << "QLineEdit"
        << "displayText" << false << false << std::uint16_t(0) << int(VT_BSTR);
    // An enum property is described as VT_I4 like a plain int.
    QTest::newRow("line edit echoMode (enum)")
        << "QLineEdit"
        << "echoMode" << false << true << std::uint16_t(0) << int(VT_I4);
    QTest::newRow("line edit windowTitle")
        << "QLineEdit"
        << "windowTitle" << false << true << std::uint16_t(FUNCFLAG_FBINDABLE) << int(VT_BSTR);
    QTest::newRow("objectName") << "QLineEdit"
                                << "objectName" << false << true
                                << std::uint16_t(FUNCFLAG_FBINDABLE | FUNCFLAG_FNONBROWSABLE) << int(VT_BSTR);
    QTest::newRow("spin box value") << "QSpinBox"
                                    << "value" << true << true << userFlags << int(VT_I4);
    QTest::newRow("spin box maximum") << "QSpinBox"
                                      << "maximum" << false << true << std::uint16_t(0) << int(VT_I4);
    QTest::newRow("spin box enabled") << "QSpinBox"
                                      << "enabled" << false << true << std::uint16_t(0) << int(VT_BOOL);
}

void tst_ObjectDispatch::members()
{
    QFETCH(QString, className);
    QFETCH(QString, property);
    QFETCH(bool, user);
    QFETCH(bool, writable);
    QFETCH(std::uint16_t, flags);
    QFETCH(int, type);

    auto widget = makeWidget(className);
    auto adapter = platform::com::makeObject<platform::hosting::ObjectDispatch>(widget.get());
    const int index = widget->metaObject()->indexOfProperty(property.toLatin1());
    // For example, objectName at meta-object index 0 becomes DISPID 1, so no index collides with
    // DISPID_VALUE, which is 0.
    const DISPID expected = user ? DISPID_VALUE : index + 1;

    DISPID id = DISPID_UNKNOWN;
    // Upper-casing the name before lookup checks that resolution ignores case.
    QCOMPARE(platform::com::dispIdOf(adapter.get(), property.toUpper().toStdString(), id),
             S_OK); // names ignore case
    QCOMPARE(id, expected);
    // Looking up by meta-object index must agree with looking up by name.
    QCOMPARE(adapter->dispIdOfProperty(index), expected);

    const Described d = describe(adapter.get(), expected);
    // A read-only property such as displayText has only its getter, so exactly one description and
    // no put.
    QCOMPARE(d.functions, writable ? 2 : 1);
    QCOMPARE(d.put, writable);
    QCOMPARE(d.flags, flags);
    QCOMPARE(int(d.type), type);

    // The USER property also answers its index-based DISPID.
    platform::com::Variant byValue, byIndex;
    QCOMPARE(platform::com::getProperty(adapter.get(), expected, byValue), S_OK);
    // For an ordinary property both reads hit the same DISPID. For the USER property the
    // index-plus-one read proves the alias answers with the same value.
    QCOMPARE(platform::com::getProperty(adapter.get(), index + 1, byIndex), S_OK);
    QVERIFY(byValue == byIndex);
}

// The id starts at 5 so the test can see that a failed name lookup overwrites it with
// DISPID_UNKNOWN. DISPID 100000 lies beyond any property and is refused as an unknown member.
void tst_ObjectDispatch::unknownNamesAndMembers()
{
    QLineEdit edit;
    auto adapter = platform::com::makeObject<platform::hosting::ObjectDispatch>(&edit);
    DISPID id = 5;
    QCOMPARE(platform::com::dispIdOf(adapter.get(), "NoSuchProperty", id), DISP_E_UNKNOWNNAME);
    QCOMPARE(id, DISPID_UNKNOWN);
    platform::com::Variant v;
    QCOMPARE(platform::com::getProperty(adapter.get(), 100000, v), DISP_E_MEMBERNOTFOUND);
    // Properties without a Variant form (QFont, QRect) are not exposed.
    QCOMPARE(platform::com::dispIdOf(adapter.get(), "font", id), DISP_E_UNKNOWNNAME);
    QCOMPARE(platform::com::dispIdOf(adapter.get(), "geometry", id), DISP_E_UNKNOWNNAME);
    // A put on the read-only displayText is refused as an unknown member, not as a type error.
    QCOMPARE(platform::com::putProperty(adapter.get(), "displayText", platform::com::Variant("x")),
             DISP_E_MEMBERNOTFOUND);
}

// Each row puts one Variant and expects the following get to return the widget's converted form.
// For example, 42 put into text reads back as "42", and 12.6 put into a spin box value reads back
// as 13, which is rounded rather than truncated to 12.
void tst_ObjectDispatch::getAndPutConvert_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("property");
    QTest::addColumn<platform::com::Variant>("put");
    QTest::addColumn<platform::com::Variant>("get");

    // The UTF-8 bytes must survive the put and the get unchanged.
    QTest::newRow("text") << "QLineEdit"
                          << "text" << platform::com::Variant("Pi\xC3\xB9")
                          << platform::com::Variant("Pi\xC3\xB9");
    QTest::newRow("number as text") << "QLineEdit"
                                    << "text" << platform::com::Variant(std::int32_t{42})
                                    << platform::com::Variant("42");
    QTest::newRow("text as number") << "QSpinBox"
                                    << "value" << platform::com::Variant("17")
                                    << platform::com::Variant(std::int32_t{17});
    QTest::newRow("double rounds") << "QSpinBox"
                                   << "value" << platform::com::Variant(12.6)
                                   << platform::com::Variant(std::int32_t{13});
    QTest::newRow("enum") << "QLineEdit"
                          << "echoMode" << platform::com::Variant(std::int32_t{QLineEdit::Password})
                          << platform::com::Variant(std::int32_t{QLineEdit::Password});
    QTest::newRow("bool") << "QSpinBox"
                          << "enabled" << platform::com::Variant(false) << platform::com::Variant(false);
}

void tst_ObjectDispatch::getAndPutConvert()
{
    QFETCH(QString, className);
    QFETCH(QString, property);
    QFETCH(platform::com::Variant, put);
    QFETCH(platform::com::Variant, get);

    auto widget = makeWidget(className);
    auto adapter = platform::com::makeObject<platform::hosting::ObjectDispatch>(widget.get());
    // Put and get both go by name. On mismatch, QVERIFY2 prints the debug form of the value read
    // back.
    QCOMPARE(platform::com::putProperty(adapter.get(), property.toStdString(), put), S_OK);
    platform::com::Variant back;
    QCOMPARE(platform::com::getProperty(adapter.get(), property.toStdString(), back), S_OK);
    QVERIFY2(back == get, back.debugString().c_str());
}

// status is the HRESULT Invoke must return. The spin box range is 0..10 and the line edit's
// maxLength is 3, both set in the test. So 1000, -1 and "abcdef" are rejected by the widget with
// E_FAIL, "many" cannot convert, and 1e12 overflows 32 bits.
void tst_ObjectDispatch::refusedPutKeepsTheWidget_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("property");
    QTest::addColumn<platform::com::Variant>("put");
    QTest::addColumn<HRESULT>("status");

    QTest::newRow("beyond the range") << "QSpinBox"
                                      << "value" << platform::com::Variant(std::int32_t{1000}) << E_FAIL;
    QTest::newRow("below the range") << "QSpinBox"
                                     << "value" << platform::com::Variant(std::int32_t{-1}) << E_FAIL;
    QTest::newRow("not a number") << "QSpinBox"
                                  << "value" << platform::com::Variant("many") << DISP_E_TYPEMISMATCH;
    QTest::newRow("beyond 32 bits") << "QSpinBox"
                                    << "value" << platform::com::Variant(1e12) << DISP_E_OVERFLOW;
    QTest::newRow("longer than maxLength") << "QLineEdit"
                                           << "text" << platform::com::Variant("abcdef") << E_FAIL;
    QTest::newRow("array for text") << "QLineEdit"
                                    << "text"
                                    << platform::com::Variant(platform::com::SafeArray::vector(VT_I4, 2))
                                    << DISP_E_TYPEMISMATCH;
}

void tst_ObjectDispatch::refusedPutKeepsTheWidget()
{
    QFETCH(QString, className);
    QFETCH(QString, property);
    QFETCH(platform::com::Variant, put);
    QFETCH(HRESULT, status);

    // Both widgets are built for every row and target picks one. The range, the value 4 and the
    // text "ab" set the limits each row tries to break.
    QSpinBox spin;
    spin.setRange(0, 10);
    spin.setValue(4);
    QLineEdit edit;
    edit.setMaxLength(3);
    edit.setText("ab");
    QObject* target = className == "QSpinBox" ? static_cast<QObject*>(&spin) : &edit;
    auto adapter = platform::com::makeObject<platform::hosting::ObjectDispatch>(target);
    // Captured through Qt directly, so the later comparison does not depend on the adapter's own
    // get.
    const QVariant before = target->property(property.toLatin1());

    // A property put through Invoke names its single argument DISPID_PROPERTYPUT. Building the
    // params by hand lets the test call Invoke directly and inspect argError.
    DispParams params;
    params.args.push_back(put);
    params.namedArgs.push_back(DISPID_PROPERTYPUT);
    DISPID id = DISPID_UNKNOWN;
    QCOMPARE(platform::com::dispIdOf(adapter.get(), property.toStdString(), id), S_OK);
    // Starts at 99 so the test can see Invoke write it. Conversion failures must report argument
    // 0, the only argument, while widget refusals (E_FAIL) are not checked.
    std::uint32_t argError = 99;
    QCOMPARE(adapter->Invoke(id, LOCALE_NEUTRAL, DISPATCH_PROPERTYPUT, params, nullptr, nullptr, &argError),
             status);
    QCOMPARE(target->property(property.toLatin1()), before);
    if (status != E_FAIL)
        QCOMPARE(argError, 0u);
}

// One sink is advised on both adapters, so changed collects notifications from both widgets in a
// single vector.
void tst_ObjectDispatch::editingNotifiesSinks()
{
    QLineEdit edit;
    QSpinBox spin;
    auto editAdapter = platform::com::makeObject<platform::hosting::ObjectDispatch>(&edit);
    auto spinAdapter = platform::com::makeObject<platform::hosting::ObjectDispatch>(&spin);
    auto sink = platform::com::makeObject<ChangeSink>();
    for (auto* adapter : {editAdapter.get(), spinAdapter.get()}) {
        platform::com::ComPtr<IConnectionPoint> point;
        QCOMPARE(adapter->FindConnectionPoint(IPropertyNotifySink::iid, point.put()), S_OK);
        std::uint32_t cookie = 0;
        QCOMPARE(point->Advise(sink->unknown(), &cookie), S_OK);
    }

    // Typing "ok" changes text twice. Text is the line edit's USER property, so each change
    // arrives as DISPID_VALUE.
    QTest::keyClicks(&edit, "ok");
    QCOMPARE(sink->changed, (std::vector<DISPID>{DISPID_VALUE, DISPID_VALUE}));
    sink->changed.clear();

    // One step changes value once, the spin box's USER property.
    spin.stepUp();
    QCOMPARE(sink->changed, std::vector<DISPID>{DISPID_VALUE});
    sink->changed.clear();

    // A bindable property other than the USER one reports its own DISPID.
    edit.setWindowTitle("t");
    // windowTitle reports its meta-object index plus one, matching the DISPID that name lookup
    // returns.
    QCOMPARE(sink->changed, std::vector<DISPID>{edit.metaObject()->indexOfProperty("windowTitle") + 1});
    sink->changed.clear();

    // A put is a change like any other.
    QCOMPARE(
        platform::com::putProperty(spinAdapter.get(), DISPID_VALUE, platform::com::Variant(std::int32_t{9})),
        S_OK);
    QCOMPARE(sink->changed, std::vector<DISPID>{DISPID_VALUE});
}

// After Unadvise with the cookie Advise returned, a value change no longer reaches the sink.
void tst_ObjectDispatch::sinksStopAfterUnadvise()
{
    QSpinBox spin;
    auto adapter = platform::com::makeObject<platform::hosting::ObjectDispatch>(&spin);
    auto sink = platform::com::makeObject<ChangeSink>();
    platform::com::ComPtr<IConnectionPoint> point;
    QCOMPARE(adapter->FindConnectionPoint(IPropertyNotifySink::iid, point.put()), S_OK);
    std::uint32_t cookie = 0;
    QCOMPARE(point->Advise(sink->unknown(), &cookie), S_OK);
    QCOMPARE(point->Unadvise(cookie), S_OK);
    spin.stepUp();
    QVERIFY(sink->changed.empty());
}

// The widget is destroyed while the adapter lives on. After that, reads by DISPID, name lookup and
// GetExtent all return RPC_E_DISCONNECTED.
void tst_ObjectDispatch::destroyedObjectDisconnects()
{
    auto edit = std::make_unique<QLineEdit>();
    auto adapter = platform::com::makeObject<platform::hosting::ObjectDispatch>(edit.get());
    edit.reset();
    platform::com::Variant v;
    QCOMPARE(platform::com::getProperty(adapter.get(), DISPID_VALUE, v), RPC_E_DISCONNECTED);
    DISPID id = 0;
    QCOMPARE(platform::com::dispIdOf(adapter.get(), "text", id), RPC_E_DISCONNECTED);
    platform::hosting::Extent extent;
    QCOMPARE(adapter->GetExtent(&extent), RPC_E_DISCONNECTED);
}

QTEST_MAIN(tst_ObjectDispatch)
#include "tst_objectdispatch.moc"
