/*
 * Carries out each registry operation as one or two prepared SQL statements on the connection it
 * was built with, against a keys table (id, parent, name) and a vals table (id, key, name, type,
 * data). A missing row becomes a specific status such as ERROR_FILE_NOT_FOUND, ERROR_KEY_DELETED
 * or ERROR_NO_MORE_ITEMS. Any other SQLite result goes through status, which picks the read or
 * write fallback from the session's mode. Keys form a tree through the parent column, and callers
 * chain findChild or createChild, feeding each child id back in as the next parent.
 */
#include "platform/registry/HiveSession_p.h"

#include "platform/registry/SqlStatement_p.h"

namespace platform::registry::detail {

namespace {

// Keys below a key, the key itself included.
constexpr std::string_view SubtreeCte = "WITH RECURSIVE subtree(id) AS (SELECT ?1 UNION ALL "
                                        "SELECT keys.id FROM keys JOIN subtree ON keys.parent = subtree.id) ";

// A size_t index above INT64_MAX cannot be bound as an SQLite OFFSET, and no table holds that many
// rows, so callers treat it as past the end.
bool fitsInt64(std::size_t index) { return index <= static_cast<std::size_t>(INT64_MAX); }

// A row of "SELECT name, type, data FROM vals".
void readStoredValue(SqlStatement& q, StoredValue& value)
{
    value.name = q.columnText(0);
    // setValue binds the type as a signed 64-bit integer, so a value written there comes back
    // unchanged through this narrowing cast.
    value.type = static_cast<std::uint32_t>(q.columnInt64(1));
    value.data = q.columnBlob(2);
}

} // namespace

HiveSession::HiveSession(sqlite3* db, TransactionMode mode)
    : m_db(db)
    , m_mode(mode)
{}

LONG HiveSession::status(int rc, TransactionMode mode)
{
    // Masking keeps the primary code of an extended result code, so SQLITE_BUSY_SNAPSHOT (517)
    // maps like SQLITE_BUSY (5).
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
        return ERROR_SUCCESS;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return ERROR_LOCK_VIOLATION;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
        return ERROR_BADDB;
    case SQLITE_CANTOPEN:
        return ERROR_CANTOPEN;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM:
        return ERROR_OUTOFMEMORY;
    case SQLITE_TOOBIG:
    case SQLITE_RANGE:
    case SQLITE_MISMATCH:
        return ERROR_INVALID_PARAMETER;
    default:
        // Remaining failures, such as I/O errors or a full disk, are reported by the direction of
        // the transaction.
        return mode == TransactionMode::Write ? ERROR_CANTWRITE : ERROR_CANTREAD;
    }
}

LONG HiveSession::keyAlive(std::int64_t key)
{
    SqlStatement q(m_db, "SELECT 1 FROM keys WHERE id = ?1");
    q.bind(1, key);
    const int rc = q.step();
    if (rc == SQLITE_ROW)
        return ERROR_SUCCESS;
    // No row means the id is gone, which for a key handle means its key was deleted after the
    // handle was opened.
    if (rc == SQLITE_DONE)
        return ERROR_KEY_DELETED;
    return status(rc);
}

LONG HiveSession::findChild(std::int64_t parent, std::string_view name, std::int64_t& child)
{
    SqlStatement q(m_db, "SELECT id FROM keys WHERE parent = ?1 AND name = ?2");
    q.bind(1, parent).bind(2, name);
    const int rc = q.step();
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return status(rc);
    child = q.columnInt64(0);
    return ERROR_SUCCESS;
}

LONG HiveSession::createChild(std::int64_t parent, std::string_view name, std::int64_t& child)
{
    const LONG found = findChild(parent, name, child);
    // Any result other than not-found, success included, ends here; the insert runs only for a
    // name with no match under the parent.
    if (found != ERROR_FILE_NOT_FOUND)
        return found;
    SqlStatement insert(m_db, "INSERT INTO keys(parent, name) VALUES(?1, ?2)");
    insert.bind(1, parent).bind(2, name);
    const int rc = insert.step();
    if (rc != SQLITE_DONE)
        return status(rc);
    // The new row's id becomes the child id the caller walks on from.
    child = sqlite3_last_insert_rowid(m_db);
    return ERROR_SUCCESS;
}

LONG HiveSession::childAt(std::int64_t key, std::size_t index, std::string& name)
{
    if (!fitsInt64(index))
        return ERROR_NO_MORE_ITEMS;
    // The index becomes an OFFSET over the sorted children, so each call re-runs the query and
    // skips index rows; id breaks ties so the order is total.
    SqlStatement q(m_db, "SELECT name FROM keys WHERE parent = ?1 ORDER BY name, id LIMIT 1 OFFSET ?2");
    q.bind(1, key).bind(2, static_cast<std::int64_t>(index));
    const int rc = q.step();
    if (rc == SQLITE_DONE)
        return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW)
        return status(rc);
    name = q.columnText(0);
    return ERROR_SUCCESS;
}

LONG HiveSession::hasChildren(std::int64_t key, bool& result)
{
    SqlStatement q(m_db, "SELECT 1 FROM keys WHERE parent = ?1 LIMIT 1");
    q.bind(1, key);
    const int rc = q.step();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        return status(rc);
    // An empty result is still success, with result set to false.
    result = rc == SQLITE_ROW;
    return ERROR_SUCCESS;
}

LONG HiveSession::findValue(std::int64_t key, std::string_view name, StoredValue& value)
{
    SqlStatement q(m_db, "SELECT name, type, data FROM vals WHERE key = ?1 AND name = ?2");
    q.bind(1, key).bind(2, name);
    const int rc = q.step();
    if (rc == SQLITE_DONE)
        return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW)
        return status(rc);
    readStoredValue(q, value);
    return ERROR_SUCCESS;
}

LONG HiveSession::valueAt(std::int64_t key, std::size_t index, StoredValue& value)
{
    if (!fitsInt64(index))
        return ERROR_NO_MORE_ITEMS;
    // Ordering by row id gives first-set order, which the upsert in setValue keeps when a value is
    // replaced.
    SqlStatement q(m_db, "SELECT name, type, data FROM vals WHERE key = ?1 ORDER BY id LIMIT 1 OFFSET ?2");
    q.bind(1, key).bind(2, static_cast<std::int64_t>(index));
    const int rc = q.step();
    if (rc == SQLITE_DONE)
        return ERROR_NO_MORE_ITEMS;
    if (rc != SQLITE_ROW)
        return status(rc);
    readStoredValue(q, value);
    return ERROR_SUCCESS;
}

LONG HiveSession::setValue(std::int64_t key, std::string_view name, std::uint32_t type,
                           std::span<const std::uint8_t> data)
{
    // An existing value keeps its name's case and its place in the enumeration.
    SqlStatement upsert(m_db,
                        "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4) "
                        "ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    // A uint32 type fits in a signed 64-bit integer without changing sign.
    upsert.bind(1, key).bind(2, name).bind(3, static_cast<std::int64_t>(type)).bindBlob(4, data);
    const int rc = upsert.step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : status(rc);
}

LONG HiveSession::deleteValue(std::int64_t key, std::string_view name)
{
    SqlStatement del(m_db, "DELETE FROM vals WHERE key = ?1 AND name = ?2");
    del.bind(1, key).bind(2, name);
    const int rc = del.step();
    if (rc != SQLITE_DONE)
        return status(rc);
    // sqlite3_changes counts the rows this DELETE removed; zero means no value of that name
    // existed.
    return sqlite3_changes(m_db) > 0 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG HiveSession::deleteKey(std::int64_t key)
{
    if (key == RootKeyId)
        return ERROR_ACCESS_DENIED;
    // Values of the subtree go first, so no value row is left pointing at a key that the second
    // statement removes; both statements run in the caller's transaction and commit together.
    SqlStatement values(m_db, std::string(SubtreeCte) + "DELETE FROM vals WHERE key IN subtree");
    values.bind(1, key);
    if (const int rc = values.step(); rc != SQLITE_DONE)
        return status(rc);
    SqlStatement keys(m_db, std::string(SubtreeCte) + "DELETE FROM keys WHERE id IN subtree");
    keys.bind(1, key);
    const int rc = keys.step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : status(rc);
}

LONG HiveSession::clearKey(std::int64_t key)
{
    SqlStatement values(m_db, std::string(SubtreeCte) + "DELETE FROM vals WHERE key IN subtree");
    values.bind(1, key);
    if (const int rc = values.step(); rc != SQLITE_DONE)
        return status(rc);
    // The same subtree without the key itself; ?1 is bound once and used both to seed the subtree
    // and to spare its root.
    SqlStatement keys(m_db, std::string(SubtreeCte) + "DELETE FROM keys WHERE id IN subtree AND id <> ?1");
    keys.bind(1, key);
    const int rc = keys.step();
    return rc == SQLITE_DONE ? ERROR_SUCCESS : status(rc);
}

} // namespace platform::registry::detail
