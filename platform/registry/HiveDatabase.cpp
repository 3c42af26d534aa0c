/*
 * Opens, creates and validates the SQLite file that holds one registry hive: keys form a
 * parent-linked tree under a root row of id 1, and values are unique per key and case-insensitive
 * name. forHive hands out one shared HiveDatabase per hive path and process. transact is the entry
 * point: under a per-instance mutex it calls connect, runs the caller's operation inside a
 * transaction, and then commits or rolls back. connect opens the file lazily and creates it only
 * for a write; checkSchema accepts the file only when its application id, schema version and quick
 * integrity check agree, and createSchema builds an empty file in place. m_ready and m_readOnly
 * hold that state until disconnect clears it.
 */
#include "platform/registry/HiveDatabase_p.h"

#include "platform/registry/SqlStatement_p.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>

namespace platform::registry::detail {

namespace {

// Marks a file as a registry hive, so that any other database is refused.
constexpr std::int64_t HiveApplicationId = 0x51524547;
// The newest schema this code understands; checkSchema refuses a hive whose user_version is
// higher, and SchemaSql stamps this value.
constexpr std::int64_t SchemaVersion = 1;

constexpr const char* SchemaSql = "CREATE TABLE keys("
                                  " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                  " parent INTEGER,"
                                  " name TEXT NOT NULL COLLATE NOCASE,"
                                  " UNIQUE(parent, name));"
                                  "CREATE TABLE vals("
                                  " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                  " key INTEGER NOT NULL,"
                                  " name TEXT NOT NULL COLLATE NOCASE,"
                                  " type INTEGER NOT NULL,"
                                  " data BLOB NOT NULL,"
                                  " UNIQUE(key, name));"
                                  "INSERT INTO keys(id, parent, name) VALUES(1, NULL, '');"
                                  "PRAGMA application_id = 1364346183;" // HiveApplicationId
                                  "PRAGMA user_version = 1;";
// SchemaSql spells the id as a decimal literal; this assertion keeps that literal and
// HiveApplicationId from drifting apart.
static_assert(HiveApplicationId == 1364346183);

LONG errnoStatus(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
        return ERROR_ACCESS_DENIED;
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    default:
        return ERROR_CANTOPEN;
    }
}

std::string parentDir(const std::string& path)
{
    // Examples: "a/b/c" gives "a/b", "/a" gives "/", and "a" gives ".", so makeDirs always reaches
    // a stopping point.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

LONG makeDirs(const std::string& dir)
{
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode) ? ERROR_SUCCESS : ERROR_CANTOPEN;
    if (errno != ENOENT)
        return errnoStatus(errno);
    // Parents are made first, recursing until "/" or "."; for "x/y" that creates "x" and then
    // "x/y".
    if (dir != "/" && dir != ".") {
        if (const LONG rc = makeDirs(parentDir(dir)); rc != ERROR_SUCCESS)
            return rc;
    }
    // EEXIST is tolerated because another process may create the same directory between the stat
    // and this mkdir.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errnoStatus(errno);
    return ERROR_SUCCESS;
}

// A hive without any write permission bit stays read-only even for a
// superuser, for whom access(2) would allow the write.
bool fileWritable(const std::string& path, const struct stat& st)
{
    return (st.st_mode & 0222) != 0 && ::access(path.c_str(), W_OK) == 0;
}

// A read-only hive leaves its -wal and -shm files behind with the hive's
// read-only mode; once the hive is writable again they must be too, or every
// write fails.
void restoreCompanionModes(const std::string& path, mode_t hiveMode)
{
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string companion = path + suffix;
        struct stat st {};
        // Only companions owned by the effective user are touched, since chmod on anyone else's
        // file would be refused.
        if (::stat(companion.c_str(), &st) != 0 || st.st_uid != ::geteuid())
            continue;
        // The companion takes the hive's permission bits without execute or special bits: a 0644
        // hive makes the companion 0644.
        if ((st.st_mode & 0200) == 0 || ::access(companion.c_str(), W_OK) != 0)
            (void)::chmod(companion.c_str(), hiveMode & 0666);
    }
}

bool queryInt(sqlite3* db, const char* sql, std::int64_t& value, int& rc)
{
    SqlStatement q(db, sql);
    // When no row comes back, rc keeps the step's result for the caller to map through
    // HiveSession::status; on a row it is reset to SQLITE_OK.
    rc = q.step();
    if (rc != SQLITE_ROW)
        return false;
    value = q.columnInt64(0);
    rc = SQLITE_OK;
    return true;
}

// Damage the schema queries do not reach (an overwritten page among the
// values) would otherwise show only halfway through a listing, or not at all
// before a write lands in the damaged file. Reads every page once per
// connection; hives are small.
LONG checkIntegrity(sqlite3* db, TransactionMode mode)
{
    SqlStatement q(db, "PRAGMA quick_check(1)");
    const int rc = q.step();
    if (rc != SQLITE_ROW)
        return HiveSession::status(rc, mode);
    // quick_check(1) returns a single row, holding the text "ok" when nothing is wrong.
    return q.columnText(0) == "ok" ? ERROR_SUCCESS : ERROR_BADDB;
}

} // namespace

HiveDatabase::HiveDatabase(std::string path)
    : m_path(std::move(path))
    , m_pid(::getpid())
{}

HiveDatabase::~HiveDatabase()
{
    // A connection inherited through fork() belongs to the parent; closing
    // it here would drop the parent's file locks.
    if (m_pid == ::getpid())
        disconnect();
}

std::shared_ptr<HiveDatabase> HiveDatabase::forHive(Hive hive)
{
    // Instances are cached by file path as weak pointers, so the connection closes once the last
    // holder lets go; the static mutex serializes lookups from every thread.
    static std::mutex cacheMutex;
    static std::map<std::string, std::weak_ptr<HiveDatabase>> cache;

    const std::string path = hiveFilePath(hive);
    std::lock_guard lock(cacheMutex);
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->second.expired())
            it = cache.erase(it);
        else
            ++it;
    }
    if (auto it = cache.find(path); it != cache.end()) {
        auto db = it->second.lock();
        // An instance made before fork() is not reused in the child; a fresh one replaces it in
        // the cache, and the old one stays with whoever still holds it.
        if (db && db->m_pid == ::getpid())
            return db;
    }
    auto db = std::make_shared<HiveDatabase>(path);
    cache[path] = db;
    return db;
}

void HiveDatabase::disconnect()
{
    if (m_db)
        sqlite3_close_v2(m_db);
    // Clearing the flags makes the next connect reopen the file and check the schema again.
    m_db = nullptr;
    m_ready = false;
    m_readOnly = false;
}

LONG HiveDatabase::exec(const char* sql, TransactionMode mode)
{
    return HiveSession::status(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), mode);
}

LONG HiveDatabase::connect(TransactionMode mode)
{
    if (m_db) {
        // A read-only connection is never upgraded; writes are refused until the connection is
        // dropped.
        if (mode == TransactionMode::Write && m_readOnly)
            return ERROR_ACCESS_DENIED;
        // A connection can be open but not ready, for example after a read found an empty file;
        // checkSchema then runs again and, for a write, builds the hive.
        if (m_ready)
            return ERROR_SUCCESS;
        return checkSchema(mode);
    }

    struct stat st {};
    const bool exists = ::stat(m_path.c_str(), &st) == 0;
    if (!exists) {
        if (errno != ENOENT)
            return errnoStatus(errno);
        if (mode == TransactionMode::Read)
            return ERROR_FILE_NOT_FOUND;
        const std::string dir = parentDir(m_path);
        if (const LONG rc = makeDirs(dir); rc != ERROR_SUCCESS)
            return rc;
        // Checked after makeDirs because the directory may already exist without being writable by
        // this process.
        if (::access(dir.c_str(), W_OK) != 0)
            return ERROR_ACCESS_DENIED;
        if (const LONG rc = createHiveFile(); rc != ERROR_SUCCESS)
            return rc;
        // The stat is repeated so the checks below see the file actually in place, which may be
        // one another process linked first.
        if (::stat(m_path.c_str(), &st) != 0)
            return errnoStatus(errno);
    }
    if (!S_ISREG(st.st_mode))
        return ERROR_CANTOPEN;

    const bool writable = fileWritable(m_path, st);
    if (mode == TransactionMode::Write && !writable)
        return ERROR_ACCESS_DENIED;

    if (writable)
        restoreCompanionModes(m_path, st.st_mode);
    // A writable hive is opened read-write even for a read, so a later write on this instance
    // reuses the same connection.
    const int flags = writable ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY;
    const int rc = sqlite3_open_v2(m_path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        disconnect();
        return HiveSession::status(rc, mode);
    }
    m_readOnly = !writable;
    sqlite3_busy_timeout(m_db, static_cast<int>(busyTimeout().count()));
    return checkSchema(mode);
}

LONG HiveDatabase::checkSchema(TransactionMode mode)
{
    std::int64_t appId = 0;
    std::int64_t tables = 0;
    int rc = SQLITE_OK;
    if (!queryInt(m_db, "PRAGMA application_id", appId, rc) ||
        !queryInt(m_db, "SELECT count(*) FROM sqlite_master", tables, rc)) {
        const LONG st = HiveSession::status(rc, mode);
        disconnect();
        return st;
    }
    if (appId == HiveApplicationId) {
        std::int64_t version = 0;
        const bool read = queryInt(m_db, "PRAGMA user_version", version, rc);
        // An older or equal user_version is accepted; only a newer one is refused, with
        // ERROR_BADDB.
        if (!read || version > SchemaVersion) {
            const LONG st = read ? ERROR_BADDB : HiveSession::status(rc, mode);
            disconnect();
            return st;
        }
        if (const LONG st = checkIntegrity(m_db, mode); st != ERROR_SUCCESS) {
            disconnect();
            return st;
        }
        m_ready = true;
        return ERROR_SUCCESS;
    }
    if (appId != 0 || tables != 0) {
        // Some other database: leave it alone.
        disconnect();
        return ERROR_BADDB;
    }
    // An empty file that something else made: build the hive in place.
    if (mode == TransactionMode::Read)
        return ERROR_FILE_NOT_FOUND;
    // Neither this return nor the read case above closes the connection; it stays open but not
    // ready, so the next connect runs checkSchema again.
    if (m_readOnly)
        return ERROR_ACCESS_DENIED;
    return createSchema();
}

LONG HiveDatabase::createHiveFile()
{
    // The hive is built aside and linked into place, so that no process ever
    // opens a half-made hive, and of several processes creating it at once
    // exactly one wins.
    const std::string temp = m_path + ".new." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    // The temporary name carries the process id, so concurrent creators never share a temp file,
    // and the unlink above clears a leftover with the same name.
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // WAL mode is set before the schema exists, so the hive is already in WAL mode the first time
    // anyone opens it.
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_exec(db, (std::string("BEGIN;") + SchemaSql + "COMMIT;").c_str(), nullptr, nullptr,
                          nullptr);
    // A failed close counts as a failure even when every statement succeeded.
    if (sqlite3_close(db) != SQLITE_OK && rc == SQLITE_OK)
        rc = SQLITE_IOERR;
    if (rc != SQLITE_OK) {
        ::unlink(temp.c_str());
        return HiveSession::status(rc, TransactionMode::Write);
    }
    // link never replaces an existing hive, so among racing processes only the first one places
    // its file.
    int placed = ::link(temp.c_str(), m_path.c_str());
    int error = errno;
    if (placed != 0 && error != EEXIST) {
        // File systems without hard links.
        placed = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, m_path.c_str(), RENAME_NOREPLACE);
        error = errno;
    }
    ::unlink(temp.c_str());
    // EEXIST counts as success: the hive now exists, from this process or another, and connect
    // goes on to open it.
    if (placed != 0 && error != EEXIST)
        return errnoStatus(error);
    return ERROR_SUCCESS;
}

LONG HiveDatabase::createSchema()
{
    // Switching to WAL needs the file to itself; another process creating
    // the same hive may hold it for a moment.
    const auto deadline = std::chrono::steady_clock::now() + busyTimeout();
    // Retries every 5 ms while the status is ERROR_LOCK_VIOLATION, until busyTimeout() has passed;
    // any other failure returns at once.
    for (;;) {
        const LONG rc = exec("PRAGMA journal_mode = WAL", TransactionMode::Write);
        if (rc == ERROR_SUCCESS)
            break;
        if (rc != ERROR_LOCK_VIOLATION || std::chrono::steady_clock::now() >= deadline)
            return rc;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    // BEGIN IMMEDIATE takes the write lock before the header is read again, so the emptiness check
    // and the schema build cannot interleave with another creator.
    if (const LONG rc = exec("BEGIN IMMEDIATE", TransactionMode::Write); rc != ERROR_SUCCESS)
        return rc;
    std::int64_t appId = 0;
    std::int64_t tables = 0;
    int rc = SQLITE_OK;
    if (!queryInt(m_db, "PRAGMA application_id", appId, rc) ||
        !queryInt(m_db, "SELECT count(*) FROM sqlite_master", tables, rc)) {
        (void)exec("ROLLBACK", TransactionMode::Write);
        return HiveSession::status(rc, TransactionMode::Write);
    }
    if (appId == HiveApplicationId) {
        // Another process won the race.
        (void)exec("ROLLBACK", TransactionMode::Write);
        m_ready = true;
        return ERROR_SUCCESS;
    }
    if (appId != 0 || tables != 0) {
        (void)exec("ROLLBACK", TransactionMode::Write);
        disconnect();
        return ERROR_BADDB;
    }
    if (const LONG st = exec(SchemaSql, TransactionMode::Write); st != ERROR_SUCCESS) {
        (void)exec("ROLLBACK", TransactionMode::Write);
        return st;
    }
    if (const LONG st = exec("COMMIT", TransactionMode::Write); st != ERROR_SUCCESS) {
        (void)exec("ROLLBACK", TransactionMode::Write);
        return st;
    }
    m_ready = true;
    return ERROR_SUCCESS;
}

LONG HiveDatabase::transact(TransactionMode mode, const std::function<LONG(HiveSession&)>& operation)
{
    std::lock_guard lock(m_mutex);
    // Set again on each call so the current busyTimeout() value governs this transaction's waits.
    if (m_db)
        sqlite3_busy_timeout(m_db, static_cast<int>(busyTimeout().count()));
    if (const LONG rc = connect(mode); rc != ERROR_SUCCESS)
        return rc;

    // A write takes the write lock at BEGIN IMMEDIATE, so any waiting happens before the operation
    // runs; a read uses a plain deferred BEGIN.
    const char* begin = mode == TransactionMode::Write ? "BEGIN IMMEDIATE" : "BEGIN";
    if (const LONG rc = exec(begin, mode); rc != ERROR_SUCCESS)
        return rc;

    HiveSession session(m_db, mode);
    LONG result = ERROR_SUCCESS;
    try {
        result = operation(session);
    } catch (...) {
        result = ERROR_OUTOFMEMORY;
    }
    if (result != ERROR_SUCCESS) {
        (void)exec("ROLLBACK", mode);
        // ERROR_BADDB also drops the connection, so the next transaction reopens the file and
        // repeats the schema and integrity checks.
        if (result == ERROR_BADDB)
            disconnect();
        return result;
    }
    // A failed COMMIT is followed by a ROLLBACK so the connection is not left inside a
    // transaction.
    if (const LONG rc = exec("COMMIT", mode); rc != ERROR_SUCCESS) {
        (void)exec("ROLLBACK", mode);
        return rc;
    }
    return ERROR_SUCCESS;
}

} // namespace platform::registry::detail
