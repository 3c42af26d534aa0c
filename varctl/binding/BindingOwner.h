#pragma once

#include "platform/com/Dispatch.h"
#include "platform/com/HResult.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <string>

namespace varctl::binding {

// What a bound control (CCtrl) calls on the data control that owns it when
// one of its properties changed. Calls come on the owner's thread; the
// owner outlives every call (it unbinds its controls before it goes).
class IBindingOwner {
public:
    // Writes `value` to the variable subscribed under `clientHandle`.
    // QZ_E_NOTCONNECTED without an engine link or for a handle not in use.
    virtual HRESULT WriteBack(std::int32_t clientHandle, const platform::com::Variant& value) = 0;
    // The automatic write-back of `property` of `control` to `variable` failed.
    virtual void ReportWriteBackFailure(HRESULT state, IDispatch* control, const std::string& property,
                                        const std::string& variable) = 0;

protected:
    ~IBindingOwner() = default;
};

} // namespace varctl::binding
