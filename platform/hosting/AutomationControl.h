#pragma once

#include "Control.h"

#include "com/DispatchTable.h"

namespace hosting {

// A control with an automation interface. `Derived` declares its members
// once in a static dispatchTable() (com::DispatchTable<Derived>); `Extra`
// lists further interfaces the control implements itself.
//
//   class Gauge : public hosting::AutomationControl<Gauge, IGauge> {
//   public:
//       Gauge() : AutomationControl(CLSID_Gauge, IID_GaugeEvents) { }
//       static const com::DispatchTable<Gauge>& dispatchTable();
//   protected:
//       void doPropExchange(hosting::PropExchange& px) override;
//   };
//   auto gauge = com::makeObject<Gauge>();
template <typename Derived, typename DispInterface = IDispatch, typename... Extra>
class AutomationControl : public Control, public com::Dispatchable<Derived, DispInterface>, public Extra... {
public:
    HRESULT QueryInterface(const com::Guid& iid, void** object) override { return Control::QueryInterface(iid, object); }
    std::uint32_t AddRef() override { return Control::AddRef(); }
    std::uint32_t Release() override { return Control::Release(); }

    // The control's automation interface, without a reference.
    DispInterface* dispatch() { return static_cast<DispInterface*>(this); }

protected:
    using Control::Control;

    void* queryExtra(const com::Guid& iid) override
    {
        if (com::detail::inChain<DispInterface>(iid))
            return static_cast<DispInterface*>(this);
        void* found = nullptr;
        (void)((com::detail::inChain<Extra>(iid) ? (found = static_cast<Extra*>(this), true) : false) || ...);
        return found ? found : Control::queryExtra(iid);
    }
};

} // namespace hosting
