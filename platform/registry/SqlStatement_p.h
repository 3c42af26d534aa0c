#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry::detail {

// One prepared statement; every outside value goes in through a bind.
class SqlStatement {
public:
    SqlStatement(sqlite3* db, std::string_view sql);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    // SQLITE_OK when the statement compiled; later binds and steps then
    // report their own codes.
    [[nodiscard]] int prepareStatus() const { return m_prepareStatus; }

    SqlStatement& bind(int index, std::int64_t value);
    SqlStatement& bind(int index, std::string_view text);
    SqlStatement& bindBlob(int index, std::span<const std::uint8_t> bytes);

    // SQLITE_ROW, SQLITE_DONE or an error code (also a failed prepare or bind).
    [[nodiscard]] int step();

    [[nodiscard]] std::int64_t columnInt64(int column) const;
    [[nodiscard]] std::string columnText(int column) const;
    [[nodiscard]] std::vector<std::uint8_t> columnBlob(int column) const;

private:
    void keepFirstError(int rc);

    sqlite3_stmt* m_stmt = nullptr;
    int m_prepareStatus = SQLITE_OK;
};

} // namespace platform::registry::detail
