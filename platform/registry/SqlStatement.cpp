/*
 * Wraps one SQLite prepared statement and keeps the first failure as a sticky status. A failed
 * prepare or any failed bind is stored, and step then returns that code instead of running the
 * statement. Callers construct it, chain binds, step, then read columns of the current row.
 */
#include "platform/registry/SqlStatement_p.h"

namespace platform::registry::detail {

SqlStatement::SqlStatement(sqlite3* db, std::string_view sql)
{
    // On failure SQLite leaves m_stmt null, so the binds skip it and step reports the stored code.
    m_prepareStatus = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
}

// sqlite3_finalize accepts a null statement, so a failed prepare needs no special case here.
SqlStatement::~SqlStatement() { sqlite3_finalize(m_stmt); }

// Only the first failure is kept: a later bind cannot hide it, and a success never resets it.
void SqlStatement::keepFirstError(int rc)
{
    if (m_prepareStatus == SQLITE_OK && rc != SQLITE_OK)
        m_prepareStatus = rc;
}

SqlStatement& SqlStatement::bind(int index, std::int64_t value)
{
    if (m_stmt)
        keepFirstError(sqlite3_bind_int64(m_stmt, index, value));
    return *this;
}

SqlStatement& SqlStatement::bind(int index, std::string_view text)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the caller's text need not outlive the
    // bind.
    if (m_stmt)
        keepFirstError(
            sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
    return *this;
}

SqlStatement& SqlStatement::bindBlob(int index, std::span<const std::uint8_t> bytes)
{
    if (!m_stmt)
        return *this;
    // A null pointer would bind SQL NULL, not an empty value.
    if (bytes.empty())
        keepFirstError(sqlite3_bind_zeroblob(m_stmt, index, 0));
    else
        keepFirstError(sqlite3_bind_blob64(m_stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT));
    return *this;
}

int SqlStatement::step()
{
    if (m_prepareStatus != SQLITE_OK)
        return m_prepareStatus;
    if (!m_stmt)
        return SQLITE_MISUSE;
    return sqlite3_step(m_stmt);
}

std::int64_t SqlStatement::columnInt64(int column) const { return sqlite3_column_int64(m_stmt, column); }

std::string SqlStatement::columnText(int column) const
{
    // The text is fetched before its byte count so the size matches the converted text; a SQL NULL
    // gives an empty string.
    const auto* text = sqlite3_column_text(m_stmt, column);
    const int size = sqlite3_column_bytes(m_stmt, column);
    if (!text)
        return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::vector<std::uint8_t> SqlStatement::columnBlob(int column) const
{
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, column));
    const int size = sqlite3_column_bytes(m_stmt, column);
    if (!data || size <= 0)
        return {};
    return std::vector<std::uint8_t>(data, data + size);
}

} // namespace platform::registry::detail
