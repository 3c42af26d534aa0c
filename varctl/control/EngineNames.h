#pragma once

#include "platform/com/ComPtr.h"
#include "platform/com/ObjectLookup.h"

#include <functional>
#include <string>
#include <vector>

namespace varctl::control {

// The settings that say where the engine is.
struct EngineAddress {
    std::string controlEngine;
    std::string pcName;
    std::string tagSource;
    bool multipleEngines = false;
};

// The display names to try for an engine, at most three, in order. A
// computer name wraps every name as "@Host:<pc>!<name>", except the
// multi-engine name, which never goes through a host.
std::vector<std::string> EngineDisplayNames(const EngineAddress& address);

// How a data control finds an engine object by display name; the platform's
// object lookup unless a host or a test gives another.
using ObjectLookup = std::function<HRESULT(const std::string& displayName, const BindOptions& options,
                                           platform::com::ComPtr<IUnknown>& object)>;
ObjectLookup PlatformObjectLookup();

// The bind options of every engine lookup.
BindOptions EngineBindOptions();

} // namespace varctl::control
