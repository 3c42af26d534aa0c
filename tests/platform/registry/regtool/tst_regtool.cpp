/*
 * Drives the reg command-line tool as a child process and checks its exit status, its exact stdout
 * and stderr text, and what it leaves in the hive files, which the tests also read and write
 * directly through RegistryKey. run is start followed by finish. start spawns the binary with
 * stdin on /dev/null and with stdout and stderr sent to files in the per-test folder. finish waits
 * for the child and reads those files back. The child inherits environ, so it sees the
 * PLATFORM_REGISTRY_DIR set by the fixture, and tool and test share one set of hives. The race
 * test starts several children before finishing any, which is why output files carry a tag.
 */
#include "tests/platform/registry/RegistryFixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

// Declared here because posix_spawn takes the environment explicitly; passing it hands the child
// the fixture's PLATFORM_REGISTRY_DIR.
extern char** environ;

using namespace platform::registry;

namespace {

// exitCode stays -1 when the tool could not start or did not exit normally, so a crash never
// matches an expected status of 0, 1 or 2.
struct RunResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

} // namespace

class RegToolTest : public RegistryFixture {
protected:
    // Runs the reg tool with stdin from /dev/null, so it never prompts.
    RunResult run(const std::vector<std::string>& args) { return finish(start(args, "0"), "0"); }

    // Starts the tool; its output goes to files named after `tag`. 0 when it
    // cannot start.
    pid_t start(const std::vector<std::string>& args, const std::string& tag)
    {
        // With VARCTL_BIN_DIR unset the tool is looked for as ./reg in the working directory.
        const char* binDir = std::getenv("VARCTL_BIN_DIR");
        const std::string tool = std::string(binDir ? binDir : ".") + "/reg";
        // Files are keyed by tag so that children running at once with different tags do not
        // truncate each other's output; two live children with one tag would share files.
        const std::string outFile = m_dir + "/stdout." + tag;
        const std::string errFile = m_dir + "/stderr." + tag;

        // argv[0] is the tool path. The const_casts only fit posix_spawn's char* const[]
        // parameter, and the strings outlive the call because tool and args do.
        std::vector<char*> argv{const_cast<char*>(tool.c_str())};
        for (const auto& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        // The null entry marks the end of argv for posix_spawn.
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions run in the child before exec. fd 0 reads /dev/null, so any read for an
        // answer gets end of file. fds 1 and 2 are truncated, so a reused tag starts empty.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        // posix_spawn, unlike posix_spawnp, uses the path as given with no PATH search.
        const int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The failure is recorded but does not stop the test; the 0 pid makes finish return a
        // RunResult with exitCode -1.
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << tool;
            return 0;
        }
        return pid;
    }

    RunResult finish(pid_t pid, const std::string& tag)
    {
        RunResult result;
        if (pid == 0)
            return result;
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child killed by a signal is not WIFEXITED and is reported as -1.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // The files are read only after waitpid, so the child has finished writing them.
        result.out = readFile(m_dir + "/stdout." + tag);
        result.err = readFile(m_dir + "/stderr." + tag);
        return result;
    }
};

// Writes two values in separate runs and queries them back with another hive alias and other
// letter case for the key and value name. Lookups therefore ignore case, while the output keeps
// the case the value was stored with. Finally RegistryKey must see the same data.
TEST_F(RegToolTest, ValuesRoundTripBetweenRuns)
{
    const std::string key = "HKCU\\Software\\VEXMOR\\KESTO\\BASE\\QzData\\Defaults";
    // The first add passes /f and the second does not; Rate is a new name, so nothing is replaced.
    auto added = run({"add", key, "/v", "ControlEngine", "/t", "REG_SZ", "/d", "Orvik 2", "/f"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // 0x2a is read as hex: 2*16+10 = 42, the number queryDword must return below.
    added = run({"add", key, "/v", "Rate", "/t", "REG_DWORD", "/d", "0x2a"});
    ASSERT_EQ(added.exitCode, 0) << added.err;

    auto queried = run({"query", "HKEY_CURRENT_USER\\software\\vexmor\\kesto\\base\\qzdata\\defaults", "/v",
                        "controlengine"});
    ASSERT_EQ(queried.exitCode, 0) << queried.err;
    // A value line is four spaces, name, four spaces, type, four spaces, data.
    EXPECT_NE(queried.out.find("    ControlEngine    REG_SZ    Orvik 2\n"), std::string::npos) << queried.out;

    queried = run({"query", key});
    ASSERT_EQ(queried.exitCode, 0) << queried.err;
    EXPECT_NE(queried.out.find("    ControlEngine    REG_SZ    Orvik 2\n"), std::string::npos) << queried.out;
    EXPECT_NE(queried.out.find("    Rate    REG_DWORD    0x2a\n"), std::string::npos) << queried.out;

    // What the tool wrote is what a program reads.
    RegistryKey defaults;
    // Here the hive is a separate argument, so the path starts at Software and has no HKCU prefix.
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "Software\\VEXMOR\\KESTO\\BASE\\QzData\\Defaults",
                                Access::Read, defaults),
              ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(defaults.queryString("ControlEngine", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "Orvik 2");
    std::uint32_t rate = 0;
    ASSERT_EQ(defaults.queryDword("Rate", rate), ERROR_SUCCESS);
    EXPECT_EQ(rate, 42u);
}

// Each case sets the default value of HKLM\SOFTWARE\T and checks the stored type and bytes, then
// the query text. Type names are matched without regard to case. String data gets a trailing zero
// byte. A DWORD is stored little-endian, so 4294967295 becomes FF FF FF FF and shows as
// 0xffffffff, and 0X10 becomes 10 00 00 00. Binary hex is accepted in either case and shown in
// upper case. Empty binary stores no bytes and shows nothing after the type.
TEST_F(RegToolTest, StoresEachTypeFromItsText)
{
    // shown is the query text expected after the (Default) name; stored is the exact byte sequence
    // in the hive.
    const struct {
        const char* type;
        const char* data;
        std::uint32_t storedType;
        std::vector<std::uint8_t> stored;
        const char* shown;
    } cases[] = {
        {"REG_SZ", "abc", REG_SZ, {'a', 'b', 'c', 0}, "REG_SZ    abc"},
        {"reg_expand_sz",
         "%HOME%",
         REG_EXPAND_SZ,
         {'%', 'H', 'O', 'M', 'E', '%', 0},
         "REG_EXPAND_SZ    %HOME%"},
        {"REG_DWORD", "4294967295", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, "REG_DWORD    0xffffffff"},
        {"REG_DWORD", "0X10", REG_DWORD, {0x10, 0, 0, 0}, "REG_DWORD    0x10"},
        {"REG_BINARY", "00ff1A", REG_BINARY, {0x00, 0xFF, 0x1A}, "REG_BINARY    00FF1A"},
        {"REG_BINARY", "", REG_BINARY, {}, "REG_BINARY    \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.data);
        // /f lets every case after the first replace the default value that the previous case
        // left.
        const auto added = run({"add", "HKLM\\SOFTWARE\\T", "/ve", "/t", c.type, "/d", c.data, "/f"});
        ASSERT_EQ(added.exitCode, 0) << added.err;
        RegistryKey key;
        ASSERT_EQ(RegistryKey::open(Hive::LocalMachine, "SOFTWARE\\T", Access::Read, key), ERROR_SUCCESS);
        std::uint32_t type = REG_NONE;
        std::vector<std::uint8_t> data;
        // An empty value name addresses the default value.
        ASSERT_EQ(key.queryValue("", &type, &data), ERROR_SUCCESS);
        EXPECT_EQ(type, c.storedType);
        EXPECT_EQ(data, c.stored);
        const auto queried = run({"query", "HKLM\\SOFTWARE\\T", "/ve"});
        EXPECT_NE(queried.out.find(std::string("    (Default)    ") + c.shown), std::string::npos)
            << queried.out;
    }
}

TEST_F(RegToolTest, BadInputGivesOneLineAndAStatus)
{
    ASSERT_EQ(run({"add", "HKCU\\Software\\Keep", "/v", "Name", "/d", "kept"}).exitCode, 0);
    const std::string notFound =
        "reg: ERROR: The system was unable to find the specified registry key or value.\n";
    // Exit 1 means the arguments were understood and the request was refused; 2 means the
    // arguments were not understood, followed by usage text. For example, 4294967296 is 2^32, one
    // past the largest DWORD; abc is an odd number of hex digits; the doubled backslash in
    // Bad\\Name leaves an empty path part; HKCR is refused as a key name; deleting a key without
    // /f is refused even though the key exists.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        std::string err; // exact text, or the start of the usage text
    } cases[] = {
        {{"query", "HKCU\\Software\\Missing"}, 1, notFound},
        {{"query", "HKCU\\Software\\Keep", "/v", "Missing"}, 1, notFound},
        {{"query", "HKLM\\Software"}, 1, notFound}, // that hive has no file yet
        {{"delete", "HKCU\\Software\\Missing", "/f"}, 1, notFound},
        {{"delete", "HKCU\\Software\\Keep", "/v", "Missing", "/f"}, 1, notFound},
        {{"query", "HKCR\\Software"}, 1, "reg: ERROR: Invalid key name"},
        {{"add", "HKCU\\Software\\Keep", "/v", "N", "/t", "REG_DWORD", "/d", "12x"},
         1,
         "reg: ERROR: Invalid value for REG_DWORD"},
        {{"add", "HKCU\\Software\\Keep", "/v", "N", "/t", "REG_DWORD", "/d", "4294967296"},
         1,
         "reg: ERROR: Invalid value for REG_DWORD"},
        {{"add", "HKCU\\Software\\Keep", "/v", "N", "/t", "REG_BINARY", "/d", "abc"},
         1,
         "reg: ERROR: Invalid value for REG_BINARY"},
        {{"add", "HKCU\\Software\\Keep", "/v", "Name", "/d", "other"},
         1,
         "reg: ERROR: The value Name exists"},
        {{"add", "HKCU\\Software\\Bad\\\\Name"}, 1, "reg: ERROR: Invalid key or value name.\n"},
        {{"delete", "HKCU\\Software\\Keep"}, 1, "reg: ERROR: Deleting the registry key"},
        {{"delete", "HKCU"}, 1, "reg: ERROR: A hive root cannot be deleted.\n"},
        {{}, 2, "usage: reg"},
        {{"frobnicate", "HKCU"}, 2, "usage: reg"},
        {{"query"}, 2, "usage: reg"},
        {{"query", "HKCU", "/x"}, 2, "usage: reg"},
        {{"query", "HKCU", "/v"}, 2, "usage: reg"},
        {{"query", "HKCU", "/v", "a", "/ve"}, 2, "usage: reg"},
        {{"query", "HKCU", "/f"}, 2, "usage: reg"},
        {{"add", "HKCU\\X", "/v", "a", "/t", "REG_QWORD"}, 2, "usage: reg"},
        {{"add", "HKCU\\X", "/d", "data"}, 2, "usage: reg"},
        {{"export", "HKCU"}, 2, "usage: reg"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& arg : c.args)
            joined += arg + " ";
        SCOPED_TRACE(joined);
        const auto result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Comparing only the first c.err.size() characters checks a prefix, so usage cases need
        // only the opening words; messages given with their trailing newline must match the whole
        // first line.
        EXPECT_EQ(result.err.compare(0, c.err.size(), c.err), 0) << result.err;
        if (c.exitCode == 1) {
            // find returns size()-1 only when the first newline is the last character, i.e.
            // exactly one line was printed.
            EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line expected";
        }
    }
    // None of the refused commands changed anything.
    RegistryKey key;
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "Software\\Keep", Access::Read, key), ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(key.queryString("Name", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "kept");
    // N is the name the rejected adds used and X the key a rejected usage case named; neither may
    // exist.
    EXPECT_EQ(key.queryValue("N", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    RegistryKey x;
    EXPECT_EQ(RegistryKey::open(Hive::CurrentUser, "X", Access::Read, x), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegToolTest, DeletesValuesAndKeys)
{
    ASSERT_EQ(run({"add", "HKCU\\A\\B\\C", "/v", "V", "/d", "x"}).exitCode, 0);
    ASSERT_EQ(run({"add", "HKCU\\A\\B", "/v", "W", "/d", "y"}).exitCode, 0);

    // Lower-case w still deletes W, because value names are matched without regard to case.
    EXPECT_EQ(run({"delete", "HKCU\\A\\B", "/v", "w", "/f"}).exitCode, 0);
    RegistryKey b;
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "A\\B", Access::Read, b), ERROR_SUCCESS);
    EXPECT_EQ(b.queryValue("W", nullptr, nullptr), ERROR_FILE_NOT_FOUND);
    b.close();

    // With /f the key goes together with its subkey C; enumKey answering ERROR_NO_MORE_ITEMS at
    // index 0 shows A has no subkeys left.
    EXPECT_EQ(run({"delete", "HKCU\\A\\B", "/f"}).exitCode, 0);
    RegistryKey a;
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "A", Access::Read, a), ERROR_SUCCESS);
    std::string name;
    EXPECT_EQ(a.enumKey(0, &name), ERROR_NO_MORE_ITEMS);
}

// Without /s, query prints the key, its values and a blank line, then only the paths of direct
// subkeys, so Deep is absent. With /s, every key in the tree gets the same block, parents before
// children, and Sub's block has no value lines. Data given without /t is stored as REG_SZ, and the
// DWORD 2 shows as 0x2.
TEST_F(RegToolTest, QueryListsSubKeysOrTheWholeTree)
{
    ASSERT_EQ(run({"add", "HKCU\\Q", "/v", "Top", "/d", "1"}).exitCode, 0);
    ASSERT_EQ(run({"add", "HKCU\\Q\\Sub\\Deep", "/v", "Low", "/t", "REG_DWORD", "/d", "2"}).exitCode, 0);

    const auto flat = run({"query", "HKCU\\Q"});
    ASSERT_EQ(flat.exitCode, 0) << flat.err;
    EXPECT_EQ(flat.out, "HKEY_CURRENT_USER\\Q\n"
                        "    Top    REG_SZ    1\n"
                        "\n"
                        "HKEY_CURRENT_USER\\Q\\Sub\n");

    const auto tree = run({"query", "HKCU\\Q", "/s"});
    ASSERT_EQ(tree.exitCode, 0) << tree.err;
    EXPECT_EQ(tree.out, "HKEY_CURRENT_USER\\Q\n"
                        "    Top    REG_SZ    1\n"
                        "\n"
                        "HKEY_CURRENT_USER\\Q\\Sub\n"
                        "\n"
                        "HKEY_CURRENT_USER\\Q\\Sub\\Deep\n"
                        "    Low    REG_DWORD    0x2\n"
                        "\n");
}

TEST_F(RegToolTest, ExportWritesTheDocumentedText)
{
    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Software\\E", Access::Write, key), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("", "Orvik"), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("Quote\"d", "a\\b\"c\td\x01"), ERROR_SUCCESS);
    ASSERT_EQ(key.setDword("Count", 42), ERROR_SUCCESS);
    ASSERT_EQ(key.setValue("Image", REG_BINARY, std::vector<std::uint8_t>{0x0A, 0x0B, 0xFF}), ERROR_SUCCESS);
    ASSERT_EQ(key.setValue("Raw", REG_SZ, std::vector<std::uint8_t>{'h', 'i'}), ERROR_SUCCESS);
    RegistryKey child;
    ASSERT_EQ(key.createSubKey("Child", Access::Write, child), ERROR_SUCCESS);
    ASSERT_EQ(child.setString("Expand", "%HOME%", REG_EXPAND_SZ), ERROR_SUCCESS);

    const std::string file = m_dir + "/export.txt";
    const auto exported = run({"export", "HKCU\\Software\\E", file});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    // Rules visible in the expected text: the default value is written as @; quotes, backslashes
    // and tabs in names and strings are escaped, and byte 0x01 is written as \x01; a DWORD has
    // eight hex digits; binary is lower-case hex:xx,xx. Raw, whose bytes end without a zero, is
    // written as hex:68,69 rather than as quoted text. Each key opens with its bracketed path
    // after a blank line.
    const std::string expected = "# qzplatform registry export 1\n"
                                 "\n"
                                 "[HKEY_CURRENT_USER\\Software\\E]\n"
                                 "@ = REG_SZ \"Orvik\"\n"
                                 "\"Quote\\\"d\" = REG_SZ \"a\\\\b\\\"c\\td\\x01\"\n"
                                 "\"Count\" = REG_DWORD 0x0000002a\n"
                                 "\"Image\" = REG_BINARY hex:0a,0b,ff\n"
                                 "\"Raw\" = REG_SZ hex:68,69\n"
                                 "\n"
                                 "[HKEY_CURRENT_USER\\Software\\E\\Child]\n"
                                 "\"Expand\" = REG_EXPAND_SZ \"%HOME%\"\n";
    EXPECT_EQ(readFile(file), expected);

    // An existing file is replaced only when asked.
    writeFile(file, "mine");
    // Status 1, not 2: the arguments are valid, and the refusal is because the file exists.
    EXPECT_EQ(run({"export", "HKCU\\Software\\E", file}).exitCode, 1);
    EXPECT_EQ(readFile(file), "mine");
    EXPECT_EQ(run({"export", "HKCU\\Software\\E", file, "/y"}).exitCode, 0);
    EXPECT_EQ(readFile(file), expected);

    // A missing key fails before the target file is created at all.
    EXPECT_EQ(run({"export", "HKCU\\Software\\Missing", m_dir + "/none.txt"}).exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/none.txt"));
}

// Runs read, write and export commands against the hive damaged by writeDamagedHive. Each must
// exit 1, print the damage message and nothing on stdout, and leave the file's bytes unchanged.
// Empty stdout means the damage must be found before any output starts, so a listing is never cut
// off partway.
TEST_F(RegToolTest, DamagedHiveIsReportedBeforeAnyOutputAndNeverWritten)
{
    writeDamagedHive();
    const std::string hive = hiveFilePath(Hive::CurrentUser);
    const std::string before = readFile(hive);
    const std::vector<std::string> commands[] = {
        {"query", "HKCU\\Software\\Big"},
        {"query", "HKCU\\Software", "/s"},
        {"query", "HKCU\\Software\\Big", "/v", "V1"},
        {"add", "HKCU\\Software\\Other", "/v", "B", "/d", "b"},
        {"add", "HKCU\\Software\\New"},
        {"delete", "HKCU\\Software\\Other", "/v", "A", "/f"},
        {"export", "HKCU\\Software", m_dir + "/export.txt"},
    };
    for (const auto& args : commands) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        const auto result = run(args);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "") << "printed before the damage was found";
        // rfind with start position 0 only matches at the beginning, so a result of 0 means err
        // starts with the message.
        EXPECT_EQ(result.err.rfind("reg: ERROR: The registry hive file is damaged", 0), 0u) << result.err;
        EXPECT_EQ(readFile(hive), before) << "the damaged hive was written";
    }
    // The export must not create its target, not even partly.
    EXPECT_FALSE(std::filesystem::exists(m_dir + "/export.txt"));
}

// With /y, a pipe, a folder or a symbolic link at the target is still refused. Stderr must be one
// line naming the kind of entry, and the entry must keep its type. A separate check plants a link
// where a temporary export file might be made: it must be neither followed nor left behind.
TEST_F(RegToolTest, ExportReplacesOnlyARegularFile)
{
    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Software\\E", Access::Write, key), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("Name", "value"), ERROR_SUCCESS);
    const std::string victim = m_dir + "/victim";
    writeFile(victim, "precious");

    const std::string pipe = m_dir + "/pipe";
    // Opening a FIFO for writing blocks until a reader appears, so a tool that opened this one
    // would hang the test.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string folder = m_dir + "/folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string link = m_dir + "/link";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    const struct {
        std::string target;
        const char* why;
        mode_t kind;
    } cases[] = {
        {pipe, "it is a pipe", S_IFIFO},
        {folder, "it is a folder", S_IFDIR},
        {link, "it is a symbolic link", S_IFLNK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const auto result = run({"export", "HKCU\\Software\\E", c.target, "/y"});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(c.why), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "one line expected";
        struct stat st {};
        // lstat reports the link itself rather than its target, so S_IFLNK can be checked.
        ASSERT_EQ(::lstat(c.target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, c.kind) << "the target was replaced";
    }
    EXPECT_EQ(readFile(victim), "precious");

    // A link planted where a temporary file might go is not followed.
    const std::string file = m_dir + "/out.txt";
    const std::string planted = file + ".tmp";
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    // Counts every entry in the test folder, including stdout.0 and stderr.0. Those already exist
    // from the earlier runs and are only truncated, so a clean export adds exactly one entry.
    const auto entries = [this] {
        std::size_t count = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_dir))
            ++count;
        return count;
    };
    const std::size_t entriesBefore = entries();
    const auto exported = run({"export", "HKCU\\Software\\E", file});
    ASSERT_EQ(exported.exitCode, 0) << exported.err;
    EXPECT_NE(readFile(file).find("\"Name\" = REG_SZ \"value\""), std::string::npos);
    EXPECT_EQ(readFile(victim), "precious");
    struct stat st {};
    ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(entries(), entriesBefore + 1) << "only the export itself is new, nothing temporary is left";
}

// Three tool processes add the same new value name at the same time, without /f. Exactly one may
// succeed, each other one must report that the value exists, and the stored data must be the
// winner's index.
TEST_F(RegToolTest, ConcurrentAddsOfOneNewValueLetExactlyOneWin)
{
    // The key is created first, so the children race only on the value and not on key creation.
    ASSERT_EQ(run({"add", "HKCU\\Software\\Race"}).exitCode, 0);
    // Before check and write were one transaction, a few rounds in a
    // hundred had two winners, the later one silently replacing the earlier.
    constexpr int Rounds = 60;
    constexpr int Adders = 3;
    for (int round = 0; round < Rounds; ++round) {
        const std::string name = "V" + std::to_string(round);
        pid_t pids[Adders] = {};
        // All three are spawned before any is waited on so their runs overlap; tags 0 to 2 keep
        // each child's output files apart.
        for (int a = 0; a < Adders; ++a)
            pids[a] = start({"add", "HKCU\\Software\\Race", "/v", name, "/d", std::to_string(a)},
                            std::to_string(a));
        int winner = -1;
        int winners = 0;
        for (int a = 0; a < Adders; ++a) {
            const auto result = finish(pids[a], std::to_string(a));
            if (result.exitCode == 0) {
                winner = a;
                ++winners;
            } else {
                // A loser must fail because the value exists, not for another reason such as a
                // lock timeout.
                EXPECT_NE(result.err.find("exists; use /f"), std::string::npos) << result.err;
            }
        }
        ASSERT_EQ(winners, 1) << "round " << round;
        RegistryKey key;
        ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "Software\\Race", Access::Read, key), ERROR_SUCCESS);
        std::string text;
        ASSERT_EQ(key.queryString(name, text), ERROR_SUCCESS);
        // Each child wrote its own index as data, so the stored text names the process that won.
        EXPECT_EQ(text, std::to_string(winner)) << "round " << round;
    }
}
