#pragma once

#include "platform/registry/Registry.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

namespace detail {
class HiveDatabase;
}

// An open registry key. Move-only; closes when destroyed.
//
// Paths are backslash-separated key names relative to the hive root or to
// this key ("Software\\Maker\\Product"); a trailing backslash is ignored. An
// empty name between backslashes, a name longer than 255 bytes or one with a
// control character is ERROR_INVALID_PARAMETER. Key and value
// names compare ASCII case-insensitively and keep the case they were created
// with. The default value of a key has the empty name.
//
// Every call returns a platform error code. A key handle whose key was
// deleted (through another handle or process) gives ERROR_KEY_DELETED. A key
// opened with Access::Read refuses changes with ERROR_ACCESS_DENIED; so does
// every key of a hive file that is not writable. Output arguments are only
// written on success.
class RegistryKey {
public:
    RegistryKey();
    ~RegistryKey();
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Opens an existing key; an empty path opens the hive root, which always
    // exists. ERROR_FILE_NOT_FOUND when the key (or the whole hive) is missing.
    [[nodiscard]] static LONG open(Hive hive, std::string_view path, Access access, RegistryKey& out);
    // Opens the key, creating it and its missing parents. Creates the hive
    // file on first use.
    [[nodiscard]] static LONG create(Hive hive, std::string_view path, Access access, RegistryKey& out);

    // The same relative to this key. createSubKey needs Access::Write here.
    [[nodiscard]] LONG openSubKey(std::string_view path, Access access, RegistryKey& out) const;
    [[nodiscard]] LONG createSubKey(std::string_view path, Access access, RegistryKey& out) const;

    [[nodiscard]] bool isOpen() const { return m_db != nullptr; }
    void close();

    [[nodiscard]] Hive hive() const { return m_hive; }
    [[nodiscard]] Access access() const { return m_access; }
    // The path as it was asked for, without the hive ("" for the root).
    [[nodiscard]] const std::string& path() const { return m_path; }

    // Reads a value. With data, a value larger than sizeLimit bytes gives
    // ERROR_MORE_DATA and leaves data untouched (type and size are still
    // reported). A missing value is ERROR_FILE_NOT_FOUND.
    [[nodiscard]] LONG queryValue(std::string_view name, std::uint32_t* type, std::vector<std::uint8_t>* data,
                                  std::size_t sizeLimit = NoLimit, std::size_t* size = nullptr) const;
    // A REG_SZ or REG_EXPAND_SZ value without its terminator. sizeLimit
    // counts stored bytes, terminator included. Another type gives
    // ERROR_UNSUPPORTED_TYPE.
    [[nodiscard]] LONG queryString(std::string_view name, std::string& out,
                                   std::size_t sizeLimit = NoLimit) const;
    // A REG_DWORD value; another type or size gives ERROR_UNSUPPORTED_TYPE.
    [[nodiscard]] LONG queryDword(std::string_view name, std::uint32_t& out) const;

    // Sets a value, replacing one of the same name (which keeps its place in
    // the enumeration). Bytes are stored as given; REG_DWORD needs exactly 4.
    // With Existing::Keep an existing value stays as it is and the call gives
    // ERROR_ALREADY_EXISTS; the check and the write are one transaction, so
    // of several processes adding the same value exactly one succeeds.
    [[nodiscard]] LONG setValue(std::string_view name, std::uint32_t type,
                                std::span<const std::uint8_t> bytes,
                                Existing existing = Existing::Replace) const;
    // Stores the text as UTF-8 with a terminating NUL ("abc" is 4 bytes).
    [[nodiscard]] LONG setString(std::string_view name, std::string_view text,
                                 std::uint32_t type = REG_SZ) const;
    // Stored little-endian, as the platform does.
    [[nodiscard]] LONG setDword(std::string_view name, std::uint32_t value) const;
    [[nodiscard]] LONG deleteValue(std::string_view name) const;

    // Enumerates values by index in the order they were first set;
    // ERROR_NO_MORE_ITEMS past the end. A name that does not fit in nameLimit
    // bytes with its terminator (like a C buffer), or data larger than
    // dataLimit bytes, gives ERROR_MORE_DATA.
    [[nodiscard]] LONG enumValue(std::size_t index, std::string* name, std::uint32_t* type,
                                 std::vector<std::uint8_t>* data, std::size_t nameLimit = NoLimit,
                                 std::size_t dataLimit = NoLimit) const;
    // Enumerates subkeys by index in ASCII case-insensitive name order.
    [[nodiscard]] LONG enumKey(std::size_t index, std::string* name, std::size_t nameLimit = NoLimit) const;

    // Deletes a subkey that has no subkeys of its own (ERROR_ACCESS_DENIED
    // otherwise), with its values.
    [[nodiscard]] LONG deleteKey(std::string_view subKey) const;
    // Deletes a subkey with everything below it; an empty name deletes all
    // values and subkeys of this key and keeps the key.
    [[nodiscard]] LONG deleteTree(std::string_view subKey) const;

private:
    enum class Missing {
        Fail,
        Create
    };

    [[nodiscard]] LONG checkWritable() const;
    [[nodiscard]] LONG openRelative(std::string_view path, Access access, Missing missing,
                                    RegistryKey& out) const;

    std::shared_ptr<detail::HiveDatabase> m_db;
    std::int64_t m_id = 0;
    std::size_t m_depth = 0;
    Hive m_hive = Hive::CurrentUser;
    Access m_access = Access::Read;
    std::string m_path;
};

} // namespace platform::registry
