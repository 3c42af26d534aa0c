// The module entry points of the engine link plug-in.
#include "softplc/link/DisplayNameClass.h"
#include "softplc/link/LinkClassIds.h"

#include "softplc/protocol/Endpoints.h"

#include "platform/registry/RegistryKey.h"

#include "platform/com/Activation.h"

#include <cstdlib>
#include <sstream>

using namespace softplc::link;
using softplc::protocol::DisplayName;

namespace {

// Always registered; an extra name equal to it is skipped.
constexpr const char* kDefaultEngine = "Orvik";

// Engine names registered besides the default: SOFTPLC_ENGINE_NAMES, a list
// separated by commas, when DllRegisterServer runs.
std::vector<std::string> engineNames()
{
    std::vector<std::string> names{kDefaultEngine};
    if (const char* extra = std::getenv("SOFTPLC_ENGINE_NAMES")) {
        std::stringstream list(extra);
        std::string n;
        // Splits on commas; entries that fail isValidEngineName are skipped without notice.
        while (std::getline(list, n, ',')) {
            if (softplc::protocol::Endpoints::isValidEngineName(n) && n != kDefaultEngine)
                names.push_back(n);
        }
    }
    return names;
}

// The engine names registered for the engine-name class are listed under its
// CLSID key, so that unregistering finds them all.
const std::string kNamesKey = "Software\\Classes\\CLSID\\" + kClsidEngineName.toString() + "\\EngineNames";

HRESULT registerEngineName(const std::string& name)
{
    // A ProgID that belongs to another class is left alone.
    platform::com::Guid existing;
    // A name with no ProgID yet, or one already mapped to the engine-name class, goes ahead.
    if (SUCCEEDED(platform::com::clsidFromProgId(name, existing)) && existing != kClsidEngineName)
        return SELFREG_E_CLASS;
    platform::registry::RegistryKey key;
    // Makes the name a ProgID whose CLSID key's default value is the engine-name class.
    if (platform::registry::RegistryKey::create(platform::registry::Hive::LocalMachine,
                                                "Software\\Classes\\" + name + "\\CLSID",
                                                platform::registry::Access::Write, key) != ERROR_SUCCESS ||
        key.setString("", kClsidEngineName.toString()) != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    platform::registry::RegistryKey list;
    if (platform::registry::RegistryKey::create(platform::registry::Hive::LocalMachine, kNamesKey,
                                                platform::registry::Access::Write, list) != ERROR_SUCCESS ||
        list.setString(name, "") != ERROR_SUCCESS)
        return SELFREG_E_CLASS;
    return S_OK;
}

void unregisterEngineNames()
{
    platform::registry::RegistryKey list;
    if (platform::registry::RegistryKey::open(platform::registry::Hive::LocalMachine, kNamesKey,
                                              platform::registry::Access::Read, list) != ERROR_SUCCESS)
        return;
    // Names are collected and the list key closed before any deletion.
    std::vector<std::string> names;
    std::string name;
    for (std::size_t i = 0; list.enumValue(i, &name, nullptr, nullptr) == ERROR_SUCCESS; ++i)
        names.push_back(name);
    list.close();
    platform::registry::RegistryKey classes;
    if (platform::registry::RegistryKey::open(platform::registry::Hive::LocalMachine, "Software\\Classes",
                                              platform::registry::Access::Write, classes) != ERROR_SUCCESS)
        return;
    for (const std::string& n : names) {
        platform::com::Guid clsid;
        // Only ProgIDs that still point at the engine-name class are deleted.
        if (SUCCEEDED(platform::com::clsidFromProgId(n, clsid)) && clsid == kClsidEngineName)
            (void)classes.deleteTree(n);
    }
}

platform::com::ClassRegistration registration(const platform::com::Guid& clsid, const char* progId,
                                              const char* description, const std::string& path)
{
    platform::com::ClassRegistration r;
    r.clsid = clsid;
    r.progId = progId;
    r.description = description;
    r.libraryPath = path;
    return r;
}

} // namespace

extern "C" HRESULT DllGetClassObject(const platform::com::Guid* clsid, const platform::com::Guid* iid,
                                     void** object)
{
    if (!clsid || !iid || !object)
        return E_POINTER;
    *object = nullptr;
    // The CLSID chooses which kind of display name the new object handles.
    DisplayName::Kind kind;
    if (*clsid == kClsidRunning)
        kind = DisplayName::Kind::Running;
    else if (*clsid == kClsidHost)
        kind = DisplayName::Kind::Host;
    else if (*clsid == kClsidEngineName)
        kind = DisplayName::Kind::Engine;
    else
        return CLASS_E_CLASSNOTAVAILABLE;
    try {
        // Any exception from creating the object is reported as E_OUTOFMEMORY.
        return platform::com::makeObject<DisplayNameClass>(kind)->QueryInterface(*iid, object);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
}

// Proxies keep sockets and event-loop objects of this library: it stays.
extern "C" HRESULT DllCanUnloadNow() { return S_FALSE; }

extern "C" HRESULT DllRegisterServer()
{
    // The module's path is found from the address of one of its own functions.
    const std::string path = platform::com::modulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
    if (HRESULT h = platform::com::registerClass(
            registration(kClsidRunning, "Running", "Engine by name on this computer", path));
        FAILED(h))
        return h;
    if (HRESULT h = platform::com::registerClass(
            registration(kClsidHost, "Host", "Engine on another computer", path));
        FAILED(h))
        return h;
    // The default engine name is the class's ProgID here, and registerEngineName lists it again
    // under kNamesKey so that unregistering also removes it.
    if (HRESULT h = platform::com::registerClass(
            registration(kClsidEngineName, kDefaultEngine, "Engine by its own name", path));
        FAILED(h))
        return h;
    // Stops at the first failing name; names registered before it stay registered.
    for (const std::string& name : engineNames()) {
        if (HRESULT h = registerEngineName(name); FAILED(h))
            return h;
    }
    return S_OK;
}

extern "C" HRESULT DllUnregisterServer()
{
    // Runs first, while the ProgIDs still resolve to the engine-name class, which
    // unregisterEngineNames checks before deleting.
    unregisterEngineNames();
    HRESULT result = S_OK;
    // Keeps going after a failure; the last failing status is returned.
    for (const platform::com::Guid& clsid : {kClsidRunning, kClsidHost, kClsidEngineName}) {
        if (HRESULT h = platform::com::unregisterClass(clsid); FAILED(h))
            result = h;
    }
    return result;
}
