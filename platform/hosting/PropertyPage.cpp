/*
 * Implements the page side of the frame protocol on top of tied fields. Activate builds the widget
 * once and fills it, SetObjects refills a widget that already exists, and Apply writes back the
 * fields the user changed. Each field hears its editor's USER property notify signal through a
 * relay owned by m_relays. m_filling keeps values written during a fill from counting as user
 * edits. Deactivate drops the fields and relays together, so createWidget must tie the fields
 * again when the page is activated anew.
 */
#include "platform/hosting/PropertyPage.h"

#include "platform/hosting/Guard_p.h"
#include "platform/hosting/ObjectDispatch_p.h"
#include "platform/hosting/VariantConversion.h"

#include <QMetaProperty>
#include <QWidget>

namespace platform::hosting {

// One tied editor. The QPointer lets a destroyed editor be skipped, and changed marks an edit made
// since the last fill or successful write.
struct PropertyPage::Field {
    QPointer<QWidget> editor;
    std::string property;
    bool changed = false;
};

PropertyPage::PropertyPage(std::string title, int width, int height)
    : m_relays(std::make_unique<QObject>())
{
    m_info.title = std::move(title);
    m_info.width = width;
    m_info.height = height;
}

PropertyPage::~PropertyPage() = default;

HRESULT PropertyPage::SetPageSite(IPropertyPageSite* site)
{
    // A null site clears it, and later change notifications then go nowhere.
    m_site = platform::com::ComPtr<IPropertyPageSite>(site);
    return S_OK;
}

HRESULT PropertyPage::GetPageInfo(PageInfo& info)
{
    return guarded([&] {
        info = m_info;
        return S_OK;
    });
}

HRESULT PropertyPage::SetObjects(const std::vector<platform::com::ComPtr<IUnknown>>& objects)
{
    return guarded([&] {
        m_objects = objects;
        // New objects refill an existing widget at once; otherwise filling waits for Activate.
        if (m_widget)
            fill();
        return S_OK;
    });
}

HRESULT PropertyPage::Activate(QWidget* parent, QWidget** page)
{
    if (!page)
        return E_POINTER;
    *page = nullptr;
    return guarded([&] {
        // A second Activate returns the same widget without rebuilding or refilling it.
        if (!m_widget) {
            m_widget = createWidget(parent);
            if (!m_widget)
                return E_FAIL;
            fill();
        }
        *page = m_widget.data();
        return S_OK;
    });
}

HRESULT PropertyPage::Deactivate()
{
    // Replacing m_relays deletes every relay, cutting the editors off from fields that no longer
    // exist; m_modified is kept, so unapplied changes still report dirty.
    m_fields.clear();
    m_relays = std::make_unique<QObject>();
    m_widget = nullptr;
    return S_OK;
}

HRESULT PropertyPage::IsPageDirty() { return m_modified ? S_OK : S_FALSE; }

void PropertyPage::setModified()
{
    m_modified = true;
    if (m_site)
        (void)m_site->OnStatusChange(PageStatus::Dirty);
}

void PropertyPage::tieField(QWidget* editor, std::string property)
{
    if (!editor)
        return;
    auto field = std::make_unique<Field>();
    field->editor = editor;
    field->property = std::move(property);
    // Only editors whose USER property has a notify signal ever become changed; other editors are
    // still filled but never written.
    const QMetaProperty user = editor->metaObject()->userProperty();
    if (user.isValid() && user.hasNotifySignal()) {
        Field* f = field.get();
        auto* relay = new detail::NotifyRelay(
            [this, f] {
                // Notifications during a fill come from the page writing values, not from the
                // user.
                if (m_filling)
                    return;
                f->changed = true;
                setModified();
            },
            m_relays.get());
        // The notify signal is known only as a QMetaMethod at run time, so the relay's slot is
        // looked up the same way to connect the two.
        const QMetaMethod slot = relay->metaObject()->method(relay->metaObject()->indexOfSlot("notify()"));
        QObject::connect(editor, user.notifySignal(), relay, slot);
    }
    m_fields.push_back(std::move(field));
}

void PropertyPage::fill()
{
    m_filling = true;
    // Editors show the first object's values; the other objects are not consulted when filling.
    auto first = m_objects.empty() ? platform::com::ComPtr<IDispatch>()
                                   : m_objects.front().queryInterface<IDispatch>();
    for (auto& field : m_fields) {
        // Every changed flag is cleared, even for fields that cannot be filled.
        field->changed = false;
        if (!first || !field->editor)
            continue;
        const QMetaProperty user = field->editor->metaObject()->userProperty();
        platform::com::Variant value;
        QVariant shown;
        // A property that cannot be read, or a value that cannot be converted, leaves the editor
        // showing what it had.
        if (!user.isValid() || FAILED(platform::com::getProperty(first.get(), field->property, value)))
            continue;
        if (SUCCEEDED(toQVariant(value, user.metaType(), shown)))
            user.write(field->editor.data(), shown);
    }
    // onFill runs while m_filling is still true, so a subclass writing into tied editors there
    // does not mark them changed.
    onFill();
    m_filling = false;
}

HRESULT PropertyPage::writeField(Field& field)
{
    if (!field.editor)
        return S_OK;
    const QMetaProperty user = field.editor->metaObject()->userProperty();
    platform::com::Variant value;
    // The editor's value is converted once, and the same Variant is put on every object.
    if (HRESULT h = toComVariant(user.read(field.editor.data()), value); FAILED(h))
        return h;
    // Objects without IDispatch are skipped.
    for (const auto& object : m_objects) {
        auto target = object.queryInterface<IDispatch>();
        if (!target)
            continue;
        // The first object that rejects the value stops the write; objects before it keep the new
        // value and the field stays changed.
        if (HRESULT h = platform::com::putProperty(target.get(), field.property, value); FAILED(h))
            return h;
    }
    field.changed = false;
    return S_OK;
}

HRESULT PropertyPage::Apply()
{
    return guarded([&] {
        for (auto& field : m_fields) {
            if (!field->changed)
                continue;
            // A failing field stops Apply before onApply runs, and the page stays modified.
            if (HRESULT h = writeField(*field); FAILED(h))
                return h;
        }
        if (HRESULT h = onApply(); FAILED(h))
            return h;
        // The page becomes clean only after every changed field and onApply succeed.
        m_modified = false;
        if (m_site)
            (void)m_site->OnStatusChange(PageStatus::Clean);
        return S_OK;
    });
}

} // namespace platform::hosting
