/*
 * Tests how RegistryKey treats the SQLite file behind a hive: text or random bytes, a file with
 * damaged pages, another SQLite database, an empty file, a read-only file, a lock held elsewhere,
 * and writers racing across processes. RawConnection is a separate sqlite3 connection to the hive
 * path, so a test can hold locks or insert rows as another process would. Most cases compare the
 * file bytes before and after, so a refused request must leave the file exactly as it was.
 */
#include "tests/platform/registry/RegistryFixture.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

using namespace platform::registry;

namespace {

// A second, independent connection to a hive file, as another process has it.
class RawConnection {
public:
    explicit RawConnection(const std::string& path) { sqlite3_open(path.c_str(), &m_db); }
    ~RawConnection() { sqlite3_close(m_db); }
    // Returns the sqlite3 result code, SQLITE_OK on success; error text is discarded.
    int exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
    // The first column of the first row.
    void query(const char* sql, std::string& out)
    {
        sqlite3_stmt* stmt = nullptr;
        // out is left unchanged when the statement fails to prepare or gives no row.
        if (sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW)
            out = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // Runs on both paths; sqlite3_finalize accepts the null statement a failed prepare leaves.
        sqlite3_finalize(stmt);
    }

private:
    sqlite3* m_db = nullptr;
};

} // namespace

class HiveFileTest : public RegistryFixture {
protected:
    std::string userHive() const { return hiveFilePath(Hive::CurrentUser); }

    // Gives the read-only and lock tests a hive holding Software\Kept with Name = value; the key
    // closes when the function returns.
    void fillHive()
    {
        RegistryKey key;
        ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Software\\Kept", Access::Write, key),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.setString("Name", "value"), ERROR_SUCCESS);
    }
};

// Three files the registry did not make: plain text, bytes with no database header, and a real
// SQLite header followed by garbage. Open, create and a write through the root must each fail with
// ERROR_BADDB or ERROR_CANTOPEN, either accepted, and the file must keep its bytes.
TEST_F(HiveFileTest, ForeignOrDamagedFileIsReportedAndLeftAlone)
{
    // The length 16 keeps the header's final zero byte, where a plain literal would stop.
    const std::string header("SQLite format 3\0", 16);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"text", "this is not a database at all, just some text that is long enough to look like a page"},
        {"random bytes", std::string(4096, '\x5A')},
        {"database header, garbage pages", header + std::string(4096 - 16, '\xFF')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(userHive(), c.bytes);

        RegistryKey key;
        const LONG opened = RegistryKey::open(Hive::CurrentUser, "Software", Access::Read, key);
        EXPECT_TRUE(opened == ERROR_BADDB || opened == ERROR_CANTOPEN) << opened;
        const LONG created = RegistryKey::create(Hive::CurrentUser, "Software", Access::Write, key);
        EXPECT_TRUE(created == ERROR_BADDB || created == ERROR_CANTOPEN) << created;
        RegistryKey root;
        // Opening the root with an empty path must succeed even here, so the write through it is
        // where the failure has to show.
        ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "", Access::Write, root), ERROR_SUCCESS);
        const LONG written = root.setString("V", "x");
        EXPECT_TRUE(written == ERROR_BADDB || written == ERROR_CANTOPEN) << written;
        root.close();

        EXPECT_EQ(readFile(userHive()), c.bytes) << "the file was changed";
    }
}

// Uses the fixture's damaged hive, first confirming with quick_check that SQLite sees the damage.
// Every open, create, write and enumeration must then give exactly ERROR_BADDB, for Other as well
// as Big, and the file must stay byte for byte the same.
TEST_F(HiveFileTest, DamagedPagesRefuseReadsAndWritesAndLeaveTheFile)
{
    writeDamagedHive();
    {
        // SQLite itself sees the damage once it reads the whole file.
        RawConnection raw(userHive());
        std::string verdict;
        raw.query("PRAGMA quick_check", verdict);
        // quick_check returns the single row ok for a sound file and otherwise text describing
        // problems.
        ASSERT_NE(verdict, "ok");
    }
    const std::string before = readFile(userHive());

    RegistryKey key;
    EXPECT_EQ(RegistryKey::open(Hive::CurrentUser, "Software\\Big", Access::Read, key), ERROR_BADDB);
    EXPECT_EQ(RegistryKey::open(Hive::CurrentUser, "Software\\Other", Access::Read, key), ERROR_BADDB);
    EXPECT_EQ(RegistryKey::create(Hive::CurrentUser, "Software\\Other", Access::Write, key), ERROR_BADDB);
    EXPECT_EQ(RegistryKey::create(Hive::CurrentUser, "Software\\New", Access::Write, key), ERROR_BADDB);
    RegistryKey root;
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "", Access::Write, root), ERROR_SUCCESS);
    EXPECT_EQ(root.setString("V", "x"), ERROR_BADDB);
    std::string name;
    EXPECT_EQ(root.enumKey(0, &name), ERROR_BADDB);
    root.close();

    EXPECT_EQ(readFile(userHive()), before) << "the damaged file was written";
}

// Another connection holds the write lock while a thread adds Name with Existing::Keep. During the
// wait the other side inserts Name and commits. The waiting add must then see that row and return
// ERROR_ALREADY_EXISTS instead of overwriting it, so the existence check has to happen under the
// lock it waited for.
TEST_F(HiveFileTest, AddingKeepsAValueAnotherProcessAddedMeanwhile)
{
    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Race", Access::Write, key), ERROR_SUCCESS);

    // Another process holds the write lock and adds the value while this one
    // waits to add it too.
    RawConnection other(userHive());
    ASSERT_EQ(other.exec("BEGIN IMMEDIATE"), SQLITE_OK);
    LONG added = -1;
    std::thread adder([&] {
        added =
            key.setValue("Name", REG_SZ, std::vector<std::uint8_t>{'m', 'i', 'n', 'e', 0}, Existing::Keep);
    });
    // The sleep gives the thread time to reach the lock wait; SetUp's 5 s busy timeout keeps it
    // waiting past the commit.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The row goes into the vals table, linked through the id of the keys row named Race. Its blob
    // ends in char(0), like the data setValue was given, and queryString reads it as theirs.
    ASSERT_EQ(
        other.exec("INSERT INTO vals(key, name, type, data) "
                   "SELECT id, 'Name', 1, CAST('theirs' || char(0) AS BLOB) FROM keys WHERE name = 'Race'"),
        SQLITE_OK);
    ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
    adder.join();

    EXPECT_EQ(added, ERROR_ALREADY_EXISTS);
    std::string text;
    ASSERT_EQ(key.queryString("Name", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "theirs");
    // Replacing is still what it was, and a new name is added.
    EXPECT_EQ(key.setValue("Name", REG_SZ, std::vector<std::uint8_t>{'m', 0}), ERROR_SUCCESS);
    EXPECT_EQ(key.setValue("Fresh", REG_SZ, std::vector<std::uint8_t>{'f', 0}, Existing::Keep),
              ERROR_SUCCESS);
    ASSERT_EQ(key.queryString("Name", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "m");
}

TEST_F(HiveFileTest, OtherSqliteDatabaseIsNotTakenOver)
{
    {
        // The scope closes this connection before the registry opens the file.
        RawConnection other(userHive());
        ASSERT_EQ(other.exec("CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('mine')"), SQLITE_OK);
    }
    const std::string before = readFile(userHive());
    RegistryKey key;
    EXPECT_EQ(RegistryKey::create(Hive::CurrentUser, "Software", Access::Write, key), ERROR_BADDB);
    EXPECT_EQ(RegistryKey::open(Hive::CurrentUser, "Software", Access::Read, key), ERROR_BADDB);
    EXPECT_EQ(readFile(userHive()), before);
}

// A zero-length file counts as a hive with no keys: open reports the key missing, and create turns
// the file into a hive.
TEST_F(HiveFileTest, EmptyFileBecomesAHiveOnFirstWrite)
{
    writeFile(userHive(), "");
    RegistryKey key;
    EXPECT_EQ(RegistryKey::open(Hive::CurrentUser, "Software", Access::Read, key), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Software", Access::Write, key), ERROR_SUCCESS);
    EXPECT_EQ(key.setDword("N", 5), ERROR_SUCCESS);
}

TEST_F(HiveFileTest, ReadOnlyFileAllowsReadsOnly)
{
    fillHive();
    ASSERT_EQ(::chmod(userHive().c_str(), 0444), 0);
    const std::string before = readFile(userHive());

    RegistryKey key;
    // Access::Write is granted on a 0444 file; only the changes below are refused.
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "Software\\Kept", Access::Write, key), ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(key.queryString("Name", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "value");
    std::string name;
    EXPECT_EQ(key.enumValue(0, &name, nullptr, nullptr), ERROR_SUCCESS);

    // Root is not stopped by file modes; the hive honours them all the same.
    RegistryKey sub;
    EXPECT_EQ(key.setString("Name", "changed"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(key.deleteValue("Name"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(key.createSubKey("New", Access::Write, sub), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegistryKey::create(Hive::CurrentUser, "Other", Access::Write, sub), ERROR_ACCESS_DENIED);
    key.close();

    EXPECT_EQ(readFile(userHive()), before);
    ASSERT_EQ(::chmod(userHive().c_str(), 0600), 0);
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "Software\\Kept", Access::Write, key), ERROR_SUCCESS);
    EXPECT_EQ(key.setString("Name", "changed"), ERROR_SUCCESS);
    // Reading the read-only hive left its -wal/-shm files read-only; an
    // ordinary user could not write through them (root is not stopped, so
    // look at the modes).
    for (const char* suffix : {"-wal", "-shm"}) {
        struct stat st {};
        // The -wal and -shm files may be gone after closing, so only those present are checked;
        // 0200 is the owner write bit.
        if (::stat((userHive() + suffix).c_str(), &st) == 0) {
            EXPECT_NE(st.st_mode & 0200, 0u) << suffix;
        }
    }
}

// Another connection holds an exclusive lock. Writes and creates must give ERROR_LOCK_VIOLATION
// after the timeout, while a read through the already open key still returns the old value. After
// the commit the refused create has left no key, and writes succeed again.
TEST_F(HiveFileTest, LockedHiveStillReadsAndRefusesWritesAfterTheTimeout)
{
    fillHive();
    RegistryKey key;
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "Software\\Kept", Access::Write, key), ERROR_SUCCESS);

    RawConnection other(userHive());
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
    // Cuts SetUp's 5 s timeout so each refused write waits only about 100 ms.
    setBusyTimeout(std::chrono::milliseconds(100));

    EXPECT_EQ(key.setString("Name", "changed"), ERROR_LOCK_VIOLATION);
    RegistryKey created;
    EXPECT_EQ(RegistryKey::create(Hive::CurrentUser, "Software\\New", Access::Write, created),
              ERROR_LOCK_VIOLATION);
    std::string text;
    ASSERT_EQ(key.queryString("Name", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "value");

    ASSERT_EQ(other.exec("COMMIT"), SQLITE_OK);
    EXPECT_EQ(RegistryKey::open(Hive::CurrentUser, "Software\\New", Access::Read, created),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.setString("Name", "changed"), ERROR_SUCCESS);
}

// Four forked processes each create Shared and set 150 DWORDs named w<writer>_<index> with value
// writer*1000+index, and create Own\<writer>\<index>. Every call must succeed. Afterwards Shared
// must hold 600 names, each writer's last value must be right (w2_149 = 2149), and each
// Own\<writer> must have 150 subkeys.
TEST_F(HiveFileTest, ConcurrentWritersAllLand)
{
    // The hive does not exist yet: the writers also race to create it.
    constexpr int Writers = 4;
    constexpr int ValuesEach = 150;
    std::vector<pid_t> children;
    for (int w = 0; w < Writers; ++w) {
        // The child ends with _exit, so it skips the parent's atexit handlers and gtest teardown;
        // it reports through its exit status and stderr.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
            // check logs and counts a failed step but lets the loop go on, so one child reports
            // every failure.
            auto check = [&](const char* step, LONG rc) {
                if (rc == ERROR_SUCCESS)
                    return true;
                std::fprintf(stderr, "writer %d: %s failed with %d\n", w, step, int(rc));
                ++failures;
                return false;
            };
            for (int i = 0; i < ValuesEach; ++i) {
                RegistryKey key;
                const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                // The set is tried only after the create succeeded.
                if (check("create", RegistryKey::create(Hive::CurrentUser, "Shared", Access::Write, key)))
                    check("set", key.setDword(name, std::uint32_t(w * 1000 + i)));
                RegistryKey own;
                check("create own",
                      RegistryKey::create(Hive::CurrentUser,
                                          "Own\\" + std::to_string(w) + "\\" + std::to_string(i),
                                          Access::Write, own));
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }

    RegistryKey shared;
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "Shared", Access::Read, shared), ERROR_SUCCESS);
    std::set<std::string> names;
    std::string name;
    std::vector<std::uint8_t> data;
    // Enumerates by index until a call fails; 600 distinct names in the set means no writer's
    // value was lost.
    for (std::size_t i = 0; shared.enumValue(i, &name, nullptr, nullptr) == ERROR_SUCCESS; ++i)
        names.insert(name);
    EXPECT_EQ(names.size(), std::size_t(Writers * ValuesEach));
    for (int w = 0; w < Writers; ++w) {
        std::uint32_t value = 0;
        ASSERT_EQ(shared.queryDword("w" + std::to_string(w) + "_" + std::to_string(ValuesEach - 1), value),
                  ERROR_SUCCESS);
        EXPECT_EQ(value, std::uint32_t(w * 1000 + ValuesEach - 1));

        RegistryKey own;
        ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "Own\\" + std::to_string(w), Access::Read, own),
                  ERROR_SUCCESS);
        std::size_t count = 0;
        while (own.enumKey(count, &name) == ERROR_SUCCESS)
            ++count;
        EXPECT_EQ(count, std::size_t(ValuesEach));
    }
}
