/*
 * Writes and removes the class registry entries of a library's type library and its creatable
 * classes under the local machine's Software\Classes. Register does the type library first and
 * stops there if that fails. Otherwise it sends each class's ClassWrites steps through the given
 * writer in order, and a failing step unregisters that class again. Unregister removes the type
 * library version, then each class, and reports a class failure only after trying them all.
 * WriteToRegistry is the default writer: it sets a string value, or deletes the value when none is
 * given, and counts an absent key or value as done.
 */
#include "varctl/module/ServerRegistration.h"

#include "platform/com/Activation.h"
#include "platform/registry/RegistryKey.h"

namespace varctl::module {

namespace {

using platform::registry::Access;
using platform::registry::Hive;
using platform::registry::LONG;
using platform::registry::RegistryKey;

constexpr const char* kClassesRoot = "Software\\Classes\\";
constexpr const char* kThreadingModel = "Apartment";

std::string directoryOf(const std::string& path)
{
    // Cuts at the last slash but keeps a root slash: "/opt/lib/x.so" gives "/opt/lib", "/x.so"
    // gives "/", and a path with no slash gives an empty string.
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash == 0 ? 1 : slash);
}

std::string versionText(std::uint16_t major, std::uint16_t minor)
{
    // Major 1 and minor 0 give "1.0", the version key under the type library's key.
    return std::to_string(major) + "." + std::to_string(minor);
}

} // namespace

LONG WriteToRegistry(const RegistryWrite& write)
{
    const std::string path = kClassesRoot + write.key;
    RegistryKey key;
    // Removal of a value that is already gone, or that sits under a missing key, counts as
    // success, so unregistering twice does not fail.
    if (!write.value) {
        const LONG opened = RegistryKey::open(Hive::LocalMachine, path, Access::Write, key);
        if (opened == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS;
        if (opened != ERROR_SUCCESS)
            return opened;
        const LONG deleted = key.deleteValue(write.name);
        return deleted == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : deleted;
    }
    // Setting a value needs its key, so the key is created first; a failure to create it is
    // returned as it is.
    if (const LONG created = RegistryKey::create(Hive::LocalMachine, path, Access::Write, key);
        created != ERROR_SUCCESS)
        return created;
    return key.setString(write.name, *write.value);
}

CServerRegistration::CServerRegistration(TypeLibRow typeLib, std::vector<ClassRow> classes,
                                         std::string libraryPath)
    : m_typeLib(std::move(typeLib))
    , m_classes(std::move(classes))
    , m_libraryPath(std::move(libraryPath))
{}

HRESULT CServerRegistration::Register(const RegistryWriter& writer) const
{
    // A failed type library stops registration before any class entry is written.
    if (FAILED(RegisterTypeLib()))
        return SELFREG_E_TYPELIB;
    HRESULT result = S_OK;
    // Every class is tried even after one fails; the result only records that some class failed.
    for (const ClassRow& row : m_classes) {
        if (FAILED(RegisterClass(row, writer)))
            result = SELFREG_E_CLASS;
    }
    return result;
}

HRESULT CServerRegistration::Unregister() const
{
    if (FAILED(platform::com::unregisterTypeLib(m_typeLib.libId, m_typeLib.major, m_typeLib.minor)))
        return SELFREG_E_TYPELIB;
    HRESULT result = S_OK;
    for (const ClassRow& row : m_classes) {
        if (FAILED(platform::com::unregisterClass(row.clsid)))
            result = SELFREG_E_CLASS;
    }
    return result;
}

HRESULT CServerRegistration::RegisterTypeLib() const
{
    // An empty or relative path is refused before anything is written.
    if (m_libraryPath.empty() || m_libraryPath.front() != '/')
        return E_INVALIDARG;
    platform::com::TypeLibRegistration r;
    r.libId = m_typeLib.libId;
    r.major = m_typeLib.major;
    r.minor = m_typeLib.minor;
    r.name = m_typeLib.name;
    r.path = m_libraryPath;
    // No separate help directory: the help file lies beside the library.
    r.helpDir = directoryOf(m_libraryPath);
    // Our type library has no file of its own to carry its help file's name.
    const RegistryWrite helpFile{"TypeLib\\" + m_typeLib.libId.toString() + "\\" +
                                     versionText(m_typeLib.major, m_typeLib.minor),
                                 "HelpFile", m_typeLib.helpFile};
    // If either the registration or the help file value fails, the version is unregistered again,
    // so no half-written version stays.
    if (FAILED(platform::com::registerTypeLib(r)) || WriteToRegistry(helpFile) != ERROR_SUCCESS) {
        (void)platform::com::unregisterTypeLib(m_typeLib.libId, m_typeLib.major, m_typeLib.minor);
        return REGDB_E_WRITEREGDB;
    }
    return S_OK;
}

HRESULT CServerRegistration::RegisterClass(const ClassRow& row, const RegistryWriter& writer) const
{
    for (const RegistryWrite& write : ClassWrites(row)) {
        // The first failing step ends this class, and the class is unregistered again.
        if (writer(write) != ERROR_SUCCESS) {
            (void)platform::com::unregisterClass(row.clsid);
            return REGDB_E_WRITEREGDB;
        }
    }
    return S_OK;
}

std::vector<RegistryWrite> CServerRegistration::ClassWrites(const ClassRow& row) const
{
    const std::string clsid = row.clsid.toString();
    const std::string key = "CLSID\\" + clsid;
    const std::string server = key + "\\InprocServer32";
    // The first step clears the server key's default value, the library path, so an entry left
    // from before cannot be activated while it is rewritten.
    std::vector<RegistryWrite> writes{
        {server, "", std::nullopt},
        {key, "", row.typeName},
    };
    // Only controls get these keys; for example, bitmapId 1 and the path "/usr/lib/libvarctl.so"
    // give the ToolboxBitmap32 value "/usr/lib/libvarctl.so, 1".
    if (row.kind == ClassKind::Control) {
        writes.insert(
            writes.end(),
            {
                {key + "\\Control", "", ""},
                {key + "\\MiscStatus", "", "0"},
                {key + "\\MiscStatus\\1", "", std::to_string(row.miscStatus)},
                {key + "\\ToolboxBitmap32", "", m_libraryPath + ", " + std::to_string(row.bitmapId)},
                {key + "\\TypeLib", "", m_typeLib.libId.toString()},
                {key + "\\Version", "", versionText(m_typeLib.major, m_typeLib.minor)},
            });
    }
    // The ProgID points at the class before it gets anything else, so that
    // removing the class finds it.
    if (!row.progId.empty()) {
        writes.insert(writes.end(), {
                                        {key + "\\ProgID", "", row.progId},
                                        {row.progId + "\\CLSID", "", clsid},
                                        {row.progId, "", row.typeName},
                                    });
    }
    // ThreadingModel goes in before the path, so the path stays the very last step.
    writes.push_back({server, "ThreadingModel", kThreadingModel});
    writes.push_back({server, "", m_libraryPath});
    return writes;
}

} // namespace varctl::module
