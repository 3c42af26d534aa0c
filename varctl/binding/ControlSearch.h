#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/Dispatch.h"
#include "platform/com/HResult.h"
#include "varctl/control/Status.h"

#include <string>
#include <vector>

namespace varctl::binding {

// The objects of the data control's form, in the form's order.
// QZ_E_NOCLIENTSITE when the data control has no site, the container's
// status when it cannot be reached or enumerated.
[[nodiscard]] HRESULT FormObjects(IUnknown* dataControl,
                                  std::vector<platform::com::ComPtr<IUnknown>>& objects);

// Finds the control of the data control's form whose control name (see
// CDispatchRef::GetControlName) equals `name` exactly, case included. The
// form's objects are visited in its order; the first match wins.
// QZ_E_NOCLIENTSITE when the data control has no site, the container's
// status when it cannot be reached or enumerated, E_INVALIDARG when no
// control has that name. `control` is set only on success.
[[nodiscard]] HRESULT FindControlByName(IUnknown* dataControl, const std::string& name,
                                        platform::com::ComPtr<IDispatch>& control) noexcept;

} // namespace varctl::binding
