/*
 * Implements COM-style class activation and registration on top of a registry layer and dlopen.
 * Lookups read Software\Classes in the user hive before the machine hive. getClassObject prefers
 * factories registered in the process; otherwise it opens the class's library once by absolute
 * path and calls its DllGetClassObject. One process-wide state, guarded by a recursive mutex,
 * holds the factories and the open libraries, and freeUnusedLibraries closes the libraries that
 * allow it. The writing half creates or removes class, ProgID and type-library keys in the hive
 * that Scope selects.
 */
#include "platform/com/Activation.h"

#include "platform/registry/RegistryKey.h"

#include <dlfcn.h>
#include <climits>
#include <cstdlib>

#include <map>
#include <mutex>
#include <vector>

namespace platform::com {

namespace {

constexpr const char* classesRoot = "Software\\Classes";

// Only CurrentUser maps to the user hive; every other Scope goes to the machine hive.
platform::registry::Hive hiveOf(Scope s)
{
    return s == Scope::CurrentUser ? platform::registry::Hive::CurrentUser
                                   : platform::registry::Hive::LocalMachine;
}

// Reads the default value of Software\Classes\<path>, the user's classes
// first and the machine's second, as the merged class view does.
HRESULT readClassValue(const std::string& path, std::string_view valueName, std::string& out)
{
    // A missing key, a failed query or an empty value moves on to the machine hive; nothing usable
    // in either gives REGDB_E_CLASSNOTREG.
    for (platform::registry::Hive hive :
         {platform::registry::Hive::CurrentUser, platform::registry::Hive::LocalMachine}) {
        platform::registry::RegistryKey key;
        if (platform::registry::RegistryKey::open(hive, std::string(classesRoot) + "\\" + path,
                                                  platform::registry::Access::Read, key) != ERROR_SUCCESS)
            continue;
        std::string text;
        if (key.queryString(valueName, text) == ERROR_SUCCESS && !text.empty()) {
            out = std::move(text);
            return S_OK;
        }
    }
    return REGDB_E_CLASSNOTREG;
}

// A library loaded for its classes, with its entry points.
struct LoadedLibrary {
    // Either entry point is null when the library does not export it: getClassObject then fails
    // with CO_E_ERRORINDLL, and a library without DllCanUnloadNow is never unloaded.
    void* handle = nullptr;
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;
};

struct ClassObjectEntry {
    std::uint32_t cookie;
    Guid clsid;
    ComPtr<IUnknown> factory;
};

struct ActivationState {
    // Held while a library's entry point runs, so that freeUnusedLibraries
    // cannot unload it mid-call; recursive because factories may activate.
    std::recursive_mutex mutex;
    // Keyed by the library path read from the registry, so each path is opened once and reused
    // until freeUnusedLibraries drops it.
    std::map<std::string, LoadedLibrary> libraries;
    std::vector<ClassObjectEntry> classObjects;
    std::uint32_t nextCookie = 1;
};

ActivationState& state()
{
    static ActivationState s;
    return s;
}

HRESULT loadLibrary(const std::string& path, LoadedLibrary& out, std::string* error)
{
    // RTLD_NOW makes unresolved symbols fail the load here rather than at a later call; RTLD_LOCAL
    // keeps the library's symbols from serving libraries loaded later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error)
            *error = dlerror();
        return CO_E_DLLNOTFOUND;
    }
    LoadedLibrary lib;
    lib.handle = handle;
    lib.getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, "DllGetClassObject"));
    lib.canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, "DllCanUnloadNow"));
    out = lib;
    return S_OK;
}

} // namespace

HRESULT clsidFromProgId(std::string_view progId, Guid& clsid)
{
    if (progId.empty())
        return CO_E_CLASSSTRING;
    // A text opening with a brace is parsed as the CLSID itself, with no registry lookup.
    if (progId.front() == '{') {
        auto g = Guid::fromString(progId);
        if (!g)
            return CO_E_CLASSSTRING;
        clsid = *g;
        return S_OK;
    }
    // A backslash would make the name a nested key path under Software\Classes, so it is refused.
    if (progId.find('\\') != std::string_view::npos)
        return CO_E_CLASSSTRING;
    std::string text;
    // Any lookup or parse failure is reported as CO_E_CLASSSTRING rather than the registry's own
    // code.
    if (FAILED(readClassValue(std::string(progId) + "\\CLSID", "", text)))
        return CO_E_CLASSSTRING;
    auto g = Guid::fromString(text);
    if (!g)
        return CO_E_CLASSSTRING;
    clsid = *g;
    return S_OK;
}

HRESULT progIdFromClsid(const Guid& clsid, std::string& progId)
{
    // Gives REGDB_E_CLASSNOTREG when neither hive has a non-empty ProgID value for the class.
    return readClassValue("CLSID\\" + clsid.toString() + "\\ProgID", "", progId);
}

HRESULT classLibraryPath(const Guid& clsid, std::string& path)
{
    return readClassValue("CLSID\\" + clsid.toString() + "\\InprocServer32", "", path);
}

HRESULT getClassObject(const Guid& clsid, const Guid& iid, void** object)
{
    // The out pointer is cleared first so it is null on every failure that follows.
    if (!object)
        return E_POINTER;
    *object = nullptr;
    ActivationState& s = state();
    ComPtr<IUnknown> inProcess;
    {
        // Only the search runs under the lock; QueryInterface is called through inProcess after
        // the lock is released.
        std::lock_guard lock(s.mutex);
        for (const ClassObjectEntry& e : s.classObjects) {
            // With several registrations for one CLSID, the earliest one still registered is used.
            if (e.clsid == clsid) {
                inProcess = e.factory;
                break;
            }
        }
    }
    if (inProcess)
        return inProcess->QueryInterface(iid, object);

    std::string path;
    if (HRESULT h = classLibraryPath(clsid, path); FAILED(h))
        return h;
    // Only absolute paths: a bare name would go through the library search
    // path and a relative one through the current directory.
    if (path.empty() || path.front() != '/')
        return CO_E_DLLNOTFOUND;
    std::lock_guard lock(s.mutex);
    LoadedLibrary lib;
    auto it = s.libraries.find(path);
    // A library that loads stays in the map even without DllGetClassObject, so later calls fail
    // the check below without reopening it.
    if (it == s.libraries.end()) {
        if (HRESULT h = loadLibrary(path, lib, nullptr); FAILED(h))
            return h;
        s.libraries.emplace(path, lib);
    } else {
        lib = it->second;
    }
    if (!lib.getClassObject)
        return CO_E_ERRORINDLL;
    // The lock is still held during the entry point; its result, success or failure, is returned
    // unchanged.
    return lib.getClassObject(&clsid, &iid, object);
}

HRESULT createInstance(const Guid& clsid, const Guid& iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    ComPtr<IClassFactory> factory;
    // Goes through getClassObject, so in-process factories are used before libraries; the instance
    // is made without an outer object.
    if (HRESULT h = getClassObject(clsid, IClassFactory::iid, factory.putVoid()); FAILED(h))
        return h;
    return factory->CreateInstance(nullptr, iid, object);
}

HRESULT registerClassObject(const Guid& clsid, IUnknown* factory, std::uint32_t& cookie)
{
    if (!factory)
        return E_POINTER;
    ActivationState& s = state();
    std::lock_guard lock(s.mutex);
    // Duplicates are not checked: registering one CLSID twice gives two entries with two cookies.
    cookie = s.nextCookie++;
    s.classObjects.push_back({cookie, clsid, ComPtr<IUnknown>(factory)});
    return S_OK;
}

HRESULT revokeClassObject(std::uint32_t cookie)
{
    ActivationState& s = state();
    // Declared before the lock guard, so it is destroyed after the guard unlocks and the factory
    // reference is dropped without the mutex held.
    ComPtr<IUnknown> released; // released outside the lock
    std::lock_guard lock(s.mutex);
    for (auto it = s.classObjects.begin(); it != s.classObjects.end(); ++it) {
        if (it->cookie == cookie) {
            released = std::move(it->factory);
            s.classObjects.erase(it);
            return S_OK;
        }
    }
    return E_INVALIDARG;
}

void freeUnusedLibraries()
{
    ActivationState& s = state();
    std::lock_guard lock(s.mutex);
    for (auto it = s.libraries.begin(); it != s.libraries.end();) {
        // Because the question is asked under the mutex, no getClassObject call can be inside that
        // library at the same time.
        if (it->second.canUnloadNow && it->second.canUnloadNow() == S_OK) {
            dlclose(it->second.handle);
            it = s.libraries.erase(it);
            continue;
        }
        ++it;
    }
}

// --- writing the class registry -----------------------------------------------

namespace {

// A failure to create the key and a failure to set its default value both become
// REGDB_E_WRITEREGDB.
HRESULT writeDefault(platform::registry::Hive hive, const std::string& path, std::string_view value)
{
    platform::registry::RegistryKey key;
    if (platform::registry::RegistryKey::create(hive, std::string(classesRoot) + "\\" + path,
                                                platform::registry::Access::Write, key) != ERROR_SUCCESS)
        return REGDB_E_WRITEREGDB;
    if (key.setString("", value) != ERROR_SUCCESS)
        return REGDB_E_WRITEREGDB;
    return S_OK;
}

HRESULT deleteClassesTree(platform::registry::Hive hive, const std::string& path)
{
    platform::registry::RegistryKey root;
    const platform::registry::LONG r =
        platform::registry::RegistryKey::open(hive, classesRoot, platform::registry::Access::Write, root);
    // A missing Software\Classes key or a missing subtree counts as success, so removing twice is
    // not an error.
    if (r == ERROR_FILE_NOT_FOUND)
        return S_OK;
    if (r != ERROR_SUCCESS)
        return REGDB_E_WRITEREGDB;
    const platform::registry::LONG d = root.deleteTree(path);
    if (d == ERROR_SUCCESS || d == ERROR_FILE_NOT_FOUND)
        return S_OK;
    return REGDB_E_WRITEREGDB;
}

} // namespace

HRESULT registerClass(const ClassRegistration& r, Scope scope)
{
    const platform::registry::Hive hive = hiveOf(scope);
    const std::string clsidKey = "CLSID\\" + r.clsid.toString();
    // Keys are written in order and the first failure returns at once, leaving the keys already
    // written in place.
    if (HRESULT h = writeDefault(hive, clsidKey, r.description); FAILED(h))
        return h;
    if (HRESULT h = writeDefault(hive, clsidKey + "\\InprocServer32", r.libraryPath); FAILED(h))
        return h;
    {
        platform::registry::RegistryKey key;
        if (platform::registry::RegistryKey::open(
                hive, std::string(classesRoot) + "\\" + clsidKey + "\\InprocServer32",
                platform::registry::Access::Write, key) != ERROR_SUCCESS ||
            key.setString("ThreadingModel", r.threadingModel) != ERROR_SUCCESS)
            return REGDB_E_WRITEREGDB;
    }
    // With a ProgID, the links go both ways: the class names its ProgID and the ProgID key names
    // the class.
    if (!r.progId.empty()) {
        if (HRESULT h = writeDefault(hive, clsidKey + "\\ProgID", r.progId); FAILED(h))
            return h;
        if (HRESULT h = writeDefault(hive, r.progId, r.description); FAILED(h))
            return h;
        if (HRESULT h = writeDefault(hive, r.progId + "\\CLSID", r.clsid.toString()); FAILED(h))
            return h;
    }
    if (!r.versionIndependentProgId.empty()) {
        if (HRESULT h =
                writeDefault(hive, clsidKey + "\\VersionIndependentProgID", r.versionIndependentProgId);
            FAILED(h))
            return h;
        if (HRESULT h = writeDefault(hive, r.versionIndependentProgId + "\\CLSID", r.clsid.toString());
            FAILED(h))
            return h;
        // CurVer ties the version-independent ProgID to the versioned one and is written only when
        // both are given.
        if (!r.progId.empty()) {
            if (HRESULT h = writeDefault(hive, r.versionIndependentProgId + "\\CurVer", r.progId); FAILED(h))
                return h;
        }
    }
    return S_OK;
}

HRESULT unregisterClass(const Guid& clsid, Scope scope)
{
    const platform::registry::Hive hive = hiveOf(scope);
    const std::string clsidKey = "CLSID\\" + clsid.toString();
    // ProgIDs that point at this class go with it.
    for (const char* sub : {"\\ProgID", "\\VersionIndependentProgID"}) {
        platform::registry::RegistryKey key;
        if (platform::registry::RegistryKey::open(hive, std::string(classesRoot) + "\\" + clsidKey + sub,
                                                  platform::registry::Access::Read, key) != ERROR_SUCCESS)
            continue;
        std::string progId;
        // An empty ProgID or one with a backslash is skipped rather than used as a key path.
        if (key.queryString("", progId) != ERROR_SUCCESS || progId.empty() ||
            progId.find('\\') != std::string::npos)
            continue;
        key.close();
        platform::registry::RegistryKey target;
        std::string pointsAt;
        // A ProgID's tree is removed only when its CLSID value names this class; one that points
        // elsewhere is kept.
        if (platform::registry::RegistryKey::open(hive, std::string(classesRoot) + "\\" + progId + "\\CLSID",
                                                  platform::registry::Access::Read,
                                                  target) == ERROR_SUCCESS &&
            target.queryString("", pointsAt) == ERROR_SUCCESS && Guid::fromString(pointsAt) == clsid) {
            target.close();
            if (HRESULT h = deleteClassesTree(hive, progId); FAILED(h))
                return h;
        }
    }
    return deleteClassesTree(hive, clsidKey);
}

HRESULT registerTypeLib(const TypeLibRegistration& r, Scope scope)
{
    const platform::registry::Hive hive = hiveOf(scope);
    // The version text is decimal major.minor; for example, major 2 and minor 10 give "2.10".
    const std::string version = std::to_string(r.major) + "." + std::to_string(r.minor);
    const std::string key = "TypeLib\\" + r.libId.toString() + "\\" + version;
    if (HRESULT h = writeDefault(hive, key, r.name); FAILED(h))
        return h;
    // The library file path goes under the 0\linux subkey; FLAGS is always written as "0".
    if (HRESULT h = writeDefault(hive, key + "\\0\\linux", r.path); FAILED(h))
        return h;
    if (HRESULT h = writeDefault(hive, key + "\\FLAGS", "0"); FAILED(h))
        return h;
    return writeDefault(hive, key + "\\HELPDIR", r.helpDir);
}

HRESULT unregisterTypeLib(const Guid& libId, std::uint16_t major, std::uint16_t minor, Scope scope)
{
    const platform::registry::Hive hive = hiveOf(scope);
    const std::string lib = "TypeLib\\" + libId.toString();
    if (HRESULT h = deleteClassesTree(hive, lib + "\\" + std::to_string(major) + "." + std::to_string(minor));
        FAILED(h))
        return h;
    // The library key goes when no version is left.
    platform::registry::RegistryKey key;
    if (platform::registry::RegistryKey::open(hive, std::string(classesRoot) + "\\" + lib,
                                              platform::registry::Access::Read, key) == ERROR_SUCCESS) {
        std::string name;
        // No subkey at index 0 means no version is left, so the library key goes too; an open
        // failure or any other result leaves it.
        if (key.enumKey(0, &name) == ERROR_NO_MORE_ITEMS) {
            key.close();
            return deleteClassesTree(hive, lib);
        }
    }
    return S_OK;
}

std::string modulePathOf(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

HRESULT runLibraryRegistration(const std::string& libraryPath, Registration what, std::string* error)
{
    // The library registers the path it was loaded from: make it absolute.
    char resolved[PATH_MAX];
    // Any realpath failure is reported as "no such file" with CO_E_DLLNOTFOUND.
    if (!realpath(libraryPath.c_str(), resolved)) {
        if (error)
            *error = "no such file";
        return CO_E_DLLNOTFOUND;
    }
    // The library is loaded only for this call and closed again on both the success path and the
    // missing-export path.
    void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        if (error)
            *error = dlerror();
        return CO_E_DLLNOTFOUND;
    }
    const char* symbol = what == Registration::Register ? "DllRegisterServer" : "DllUnregisterServer";
    auto fn = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, symbol));
    if (!fn) {
        if (error)
            *error = std::string("the library does not export ") + symbol;
        dlclose(handle);
        return CO_E_ERRORINDLL;
    }
    // The entry point's own result is returned after the library is closed.
    const HRESULT h = fn();
    dlclose(handle);
    return h;
}

} // namespace platform::com
