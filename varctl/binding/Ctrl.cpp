/*
 * Keeps one form control's bindings and carries values both ways. SetTarget comes first: it
 * attaches the target and its notification connection. BindProperty fills the DISPID map.
 * ApplyValue pushes engine values into the control, and OnChanged reads changed properties back
 * and hands them to the owner. Each binding's busy guard is held around a put or get, so a change
 * notified during this object's own put is not written back.
 */
#include "varctl/binding/Ctrl.h"

#include "varctl/control/Status.h"

#include <vector>

namespace varctl::binding {

using platform::com::ComPtr;
using platform::com::Variant;

CCtrl::~CCtrl() { UnbindAll(); }

void CCtrl::SetTarget(IBindingOwner* owner, IDispatch* target)
{
    // Dropping the old target first also ends its connection, so a reused object is never advised
    // on two targets.
    UnbindAll();
    m_owner = owner;
    m_target = target;
    if (!target)
        return;
    auto container = platform::com::queryInterface<IConnectionPointContainer>(target);
    if (!container)
        return;
    ComPtr<IConnectionPoint> point;
    if (FAILED(container->FindConnectionPoint(IPropertyNotifySink::iid, point.put())) || !point)
        return;
    std::uint32_t cookie = 0;
    if (FAILED(point->Advise(static_cast<IPropertyNotifySink*>(this), &cookie)))
        return;
    m_point = std::move(point);
    m_cookie = cookie;
}

DISPID CCtrl::BindProperty(const std::string& property, std::int32_t clientHandle,
                           const std::string& variable)
{
    DISPID id = DISPID_UNKNOWN;
    // A second binding of the same property is refused rather than replacing the first, so the
    // first client handle stays.
    if (FAILED(m_target.GetDispId(property, id)) || m_bindings.count(id))
        return DISPID_UNKNOWN;
    auto binding = std::make_shared<CPropBinding>();
    binding->ClientHandle = clientHandle;
    binding->Variable = variable;
    DISPID quality = DISPID_UNKNOWN;
    if (SUCCEEDED(m_target.GetDispId(CPropBinding::QualityNameOf(property), quality)))
        binding->QualityDispId = quality;
    m_bindings[id] = std::move(binding);
    return id;
}

void CCtrl::UnbindProperty(DISPID id) { m_bindings.erase(id); }

void CCtrl::UnbindAll() noexcept
{
    m_bindings.clear();
    // The connection holds a reference to this object: keep it while it goes.
    ComPtr<IPropertyNotifySink> self(this);
    // m_point is cleared before Unadvise runs, so a nested UnbindAll reached during that call
    // finds nothing left to undo.
    if (ComPtr<IConnectionPoint> point = std::exchange(m_point, nullptr)) {
        try {
            (void)point->Unadvise(m_cookie);
        } catch (...) {
        }
    }
    m_cookie = 0;
    m_target.Release();
    m_owner = nullptr;
}

HRESULT CCtrl::BindingOf(DISPID id, std::shared_ptr<CPropBinding>& binding) const
{
    if (m_target.IsEmpty())
        return QZ_E_NOTCONNECTED;
    const auto it = m_bindings.find(id);
    if (it == m_bindings.end())
        return E_INVALIDARG;
    binding = it->second;
    return S_OK;
}

HRESULT CCtrl::ApplyValue(DISPID id, const Variant& value, std::int32_t quality)
{
    std::shared_ptr<CPropBinding> binding;
    if (const HRESULT h = BindingOf(id, binding); FAILED(h))
        return h;
    if (binding->IsBusy())
        return BusyResult;
    // A handler that runs during the put may let go of this object.
    const ComPtr<IPropertyNotifySink> self(this);
    // A local reference keeps the target usable even if a handler run during the put calls
    // UnbindAll and releases m_target.
    const CDispatchRef target = m_target;
    const BusyBinding busy(binding);
    // The quality is put first and its status is ignored; only the low 16 bits are sent, e.g.
    // 0x000100C0 becomes 0x00C0.
    if (binding->QualityDispId != DISPID_UNKNOWN)
        (void)target.PutProperty(binding->QualityDispId,
                                 Variant(static_cast<std::int16_t>(quality & 0xFFFF)));
    const HRESULT h = target.PutProperty(id, value);
    // A failed put is checked with a plain get; only when that get says RPC_E_DISCONNECTED is the
    // put's status replaced.
    return FAILED(h) && TargetGone(target, id) ? RPC_E_DISCONNECTED : h;
}

bool CCtrl::TargetGone(const CDispatchRef& target, DISPID id)
{
    // Asked directly: the reference's own retries would change the status.
    IDispatch* dispatch = target.GetDispatch();
    if (!dispatch)
        return true;
    DispParams none;
    Variant ignored;
    return dispatch->Invoke(id, LOCALE_NEUTRAL, DISPATCH_PROPERTYGET, none, &ignored, nullptr, nullptr) ==
           RPC_E_DISCONNECTED;
}

HRESULT CCtrl::ReadGuarded(DISPID id, const std::shared_ptr<CPropBinding>& binding, Variant& value) const
{
    if (binding->IsBusy())
        return BusyResult;
    const CDispatchRef target = m_target;
    const BusyBinding busy(binding);
    return target.GetProperty(id, value);
}

HRESULT CCtrl::ReadBoundValue(const std::string& property, std::int32_t& clientHandle, Variant& value)
{
    DISPID id = DISPID_UNKNOWN;
    if (HRESULT h = m_target.GetDispId(property, id); FAILED(h))
        return h;
    std::shared_ptr<CPropBinding> binding;
    if (const HRESULT h = BindingOf(id, binding); FAILED(h))
        return h;
    clientHandle = binding->ClientHandle;
    return ReadGuarded(id, binding, value);
}

void CCtrl::WriteBack(DISPID id, const std::shared_ptr<CPropBinding>& binding)
{
    Variant value;
    // A busy S_FALSE stops here like a failure, so a change notified while this property is being
    // put is not sent to the owner.
    if (ReadGuarded(id, binding, value) != S_OK || !m_owner)
        return;
    const HRESULT h = m_owner->WriteBack(binding->ClientHandle, value);
    if (SUCCEEDED(h))
        return;
    std::string property;
    (void)m_target.GetPropertyName(id, property);
    m_owner->ReportWriteBackFailure(h, m_target.GetDispatch(), property, binding->Variable);
}

HRESULT CCtrl::OnChanged(DISPID id)
{
    try {
        const ComPtr<IPropertyNotifySink> self(this);
        // A snapshot: a write-back or its report may change the bindings.
        std::vector<std::pair<DISPID, std::shared_ptr<CPropBinding>>> changed;
        // DISPID_UNKNOWN reports an unspecified change, so every binding is written back.
        if (id == DISPID_UNKNOWN) {
            changed.assign(m_bindings.begin(), m_bindings.end());
        } else if (auto it = m_bindings.find(id); it != m_bindings.end()) {
            changed.emplace_back(*it);
        }
        for (const auto& [dispId, binding] : changed) {
            auto still = m_bindings.find(dispId);
            // A binding removed or replaced by an earlier write-back in this loop is skipped;
            // comparing the shared pointers tells a rebinding under the same DISPID apart from the
            // original.
            if (still != m_bindings.end() && still->second == binding)
                WriteBack(dispId, binding);
        }
    } catch (...) {
        // The notifying control is not told about our failures.
    }
    return S_OK;
}

} // namespace varctl::binding
