#pragma once

#include "varctl/engine/EngineDispatch.h"

#include "platform/com/ComObject.h"
#include "varctl/engine/ItemCodes.h"

#include <cstddef>
#include <memory>
#include <string_view>

namespace softplc::core {
class Engine;
}

namespace softplc::service {

using core::Engine;
struct ServiceState;

// The variable service of one client (an engine link, a daemon connection)
// over an engine, with both engine interfaces.
//
// Items and their handles belong to this object: handles are non-zero, unique
// here and never reused; they are freed by RemoveItems or when the object
// goes, together with its advises. A call whose argument forms are wrong
// (no array, an array of the wrong element type or length, an unknown cookie)
// answers E_INVALIDARG and changes nothing; a bad item gets its own error
// (OPC_E_UNKNOWNITEMID for an unknown or malformed name, OPC_E_INVALIDHANDLE
// for an unknown handle, OPC_E_RANGE for a value that does not fit its item,
// OPC_E_BADTYPE for a value that is no number, OPC_E_BADRIGHTS for a write
// without the right) and the call answers S_OK. Qualities are 0xC0 while the
// engine runs, 8 while it is stopped, 0 for an item that failed (whose value
// is VT_EMPTY). Output arrays take the lower bound of the names array (of the
// handles array when names are left out).
//
// Values of an advise reach its sink on the thread that opened the advise,
// from that thread's Qt event loop, never from inside a call into the
// service: AdviseItems fails with E_UNEXPECTED on a thread without an event
// loop. The first sample after AdviseItems or ActivateAdvise sends every item
// of the advise; after that see Subscription for when a value is sent.
// DeactivateAdvise stops sending, items and cookie stay.
class VariableService final : public platform::com::ComObject<varctl::engine::EngineVariablesDual,
                                                              varctl::engine::EngineVariables2Dual> {
public:
    explicit VariableService(std::shared_ptr<Engine> engine);

    // IEngineVariables
    HRESULT ReadItems(const platform::com::Variant& names, platform::com::Variant* handles,
                      std::int32_t flags, platform::com::Variant* values, platform::com::Variant* errors,
                      platform::com::Variant* qualities) override;
    HRESULT WriteItems(const platform::com::Variant& names, platform::com::Variant* handles,
                       const platform::com::Variant& values, platform::com::Variant* errors,
                       platform::com::Variant* qualities) override;
    HRESULT AdviseItems(const platform::com::Variant& names, platform::com::Variant* serverHandles,
                        const platform::com::Variant& clientHandles, IUnknown* callback, std::int32_t flags,
                        const platform::com::Variant& deadBands, const platform::com::Variant& updateRates,
                        platform::com::Variant* revisedRates, std::int32_t* cookie,
                        platform::com::Variant* errors, const platform::com::Variant& reserved) override;

    // IEngineVariables2
    HRESULT ReadItems(const platform::com::Variant& names, const platform::com::Variant& handles,
                      std::int32_t flags, platform::com::Variant* values, platform::com::Variant* errors,
                      platform::com::Variant* qualities, platform::com::Variant* reserved1,
                      platform::com::Variant* reserved2) override;
    HRESULT WriteItems(const platform::com::Variant& names, const platform::com::Variant& handles,
                       const platform::com::Variant& values, platform::com::Variant* errors) override;
    HRESULT AdviseItems(const platform::com::Variant& names, const platform::com::Variant& serverHandles,
                        const platform::com::Variant& clientHandles, IUnknown* callback, std::int32_t flags,
                        const platform::com::Variant& deadBands, const platform::com::Variant& updateRates,
                        platform::com::Variant* revisedRates, std::int32_t* cookie,
                        platform::com::Variant* errors, const platform::com::Variant& reserved) override;
    HRESULT CreateItems(platform::com::Variant* handles, platform::com::Variant* names,
                        platform::com::Variant* canonicalNames, platform::com::Variant* valueTypes,
                        platform::com::Variant* errors) override;

    // Both
    HRESULT Unadvise(std::int32_t cookie) override;
    HRESULT DeactivateAdvise(std::int32_t cookie) override;
    HRESULT ActivateAdvise(std::int32_t cookie) override;
    HRESULT RemoveItems(const platform::com::Variant& handles) override;

    // What this client holds, for diagnostics and tests.
    [[nodiscard]] std::size_t itemCount() const;
    [[nodiscard]] std::size_t adviseCount() const;

private:
    ~VariableService() override;

    std::shared_ptr<ServiceState> d;
};

// A new service object (a new client) over `engine`; null for a null engine.
[[nodiscard]] platform::com::ComPtr<IUnknown> createVariableService(std::shared_ptr<Engine> engine);
// The same for the engine registered under `engineName` in this process:
// MK_E_NOOBJECT when there is none.
[[nodiscard]] HRESULT createVariableService(std::string_view engineName,
                                            platform::com::ComPtr<IUnknown>& out);

} // namespace softplc::service
