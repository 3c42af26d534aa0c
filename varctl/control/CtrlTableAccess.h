#pragma once

#include "varctl/control/ControlIds.h"

#include "platform/com/Unknown.h"

namespace varctl::binding {
class CCtrlTable;
}

namespace varctl::control {

// The data control's private interface for its Connections page: the page
// edits the control table in place and marks the control modified.
struct ICtrlTableAccess : IUnknown {
    static constexpr platform::com::Guid iid = kIidCtrlTableAccess;
    using Base = IUnknown;

    // `table` receives the control's own table (not a copy); S_OK.
    virtual HRESULT GetCtrlTable(binding::CCtrlTable** table) = 0;
    virtual HRESULT SetModified() = 0;
};

} // namespace varctl::control
