/*
 * Wraps one IDispatch pointer and turns automation calls into plain statuses; the calls answer
 * QZ_E_NOTCONNECTED on an empty reference. Gets and puts resolve names through GetDispId, then try
 * the call up to three times, the last time with exception info, and lastAttemptOutcome maps that
 * final status. GetControlName builds on the rest: it tries display names, then Name, then appends
 * an Index. Exceptions inside a call come back as E_POINTER or E_OUTOFMEMORY.
 */
#include "varctl/binding/DispatchRef.h"

#include "platform/hosting/Interfaces.h"

#include <new>
#include <utility>

namespace varctl::binding {

using platform::com::ComPtr;
using platform::com::Variant;

namespace {

constexpr platform::com::Guid IID_NULL{};

// What the last of the three attempts of a get or put gives its caller.
HRESULT lastAttemptOutcome(HRESULT h)
{
    // Any success, S_FALSE included, becomes S_OK.
    if (SUCCEEDED(h))
        return S_OK;
    // DISP_E_EXCEPTION, an error raised by the target itself, becomes E_POINTER; every other
    // failure keeps its code with QZ_OLE_EXCEPTION_BITS ORed in.
    if (h == DISP_E_EXCEPTION)
        return E_POINTER;
    return hr(static_cast<std::uint32_t>(h) | QZ_OLE_EXCEPTION_BITS);
}

} // namespace

CDispatchRef::CDispatchRef(IDispatch* dispatch) noexcept
    : m_dispatch(dispatch)
{}

CDispatchRef::CDispatchRef(ComPtr<IDispatch> dispatch) noexcept
    : m_dispatch(std::move(dispatch))
{}

CDispatchRef::CDispatchRef(IUnknown* object) noexcept
{
    // A failed query leaves the reference empty, which callers test with IsEmpty.
    if (object)
        object->QueryInterface(IDispatch::iid, m_dispatch.putVoid());
}

CDispatchRef& CDispatchRef::operator=(IDispatch* dispatch) noexcept
{
    m_dispatch = ComPtr<IDispatch>(dispatch);
    return *this;
}

CDispatchRef::~CDispatchRef() { Release(); }

void CDispatchRef::Release() noexcept
{
    // Swallows exceptions so the destructor and the noexcept callers cannot throw from here.
    try {
        m_dispatch.reset();
    } catch (...) {
    }
}

HRESULT CDispatchRef::GetDispId(const std::string& name, DISPID& id) const noexcept
{
    if (!m_dispatch)
        return QZ_E_NOTCONNECTED;
    if (name.empty())
        return E_INVALIDARG;
    try {
        DISPID found = DISPID_UNKNOWN;
        // The user's locale is tried first, then the neutral one; the second call's status is the
        // one returned.
        HRESULT h = m_dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &found);
        if (FAILED(h))
            h = m_dispatch->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_NEUTRAL, &found);
        if (SUCCEEDED(h))
            id = found;
        return h;
    } catch (...) {
        return E_POINTER;
    }
}

HRESULT CDispatchRef::GetProperty(DISPID id, Variant& value) const noexcept
{
    if (!m_dispatch)
        return QZ_E_NOTCONNECTED;
    try {
        // Cleared first, so after any failure value holds nothing from an earlier call.
        value.clear();
        auto attempt = [&](std::uint16_t flags, ExcepInfo* excep) {
            DispParams none;
            Variant result;
            const HRESULT h = m_dispatch->Invoke(id, LOCALE_NEUTRAL, flags, none, &result, excep, nullptr);
            if (SUCCEEDED(h))
                value = std::move(result);
            return h;
        };
        // Property get first, then a method call, then a property get again with exception info;
        // only the third status passes through lastAttemptOutcome.
        if (HRESULT h = attempt(DISPATCH_PROPERTYGET, nullptr); SUCCEEDED(h))
            return h;
        if (HRESULT h = attempt(DISPATCH_METHOD, nullptr); SUCCEEDED(h))
            return h;
        ExcepInfo excep;
        return lastAttemptOutcome(attempt(DISPATCH_PROPERTYGET, &excep));
    } catch (...) {
        return E_POINTER;
    }
}

HRESULT CDispatchRef::GetProperty(const std::string& name, Variant& value) const noexcept
{
    if (!m_dispatch)
        return QZ_E_NOTCONNECTED;
    DISPID id = DISPID_UNKNOWN;
    if (HRESULT h = GetDispId(name, id); FAILED(h))
        return h;
    return GetProperty(id, value);
}

HRESULT CDispatchRef::GetPropertyText(DISPID id, std::string& text) const noexcept
{
    if (!m_dispatch)
        return QZ_E_NOTCONNECTED;
    try {
        Variant value;
        if (HRESULT h = GetProperty(id, value); FAILED(h))
            return h;
        // Converts whatever type came back into text, e.g. an integer 42 becomes "42"; a failed
        // conversion returns its own status.
        if (HRESULT h = value.changeType(VT_BSTR); FAILED(h))
            return h;
        text = std::move(value.bstr());
        return S_OK;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CDispatchRef::GetPropertyText(const std::string& name, std::string& text) const noexcept
{
    if (!m_dispatch)
        return QZ_E_NOTCONNECTED;
    DISPID id = DISPID_UNKNOWN;
    if (HRESULT h = GetDispId(name, id); FAILED(h))
        return h;
    return GetPropertyText(id, text);
}

HRESULT CDispatchRef::PutProperty(DISPID id, const Variant& value) const noexcept
{
    if (!m_dispatch)
        return QZ_E_NOTCONNECTED;
    try {
        auto attempt = [&](LCID lcid, ExcepInfo* excep) {
            DispParams params;
            // The value is the single argument, named DISPID_PROPERTYPUT as automation requires
            // for a property put.
            params.args.push_back(value);
            params.namedArgs.push_back(DISPID_PROPERTYPUT);
            return m_dispatch->Invoke(id, lcid, DISPATCH_PROPERTYPUT, params, nullptr, excep, nullptr);
        };
        // System locale first, then neutral, then neutral again with exception info; only the
        // third status passes through lastAttemptOutcome.
        if (HRESULT h = attempt(LOCALE_SYSTEM_DEFAULT, nullptr); SUCCEEDED(h))
            return h;
        if (HRESULT h = attempt(LOCALE_NEUTRAL, nullptr); SUCCEEDED(h))
            return h;
        ExcepInfo excep;
        return lastAttemptOutcome(attempt(LOCALE_NEUTRAL, &excep));
    } catch (...) {
        return E_POINTER;
    }
}

HRESULT CDispatchRef::PutProperty(const std::string& name, const Variant& value) const noexcept
{
    if (!m_dispatch)
        return QZ_E_NOTCONNECTED;
    DISPID id = DISPID_UNKNOWN;
    if (HRESULT h = GetDispId(name, id); FAILED(h))
        return h;
    return PutProperty(id, value);
}

HRESULT CDispatchRef::PutPropertyText(DISPID id, const std::string& text) const noexcept
{
    if (!m_dispatch)
        return QZ_E_NOTCONNECTED;
    try {
        // Building the Variant is guarded here: its exceptions give E_OUTOFMEMORY, while
        // PutProperty maps its own exceptions to E_POINTER.
        return PutProperty(id, Variant(text));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CDispatchRef::PutPropertyText(const std::string& name, const std::string& text) const noexcept
{
    if (!m_dispatch)
        return QZ_E_NOTCONNECTED;
    DISPID id = DISPID_UNKNOWN;
    if (HRESULT h = GetDispId(name, id); FAILED(h))
        return h;
    return PutPropertyText(id, text);
}

HRESULT CDispatchRef::GetPropertyName(DISPID id, std::string& name) const noexcept
{
    if (!m_dispatch)
        return QZ_E_NOTCONNECTED;
    try {
        name.clear();
        std::uint32_t count = 0;
        HRESULT h = m_dispatch->GetTypeInfoCount(&count);
        if (FAILED(h))
            return h;
        if (count == 0)
            return QZ_E_FAILURE;
        // Type infos are searched from the last index down, stopping at the first that names the
        // DISPID. When none names it, the status is that of the last call tried and may be a
        // success with an empty name.
        for (std::uint32_t i = count; i-- > 0 && name.empty();) {
            ComPtr<ITypeInfo> info;
            h = m_dispatch->GetTypeInfo(i, LOCALE_SYSTEM_DEFAULT, info.put());
            if (FAILED(h) || !info)
                continue;
            std::vector<std::string> names;
            h = info->GetNames(id, names);
            if (SUCCEEDED(h) && !names.empty())
                name = std::move(names.front());
        }
        return h;
    } catch (...) {
        name.clear();
        return E_POINTER;
    }
}

HRESULT CDispatchRef::GetExtendedControl(ComPtr<IDispatch>& extender) const noexcept
{
    if (!m_dispatch)
        return QZ_E_NOTCONNECTED;
    try {
        ComPtr<IEmbeddedObject> object;
        if (HRESULT h = m_dispatch->QueryInterface(IEmbeddedObject::iid, object.putVoid()); FAILED(h))
            return h;
        if (!object)
            return E_NOINTERFACE;
        // The host answers "no site" with a failure and a null site.
        ComPtr<IClientSite> site;
        if (FAILED(object->GetClientSite(site.put())) || !site)
            return QZ_E_NOCLIENTSITE;
        // The site must also be a control site before it can hand out the extender.
        ComPtr<IControlSite> controlSite;
        if (HRESULT h = site->QueryInterface(IControlSite::iid, controlSite.putVoid()); FAILED(h))
            return h;
        if (!controlSite)
            return E_NOINTERFACE;
        ComPtr<IDispatch> found;
        const HRESULT h = controlSite->GetExtendedControl(found.put());
        if (FAILED(h))
            return h;
        if (!found)
            return E_NOINTERFACE;
        extender = std::move(found);
        return h;
    } catch (...) {
        return E_POINTER;
    }
}

namespace {

// The name under which the container knows the object: its site's display name.
HRESULT siteDisplayName(IDispatch* object, std::string& text)
{
    auto embedded = platform::com::queryInterface<IEmbeddedObject>(object);
    if (!embedded)
        return E_NOINTERFACE;
    ComPtr<IClientSite> site;
    if (FAILED(embedded->GetClientSite(site.put())) || !site)
        return QZ_E_NOCLIENTSITE;
    // The site's ambient properties are read through its IDispatch.
    const CDispatchRef ambient(static_cast<IUnknown*>(site.get()));
    if (ambient.IsEmpty())
        return E_NOINTERFACE;
    return ambient.GetPropertyText(DISPID_AMBIENT_DISPLAYNAME, text);
}

} // namespace

HRESULT CDispatchRef::GetControlName(std::string& name) const noexcept
{
    if (!m_dispatch)
        return QZ_E_NOTCONNECTED;
    try {
        name.clear();
        std::string text;
        // First choice is the display name, asked of the object and then of its site; either
        // success ends the search with no index suffix.
        if (SUCCEEDED(GetPropertyText(DISPID_AMBIENT_DISPLAYNAME, text)) ||
            SUCCEEDED(siteDisplayName(m_dispatch.get(), text))) {
            name = std::move(text);
            return S_OK;
        }

        ComPtr<IDispatch> extender;
        // Next comes the object's own Name, then its extender's Name. When both fail, the status
        // from the extender path is returned.
        if (FAILED(GetPropertyText(std::string("Name"), text))) {
            HRESULT h = GetExtendedControl(extender);
            if (SUCCEEDED(h))
                h = CDispatchRef(extender).GetPropertyText(std::string("Name"), text);
            if (FAILED(h))
                return h;
        }

        // Members of a control array carry their index.
        Variant index;
        // Index is read from the object, else from its extender, which is fetched here only if the
        // Name step did not already fetch it.
        HRESULT h = GetProperty(std::string("Index"), index);
        if (FAILED(h)) {
            if (!extender)
                h = GetExtendedControl(extender);
            if (extender)
                h = CDispatchRef(extender).GetProperty(std::string("Index"), index);
        }
        // Only an index that converts to a 32-bit integer and is not negative is appended, e.g.
        // "Label" with Index 2 gives "Label(2)". A failed Index read still returns S_OK with the
        // plain name.
        if (SUCCEEDED(h) && SUCCEEDED(index.changeType(VT_I4)) && index.i4() >= 0)
            text += "(" + std::to_string(index.i4()) + ")";
        name = std::move(text);
        return S_OK;
    } catch (...) {
        name.clear();
        return E_OUTOFMEMORY;
    }
}

} // namespace varctl::binding
