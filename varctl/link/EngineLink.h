#pragma once

#include "platform/com/Dispatch.h"
#include "platform/com/HResult.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varctl::binding {
class CConnectionTable;
}

namespace varctl::link {

class ILinkOwner;

// How the data control reaches an engine: one-shot reads and writes by name,
// subscriptions of bound variables and their write-back by handle. The
// operations keep this order; a link is counted and goes away through
// Detach, never by delete.
class IEngineLink {
protected:
    // Slot 0 as for every link; protected so that only Detach ends a link.
    virtual ~IEngineLink() = default;

public:
    virtual HRESULT Deactivate() = 0;
    virtual HRESULT Activate() = 0;
    // clientHandles[i] belongs to binding i (0 = leave it out); serverHandles
    // receives the engine's handle per binding, 0 where it was refused.
    virtual HRESULT Subscribe(IDispatch* boundControl, const binding::CConnectionTable& bindings,
                              const std::vector<std::int32_t>& clientHandles,
                              std::vector<std::int32_t>& serverHandles) = 0;
    // itemError may be null.
    virtual HRESULT WriteBound(std::int32_t serverHandle, const platform::com::Variant& value,
                               std::int32_t* itemError) = 0;
    virtual HRESULT Detach() = 0;
    // The owner is not counted; the engine object is.
    virtual HRESULT Attach(ILinkOwner* owner, IUnknown* engine) = 0;
    // timeOut is accepted and not used: every call returns when the engine answers.
    virtual HRESULT Read(const std::string& name, std::int32_t timeOut, platform::com::Variant* value,
                         std::int32_t* state) = 0;
    virtual HRESULT Write(const std::string& name, std::int32_t timeOut,
                          const platform::com::Variant& value) = 0;
    virtual HRESULT ReadMulti(const platform::com::Variant& names, platform::com::Variant* values,
                              platform::com::Variant* states) = 0;
    virtual HRESULT WriteMulti(const platform::com::Variant& names, const platform::com::Variant& values,
                               platform::com::Variant* states) = 0;
};

// Gives up the holder's reference through Detach.
struct DetachLink {
    void operator()(IEngineLink* link) const noexcept { (void)link->Detach(); }
};

// The one reference a data control holds on its link.
using EngineLinkPtr = std::unique_ptr<IEngineLink, DetachLink>;

} // namespace varctl::link
