/*
 * Builds the display names a data control tries when it looks up an engine, the default lookup
 * through the platform, and the bind options used for each lookup.
 */
#include "varctl/control/EngineNames.h"

namespace varctl::control {

std::vector<std::string> EngineDisplayNames(const EngineAddress& address)
{
    if (address.multipleEngines)
        return {"@Kalvix.IVarMx:" + address.tagSource};
    const std::string& engine = address.controlEngine;
    if (engine.empty())
        return {};
    std::vector<std::string> names{engine};
    // Example: engine "Plant" on PC "Box1" gives "@Host:Box1!Plant", "@Host:Box1!@Plant" and
    // "@Host:Box1!@Running:Plant!variables". A name that already starts with '@' gets no second
    // form.
    if (engine.front() != '@')
        names.push_back("@" + engine);
    names.push_back("@Running:" + engine + "!variables");
    if (!address.pcName.empty()) {
        for (std::string& name : names)
            name = "@Host:" + address.pcName + "!" + name;
    }
    return names;
}

ObjectLookup PlatformObjectLookup()
{
    return [](const std::string& displayName, const BindOptions& options,
              platform::com::ComPtr<IUnknown>& object) {
        return platform::com::getObject(displayName, options, object);
    };
}

BindOptions EngineBindOptions()
{
    BindOptions options;
    options.size = 16;
    options.flags = 0;
    options.mode = STGM_READWRITE;
    options.deadline = 0;
    return options;
}

} // namespace varctl::control
