#pragma once

#include "softplc/protocol/DisplayName.h"

#include "platform/com/Activation.h"
#include "platform/com/ComObject.h"
#include "platform/com/ObjectLookup.h"

namespace softplc::link {

// The class object of "Running", "Host" and the engine-name class: it binds
// the display names of its kind to an engine's variable service. An engine
// of this process (registered by name) is handed out directly; otherwise a
// proxy to the daemon that runs it, on this computer's local socket or on
// the named computer over TLS.
class DisplayNameClass final : public platform::com::ComObject<IClassFactory, IDisplayNameParser> {
public:
    explicit DisplayNameClass(protocol::DisplayName::Kind kind)
        : m_kind(kind)
    {}

    // Objects are made by display name only.
    HRESULT CreateInstance(IUnknown* outer, const platform::com::Guid& iid, void** object) override;
    HRESULT LockServer(bool) override { return S_OK; }

    HRESULT BindDisplayName(const std::string& displayName, const BindOptions& options,
                            const platform::com::Guid& iid, void** object) override;

private:
    protocol::DisplayName::Kind m_kind;
};

} // namespace softplc::link
