/*
 * Hosts two kinds of items on one Qt widget: controls made by class id through a replaceable
 * factory, each shown inside a ControlWidget, and plain Qt widgets wrapped in an ObjectDispatch
 * adapter. Every item gets its own FormSite on the shared container and is found by display name
 * through a linear search of m_items. A control is always built with its site set first and its
 * events frozen. It is initialised or loaded, then adopted (parented, shown per user mode, advised
 * for property notifications), and only after that are its events released. Both form files and Qt
 * Designer .ui files are loaded into a staging list that replaces m_items only when every item
 * succeeded, so a failed load leaves the current form as it was.
 */
#include "platform/hosting/Form.h"

#include "platform/hosting/Control.h"
#include "platform/hosting/FormFile.h"
#include "platform/hosting/Form_p.h"
#include "platform/hosting/ObjectDispatch.h"
#include "platform/hosting/PropertyBag.h"
#include "platform/hosting/VariantConversion.h"

#include "platform/com/Activation.h"

#include <QBuffer>
#include <QLCDNumber>
#include <QLayout>
#include <QUiLoader>
#include <QVBoxLayout>
#include <QXmlStreamReader>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>

namespace platform::hosting {

namespace {

// Builds the name an item is matched by: no index or a negative one gives the plain name, so
// ("Option", 2) gives "Option(2)" and ("Option", -1) gives "Option".
QString displayName(const QString& name, std::optional<std::int32_t> index)
{
    if (!index || *index < 0)
        return name;
    return QStringLiteral("%1(%2)").arg(name).arg(*index);
}

// Properties a widget keeps in a form file: the ones a designer edits.
bool persistable(const QMetaProperty& p)
{
    // The object name is left out because saveItem keeps it in the record's own name field. A
    // property that is not an enum must map to a COM variant type, or it could not be written.
    if (!p.isReadable() || !p.isWritable() || !p.isDesignable() || !p.isStored())
        return false;
    if (qstrcmp(p.name(), "objectName") == 0)
        return false;
    return p.isEnumType() || varTypeOf(p.metaType()) != VT_EMPTY;
}

// Each call of the returned maker creates a new widget with no parent, and the caller owns it.
template <typename W>
Form::WidgetMaker makerOf()
{
    return [] { return static_cast<QWidget*>(new W); };
}

} // namespace

// One hosted thing. The widget pointer clears itself when the widget is deleted. The class id is
// set only for controls and the class name only for widgets. The cookie and notifyPoint are filled
// only after a successful Advise, and miscStatus comes from the control's GetMiscStatus.
struct Form::Item {
    Kind kind = Kind::Widget;
    platform::com::Guid clsid;
    QString className;
    QPointer<QWidget> widget;
    platform::com::ComPtr<IUnknown> object;
    platform::com::ComPtr<detail::FormSite> site;
    platform::com::ComPtr<IConnectionPoint> notifyPoint;
    std::uint32_t cookie = 0;
    std::uint32_t miscStatus = 0;
};

// Registered classes are the only widget classes a form file can recreate in loadItem and the only
// ones saveWidgetState can save.
Form::Form(QWidget* parent)
    : QWidget(parent)
    , m_factory(defaultObjectFactory())
    , m_container(platform::com::makeObject<detail::FormContainer>(this))
{
    registerWidgetClass("QLabel", makerOf<QLabel>());
    registerWidgetClass("QLineEdit", makerOf<QLineEdit>());
    registerWidgetClass("QSpinBox", makerOf<QSpinBox>());
    registerWidgetClass("QDoubleSpinBox", makerOf<QDoubleSpinBox>());
    registerWidgetClass("QPushButton", makerOf<QPushButton>());
    registerWidgetClass("QCheckBox", makerOf<QCheckBox>());
    registerWidgetClass("QRadioButton", makerOf<QRadioButton>());
    registerWidgetClass("QComboBox", makerOf<QComboBox>());
    registerWidgetClass("QSlider", makerOf<QSlider>());
    registerWidgetClass("QProgressBar", makerOf<QProgressBar>());
    registerWidgetClass("QLCDNumber", makerOf<QLCDNumber>());
}

// Items are torn down while the container and the .ui root still exist, because their widgets may
// be children of that root. The container is detached last, once no site uses it.
Form::~Form()
{
    teardownAll(m_items);
    delete m_uiRoot.data();
    static_cast<detail::FormContainer*>(m_container.get())->detach();
}

void Form::setObjectFactory(ObjectFactory factory)
{
    // Passing an empty factory restores the default one instead of leaving the form unable to
    // create controls.
    m_factory = factory ? std::move(factory) : defaultObjectFactory();
}

void Form::registerWidgetClass(const QString& className, WidgetMaker maker)
{
    // A class registered again replaces its earlier maker.
    m_widgetClasses[className] = std::move(maker);
}

// --- lookup ----------------------------------------------------------------------------

Form::Item* Form::find(const QString& name) const
{
    // Returns the first item whose display name matches, or null when none does.
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [&](const auto& item) { return detail::displayNameOf(item->widget) == name; });
    return it == m_items.end() ? nullptr : it->get();
}

bool Form::nameTaken(const QString& name, const ItemList& items) const
{
    // Takes the list to check, so loads can test names against the staged items that will replace
    // m_items.
    return std::any_of(items.begin(), items.end(),
                       [&](const auto& item) { return detail::displayNameOf(item->widget) == name; });
}

QStringList Form::names() const
{
    QStringList out;
    for (const auto& item : m_items)
        out << detail::displayNameOf(item->widget);
    return out;
}

bool Form::contains(const QString& name) const { return find(name) != nullptr; }

std::optional<Form::Kind> Form::kind(const QString& name) const
{
    const Item* item = find(name);
    return item ? std::optional(item->kind) : std::nullopt;
}

platform::com::ComPtr<IUnknown> Form::object(const QString& name) const
{
    const Item* item = find(name);
    return item ? item->object : nullptr;
}

platform::com::ComPtr<IDispatch> Form::dispatch(const QString& name) const
{
    return object(name).queryInterface<IDispatch>();
}

QWidget* Form::widget(const QString& name) const
{
    const Item* item = find(name);
    return item ? item->widget.data() : nullptr;
}

platform::com::ComPtr<IClientSite> Form::site(const QString& name) const
{
    const Item* item = find(name);
    return item ? platform::com::ComPtr<IClientSite>(item->site) : nullptr;
}

platform::com::ComPtr<IContainer> Form::container() const { return m_container; }

std::vector<platform::com::ComPtr<IUnknown>> Form::objects(std::uint32_t flags) const
{
    std::vector<platform::com::ComPtr<IUnknown>> out;
    for (const auto& item : m_items) {
        // Controls count as embeddings and widgets as others, so passing both flags returns every
        // item's object in form order.
        const std::uint32_t bit = item->kind == Kind::Control ? EnumFlag::Embeddings : EnumFlag::Others;
        if (flags & bit)
            out.push_back(item->object);
    }
    return out;
}

bool Form::isModified() const
{
    // Only objects with IPersistStream can report changes, so a widget adapter without it never
    // makes the form modified.
    return std::any_of(m_items.begin(), m_items.end(), [](const auto& item) {
        auto persist = item->object.template queryInterface<IPersistStream>();
        return persist && persist->IsDirty() == S_OK;
    });
}

// --- items ----------------------------------------------------------------------------

HRESULT Form::makeControl(const platform::com::Guid& clsid, const QString& name,
                          std::optional<std::int32_t> index, std::unique_ptr<Item>& out)
{
    platform::com::ComPtr<IUnknown> object;
    // A failing factory returns its own error. A factory that succeeds but yields no object is
    // reported as E_UNEXPECTED.
    if (HRESULT h = m_factory(clsid, object.put()); FAILED(h))
        return h;
    if (!object)
        return E_UNEXPECTED;
    auto item = std::make_unique<Item>();
    item->kind = Kind::Control;
    item->clsid = clsid;
    item->object = object;
    // The host widget carries the name and, when given, the Index property that display names
    // include.
    auto* host = new detail::ControlWidget(object);
    host->setObjectName(name);
    if (index)
        host->setProperty("Index", *index);
    item->widget = host;
    item->site = platform::com::makeObject<detail::FormSite>(this, host, m_container);
    item->site->setObject(object.get());
    // The site comes first: a control may ask its ambient properties while it
    // initialises or loads.
    if (auto embedded = object.queryInterface<IEmbeddedObject>()) {
        (void)embedded->SetClientSite(item->site.get());
        (void)embedded->GetMiscStatus(&item->miscStatus);
    }
    // Events stay frozen until addControl or adoptAll releases them, so the control cannot fire
    // into a half-built form.
    if (auto control = object.queryInterface<IControl>())
        (void)control->FreezeEvents(EventFreeze::Frozen);
    out = std::move(item);
    return S_OK;
}

HRESULT Form::makeWidgetItem(QWidget* widget, const QString& className, std::unique_ptr<Item>& out)
{
    auto item = std::make_unique<Item>();
    item->kind = Kind::Widget;
    item->className = className;
    item->widget = widget;
    // The adapter gives the widget an automation face. The item's object is the adapter's
    // IUnknown, not the widget.
    auto adapter = platform::com::makeObject<ObjectDispatch>(widget);
    item->object = platform::com::ComPtr<IUnknown>(adapter->unknown());
    item->site = platform::com::makeObject<detail::FormSite>(this, widget, m_container);
    item->site->setObject(item->object.get());
    (void)adapter->SetClientSite(item->site.get());
    out = std::move(item);
    return S_OK;
}

void Form::connectSite(Item& item)
{
    // The handler holds a guarded pointer, so a widget deleted later is not touched through a
    // dangling pointer.
    QPointer<QWidget> source = item.widget;
    item.site->setChangeHandler([this, source](DISPID id) {
        // Naming the widget looks up a property by name: only when someone listens.
        static const QMetaMethod changed = QMetaMethod::fromSignal(&Form::propertyChanged);
        if (isSignalConnected(changed))
            Q_EMIT propertyChanged(detail::displayNameOf(source), id);
    });
    auto container = item.object.queryInterface<IConnectionPointContainer>();
    if (!container)
        return;
    platform::com::ComPtr<IConnectionPoint> point;
    if (FAILED(container->FindConnectionPoint(IPropertyNotifySink::iid, point.put())) || !point)
        return;
    // notifyPoint is kept only when Advise succeeded, so teardown unadvises only what was really
    // advised. Any failure here leaves the item working without change notifications.
    if (SUCCEEDED(point->Advise(static_cast<IPropertyNotifySink*>(item.site.get()), &item.cookie)))
        item.notifyPoint = point;
}

void Form::adopt(Item& item)
{
    // Widgets of a Qt Designer form stay where its layouts put them.
    if (!isAncestorOf(item.widget))
        item.widget->setParent(this);
    // Visibility is settled before the site starts passing on property changes.
    applyUserMode(item);
    connectSite(item);
    // A widget deleted behind the form's back takes its object with it.
    connect(item.widget, &QObject::destroyed, this, &Form::dropDestroyedItems);
}

void Form::dropDestroyedItems(QObject* destroyed)
{
    // Also drops items whose pointer is already null. Items are moved out of m_items before any
    // teardown, so the list is consistent while objects are closed.
    ItemList gone;
    for (auto it = m_items.begin(); it != m_items.end();) {
        if ((*it)->widget && (*it)->widget.data() != destroyed) {
            ++it;
            continue;
        }
        // Half destroyed: the form must neither touch nor delete it.
        (*it)->widget = nullptr;
        gone.push_back(std::move(*it));
        it = m_items.erase(it);
    }
    for (auto& item : gone)
        teardown(*item);
}

void Form::teardown(Item& item)
{
    // Disconnecting first keeps the delete below from re-entering dropDestroyedItems. Each step
    // checks its own member, so a half-built item from a failed make or load can be torn down too.
    if (item.widget)
        disconnect(item.widget, &QObject::destroyed, this, nullptr);
    if (item.notifyPoint)
        (void)item.notifyPoint->Unadvise(item.cookie);
    item.notifyPoint = nullptr;
    if (item.site)
        item.site->detach();
    if (auto embedded = item.object.queryInterface<IEmbeddedObject>())
        (void)embedded->Close();
    if (auto* host = qobject_cast<detail::ControlWidget*>(item.widget.data()))
        host->release();
    item.object = nullptr;
    item.site = nullptr;
    // Deleting a null widget, as happens for already destroyed items, does nothing.
    delete item.widget.data();
}

void Form::teardownAll(ItemList& items)
{
    // Deleting a container deletes the widgets of other items with it: none
    // of them may call back into the form while the list is walked.
    for (auto& item : items) {
        if (item->widget)
            disconnect(item->widget, &QObject::destroyed, this, nullptr);
    }
    // Teardown runs in reverse of creation order, so later items go before the ones added earlier.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        teardown(**it);
    items.clear();
}

void Form::applyUserMode(Item& item)
{
    if (!item.widget)
        return;
    // An item is hidden only when it is a control, the form runs in Run mode and the control
    // reported InvisibleAtRunTime. Every other item is shown, even one hidden before; the same
    // control in Design mode is visible.
    const bool hidden = item.kind == Kind::Control && m_userMode == UserMode::Run &&
                        (item.miscStatus & MiscStatus::InvisibleAtRunTime);
    item.widget->setVisible(!hidden);
    item.widget->update();
}

void Form::setUserMode(UserMode mode)
{
    m_userMode = mode;
    for (auto& item : m_items) {
        // Visibility is applied before each control is told about the ambient change, so the
        // control sees its new state.
        applyUserMode(*item);
        if (auto control = item->object.queryInterface<IControl>())
            (void)control->OnAmbientPropertyChange(DISPID_AMBIENT_USERMODE);
    }
}

HRESULT Form::addControl(const platform::com::Guid& clsid, const QString& name,
                         platform::com::ComPtr<IUnknown>* object)
{
    // New controls get no index, so the plain name must be free.
    if (name.isEmpty() || nameTaken(name, m_items))
        return E_INVALIDARG;
    std::unique_ptr<Item> item;
    if (HRESULT h = makeControl(clsid, name, std::nullopt, item); FAILED(h))
        return h;
    if (auto persist = item->object.queryInterface<IPersistStream>()) {
        // A failed InitNew removes the half-built item and returns the control's error.
        if (HRESULT h = persist->InitNew(); FAILED(h)) {
            teardown(*item);
            return h;
        }
    }
    Extent extent;
    if (auto embedded = item->object.queryInterface<IEmbeddedObject>();
        embedded && SUCCEEDED(embedded->GetExtent(&extent)))
        item->widget->resize(pixelsFromExtent(extent));
    adopt(*item);
    if (object)
        *object = item->object;
    // The interface is taken before the item is moved into the list. The control joins m_items
    // before its events are released, so a handler can find it by name.
    auto control = item->object.queryInterface<IControl>();
    m_items.push_back(std::move(item));
    if (control)
        (void)control->FreezeEvents(EventFreeze::Released);
    return S_OK;
}

HRESULT Form::addWidget(QWidget* widget, const QString& name)
{
    if (!widget)
        return E_POINTER;
    // The form cannot host itself.
    if (name.isEmpty() || widget == this)
        return E_INVALIDARG;
    const bool known =
        std::any_of(m_items.begin(), m_items.end(), [&](const auto& i) { return i->widget == widget; });
    // The name is checked with any Index the widget already carries, the same way find will match
    // it later.
    if (known || nameTaken(displayName(name, detail::indexOf(widget)), m_items))
        return E_INVALIDARG;
    std::unique_ptr<Item> item;
    if (HRESULT h = makeWidgetItem(widget, widget->metaObject()->className(), item); FAILED(h))
        return h;
    widget->setObjectName(name);
    adopt(*item);
    m_items.push_back(std::move(item));
    return S_OK;
}

HRESULT Form::remove(const QString& name)
{
    auto it = std::find_if(m_items.begin(), m_items.end(),
                           [&](const auto& item) { return detail::displayNameOf(item->widget) == name; });
    if (it == m_items.end())
        return E_INVALIDARG;
    // The item leaves the list before teardown, so lookups during Close no longer find it.
    std::unique_ptr<Item> item = std::move(*it);
    m_items.erase(it);
    teardown(*item);
    return S_OK;
}

// --- form file ---------------------------------------------------------------------------

HRESULT Form::saveWidgetState(QWidget* widget, const QString& className,
                              std::vector<std::uint8_t>& data) const
{
    auto maker = m_widgetClasses.find(className);
    // A widget whose class was never registered cannot be saved, and that error makes the whole
    // save fail.
    if (maker == m_widgetClasses.end())
        return REGDB_E_CLASSNOTREG;
    // Only what differs from a new widget of the class: the form file stays
    // small and does not depend on Qt's defaults.
    std::unique_ptr<QWidget> fresh(maker->second());
    if (!fresh)
        return E_UNEXPECTED;
    const QMetaObject* meta = widget->metaObject();
    WidgetProperties values;
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        if (!persistable(p))
            continue;
        const QVariant now = p.read(widget);
        const int freshIndex = fresh->metaObject()->indexOfProperty(p.name());
        // A property the new instance lacks is always written.
        if (freshIndex >= 0 && fresh->metaObject()->property(freshIndex).read(fresh.get()) == now)
            continue;
        platform::com::Variant value;
        if (p.isEnumType()) {
            bool ok = false;
            // Enum values are stored as 32-bit integers. A value that does not convert to int,
            // like any value toComVariant rejects, is silently skipped.
            const int v = now.toInt(&ok);
            if (!ok)
                continue;
            value = platform::com::Variant(static_cast<std::int32_t>(v));
        } else if (FAILED(toComVariant(now, value))) {
            continue;
        }
        values.emplace_back(p.name(), std::move(value));
    }
    return FormFile::writeProperties(values, data);
}

HRESULT Form::loadWidgetState(IDispatch* adapter, std::span<const std::uint8_t> data) const
{
    return FormFile::readProperties(data,
                                    [adapter](const std::string& name, const platform::com::Variant& value) {
                                        // Each stored name and value is set through the widget's
                                        // automation adapter.
                                        return platform::com::putProperty(adapter, name, value);
                                    });
}

HRESULT Form::saveItem(Item& item, FormRecord& record)
{
    // A destroyed widget can be neither positioned nor named.
    if (!item.widget)
        return E_UNEXPECTED;
    if (item.kind == Kind::Control) {
        if (auto persist = item.object.queryInterface<IPersistStream>()) {
            // Saving with Dirty::Clear asks the control to clear its modified state. A control
            // without IPersistStream saves no data.
            if (HRESULT h = persist->Save(record.data, Dirty::Clear); FAILED(h))
                return h;
        }
    } else if (HRESULT h = saveWidgetState(item.widget, item.className, record.data); FAILED(h)) {
        return h;
    }
    record.kind = item.kind == Kind::Control ? FormRecord::Kind::Control : FormRecord::Kind::Widget;
    record.name = item.widget->objectName();
    record.index = detail::indexOf(item.widget);
    // Geometry is stored in pixels, relative to the widget's parent.
    const QRect g = item.widget->geometry();
    record.x = g.x();
    record.y = g.y();
    record.width = g.width();
    record.height = g.height();
    record.clsid = item.clsid;
    record.className = item.className;
    return S_OK;
}

HRESULT Form::save(std::vector<std::uint8_t>& data)
{
    try {
        // Records keep item order. The first failing item stops the save and leaves data
        // untouched, because data is assigned only after every record was built.
        std::vector<FormRecord> records(m_items.size());
        for (std::size_t i = 0; i < m_items.size(); ++i) {
            if (HRESULT h = saveItem(*m_items[i], records[i]); FAILED(h))
                return h;
        }
        data = FormFile::write(records);
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT Form::loadItem(const FormRecord& record, const ItemList& staged, std::unique_ptr<Item>& out)
{
    // Names are checked only against the staged items, which will replace the current ones. A
    // repeated name in the file marks it corrupt.
    if (nameTaken(displayName(record.name, record.index), staged))
        return STG_E_DOCFILECORRUPT;

    std::unique_ptr<Item> item;
    if (record.kind == FormRecord::Kind::Control) {
        if (HRESULT h = makeControl(record.clsid, record.name, record.index, item); FAILED(h))
            return h;
        auto persist = item->object.queryInterface<IPersistStream>();
        HRESULT h =
            persist ? persist->Load(record.data) : (record.data.empty() ? S_OK : STG_E_DOCFILECORRUPT);
        if (FAILED(h)) {
            teardown(*item);
            return h;
        }
    } else {
        auto maker = m_widgetClasses.find(record.className);
        if (maker == m_widgetClasses.end())
            return REGDB_E_CLASSNOTREG;
        QWidget* widget = maker->second();
        if (!widget)
            return E_UNEXPECTED;
        widget->setObjectName(record.name);
        if (record.index)
            widget->setProperty("Index", *record.index);
        if (HRESULT h = makeWidgetItem(widget, record.className, item); FAILED(h)) {
            // No item took ownership of the widget, so it is deleted here.
            delete widget;
            return h;
        }
        auto adapter = item->object.queryInterface<IDispatch>();
        if (HRESULT h = loadWidgetState(adapter.get(), record.data); FAILED(h)) {
            teardown(*item);
            return h;
        }
    }
    // Geometry is set last, after the item was fully built.
    item->widget->setGeometry(record.x, record.y, record.width, record.height);
    out = std::move(item);
    return S_OK;
}

HRESULT Form::load(std::span<const std::uint8_t> data)
{
    // Items are built into a staging list. Any failure, including running out of memory, tears
    // down only the staged items and leaves the form unchanged.
    ItemList staged;
    auto discard = [&](HRESULT h) {
        teardownAll(staged);
        return h;
    };
    try {
        const HRESULT h = FormFile::read(data, [&](const FormRecord& record) {
            std::unique_ptr<Item> item;
            if (HRESULT made = loadItem(record, staged, item); FAILED(made))
                return made;
            staged.push_back(std::move(item));
            return S_OK;
        });
        if (FAILED(h))
            return discard(h);
    } catch (const std::bad_alloc&) {
        return discard(E_OUTOFMEMORY);
    }

    // Only now are the old items and any previous .ui root dropped. The new items were built with
    // their events frozen and are adopted together.
    teardownAll(m_items);
    delete m_uiRoot.data();
    m_items = std::move(staged);
    adoptAll();
    return S_OK;
}

void Form::adoptAll()
{
    // All items are parented and connected before any control's events are released.
    for (auto& item : m_items)
        adopt(*item);
    // Events flow once the whole form is there.
    for (auto& item : m_items) {
        if (item->kind != Kind::Control)
            continue;
        if (auto control = item->object.queryInterface<IControl>())
            (void)control->FreezeEvents(EventFreeze::Released);
    }
}

HRESULT Form::saveFile(const QString& path)
{
    std::vector<std::uint8_t> data;
    if (HRESULT h = save(data); FAILED(h))
        return h;
    // The file is written only when the save succeeded.
    return FormFile::writeFile(path, data);
}

// --- Qt Designer forms -------------------------------------------------------------------

namespace {

// The names of the widgets a .ui file declares, in document order; the first
// is the top widget's.
QStringList declaredWidgets(const QByteArray& data)
{
    // Widgets without a name attribute add an empty name, which loadUi skips.
    QStringList names;
    QXmlStreamReader xml(data);
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("widget"))
            names << xml.attributes().value(QLatin1String("name")).toString();
    }
    // Malformed XML gives an empty list, which loadUi reports as a corrupt file.
    return xml.hasError() ? QStringList() : names;
}

// A .ui widget with this dynamic property is a placeholder to be replaced by the control it names.
constexpr const char* ClassIdProperty = "classId";

} // namespace

HRESULT Form::makePlaceholderControl(QWidget* placeholder, std::unique_ptr<Item>& out)
{
    platform::com::Guid clsid;
    // The value is trimmed before being resolved as a ProgID, and a failed lookup is returned as
    // is.
    const std::string classId = placeholder->property(ClassIdProperty).toString().trimmed().toStdString();
    if (HRESULT h = platform::com::clsidFromProgId(classId, clsid); FAILED(h))
        return h;
    std::unique_ptr<Item> item;
    if (HRESULT h = makeControl(clsid, placeholder->objectName(), detail::indexOf(placeholder), item);
        FAILED(h))
        return h;
    // The placeholder's settings are the control's named values.
    auto bag = platform::com::makeObject<PropertyBag>();
    for (const QByteArray& name : placeholder->dynamicPropertyNames()) {
        // classId and Index are used by the form itself, and names starting with "_q_" are
        // skipped, so none of them reach the control. Values with no COM variant form are dropped.
        if (name == ClassIdProperty || name == "Index" || name.startsWith("_q_"))
            continue;
        platform::com::Variant value;
        if (SUCCEEDED(toComVariant(placeholder->property(name.constData()), value)))
            (void)bag->Write(name.toStdString(), value);
    }
    HRESULT h = S_OK;
    // A control reads its values from the bag when it can. Otherwise it starts new through
    // InitNew, and a control with neither interface gets no initialisation.
    if (auto persist = item->object.queryInterface<IPersistPropertyBag>())
        h = persist->Load(bag.get());
    else if (auto stream = item->object.queryInterface<IPersistStream>())
        h = stream->InitNew();
    if (FAILED(h)) {
        teardown(*item);
        return h;
    }
    // The control takes the placeholder's place.
    QWidget* host = item->widget;
    host->setParent(placeholder->parentWidget());
    host->setGeometry(placeholder->geometry());
    if (QWidget* parent = placeholder->parentWidget(); parent && parent->layout())
        delete parent->layout()->replaceWidget(placeholder, host, Qt::FindChildrenRecursively);
    // The placeholder is deleted only after the control has taken its parent, geometry and layout
    // slot.
    delete placeholder;
    out = std::move(item);
    return S_OK;
}

HRESULT Form::makeUiItem(QWidget* widget, const ItemList& staged, std::unique_ptr<Item>& out)
{
    // Two .ui widgets with the same name resolve to the same child through findChild, so a
    // repeated name is reported as corruption.
    if (nameTaken(detail::displayNameOf(widget), staged))
        return STG_E_DOCFILECORRUPT;
    if (widget->property(ClassIdProperty).isValid())
        return makePlaceholderControl(widget, out);
    return makeWidgetItem(widget, widget->metaObject()->className(), out);
}

HRESULT Form::loadUi(const QByteArray& data)
{
    // The first declared name is the top widget, which becomes the root and not an item.
    const QStringList names = declaredWidgets(data);
    if (names.isEmpty())
        return STG_E_DOCFILECORRUPT;
    QBuffer buffer;
    buffer.setData(data);
    if (!buffer.open(QIODevice::ReadOnly))
        return E_UNEXPECTED;
    QUiLoader loader;
    // The root is loaded without a parent and stays owned here until the load succeeds. On
    // failure, the staged teardown deletes its item widgets and this pointer deletes the rest.
    std::unique_ptr<QWidget> root(loader.load(&buffer, nullptr));
    if (!root)
        return STG_E_DOCFILECORRUPT;

    ItemList staged;
    auto discard = [&](HRESULT h) {
        teardownAll(staged);
        return h;
    };
    try {
        for (const QString& name : names.mid(1)) {
            auto* widget = root->findChild<QWidget*>(name);
            // Names not found as child widgets are skipped.
            if (!widget || name.isEmpty())
                continue; // a name Qt made its own (a layout's, a page's)
            std::unique_ptr<Item> item;
            if (HRESULT h = makeUiItem(widget, staged, item); FAILED(h))
                return discard(h);
            staged.push_back(std::move(item));
        }
    } catch (const std::bad_alloc&) {
        return discard(E_OUTOFMEMORY);
    }

    teardownAll(m_items);
    delete m_uiRoot.data();
    m_items = std::move(staged);
    // An existing layout is reused. Otherwise a margin-free one is made so the .ui root fills the
    // form.
    if (!layout()) {
        auto* fill = new QVBoxLayout(this);
        fill->setContentsMargins(0, 0, 0, 0);
    }
    // Since the root is now a child of the form, adopt leaves its widgets in the Designer layouts.
    m_uiRoot = root.release();
    layout()->addWidget(m_uiRoot);
    if (!m_uiRoot->windowTitle().isEmpty())
        setWindowTitle(m_uiRoot->windowTitle());
    adoptAll();
    return S_OK;
}

HRESULT Form::loadUiFile(const QString& path)
{
    QByteArray bytes;
    // A read error is returned before any parsing, leaving the form unchanged.
    if (HRESULT h = FormFile::readFile(path, bytes); FAILED(h))
        return h;
    return loadUi(bytes);
}

HRESULT Form::loadFile(const QString& path)
{
    QByteArray bytes;
    if (HRESULT h = FormFile::readFile(path, bytes); FAILED(h))
        return h;
    // The file's bytes are viewed as unsigned bytes for the form-file reader, without copying.
    return load(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                          static_cast<std::size_t>(bytes.size())));
}

} // namespace platform::hosting
