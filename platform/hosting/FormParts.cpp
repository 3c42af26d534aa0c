/*
 * Supplies the COM-side pieces a form attaches to each hosted object, all naming objects as
 * objectName, plus "(index)" for a numeric "Index" property. FormContainer answers enumeration by
 * asking the form for its objects. FormSite is the object's site: it reports the ambient UserMode
 * and DisplayName, hands out the container, and lazily builds an Extender. The Extender answers
 * Name and Index itself and forwards every other member to the control's own IDispatch. It also
 * relays property-changed notifications to a handler. Both detach() methods drop the references
 * these objects hold, so they fail cleanly once the form lets go. ControlWidget paints a control
 * through its IDrawable.
 */
#include "platform/hosting/Form_p.h"

#include "platform/hosting/Form.h"
#include "platform/hosting/Guard_p.h"

#include "platform/com/Text.h"

#include <QPaintEvent>
#include <QPainter>
#include <QVariant>

namespace platform::hosting::detail {

std::optional<std::int32_t> indexOf(const QWidget* widget)
{
    if (!widget)
        return std::nullopt;
    const QVariant index = widget->property("Index");
    if (!index.isValid())
        return std::nullopt;
    bool ok = false;
    // Any value convertible to int counts, so a string "3" gives 3, while a non-numeric string or
    // an absent property gives no index.
    const int value = index.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QString displayNameOf(const QWidget* widget)
{
    if (!widget)
        return {};
    const auto index = indexOf(widget);
    // Negative indexes are left out of the name: objectName "btn" with Index 2 gives "btn(2)",
    // while Index -1 gives plain "btn".
    if (!index || *index < 0)
        return widget->objectName();
    return QStringLiteral("%1(%2)").arg(widget->objectName()).arg(*index);
}

// --- FormContainer -----------------------------------------------------------------

FormContainer::FormContainer(Form* form)
    : m_form(form)
{}

HRESULT FormContainer::EnumObjects(std::uint32_t flags, std::vector<platform::com::ComPtr<IUnknown>>& objects)
{
    // m_form is a QPointer, so it reads null once the form is destroyed or after detach().
    if (!m_form)
        return E_FAIL;
    return guarded([&] { objects = m_form->objects(flags); });
}

// --- Extender ------------------------------------------------------------------------

Extender::Extender(QWidget* nameSource, platform::com::ComPtr<IDispatch> inner)
    : m_nameSource(nameSource)
    , m_inner(std::move(inner))
{}

void Extender::detach()
{
    // After this, Name and Index return RPC_E_DISCONNECTED and every other member returns
    // DISP_E_MEMBERNOTFOUND.
    m_inner = nullptr;
    m_nameSource = nullptr;
}

HRESULT Extender::GetTypeInfoCount(std::uint32_t* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT Extender::GetTypeInfo(std::uint32_t index, LCID, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    return guarded([&] {
        std::vector<FuncDesc> funcs;
        funcs.push_back({DISPID_EXTENDER_NAME, "Name", InvokeKind::PropertyGet, VT_BSTR, {}, 0});
        // The type info is rebuilt on every call and lists Index only while the name source
        // currently has a numeric Index.
        if (indexOf(m_nameSource))
            funcs.push_back({DISPID_EXTENDER_INDEX, "Index", InvokeKind::PropertyGet, VT_I4, {}, 0});
        TypeAttr attr;
        attr.guid = typeGuid;
        attr.name = "Extender";
        *info = platform::com::makeTypeInfo(std::move(attr), std::move(funcs), {}).detach();
    });
}

HRESULT Extender::GetIDsOfNames(const platform::com::Guid& riid, const std::string* names,
                                std::uint32_t count, LCID lcid, DISPID* ids)
{
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    DISPID own = DISPID_UNKNOWN;
    // Name and Index are matched case-insensitively before the inner object is asked, so they
    // shadow any members of the control with the same names.
    if (platform::com::equalsIgnoreCase(names[0], "Name"))
        own = DISPID_EXTENDER_NAME;
    else if (platform::com::equalsIgnoreCase(names[0], "Index") && indexOf(m_nameSource))
        own = DISPID_EXTENDER_INDEX;
    if (own != DISPID_UNKNOWN) {
        for (std::uint32_t i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        ids[0] = own;
        // These properties take no named arguments. Names {"Name", "x"} yield ids
        // {DISPID_EXTENDER_NAME, DISPID_UNKNOWN} and DISP_E_UNKNOWNNAME.
        return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
    if (!m_inner) {
        for (std::uint32_t i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    return m_inner->GetIDsOfNames(riid, names, count, lcid, ids);
}

HRESULT Extender::Invoke(DISPID member, LCID lcid, std::uint16_t flags, DispParams& params,
                         platform::com::Variant* result, ExcepInfo* excep, std::uint32_t* argError)
{
    if (member != DISPID_EXTENDER_NAME && member != DISPID_EXTENDER_INDEX) {
        if (!m_inner)
            return DISP_E_MEMBERNOTFOUND;
        return m_inner->Invoke(member, lcid, flags, params, result, excep, argError);
    }
    if (!m_nameSource)
        return RPC_E_DISCONNECTED;
    // Both properties are read-only: a get or a method call is accepted, but any put or putref is
    // refused.
    if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) ||
        (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
        return DISP_E_MEMBERNOTFOUND;
    if (!params.args.empty())
        return DISP_E_BADPARAMCOUNT;
    return guarded([&] {
        platform::com::Variant value;
        if (member == DISPID_EXTENDER_NAME) {
            value = platform::com::Variant(m_nameSource->objectName().toStdString());
        } else {
            // Index is checked again here because the dynamic property may have been removed since
            // GetIDsOfNames handed out its id.
            const auto index = indexOf(m_nameSource);
            if (!index)
                return DISP_E_MEMBERNOTFOUND;
            value = platform::com::Variant(*index);
        }
        if (result)
            *result = std::move(value);
        return S_OK;
    });
}

// --- FormSite -------------------------------------------------------------------------

FormSite::FormSite(Form* form, QWidget* nameSource, platform::com::ComPtr<IContainer> container)
    : m_form(form)
    , m_nameSource(nameSource)
    , m_container(std::move(container))
{}

const platform::com::DispatchTable<FormSite>& FormSite::dispatchTable()
{
    // The table is built once and shared by every site; each getter reads the site it is given.
    static const auto table = platform::com::DispatchTable<FormSite>(ambientIid, "AmbientProperties")
                                  .property(DISPID_AMBIENT_USERMODE, "UserMode", VT_BOOL,
                                            [](FormSite& s, platform::com::Variant& v) {
                                                v = platform::com::Variant(s.userMode() == UserMode::Run);
                                                return S_OK;
                                            })
                                  .property(DISPID_AMBIENT_DISPLAYNAME, "DisplayName", VT_BSTR,
                                            [](FormSite& s, platform::com::Variant& v) {
                                                v = platform::com::Variant(s.displayName());
                                                return S_OK;
                                            });
    return table;
}

// Once the form is gone, the site reports Run rather than failing.
UserMode FormSite::userMode() const { return m_form ? m_form->userMode() : UserMode::Run; }

std::string FormSite::displayName() const { return displayNameOf(m_nameSource).toStdString(); }

HRESULT FormSite::GetContainer(IContainer** container)
{
    if (!container)
        return E_POINTER;
    *container = nullptr;
    // This fails after detach() or once the form has been destroyed. On success the container is
    // returned with an added reference the caller owns.
    if (!m_container || !m_form)
        return E_FAIL;
    *container = platform::com::ComPtr<IContainer>(m_container).detach();
    return S_OK;
}

HRESULT FormSite::GetExtendedControl(IDispatch** extender)
{
    if (!extender)
        return E_POINTER;
    *extender = nullptr;
    // The extender is created on the first request and cached, so every caller gets the same one.
    // It needs the object's IDispatch, so the call fails before setObject() or for an object
    // without IDispatch.
    if (!m_extender) {
        auto inner = platform::com::queryInterface<IDispatch>(m_object.get());
        if (!inner)
            return E_FAIL;
        const HRESULT h = guarded(
            [&] { m_extender = platform::com::makeObject<Extender>(m_nameSource.data(), std::move(inner)); });
        if (FAILED(h))
            return h;
    }
    *extender = platform::com::ComPtr<IDispatch>(m_extender.get()).detach();
    return S_OK;
}

HRESULT FormSite::OnChanged(DISPID id)
{
    if (m_onChanged)
        m_onChanged(id);
    // Succeeds even with no handler set, such as after detach().
    return S_OK;
}

// Every edit request is allowed.
HRESULT FormSite::OnRequestEdit(DISPID) { return S_OK; }

void FormSite::setObject(IUnknown* object) { m_object = platform::com::ComPtr<IUnknown>(object); }

void FormSite::detach()
{
    // The extender is detached before it is released, because callers may still hold it and must
    // stop reaching the object through it.
    if (m_extender)
        m_extender->detach();
    m_extender = nullptr;
    m_object = nullptr;
    m_container = nullptr;
    m_onChanged = nullptr;
    m_form = nullptr;
}

// --- ControlWidget ----------------------------------------------------------------------

ControlWidget::ControlWidget(platform::com::ComPtr<IUnknown> control, QWidget* parent)
    : QWidget(parent)
    , m_control(std::move(control))
{}

void ControlWidget::paintEvent(QPaintEvent*)
{
    // IDrawable is queried on each paint; a control without it leaves the widget unpainted, and
    // Draw's status is not checked.
    auto drawable = m_control.queryInterface<IDrawable>();
    if (!drawable)
        return;
    QPainter painter(this);
    (void)drawable->Draw(painter, rect());
}

} // namespace platform::hosting::detail
