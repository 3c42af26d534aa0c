/*
 * Binds a display name to an engine object. BindDisplayName parses the name and checks that its
 * kind matches this class's kind. It then turns the bind deadline into a steady-clock time. A
 * local engine found in this process is used directly; otherwise a LinkTarget for a local socket
 * or a remote host is filled in, and an EngineProxy is created for it. CreateInstance refuses
 * every request, and exceptions inside a bind become HRESULTs.
 */
#include "softplc/link/DisplayNameClass.h"

#include "softplc/link/EngineProxy.h"
#include "softplc/link/HostSettings.h"
#include "softplc/link/LogCategory.h"

#include "softplc/protocol/Endpoints.h"
#include "softplc/protocol/Limits.h"
#include "softplc/service/VariableService.h"

#include <ctime>

namespace softplc::link {

using protocol::DisplayName;

namespace {

// The bind options' deadline (milliseconds since boot, 0 = none) as a
// point in time, never later than one call time-out.
bool deadlineOf(const BindOptions& options, Clock::time_point& out)
{
    // The ten-second cap is set first, so it is the result whenever no deadline is given.
    out = Clock::now() + std::chrono::seconds(10);
    if (options.deadline == 0)
        return true;
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    // CLOCK_BOOTTIME counts from boot like the deadline; a deadline of 5000 ms at 4200 ms now
    // leaves 800 ms, so out becomes now plus 800 ms instead of 10 s.
    const std::int64_t nowMs = std::int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    const std::int64_t left = std::int64_t(options.deadline) - nowMs;
    // A deadline already passed yields false, which the caller reports as MK_E_EXCEEDEDDEADLINE.
    if (left <= 0)
        return false;
    out = std::min(out, Clock::now() + std::chrono::milliseconds(left));
    return true;
}

} // namespace

HRESULT DisplayNameClass::CreateInstance(IUnknown*, const platform::com::Guid&, void** object)
{
    if (object)
        *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT DisplayNameClass::BindDisplayName(const std::string& displayName, const BindOptions& options,
                                          const platform::com::Guid& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    try {
        DisplayName name;
        if (const HRESULT h = DisplayName::parse(displayName, name); FAILED(h))
            return h;
        // "Running" and the engine's own name name the same thing.
        const bool local = name.kind != DisplayName::Kind::Host;
        // Local names are accepted only by a class whose kind is not Host, and host names only by
        // the Host class; a mismatch gives MK_E_SYNTAX.
        if (local != (m_kind != DisplayName::Kind::Host))
            return MK_E_SYNTAX;
        Clock::time_point deadline;
        if (!deadlineOf(options, deadline))
            return MK_E_EXCEEDEDDEADLINE;

        LinkTarget target;
        if (local) {
            platform::com::ComPtr<IUnknown> inProcess;
            // If the engine runs in this process, its variable service is returned directly and no
            // proxy is made; only on failure does the bind fall back to the engine's socket.
            if (SUCCEEDED(softplc::service::createVariableService(name.engine, inProcess)))
                return inProcess->QueryInterface(iid, object);
            target.kind = LinkTarget::Kind::Local;
            target.socketPath = protocol::Endpoints::localSocketPath(name.engine);
            // An empty socket path means no local endpoint exists for that engine name.
            if (target.socketPath.empty())
                return MK_E_UNAVAILABLE;
        } else {
            HostSettings settings;
            QString error;
            if (const HRESULT h = HostSettings::load(name.host, settings, error); FAILED(h)) {
                qCWarning(lcLink) << "cannot bind" << QString::fromStdString(displayName) << ":" << error;
                return h;
            }
            target.kind = LinkTarget::Kind::Remote;
            target.host = name.host;
            // The port comes from the name, then the host settings, then the default TCP port,
            // with 0 meaning unset at each step.
            target.port = name.port ? name.port : settings.port ? settings.port : protocol::kDefaultTcpPort;
            target.caFile = settings.caFile;
            target.token = std::move(settings.token);
        }
        // Local targets keep the full display name, while remote ones carry only name.inner.
        target.displayName = local ? displayName : name.inner;
        platform::com::ComPtr<EngineProxy> proxy;
        if (const HRESULT h = EngineProxy::create(std::move(target), deadline, proxy); FAILED(h))
            return h;
        return proxy->QueryInterface(iid, object);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

} // namespace softplc::link
