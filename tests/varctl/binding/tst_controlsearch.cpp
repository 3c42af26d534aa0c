/*
 * Tests how controls on a Qt-hosted form are found by name and how their names are reported, using
 * FindControlByName and CDispatchRef. initTestCase registers TestGauge in the global class table
 * once for the whole run, so the form built by init() can create it by class id. Each test then
 * gets a fresh form. On it, the label QzData1 acts as the control that starts each search. Beside
 * it sit two line edits whose names differ only in case, a two-member array Text2 with Index 0 and
 * 1, a line edit with Index -1, and the class-made gauge. The rows fix the naming rules: names
 * match exactly with no case folding or trimming, array members are addressed only as "Name(i)",
 * and a negative Index counts as no index. An adapter outside any form has no client site and is
 * refused with QZ_E_NOCLIENTSITE.
 */
#include "varctl/binding/ControlSearch.h"
#include "varctl/binding/DispatchRef.h"

#include "platform/com/DispatchTable.h"
#include "platform/hosting/AutomationControl.h"
#include "platform/hosting/ClassTable.h"
#include "platform/hosting/Form.h"
#include "platform/hosting/ObjectDispatch.h"

#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include <memory>

using namespace varctl::binding;
using platform::com::ComPtr;
using platform::com::Variant;

namespace {

// The class id is what ClassTable registration and Form::addControl use to create the gauge; the
// interface id names the dispatch interface its table describes.
constexpr platform::com::Guid CLSID_TestGauge =
    platform::com::makeGuid("{6E0B7C51-2F4A-4E7B-9C55-1B0E5D2A9F31}");
constexpr platform::com::Guid IID_TestGauge =
    platform::com::makeGuid("{6E0B7C52-2F4A-4E7B-9C55-1B0E5D2A9F31}");

// A control made by class, to be found among the form's widgets.
class TestGauge final : public platform::hosting::AutomationControl<TestGauge> {
public:
    TestGauge()
        : AutomationControl(CLSID_TestGauge)
    {}

    // The table is a function-local static, so it is built on the first call and shared by every
    // TestGauge; it describes the single property "Value" with DISPID 1, answered from m_value as
    // a VT_I4.
    static const platform::com::DispatchTable<TestGauge>& dispatchTable()
    {
        static const auto table = platform::com::DispatchTable<TestGauge>(IID_TestGauge, "ITestGauge")
                                      .property(1, "Value", VT_I4, [](TestGauge& g, Variant& v) {
                                          v = Variant(g.m_value);
                                          return S_OK;
                                      });
        return table;
    }

private:
    // Read by the Value property's lambda.
    std::int32_t m_value = 3;
};

// The "Index" dynamic property is set only when an index is given; a line edit without it is not
// an array member, which is how Text1 and Text2(i) differ.
QLineEdit* lineEdit(std::optional<int> index = std::nullopt)
{
    auto* w = new QLineEdit;
    if (index)
        w->setProperty("Index", *index);
    return w;
}

} // namespace

class TstControlSearch : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void findsByExactName_data();
    void findsByExactName();
    void formObjectsAreNamedByTheirSite_data();
    void formObjectsAreNamedByTheirSite();
    void extenderCarriesNameAndIndex();
    void propertyNameFromAdapterTypeInformation();
    void dataControlWithoutSite();

private:
    // The cookie returned by ClassTable::add is the only handle cleanupTestCase has to undo the
    // registration.
    std::uint32_t m_classCookie = 0;
    std::unique_ptr<platform::hosting::Form> m_form;
};

void TstControlSearch::initTestCase()
{
    // This runs before any init(), so the gauge's class is known when addControl(CLSID_TestGauge,
    // ...) runs for each test.
    m_classCookie = platform::hosting::ClassTable::global().add<TestGauge>(CLSID_TestGauge);
}

void TstControlSearch::cleanupTestCase() { platform::hosting::ClassTable::global().remove(m_classCookie); }

// Both Text2 widgets share one site name; their Index values 0 and 1 make them "Text2(0)" and
// "Text2(1)", while Index -1 leaves Text3 with its plain name.
void TstControlSearch::init()
{
    m_form = std::make_unique<platform::hosting::Form>();
    QCOMPARE(m_form->addWidget(new QLabel, "QzData1"), S_OK);
    QCOMPARE(m_form->addWidget(lineEdit(), "Text1"), S_OK);
    QCOMPARE(m_form->addWidget(lineEdit(), "text1"), S_OK);
    QCOMPARE(m_form->addWidget(lineEdit(0), "Text2"), S_OK);
    QCOMPARE(m_form->addWidget(lineEdit(1), "Text2"), S_OK);
    QCOMPARE(m_form->addWidget(lineEdit(-1), "Text3"), S_OK);
    QCOMPARE(m_form->addControl(CLSID_TestGauge, "Gauge1"), S_OK);
}

// Destroying the form here means every test starts from the one layout built in init().
void TstControlSearch::cleanup() { m_form.reset(); }

void TstControlSearch::findsByExactName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<HRESULT>("status");
    QTest::addColumn<QString>("found"); // the form's name of the expected object

    QTest::newRow("widget") << "Text1" << S_OK << "Text1";
    QTest::newRow("other case is another control") << "text1" << S_OK << "text1";
    // Rows with an empty expected name are failures: for example, "TEXT1" gives E_INVALIDARG and
    // the output must stay null.
    QTest::newRow("no case folding") << "TEXT1" << E_INVALIDARG << "";
    QTest::newRow("index not part of the name") << "Text1(0)" << E_INVALIDARG << "";
    QTest::newRow("array member") << "Text2(1)" << S_OK << "Text2(1)";
    QTest::newRow("array name alone") << "Text2" << E_INVALIDARG << "";
    QTest::newRow("negative index is no index") << "Text3" << S_OK << "Text3";
    QTest::newRow("control made by class") << "Gauge1" << S_OK << "Gauge1";
    QTest::newRow("the searching control itself") << "QzData1" << S_OK << "QzData1";
    QTest::newRow("trailing space") << "Text1 " << E_INVALIDARG << "";
    QTest::newRow("empty name") << "" << E_INVALIDARG << "";
}

void TstControlSearch::findsByExactName()
{
    QFETCH(QString, name);
    QFETCH(HRESULT, status);
    QFETCH(QString, found);

    ComPtr<IDispatch> control;
    // The search starts from QzData1's own object, which can also find itself (see the "the
    // searching control itself" row).
    QCOMPARE(FindControlByName(m_form->object("QzData1").get(), name.toStdString(), control), status);
    if (found.isEmpty()) {
        QVERIFY(!control);
        return;
    }
    QVERIFY(control);
    // The object found must be the one the form holds under the expected name, for example
    // Text2(1) and not Text2(0).
    QVERIFY(platform::com::sameObject(control.get(), m_form->object(found).get()));
}

void TstControlSearch::formObjectsAreNamedByTheirSite_data()
{
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("name");

    QTest::newRow("widget") << "Text1"
                            << "Text1";
    QTest::newRow("array member") << "Text2(0)"
                                  << "Text2(0)";
    QTest::newRow("negative index") << "Text3"
                                    << "Text3";
    QTest::newRow("control made by class") << "Gauge1"
                                           << "Gauge1";
}

void TstControlSearch::formObjectsAreNamedByTheirSite()
{
    QFETCH(QString, object);
    QFETCH(QString, name);

    // The site name includes the array suffix, so "Text2(0)" comes back whole, while Text3 (Index
    // -1) comes back without one.
    const CDispatchRef ref(m_form->object(object).get());
    QVERIFY(!ref.IsEmpty());
    std::string controlName;
    QCOMPARE(ref.GetControlName(controlName), S_OK);
    QCOMPARE(QString::fromStdString(controlName), name);
}

void TstControlSearch::extenderCarriesNameAndIndex()
{
    // For an array member the extender splits the name: Name is "Text2" alone and Index reads back
    // as the text "1".
    const CDispatchRef member(m_form->dispatch("Text2(1)"));
    ComPtr<IDispatch> extender;
    QCOMPARE(member.GetExtendedControl(extender), S_OK);
    const CDispatchRef ext(extender);
    std::string text;
    QCOMPARE(ext.GetPropertyText(std::string("Name"), text), S_OK);
    QCOMPARE(text, std::string("Text2"));
    QCOMPARE(ext.GetPropertyText(std::string("Index"), text), S_OK);
    QCOMPARE(text, std::string("1"));
    // The extender passes the control's own members through.
    QCOMPARE(ext.PutPropertyText(std::string("text"), "typed"), S_OK);
    QCOMPARE(member.GetPropertyText(std::string("text"), text), S_OK);
    QCOMPARE(text, std::string("typed"));

    // A control that is not part of an array has no Index on its extender.
    const CDispatchRef single(m_form->dispatch("Text1"));
    QCOMPARE(single.GetExtendedControl(extender), S_OK);
    Variant index;
    // Text1 was added without an Index property, so its extender fails the Index get instead of
    // returning a value.
    QVERIFY(FAILED(CDispatchRef(extender).GetProperty(std::string("Index"), index)));
}

void TstControlSearch::propertyNameFromAdapterTypeInformation()
{
    const CDispatchRef ref(m_form->dispatch("Text1"));
    DISPID id = DISPID_UNKNOWN;
    // placeholderText is a Qt property of QLineEdit; its DISPID comes from the adapter and is
    // mapped back to the same name through type information.
    QCOMPARE(ref.GetDispId("placeholderText", id), S_OK);
    std::string name;
    QCOMPARE(ref.GetPropertyName(id, name), S_OK);
    QCOMPARE(name, std::string("placeholderText"));

    // 123456 is not a DISPID the adapter gave out; the call fails, and name, which held
    // "placeholderText", must end up empty.
    QVERIFY(FAILED(ref.GetPropertyName(123456, name)));
    QVERIFY(name.empty());
}

void TstControlSearch::dataControlWithoutSite()
{
    // The spin box is never added to a form, so its adapter has no client site; a null starting
    // object is refused with the same status.
    QSpinBox loose;
    auto adapter = platform::com::makeObject<platform::hosting::ObjectDispatch>(&loose);
    ComPtr<IDispatch> control;
    QCOMPARE(FindControlByName(static_cast<IDispatch*>(adapter.get()), "Text1", control), QZ_E_NOCLIENTSITE);
    QVERIFY(!control);
    QCOMPARE(FindControlByName(nullptr, "Text1", control), QZ_E_NOCLIENTSITE);

    // Outside a form only the object's own Name could name it; a spin box has none.
    const CDispatchRef ref(static_cast<IDispatch*>(adapter.get()));
    std::string name;
    QCOMPARE(ref.GetControlName(name), QZ_E_NOCLIENTSITE);
}

QTEST_MAIN(TstControlSearch)
#include "tst_controlsearch.moc"
