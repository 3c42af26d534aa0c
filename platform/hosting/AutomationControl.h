#pragma once

#include "platform/hosting/Control.h"

#include "platform/com/DispatchTable.h"

namespace platform::hosting {

// A control with an automation interface. `Derived` declares its members
// once in a static dispatchTable() (platform::com::DispatchTable<Derived>); `Extra`
// lists further interfaces the control implements itself.
//
//   class Gauge : public platform::hosting::AutomationControl<Gauge, IGauge> {
//   public:
//       Gauge() : AutomationControl(CLSID_Gauge, IID_GaugeEvents) { }
//       static const platform::com::DispatchTable<Gauge>& dispatchTable();
//   protected:
//       void doPropExchange(platform::hosting::PropExchange& px) override;
//   };
//   auto gauge = platform::com::makeObject<Gauge>();
template <typename Derived, typename DispInterface = IDispatch, typename... Extra>
class AutomationControl : public Control,
                          public platform::com::Dispatchable<Derived, DispInterface>,
                          public Extra... {
public:
    HRESULT QueryInterface(const platform::com::Guid& iid, void** object) override
    {
        return Control::QueryInterface(iid, object);
    }
    std::uint32_t AddRef() override { return Control::AddRef(); }
    std::uint32_t Release() override { return Control::Release(); }

    // The control's automation interface, without a reference.
    DispInterface* dispatch() { return static_cast<DispInterface*>(this); }

protected:
    using Control::Control;

    void* queryExtra(const platform::com::Guid& iid) override
    {
        if (platform::com::detail::inChain<DispInterface>(iid))
            return static_cast<DispInterface*>(this);
        void* found = nullptr;
        (void)((platform::com::detail::inChain<Extra>(iid) ? (found = static_cast<Extra*>(this), true)
                                                           : false) ||
               ...);
        return found ? found : Control::queryExtra(iid);
    }
};

} // namespace platform::hosting
