/*
 * Implements the test control and its property page, and registers both classes. Each dispatch
 * setter goes through set. set stores the value, marks the control modified, notifies
 * bound-property sinks and fires ChangedEvent with the property's DISPID. doPropExchange reads or
 * writes the persisted fields in one fixed order whose middle part depends on the stored version,
 * and afterPropExchange records each completed exchange. TestClasses adds both classes to the
 * global ClassTable on construction and removes them on destruction.
 */
#include "tests/platform/hosting/TestControl.h"

#include "platform/hosting/ClassTable.h"
#include "platform/hosting/PropExchange.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPainter>
#include <QSpinBox>
#include <QWidget>

TestControl::TestControl()
    : AutomationControl(CLSID_TestControl, IID_TestControlEvents)
{
    // The starting extent is derived from 24 × 26 pixels, which tests compare against.
    setInitialExtent(platform::hosting::extentFromPixels(24, 26));
}

// Every dispatch put ends here. It stores the value, marks the control modified, notifies sinks
// with id, and fires ChangedEvent with id as a VT_I4 argument. set never compares old and new
// values, so setting the same value still notifies. It always returns S_OK.
template <typename T>
HRESULT TestControl::set(T& member, const T& value, DISPID id)
{
    member = value;
    setModified();
    boundPropertyChanged(id);
    fireEvent(TestDispId::ChangedEvent, {platform::com::Variant(static_cast<std::int32_t>(id))});
    return S_OK;
}

const platform::com::DispatchTable<TestControl>& TestControl::dispatchTable()
{
    using T = TestControl;
    // Each helper turns a member pointer into a getter and putter pair. The getter wraps the
    // member in a Variant, and the putter reads the Variant as text, flag or i4 and passes it to
    // set with the DISPID.
    auto text = [](std::string T::*m, DISPID id) {
        return std::pair{
            [m](T& c, platform::com::Variant& v) {
                v = platform::com::Variant(c.*m);
                return S_OK;
            },
            [m, id](T& c, const platform::com::Variant& v) { return c.set(c.*m, v.bstr(), id); }};
    };
    auto flag = [](bool T::*m, DISPID id) {
        return std::pair{[m](T& c, platform::com::Variant& v) {
                             v = platform::com::Variant(c.*m);
                             return S_OK;
                         },
                         [m, id](T& c, const platform::com::Variant& v) {
                             // Any value other than VARIANT_FALSE counts as true.
                             return c.set(c.*m, v.boolVal() != VARIANT_FALSE, id);
                         }};
    };
    auto number = [](std::int32_t T::*m, DISPID id) {
        return std::pair{[m](T& c, platform::com::Variant& v) {
                             v = platform::com::Variant(c.*m);
                             return S_OK;
                         },
                         [m, id](T& c, const platform::com::Variant& v) { return c.set(c.*m, v.i4(), id); }};
    };
    auto [captionGet, captionPut] = text(&T::caption, TestDispId::Caption);
    auto [enabledGet, enabledPut] = flag(&T::enabled, TestDispId::Enabled);
    auto [countGet, countPut] = number(&T::count, TestDispId::Count);
    auto [rateGet, ratePut] = number(&T::rate, TestDispId::Rate);
    auto [sourceGet, sourcePut] = text(&T::source, TestDispId::Source);
    // The function-local static is built on the first call only, and later calls return that same
    // table. Five properties are dispatchable, with Caption and Count marked bindable. Ratio,
    // Multiple, Host, Verbose and the lists are persisted but have no dispatch entry.
    static const auto table =
        platform::com::DispatchTable<T>(ITestControl::iid, "ITestControl")
            .property(TestDispId::Caption, "Caption", VT_BSTR, captionGet, captionPut, FUNCFLAG_FBINDABLE)
            .property(TestDispId::Enabled, "Enabled", VT_BOOL, enabledGet, enabledPut)
            .property(TestDispId::Count, "Count", VT_I4, countGet, countPut, FUNCFLAG_FBINDABLE)
            .property(TestDispId::Rate, "Rate", VT_I4, rateGet, ratePut)
            .property(TestDispId::Source, "Source", VT_BSTR, sourceGet, sourcePut);
    return table;
}

// The same sequence serves loading and saving, so this order is the stream layout. The third
// argument is the default applied on reset or on a bag load without that name, and fields without
// one keep their value.
void TestControl::doPropExchange(platform::hosting::PropExchange& px)
{
    const std::uint32_t version = exchangeVersionAndBase(px, currentVersion);
    px.exchange("Enabled", enabled, true);
    px.exchange("Count", count, 100);
    px.exchange("Rate", rate, 100);
    px.exchange("Ratio", ratio, 0.0f);
    // Streams at currentVersion or above carry Multiple before Source and Host after it. Older
    // ones hold only Source here, so a load resets Multiple and Host instead of keeping earlier
    // values.
    if (version >= 0x00020000) {
        px.exchange("Multiple", multiple);
        px.exchange("Source", source);
        px.exchange("Host", host);
    } else {
        px.exchange("Source", source);
        if (px.isLoading()) {
            multiple = false;
            host.clear();
        }
    }
    px.exchange("Caption", caption);
    px.exchange("Verbose", verbose, true);
    px.exchange("ListA", listA);
    px.exchange("ListB", listB);
}

// Counts completed exchanges and records the user mode at each, letting tests see whether a load
// ever got this far.
void TestControl::afterPropExchange(const platform::hosting::PropExchange&)
{
    ++exchangesDone;
    modesSeenByExchange.push_back(ambientUserMode());
}

void TestControl::onDraw(QPainter& painter, const QRect& bounds)
{
    painter.fillRect(bounds, Qt::white);
    painter.drawText(bounds, Qt::AlignCenter, QString::fromStdString(caption));
}

std::uint32_t TestControl::miscStatus() const
{
    return platform::hosting::MiscStatus::SetClientSiteFirst |
           platform::hosting::MiscStatus::InvisibleAtRunTime;
}

// The editors are children of page. tieField binds each one to the property named in its row, and
// the spin box caps Count at 100000.
QWidget* TestPage::createWidget(QWidget* parent)
{
    auto* page = new QWidget(parent);
    auto* layout = new QFormLayout(page);
    auto* caption = new QLineEdit(page);
    caption->setObjectName("caption");
    auto* count = new QSpinBox(page);
    count->setObjectName("count");
    count->setRange(0, 100000);
    layout->addRow("Caption", caption);
    layout->addRow("Count", count);
    tieField(caption, "Caption");
    tieField(count, "Count");
    return page;
}

TestClasses::TestClasses()
{
    // add returns handles that remove needs, so the destructor undoes exactly these registrations.
    m_control = platform::hosting::ClassTable::global().add<TestControl>(CLSID_TestControl);
    m_page = platform::hosting::ClassTable::global().add<TestPage>(CLSID_TestPage);
}

TestClasses::~TestClasses()
{
    platform::hosting::ClassTable::global().remove(m_control);
    platform::hosting::ClassTable::global().remove(m_page);
}
