#pragma once

#include "platform/com/ComPtr.h"

#include <string>
#include <string_view>

// Creation of objects by class. The class registry lives in the registry
// under Software\Classes (current user first, then the machine):
//   CLSID\{clsid}\InprocServer32 (default: library path, ThreadingModel)
//   CLSID\{clsid}\ProgID         (default: ProgID)
//   <ProgID>\CLSID               (default: {clsid})
// A library serves its classes through four exported entry points.

struct IClassFactory : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{00000001-0000-0000-C000-000000000046}");
    using Base = IUnknown;

    virtual HRESULT CreateInstance(IUnknown* outer, const platform::com::Guid& iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;
};

// The module entry points a class library exports (extern "C").
using DllGetClassObjectFn = HRESULT (*)(const platform::com::Guid* clsid, const platform::com::Guid* iid,
                                        void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

namespace platform::com {

enum class Scope {
    CurrentUser,
    LocalMachine
};

// Looks a ProgID up ("{...}" text is taken as a CLSID): CO_E_CLASSSTRING
// when nothing is registered under it.
[[nodiscard]] HRESULT clsidFromProgId(std::string_view progId, Guid& clsid);
[[nodiscard]] HRESULT progIdFromClsid(const Guid& clsid, std::string& progId);
// The library registered for a class: REGDB_E_CLASSNOTREG when none.
[[nodiscard]] HRESULT classLibraryPath(const Guid& clsid, std::string& path);

// The class object (factory) of a class: the in-process table first, then
// the library registered for it.
[[nodiscard]] HRESULT getClassObject(const Guid& clsid, const Guid& iid, void** object);
[[nodiscard]] HRESULT createInstance(const Guid& clsid, const Guid& iid, void** object);

template <ComInterface T>
[[nodiscard]] HRESULT createInstance(const Guid& clsid, ComPtr<T>& out)
{
    return createInstance(clsid, T::iid, out.putVoid());
}

template <ComInterface T>
[[nodiscard]] HRESULT createInstance(std::string_view progId, ComPtr<T>& out)
{
    Guid clsid;
    if (HRESULT h = clsidFromProgId(progId, clsid); FAILED(h))
        return h;
    return createInstance(clsid, T::iid, out.putVoid());
}

// In-process class objects, for classes a program serves itself. The cookie
// revokes the registration.
[[nodiscard]] HRESULT registerClassObject(const Guid& clsid, IUnknown* factory, std::uint32_t& cookie);
[[nodiscard]] HRESULT revokeClassObject(std::uint32_t cookie);

// Unloads libraries whose DllCanUnloadNow answers S_OK.
void freeUnusedLibraries();

// Writing the class registry, for a library's DllRegisterServer.
struct ClassRegistration {
    Guid clsid;
    std::string progId;      // may be empty
    std::string description; // default value of the CLSID key
    std::string libraryPath;
    std::string threadingModel = "Apartment";
    std::string versionIndependentProgId; // may be empty
};
[[nodiscard]] HRESULT registerClass(const ClassRegistration& r, Scope scope = Scope::LocalMachine);
// Removes the CLSID key and the ProgID keys that still point at this class.
[[nodiscard]] HRESULT unregisterClass(const Guid& clsid, Scope scope = Scope::LocalMachine);

struct TypeLibRegistration {
    Guid libId;
    std::uint16_t major = 1;
    std::uint16_t minor = 0;
    std::string name;
    std::string path;
    std::string helpDir;
};
[[nodiscard]] HRESULT registerTypeLib(const TypeLibRegistration& r, Scope scope = Scope::LocalMachine);
[[nodiscard]] HRESULT unregisterTypeLib(const Guid& libId, std::uint16_t major, std::uint16_t minor,
                                        Scope scope = Scope::LocalMachine);

// The file of the shared library that contains `address` (for a library to
// register its own path).
std::string modulePathOf(const void* address);

// Loads a library and calls its DllRegisterServer or DllUnregisterServer.
enum class Registration {
    Register,
    Unregister
};
[[nodiscard]] HRESULT runLibraryRegistration(const std::string& libraryPath, Registration what,
                                             std::string* error);

} // namespace platform::com
