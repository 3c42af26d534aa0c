#pragma once

#include "varctl/binding/BindingOwner.h"
#include "varctl/binding/DispatchRef.h"
#include "varctl/binding/PropBinding.h"

#include "platform/com/ComObject.h"
#include "platform/com/Events.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace varctl::binding {

// One bound control of the form: its bound properties by DISPID, and the
// change notifications it sends (IPropertyNotifySink), which write changed
// properties back to the engine.
//
// Counted: the data control's bound-control map, every client-handle slot
// of one of its properties and its active change-notification connection
// each hold one reference. UnbindAll ends the connection and the target.
class CCtrl final : public platform::com::ComObject<IPropertyNotifySink> {
public:
    // Result of ApplyValue and ReadBoundValue while the property is being put.
    static constexpr HRESULT BusyResult = S_FALSE;

    CCtrl() = default;

    // Records the owner (not counted) and the target (counted), and advises
    // on the target's IPropertyNotifySink connection point. A target without
    // one is bound all the same, without automatic write-back.
    void SetTarget(IBindingOwner* owner, IDispatch* target);
    IDispatch* Target() const { return m_target.GetDispatch(); }
    bool IsAdvised() const { return static_cast<bool>(m_point); }

    // Binds `property` under `clientHandle`: its DISPID, or DISPID_UNKNOWN
    // when the target lacks it or it is already bound here. The companion
    // property + "Quality" is looked up once, now.
    DISPID BindProperty(const std::string& property, std::int32_t clientHandle, const std::string& variable);
    void UnbindProperty(DISPID id);
    // Drops every binding, the connection and the target; never fails.
    void UnbindAll() noexcept;
    bool IsBound(DISPID id) const { return m_bindings.count(id) != 0; }
    std::size_t BindingCount() const { return m_bindings.size(); }

    // Puts a good value (quality companion first). BusyResult while the
    // property is being put already; E_INVALIDARG for a DISPID not bound;
    // QZ_E_NOTCONNECTED without target; RPC_E_DISCONNECTED when the target's
    // object is gone (a widget deleted from its form); else the status of
    // the value's put.
    HRESULT ApplyValue(DISPID id, const platform::com::Variant& value, std::int32_t quality);
    // Reads a bound property for an explicit write-back. The name's lookup
    // status; QZ_E_NOTCONNECTED without target; E_INVALIDARG when not bound;
    // BusyResult while the property is being put; else the get's status.
    HRESULT ReadBoundValue(const std::string& property, std::int32_t& clientHandle,
                           platform::com::Variant& value);

    // IPropertyNotifySink
    HRESULT OnChanged(DISPID id) override;
    HRESULT OnRequestEdit(DISPID) override { return S_OK; }

private:
    ~CCtrl() override;

    static bool TargetGone(const CDispatchRef& target, DISPID id);
    // The binding of a property: QZ_E_NOTCONNECTED without a target,
    // E_INVALIDARG when the property is not bound.
    HRESULT BindingOf(DISPID id, std::shared_ptr<CPropBinding>& binding) const;
    HRESULT ReadGuarded(DISPID id, const std::shared_ptr<CPropBinding>& binding,
                        platform::com::Variant& value) const;
    void WriteBack(DISPID id, const std::shared_ptr<CPropBinding>& binding);

    std::map<DISPID, std::shared_ptr<CPropBinding>> m_bindings;
    CDispatchRef m_target;
    IBindingOwner* m_owner = nullptr;
    platform::com::ComPtr<IConnectionPoint> m_point;
    std::uint32_t m_cookie = 0;
};

} // namespace varctl::binding
