/*
 * Gives each test a registry of its own, with helpers to write it, read it and compare it. The
 * constructor makes a fresh folder and points PLATFORM_REGISTRY_DIR at it; the destructor unsets
 * the variable and deletes the folder. Tests write with SetString and SetDword and read with
 * StringAt and KeyExists. To show that an action touched nothing, a test compares Snapshot results
 * taken before and after it, and SnapshotDifference turns the lines that differ into the failure
 * message.
 */
#pragma once

#include "platform/registry/RegistryKey.h"

#include <QString>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace varctl::module::test {

// A registry of one test's own: both hives in a fresh folder, named by
// PLATFORM_REGISTRY_DIR for this process and the tools it starts.
class PrivateRegistry {
public:
    PrivateRegistry()
    {
        // A non-empty VARCTL_TEST_DIR chooses the parent folder; otherwise /tmp is used. mkdtemp
        // fills in the XXXXXX in place, which is why data() is passed.
        const char* base = std::getenv("VARCTL_TEST_DIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/registry.XXXXXX";
        // If mkdtemp fails, m_dir stays empty and isReady is false.
        if (::mkdtemp(pattern.data()))
            m_dir = pattern;
        ::setenv("PLATFORM_REGISTRY_DIR", m_dir.c_str(), 1);
    }
    ~PrivateRegistry()
    {
        ::unsetenv("PLATFORM_REGISTRY_DIR");
        std::error_code ignored;
        // Gives owner read and write back to the path hiveFile names for the machine hive, then
        // removes the folder; the error_code overloads keep both steps from throwing.
        std::filesystem::permissions(hiveFile(platform::registry::Hive::LocalMachine),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     ignored);
        std::filesystem::remove_all(m_dir, ignored);
    }
    // Not copyable: each copy would remove the same folder.
    PrivateRegistry(const PrivateRegistry&) = delete;
    PrivateRegistry& operator=(const PrivateRegistry&) = delete;

    bool isReady() const { return !m_dir.empty(); }
    static std::string hiveFile(platform::registry::Hive hive)
    {
        return platform::registry::hiveFilePath(hive);
    }

private:
    std::string m_dir;
};

// Sets a string value, creating the key.
inline bool SetString(platform::registry::Hive hive, const std::string& key, const std::string& name,
                      const std::string& value, std::uint32_t type = platform::registry::REG_SZ)
{
    // True only when both the create and the write return ERROR_SUCCESS; a failed create skips the
    // write.
    platform::registry::RegistryKey k;
    return platform::registry::RegistryKey::create(hive, key, platform::registry::Access::Write, k) ==
               ERROR_SUCCESS &&
           k.setString(name, value, type) == ERROR_SUCCESS;
}

// Like SetString, but writes a 32-bit number.
inline bool SetDword(platform::registry::Hive hive, const std::string& key, const std::string& name,
                     std::uint32_t value)
{
    platform::registry::RegistryKey k;
    return platform::registry::RegistryKey::create(hive, key, platform::registry::Access::Write, k) ==
               ERROR_SUCCESS &&
           k.setDword(name, value) == ERROR_SUCCESS;
}

// A string value, or "<missing>" when the key or value cannot be read as text.
inline std::string StringAt(platform::registry::Hive hive, const std::string& key, const std::string& name)
{
    platform::registry::RegistryKey k;
    std::string text;
    if (platform::registry::RegistryKey::open(hive, key, platform::registry::Access::Read, k) !=
            ERROR_SUCCESS ||
        k.queryString(name, text) != ERROR_SUCCESS)
        return "<missing>";
    return text;
}

inline bool KeyExists(platform::registry::Hive hive, const std::string& key)
{
    // A key that exists but cannot be opened for reading counts as absent.
    platform::registry::RegistryKey k;
    return platform::registry::RegistryKey::open(hive, key, platform::registry::Access::Read, k) ==
           ERROR_SUCCESS;
}

namespace detail {

// Adds a line for the key itself, its path ending in a backslash, and one per value as path, name,
// type and raw bytes. It then recurses into every subkey that opens. Enumeration ends at the first
// index that does not return ERROR_SUCCESS; the root's empty path keeps its children free of a
// leading backslash.
inline void collect(const platform::registry::RegistryKey& key, const std::string& path,
                    std::vector<std::string>& lines)
{
    lines.push_back(path + "\\");
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    for (std::size_t i = 0; key.enumValue(i, &name, &type, &data) == ERROR_SUCCESS; ++i)
        lines.push_back(path + "\\|" + name + "|" + std::to_string(type) + "|" +
                        std::string(data.begin(), data.end()));
    for (std::size_t i = 0; key.enumKey(i, &name) == ERROR_SUCCESS; ++i) {
        platform::registry::RegistryKey sub;
        if (key.openSubKey(name, platform::registry::Access::Read, sub) == ERROR_SUCCESS)
            collect(sub, path.empty() ? name : path + "\\" + name, lines);
    }
}

} // namespace detail

// Every key and value of a hive, one sorted line each: what a test compares
// to show that nothing else was touched.
inline std::vector<std::string> Snapshot(platform::registry::Hive hive)
{
    std::vector<std::string> lines;
    platform::registry::RegistryKey root;
    if (platform::registry::RegistryKey::open(hive, "", platform::registry::Access::Read, root) ==
        ERROR_SUCCESS)
        detail::collect(root, "", lines);
    // Sorting makes snapshots comparable whatever the enumeration order, and gives set_difference
    // the sorted input it needs.
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The lines only one of two snapshots has, marked - and +, for a failure message.
inline QString SnapshotDifference(const std::vector<std::string>& before,
                                  const std::vector<std::string>& after)
{
    std::vector<std::string> gone, added;
    // Lines in before but not after are gone, those only in after are added.
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    QString text;
    for (const std::string& line : gone)
        text += QStringLiteral("\n- ") + QString::fromStdString(line);
    for (const std::string& line : added)
        text += QStringLiteral("\n+ ") + QString::fromStdString(line);
    return text;
}

} // namespace varctl::module::test
