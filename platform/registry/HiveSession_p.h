#pragma once

#include "platform/registry/Registry.h"

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry::detail {

constexpr std::int64_t RootKeyId = 1;

struct StoredValue {
    std::string name;
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;
};

enum class TransactionMode {
    Read,
    Write
};

// The registry's operations on one open hive, valid inside one transaction
// that the hive database runs. Names compare ASCII case-insensitively (the
// columns use SQLite's NOCASE collation) and keep the case they were
// created with. Subkeys enumerate in name order, values in the order they
// were first set.
class HiveSession {
public:
    HiveSession(sqlite3* db, TransactionMode mode);

    [[nodiscard]] LONG keyAlive(std::int64_t key);
    [[nodiscard]] LONG findChild(std::int64_t parent, std::string_view name, std::int64_t& child);
    [[nodiscard]] LONG createChild(std::int64_t parent, std::string_view name, std::int64_t& child);
    [[nodiscard]] LONG childAt(std::int64_t key, std::size_t index, std::string& name);
    [[nodiscard]] LONG hasChildren(std::int64_t key, bool& result);

    [[nodiscard]] LONG findValue(std::int64_t key, std::string_view name, StoredValue& value);
    [[nodiscard]] LONG valueAt(std::int64_t key, std::size_t index, StoredValue& value);
    [[nodiscard]] LONG setValue(std::int64_t key, std::string_view name, std::uint32_t type,
                                std::span<const std::uint8_t> data);
    [[nodiscard]] LONG deleteValue(std::int64_t key, std::string_view name);

    // Removes the key with its values and all keys below it.
    [[nodiscard]] LONG deleteKey(std::int64_t key);
    // Removes the values and subkeys of the key and keeps the key.
    [[nodiscard]] LONG clearKey(std::int64_t key);

    // Maps an SQLite result code to the registry's status.
    [[nodiscard]] static LONG status(int rc, TransactionMode mode);

private:
    [[nodiscard]] LONG status(int rc) const { return status(rc, m_mode); }

    sqlite3* m_db;
    TransactionMode m_mode;
};

} // namespace platform::registry::detail
