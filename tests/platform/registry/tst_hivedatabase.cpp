#include "tests/platform/registry/RegistryFixture.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>

using namespace platform::registry;

namespace {

// A second, independent connection to a hive file, as another process has it.
class RawConnection {
public:
    explicit RawConnection(const std::string& path) { sqlite3_open(path.c_str(), &m_db); }
    ~RawConnection() { sqlite3_close(m_db); }
    int exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

private:
    sqlite3* m_db = nullptr;
};

} // namespace

class HiveFileTest : public RegistryFixture {
protected:
    std::string userHive() const { return hiveFilePath(Hive::CurrentUser); }

    void fillHive()
    {
        RegistryKey key;
        ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Software\\Kept", Access::Write, key),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.setString("Name", "value"), ERROR_SUCCESS);
    }
};

TEST_F(HiveFileTest, ForeignOrDamagedFileIsReportedAndLeftAlone)
{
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
        ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "", Access::Write, root), ERROR_SUCCESS);
        const LONG written = root.setString("V", "x");
        EXPECT_TRUE(written == ERROR_BADDB || written == ERROR_CANTOPEN) << written;
        root.close();

        EXPECT_EQ(readFile(userHive()), c.bytes) << "the file was changed";
    }
}

TEST_F(HiveFileTest, OtherSqliteDatabaseIsNotTakenOver)
{
    {
        RawConnection other(userHive());
        ASSERT_EQ(other.exec("CREATE TABLE notes(text TEXT); INSERT INTO notes VALUES('mine')"), SQLITE_OK);
    }
    const std::string before = readFile(userHive());
    RegistryKey key;
    EXPECT_EQ(RegistryKey::create(Hive::CurrentUser, "Software", Access::Write, key), ERROR_BADDB);
    EXPECT_EQ(RegistryKey::open(Hive::CurrentUser, "Software", Access::Read, key), ERROR_BADDB);
    EXPECT_EQ(readFile(userHive()), before);
}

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
        if (::stat((userHive() + suffix).c_str(), &st) == 0) {
            EXPECT_NE(st.st_mode & 0200, 0u) << suffix;
        }
    }
}

TEST_F(HiveFileTest, LockedHiveStillReadsAndRefusesWritesAfterTheTimeout)
{
    fillHive();
    RegistryKey key;
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "Software\\Kept", Access::Write, key), ERROR_SUCCESS);

    RawConnection other(userHive());
    ASSERT_EQ(other.exec("BEGIN EXCLUSIVE"), SQLITE_OK);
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

TEST_F(HiveFileTest, ConcurrentWritersAllLand)
{
    // The hive does not exist yet: the writers also race to create it.
    constexpr int Writers = 4;
    constexpr int ValuesEach = 150;
    std::vector<pid_t> children;
    for (int w = 0; w < Writers; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failures = 0;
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
