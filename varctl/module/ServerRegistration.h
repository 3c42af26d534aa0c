#pragma once

#include "platform/com/Guid.h"
#include "platform/com/HResult.h"
#include "platform/registry/Registry.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace varctl::module {

enum class ClassKind {
    Control,
    PropertyPage
};

// One creatable class of the library as the class registry knows it. A page
// has no ProgID, bitmap or miscellaneous status.
struct ClassRow {
    platform::com::Guid clsid;
    ClassKind kind = ClassKind::Control;
    std::string progId;
    std::string typeName;
    int bitmapId = 0;
    std::uint32_t miscStatus = 0;
};

// The library's type library.
struct TypeLibRow {
    platform::com::Guid libId;
    std::uint16_t major = 1;
    std::uint16_t minor = 0;
    std::string name;
    std::string helpFile;
};

// One step of a registration under the machine's Software\Classes: sets a
// string value, or removes it when `value` is empty.
struct RegistryWrite {
    std::string key;
    std::string name; // "" is the key's default value
    std::optional<std::string> value;
};

// Carries out one step; the registry's own unless a test forces a fault.
using RegistryWriter = std::function<platform::registry::LONG(const RegistryWrite&)>;
platform::registry::LONG WriteToRegistry(const RegistryWrite& write);

// Registration and unregistration of a library's type library and classes,
// what DllRegisterServer and DllUnregisterServer do.
class CServerRegistration {
public:
    // `libraryPath` must be absolute: activation loads nothing else.
    CServerRegistration(TypeLibRow typeLib, std::vector<ClassRow> classes, std::string libraryPath);

    // The type library, then every class: S_OK, SELFREG_E_TYPELIB or
    // SELFREG_E_CLASS. A class whose registration fails is removed again, so
    // activation never finds half an entry. Registering again rewrites the
    // same values.
    [[nodiscard]] HRESULT Register(const RegistryWriter& writer = WriteToRegistry) const;
    // Removes the type library version and every class with the ProgIDs
    // that still point at it; nothing else. Same results as Register.
    [[nodiscard]] HRESULT Unregister() const;

    // The steps that register one class, in order. The library path comes
    // last and is cleared first: activation trusts a class only once it
    // names its library, so an interrupted registration leaves nothing that
    // activation would load.
    std::vector<RegistryWrite> ClassWrites(const ClassRow& row) const;

private:
    [[nodiscard]] HRESULT RegisterTypeLib() const;
    [[nodiscard]] HRESULT RegisterClass(const ClassRow& row, const RegistryWriter& writer) const;

    TypeLibRow m_typeLib;
    std::vector<ClassRow> m_classes;
    std::string m_libraryPath;
};

} // namespace varctl::module
