/*
 * Implements key handles on top of a shared hive connection: each handle holds the connection, the
 * row id of its key, its depth below the root and the path it was opened with. Paths are split and
 * checked in memory first. Most operations then run one transaction through
 * HiveDatabase::transact, whose lambda confirms with keyAlive that the handle's key still exists
 * before walking or changing the tree through HiveSession. Results are built in locals and reach
 * output arguments only after the transaction succeeds. open and create start from a temporary
 * handle on the root row of the hive.
 */
#include "platform/registry/RegistryKey.h"

#include "platform/registry/HiveDatabase_p.h"

#include <array>

namespace platform::registry {

using detail::HiveSession;
using detail::RootKeyId;
using detail::StoredValue;
using detail::TransactionMode;

namespace {

// Key names hold no control characters, so that every listing and export
// shows a key on one line.
bool printableName(std::string_view name)
{
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes below 0x20 and DEL are rejected; bytes of 0x80 and above pass, so UTF-8 names are
        // allowed.
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

// Splits "A\B\C" into its names; a trailing backslash is allowed.
LONG splitPath(std::string_view path, std::vector<std::string_view>& names)
{
    // Only one trailing backslash is dropped: "A\B\" gives A and B, while "A\\" keeps an empty
    // last name and fails.
    if (!path.empty() && path.back() == '\\')
        path.remove_suffix(1);
    // An empty path, or a lone backslash, yields no names and means the key itself.
    if (path.empty())
        return ERROR_SUCCESS;
    for (;;) {
        const auto sep = path.find('\\');
        const std::string_view name = path.substr(0, sep);
        // Names are views into the caller's path and are appended to names, which is not cleared
        // here, so callers pass an empty vector and keep path alive while using it.
        if (name.empty() || name.size() > MaxKeyNameLength || !printableName(name))
            return ERROR_INVALID_PARAMETER;
        names.push_back(name);
        if (sep == std::string_view::npos)
            return ERROR_SUCCESS;
        path.remove_prefix(sep + 1);
    }
}

// Builds the stored path as asked, keeping the caller's case: base "Software" with "Maker\" gives
// "Software\Maker"; an empty side returns the other.
std::string joinPath(const std::string& base, std::string_view relative)
{
    if (!relative.empty() && relative.back() == '\\')
        relative.remove_suffix(1);
    if (base.empty())
        return std::string(relative);
    if (relative.empty())
        return base;
    return base + "\\" + std::string(relative);
}

bool validValueName(std::string_view name)
{
    // A value name with an embedded NUL is refused.
    return name.size() <= MaxValueNameLength && name.find('\0') == std::string_view::npos;
}

} // namespace

RegistryKey::RegistryKey() = default;
RegistryKey::~RegistryKey() = default;
RegistryKey::RegistryKey(RegistryKey&& other) noexcept = default;
RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept = default;

void RegistryKey::close()
{
    // Dropping the shared pointer lets the connection close once no other handle on the hive holds
    // it.
    m_db.reset();
    m_id = 0;
    m_depth = 0;
    m_path.clear();
}

LONG RegistryKey::open(Hive hive, std::string_view path, Access access, RegistryKey& out)
{
    // The temporary root handle has an empty path and depth 0, so the new key's path and depth
    // count from the hive root.
    RegistryKey root;
    root.m_db = detail::HiveDatabase::forHive(hive);
    root.m_id = RootKeyId;
    root.m_hive = hive;
    root.m_access = Access::Write;
    return root.openRelative(path, access, Missing::Fail, out);
}

LONG RegistryKey::create(Hive hive, std::string_view path, Access access, RegistryKey& out)
{
    RegistryKey root;
    root.m_db = detail::HiveDatabase::forHive(hive);
    root.m_id = RootKeyId;
    root.m_hive = hive;
    root.m_access = Access::Write;
    return root.openRelative(path, access, Missing::Create, out);
}

LONG RegistryKey::openSubKey(std::string_view path, Access access, RegistryKey& out) const
{
    return openRelative(path, access, Missing::Fail, out);
}

LONG RegistryKey::createSubKey(std::string_view path, Access access, RegistryKey& out) const
{
    if (!isOpen())
        return ERROR_INVALID_HANDLE;
    if (m_access != Access::Write)
        return ERROR_ACCESS_DENIED;
    return openRelative(path, access, Missing::Create, out);
}

LONG RegistryKey::openRelative(std::string_view path, Access access, Missing missing, RegistryKey& out) const
{
    if (!isOpen())
        return ERROR_INVALID_HANDLE;
    std::vector<std::string_view> names;
    if (const LONG rc = splitPath(path, names); rc != ERROR_SUCCESS)
        return rc;
    if (m_depth + names.size() > MaxKeyDepth)
        return missing == Missing::Create ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;

    std::int64_t id = m_id;
    // The root always exists, even before its hive file does.
    const bool needsLookup = !(names.empty() && m_id == RootKeyId);
    if (needsLookup) {
        const auto mode = missing == Missing::Create ? TransactionMode::Write : TransactionMode::Read;
        // Creating needs a write transaction, so the whole path is created or none of it is.
        const LONG rc = m_db->transact(mode, [&](HiveSession& s) {
            // The starting key is checked first, since a deleted parent would otherwise report its
            // children as missing rather than the parent as deleted.
            if (const LONG alive = s.keyAlive(id); alive != ERROR_SUCCESS)
                return alive;
            for (const auto name : names) {
                const LONG step =
                    missing == Missing::Create ? s.createChild(id, name, id) : s.findChild(id, name, id);
                if (step != ERROR_SUCCESS)
                    return step;
            }
            return ERROR_SUCCESS;
        });
        if (rc != ERROR_SUCCESS)
            return rc;
    }

    // The new handle is built in a local and moved into out, so out is untouched on any failure.
    RegistryKey key;
    key.m_db = m_db;
    key.m_id = id;
    key.m_depth = m_depth + names.size();
    key.m_hive = m_hive;
    key.m_access = access;
    key.m_path = joinPath(m_path, path);
    out = std::move(key);
    return ERROR_SUCCESS;
}

LONG RegistryKey::checkWritable() const
{
    if (!isOpen())
        return ERROR_INVALID_HANDLE;
    return m_access == Access::Write ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LONG RegistryKey::queryValue(std::string_view name, std::uint32_t* type, std::vector<std::uint8_t>* data,
                             std::size_t sizeLimit, std::size_t* size) const
{
    if (!isOpen())
        return ERROR_INVALID_HANDLE;
    if (!validValueName(name))
        return ERROR_FILE_NOT_FOUND;
    StoredValue value;
    const LONG rc = m_db->transact(TransactionMode::Read, [&](HiveSession& s) {
        if (const LONG alive = s.keyAlive(m_id); alive != ERROR_SUCCESS)
            return alive;
        return s.findValue(m_id, name, value);
    });
    if (rc != ERROR_SUCCESS)
        return rc;
    // Type and size are reported before the size limit is checked, so a caller can learn the
    // needed size from an ERROR_MORE_DATA result.
    if (type)
        *type = value.type;
    if (size)
        *size = value.data.size();
    if (!data)
        return ERROR_SUCCESS;
    if (value.data.size() > sizeLimit)
        return ERROR_MORE_DATA;
    *data = std::move(value.data);
    return ERROR_SUCCESS;
}

LONG RegistryKey::queryString(std::string_view name, std::string& out, std::size_t sizeLimit) const
{
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;
    // The whole value is read without a limit, and the limit is applied only after the type check.
    if (const LONG rc = queryValue(name, &type, &data); rc != ERROR_SUCCESS)
        return rc;
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_UNSUPPORTED_TYPE;
    // The limit counts stored bytes, terminator included: "abc" is stored as 4 bytes, so a limit
    // of 3 fails.
    if (data.size() > sizeLimit)
        return ERROR_MORE_DATA;
    std::string text(data.begin(), data.end());
    // The text ends at the first terminator; data stored without one is
    // taken whole.
    if (const auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    out = std::move(text);
    return ERROR_SUCCESS;
}

LONG RegistryKey::queryDword(std::string_view name, std::uint32_t& out) const
{
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;
    if (const LONG rc = queryValue(name, &type, &data); rc != ERROR_SUCCESS)
        return rc;
    if (type != REG_DWORD || data.size() != 4)
        return ERROR_UNSUPPORTED_TYPE;
    // Little-endian: bytes 0x78, 0x56, 0x34, 0x12 give 0x12345678.
    out = std::uint32_t(data[0]) | std::uint32_t(data[1]) << 8 | std::uint32_t(data[2]) << 16 |
          std::uint32_t(data[3]) << 24;
    return ERROR_SUCCESS;
}

LONG RegistryKey::setValue(std::string_view name, std::uint32_t type, std::span<const std::uint8_t> bytes,
                           Existing existing) const
{
    if (const LONG rc = checkWritable(); rc != ERROR_SUCCESS)
        return rc;
    // Invalid input is refused before any transaction, so no hive file is created for a call that
    // cannot succeed.
    if (!validValueName(name) || (type == REG_DWORD && bytes.size() != 4))
        return ERROR_INVALID_PARAMETER;
    return m_db->transact(TransactionMode::Write, [&](HiveSession& s) {
        if (const LONG alive = s.keyAlive(m_id); alive != ERROR_SUCCESS)
            return alive;
        // The existence check and the write share one write transaction, so no other writer can
        // add the value between them.
        if (existing == Existing::Keep) {
            StoredValue found;
            const LONG rc = s.findValue(m_id, name, found);
            if (rc == ERROR_SUCCESS)
                return ERROR_ALREADY_EXISTS;
            if (rc != ERROR_FILE_NOT_FOUND)
                return rc;
        }
        return s.setValue(m_id, name, type, bytes);
    });
}

LONG RegistryKey::setString(std::string_view name, std::string_view text, std::uint32_t type) const
{
    // The type is checked first, so a REG_BINARY request fails without reaching the hive.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return setValue(name, type, bytes);
}

LONG RegistryKey::setDword(std::string_view name, std::uint32_t value) const
{
    // Low byte first, the order queryDword reads back.
    const std::array<std::uint8_t, 4> bytes{std::uint8_t(value), std::uint8_t(value >> 8),
                                            std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
    return setValue(name, REG_DWORD, bytes);
}

LONG RegistryKey::deleteValue(std::string_view name) const
{
    if (const LONG rc = checkWritable(); rc != ERROR_SUCCESS)
        return rc;
    // An impossible name cannot exist, so deleting it reports the value missing.
    if (!validValueName(name))
        return ERROR_FILE_NOT_FOUND;
    return m_db->transact(TransactionMode::Write, [&](HiveSession& s) {
        if (const LONG alive = s.keyAlive(m_id); alive != ERROR_SUCCESS)
            return alive;
        return s.deleteValue(m_id, name);
    });
}

LONG RegistryKey::enumValue(std::size_t index, std::string* name, std::uint32_t* type,
                            std::vector<std::uint8_t>* data, std::size_t nameLimit,
                            std::size_t dataLimit) const
{
    if (!isOpen())
        return ERROR_INVALID_HANDLE;
    StoredValue value;
    const LONG rc = m_db->transact(TransactionMode::Read, [&](HiveSession& s) {
        if (const LONG alive = s.keyAlive(m_id); alive != ERROR_SUCCESS)
            return alive;
        return s.valueAt(m_id, index, value);
    });
    // A read of a hive whose file does not exist yet reports ERROR_FILE_NOT_FOUND; for the root
    // that means an empty key rather than an error.
    if (rc == ERROR_FILE_NOT_FOUND && m_id == RootKeyId)
        return ERROR_NO_MORE_ITEMS; // no hive file yet: an empty root
    if (rc != ERROR_SUCCESS)
        return rc;
    // The name needs room for a terminator: with nameLimit 5, "abcd" fits and "abcde" gives
    // ERROR_MORE_DATA; data may fill dataLimit exactly.
    if ((name && value.name.size() >= nameLimit) || (data && value.data.size() > dataLimit))
        return ERROR_MORE_DATA;
    if (name)
        *name = std::move(value.name);
    if (type)
        *type = value.type;
    if (data)
        *data = std::move(value.data);
    return ERROR_SUCCESS;
}

LONG RegistryKey::enumKey(std::size_t index, std::string* name, std::size_t nameLimit) const
{
    if (!isOpen())
        return ERROR_INVALID_HANDLE;
    std::string found;
    const LONG rc = m_db->transact(TransactionMode::Read, [&](HiveSession& s) {
        if (const LONG alive = s.keyAlive(m_id); alive != ERROR_SUCCESS)
            return alive;
        return s.childAt(m_id, index, found);
    });
    // As in enumValue, a root with no hive file yet has no subkeys.
    if (rc == ERROR_FILE_NOT_FOUND && m_id == RootKeyId)
        return ERROR_NO_MORE_ITEMS;
    if (rc != ERROR_SUCCESS)
        return rc;
    // As in enumValue, the name must fit with a terminator, so a size equal to nameLimit fails.
    if (name && found.size() >= nameLimit)
        return ERROR_MORE_DATA;
    if (name)
        *name = std::move(found);
    return ERROR_SUCCESS;
}

LONG RegistryKey::deleteKey(std::string_view subKey) const
{
    if (const LONG rc = checkWritable(); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::string_view> names;
    if (const LONG rc = splitPath(subKey, names); rc != ERROR_SUCCESS)
        return rc;
    // An empty path would name this key itself, which deleteKey does not remove.
    if (names.empty())
        return ERROR_INVALID_PARAMETER;
    return m_db->transact(TransactionMode::Write, [&](HiveSession& s) {
        std::int64_t id = m_id;
        if (const LONG alive = s.keyAlive(id); alive != ERROR_SUCCESS)
            return alive;
        for (const auto name : names) {
            if (const LONG rc = s.findChild(id, name, id); rc != ERROR_SUCCESS)
                return rc;
        }
        bool children = false;
        if (const LONG rc = s.hasChildren(id, children); rc != ERROR_SUCCESS)
            return rc;
        // A key with subkeys is refused rather than deleted with them; deleteTree removes a whole
        // subtree.
        if (children)
            return ERROR_ACCESS_DENIED;
        return s.deleteKey(id);
    });
}

LONG RegistryKey::deleteTree(std::string_view subKey) const
{
    if (const LONG rc = checkWritable(); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::string_view> names;
    if (const LONG rc = splitPath(subKey, names); rc != ERROR_SUCCESS)
        return rc;
    return m_db->transact(TransactionMode::Write, [&](HiveSession& s) {
        std::int64_t id = m_id;
        if (const LONG alive = s.keyAlive(id); alive != ERROR_SUCCESS)
            return alive;
        for (const auto name : names) {
            if (const LONG rc = s.findChild(id, name, id); rc != ERROR_SUCCESS)
                return rc;
        }
        // An empty path clears this key, the root included, while any named subkey is removed with
        // all below it.
        return names.empty() ? s.clearKey(id) : s.deleteKey(id);
    });
}

} // namespace platform::registry
