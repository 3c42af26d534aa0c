/*
 * Exercises RegistryKey against hive files that the fixture places under m_dir, as
 * HivesAreSeparate checks. The tests cover opening and creating keys by path, limits on names and
 * depth, values with their types and bytes, size limits that answer ERROR_MORE_DATA, names that
 * ignore ASCII case, enumeration order, read-only handles, deletion, and handles of deleted or
 * closed keys. Every result is compared as an exact LONG code, so a test fails on a different
 * error code, not only on failure. The helpers in the anonymous namespace turn enumeration into
 * vectors so whole lists can be compared at once.
 */
#include "tests/platform/registry/RegistryFixture.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

using namespace platform::registry;

namespace {

// A string_view built with an explicit length keeps embedded NUL bytes, which is how the cases
// below store terminators and inner NULs.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Enumerates from index 0 and stops at the first code other than ERROR_SUCCESS, whatever it is:
// ERROR_NO_MORE_ITEMS, ERROR_KEY_DELETED and ERROR_INVALID_HANDLE all just end the list, so an
// empty result does not tell which one happened.
std::vector<std::string> subKeys(const RegistryKey& key)
{
    std::vector<std::string> names;
    // Reused across calls; each successful enumKey overwrites it before it is copied into names.
    std::string name;
    for (std::size_t i = 0; key.enumKey(i, &name) == ERROR_SUCCESS; ++i)
        names.push_back(name);
    return names;
}

// Same loop as subKeys but over values; type and data are nullptr, so only names are fetched.
std::vector<std::string> valueNames(const RegistryKey& key)
{
    std::vector<std::string> names;
    std::string name;
    for (std::size_t i = 0; key.enumValue(i, &name, nullptr, nullptr) == ERROR_SUCCESS; ++i)
        names.push_back(name);
    return names;
}

} // namespace

using RegistryKeyTest = RegistryFixture;

// ---- opening and creating -------------------------------------------------

struct PathCase {
    // Path made with create before each open; several cases repeat it, so create must also succeed
    // on a key that already exists.
    const char* created;
    const char* opened;
    // Code open must return; on any other code the handle must stay closed.
    LONG expected;
};

TEST_F(RegistryKeyTest, OpensCreatedKeysByPath)
{
    // Rows cover an exact match, a match differing only in ASCII case, parents made implicitly, a
    // trailing backslash, a prefix that is not a whole name, and empty segments, which give
    // ERROR_INVALID_PARAMETER rather than ERROR_FILE_NOT_FOUND. The last two rows share their
    // ASCII letters and differ in a non-ASCII byte, which is compared exactly.
    const PathCase cases[] = {
        {"Software\\VEXMOR\\KESTO\\BASE\\QzData\\Defaults", "Software\\VEXMOR\\KESTO\\BASE\\QzData\\Defaults",
         ERROR_SUCCESS},
        {"Software\\VEXMOR\\KESTO\\BASE\\QzData\\Defaults", "SOFTWARE\\vexmor\\Kesto\\base\\QZDATA\\defaults",
         ERROR_SUCCESS},
        {"Software\\VEXMOR\\KESTO", "Software\\VEXMOR", ERROR_SUCCESS},          // parents were created
        {"Software\\VEXMOR\\KESTO", "Software\\VEXMOR\\KESTO\\", ERROR_SUCCESS}, // trailing backslash
        {"Software\\VEXMOR\\KESTO", "Software\\VEXMOR\\KEST", ERROR_FILE_NOT_FOUND},
        {"Software\\VEXMOR\\KESTO", "Software\\VEXMOR\\KESTO\\Missing", ERROR_FILE_NOT_FOUND},
        {"Software\\VEXMOR\\KESTO", "Software\\\\VEXMOR", ERROR_INVALID_PARAMETER},
        {"Software\\VEXMOR\\KESTO", "\\Software", ERROR_INVALID_PARAMETER},
        {"Software\\Caf\xc3\xa9", "software\\CAF\xc3\xa9", ERROR_SUCCESS},
        {"Software\\Caf\xc3\xa9", "software\\CAF\xc3\x89", ERROR_FILE_NOT_FOUND}, // only ASCII folds
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.created) + " / " + c.opened);
        RegistryKey created;
        ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, c.created, Access::Write, created), ERROR_SUCCESS);
        RegistryKey opened;
        EXPECT_EQ(RegistryKey::open(Hive::CurrentUser, c.opened, Access::Read, opened), c.expected);
        // A failed open must leave the out handle closed, not half-open.
        EXPECT_EQ(opened.isOpen(), c.expected == ERROR_SUCCESS);
    }
}

TEST_F(RegistryKeyTest, RefusesBadKeyNamesOnCreate)
{
    // tooLong is one character over MaxKeyNameLength, so a segment of exactly MaxKeyNameLength
    // passes and one more is refused.
    const std::string tooLong(MaxKeyNameLength + 1, 'k');
    const std::string longest(MaxKeyNameLength, 'k');
    // The NUL case is built with an explicit length of 7 (A, backslash, n, u, l, NUL, x) so the
    // embedded NUL reaches create instead of ending the literal.
    const struct {
        std::string path;
        LONG expected;
    } cases[] = {
        {"A\\\\B", ERROR_INVALID_PARAMETER},
        {"\\A", ERROR_INVALID_PARAMETER},
        {"A\\" + tooLong, ERROR_INVALID_PARAMETER},
        {"A\\line\nbreak", ERROR_INVALID_PARAMETER},
        {std::string("A\\nul\0x", 7), ERROR_INVALID_PARAMETER},
        {"A\\" + longest, ERROR_SUCCESS},
        {"A\\with space\\and.dots", ERROR_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        RegistryKey key;
        EXPECT_EQ(RegistryKey::create(Hive::CurrentUser, c.path, Access::Write, key), c.expected);
    }
    // Only the two successful rows may leave children under A: the refused paths must not have
    // created their last segment.
    RegistryKey a;
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "A", Access::Read, a), ERROR_SUCCESS);
    // Listed in name order, so the run of 'k' characters sorts before "with space".
    EXPECT_EQ(subKeys(a), (std::vector<std::string>{longest, "with space"}));
}

TEST_F(RegistryKeyTest, LimitsNestingDepth)
{
    // The path ends up with MaxKeyDepth segments; with MaxKeyDepth 3 it is d\d\d. One more level
    // through createSubKey is then refused.
    std::string path = "d";
    for (std::size_t i = 1; i < MaxKeyDepth; ++i)
        path += "\\d";
    RegistryKey deepest;
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, path, Access::Write, deepest), ERROR_SUCCESS);
    RegistryKey tooDeep;
    EXPECT_EQ(deepest.createSubKey("d", Access::Write, tooDeep), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(tooDeep.isOpen());

    RegistryKey root;
    // An empty path opens the hive root itself, which is what lets the top-level "d" be deleted by
    // name.
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "", Access::Write, root), ERROR_SUCCESS);
    EXPECT_EQ(root.deleteTree("d"), ERROR_SUCCESS); // the subtree goes in one statement, whatever its depth
    // The root must list nothing afterwards, so the deep tree was the only thing in this hive.
    EXPECT_TRUE(subKeys(root).empty());
}

TEST_F(RegistryKeyTest, MissingHiveReadsAsEmptyAndStaysMissing)
{
    RegistryKey root;
    // A LocalMachine hive that nothing has written still opens at its root for reading and behaves
    // as an empty key.
    ASSERT_EQ(RegistryKey::open(Hive::LocalMachine, "", Access::Read, root), ERROR_SUCCESS);
    std::string name;
    EXPECT_EQ(root.enumKey(0, &name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(root.enumValue(0, &name, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(root.queryString("Anything", name), ERROR_FILE_NOT_FOUND);

    RegistryKey key;
    EXPECT_EQ(RegistryKey::open(Hive::LocalMachine, "SOFTWARE\\VEXMOR\\PLENDO\\KESTO", Access::Read, key),
              ERROR_FILE_NOT_FOUND);
    // Asking for write access does not make open create anything; a missing path stays
    // ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RegistryKey::open(Hive::LocalMachine, "SOFTWARE", Access::Write, key), ERROR_FILE_NOT_FOUND);

    struct stat st {};
    // A nonzero stat result means the file is absent: reading alone must not create the hive file.
    EXPECT_NE(::stat(hiveFilePath(Hive::LocalMachine).c_str(), &st), 0) << "a read created the hive file";
}

TEST_F(RegistryKeyTest, SubKeysOpenRelativeToTheirParent)
{
    RegistryKey base;
    ASSERT_EQ(
        RegistryKey::create(Hive::CurrentUser, "Software\\VEXMOR\\KESTO\\BASE\\QzData", Access::Write, base),
        ERROR_SUCCESS);
    RegistryKey filter;
    ASSERT_EQ(base.createSubKey("Filter", Access::Write, filter), ERROR_SUCCESS);
    // path() gives the full path from the hive root, joined by backslashes, in the spelling used
    // at creation.
    EXPECT_EQ(filter.path(), "Software\\VEXMOR\\KESTO\\BASE\\QzData\\Filter");
    // The empty value name is the key's default value.
    ASSERT_EQ(filter.setString("", "1"), ERROR_SUCCESS);

    RegistryKey again;
    // Opened as "filter": subkey names ignore ASCII case here just as full paths do.
    ASSERT_EQ(base.openSubKey("filter", Access::Read, again), ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(again.queryString("", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "1");

    RegistryKey same;
    ASSERT_EQ(base.openSubKey("", Access::Read, same), ERROR_SUCCESS); // a second handle on the key itself
    // Enumeration keeps the spelling "Filter" from creation, not the "filter" used to open it.
    EXPECT_EQ(subKeys(same), std::vector<std::string>{"Filter"});
}

TEST_F(RegistryKeyTest, HivesAreSeparate)
{
    RegistryKey user;
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Software\\Shared", Access::Write, user), ERROR_SUCCESS);
    ASSERT_EQ(user.setString("Where", "user"), ERROR_SUCCESS);
    RegistryKey machine;
    ASSERT_EQ(RegistryKey::create(Hive::LocalMachine, "Software\\Shared", Access::Write, machine),
              ERROR_SUCCESS);
    std::string text;
    // The same path in the other hive starts without the value, and writing it there leaves the
    // user's value as it was.
    EXPECT_EQ(machine.queryString("Where", text), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(machine.setString("Where", "machine"), ERROR_SUCCESS);
    EXPECT_EQ(user.queryString("Where", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "user");
    // With the fixture's setup, each hive is a separate file in m_dir named after the hive.
    EXPECT_EQ(hiveFilePath(Hive::CurrentUser), m_dir + "/CurrentUser.db");
    EXPECT_EQ(hiveFilePath(Hive::LocalMachine), m_dir + "/LocalMachine.db");
}

TEST_F(RegistryKeyTest, HiveLocationsFollowTheEnvironment)
{
    ::unsetenv("PLATFORM_REGISTRY_DIR");
    // The values are copied into strings because a pointer returned by getenv may not stay valid
    // once setenv or unsetenv changes the environment.
    const char* oldConfig = std::getenv("XDG_CONFIG_HOME");
    const char* oldData = std::getenv("XDG_DATA_HOME");
    const std::string savedConfig = oldConfig ? oldConfig : "";
    const std::string savedData = oldData ? oldData : "";

    ::setenv("XDG_CONFIG_HOME", (m_dir + "/cfg").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_dir + "/data").c_str(), 1);
    // Without the fixture's override, CurrentUser follows XDG_CONFIG_HOME and LocalMachine follows
    // XDG_DATA_HOME, each under qzplatform/registry.
    EXPECT_EQ(hiveFilePath(Hive::CurrentUser), m_dir + "/cfg/qzplatform/registry/CurrentUser.db");
    EXPECT_EQ(hiveFilePath(Hive::LocalMachine), m_dir + "/data/qzplatform/registry/LocalMachine.db");

    RegistryKey key;
    // Creating a key makes the hive directory; masking with 0777 drops the file-type bits, so only
    // the permission bits are compared with 0700.
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Software", Access::Write, key), ERROR_SUCCESS);
    struct stat st {};
    ASSERT_EQ(::stat((m_dir + "/cfg/qzplatform/registry").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Closes the handle before the environment changes again below.
    key.close();

    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    // The expected paths fall back to /tmp when HOME is unset.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/tmp";
    EXPECT_EQ(hiveFilePath(Hive::CurrentUser), home + "/.config/qzplatform/registry/CurrentUser.db");
    EXPECT_EQ(hiveFilePath(Hive::LocalMachine), home + "/.local/share/qzplatform/registry/LocalMachine.db");

    // Only variables that were set at the start are restored; those that were unset stay unset, as
    // the unsetenv calls above left them.
    if (oldConfig)
        ::setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1);
    if (oldData)
        ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
}

// ---- values ---------------------------------------------------------------

class ValueTest : public RegistryFixture {
protected:
    // Every ValueTest gets a write handle on Software\Test; a failed ASSERT here ends SetUp with a
    // fatal failure, and the test body does not run.
    void SetUp() override
    {
        // The fixture's own setup runs before create, so the key is made in the hive the fixture
        // prepared.
        RegistryFixture::SetUp();
        ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Software\\Test", Access::Write, key),
                  ERROR_SUCCESS);
    }
    void TearDown() override
    {
        // The handle is closed before the fixture's teardown runs, so no open key outlives it.
        key.close();
        RegistryFixture::TearDown();
    }
    RegistryKey key;
};

// Rows include empty data, an unknown type 0x1234, a REG_SZ without a terminator and 100000 bytes;
// all must come back byte for byte with their type, so setValue does not check string types.
TEST_F(ValueTest, StoresTypeAndBytesAsGiven)
{
    const struct {
        const char* name;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
    } cases[] = {
        {"", REG_SZ, bytes(std::string_view("default\0", 8))},
        {"Empty", REG_BINARY, {}},
        {"Bin", REG_BINARY, {0x00, 0xFF, 0x10, 0x00}},
        {"Dword", REG_DWORD, {0x2A, 0x00, 0x00, 0x80}},
        {"Multi", REG_MULTI_SZ, bytes(std::string_view("a\0bc\0\0", 6))},
        {"Unterminated", REG_SZ, bytes("no terminator")},
        {"Odd type", 0x1234, {1, 2, 3}},
        {"Big", REG_BINARY, std::vector<std::uint8_t>(100000, 0xAB)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(key.setValue(c.name, c.type, c.data), ERROR_SUCCESS);
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t type = REG_NONE;
        // Data starts with the sentinel byte 0xEE, so the comparison also checks that queryValue
        // replaces the vector rather than appending to it.
        std::vector<std::uint8_t> data{0xEE};
        std::size_t size = 0;
        // NoLimit lifts the size cap; size must then equal the stored byte count.
        ASSERT_EQ(key.queryValue(c.name, &type, &data, NoLimit, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(data, c.data);
        EXPECT_EQ(size, c.data.size());
    }
    // No two case names are equal ignoring case, so the key holds exactly one value per row.
    EXPECT_EQ(valueNames(key).size(), std::size(cases));
}

// setString stores the text plus one NUL byte; "abc" becomes 4 bytes and "" becomes 1.
TEST_F(ValueTest, StringsCarryTheirTerminator)
{
    const struct {
        std::string text;
        std::uint32_t type;
    } cases[] = {
        {"abc", REG_SZ},
        {"", REG_SZ},
        {"Gr\xc3\xb6\xc3\x9f"
         "e",
         REG_SZ},
        {"%HOME%\\bin", REG_EXPAND_SZ},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(key.setString("S", c.text, c.type), ERROR_SUCCESS);
        std::uint32_t type = REG_NONE;
        std::vector<std::uint8_t> data;
        ASSERT_EQ(key.queryValue("S", &type, &data), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        ASSERT_EQ(data.size(), c.text.size() + 1);
        EXPECT_EQ(data.back(), 0);
        // Prefilled so the check shows queryString overwrites the string rather than appending to
        // it.
        std::string text = "old";
        ASSERT_EQ(key.queryString("S", text), ERROR_SUCCESS);
        EXPECT_EQ(text, c.text);
    }
    // Text read back from raw bytes ends at the first terminator or at the end.
    ASSERT_EQ(key.setValue("Raw", REG_SZ, bytes(std::string_view("ab\0cd", 5))), ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(key.queryString("Raw", text), ERROR_SUCCESS);
    // The 5 stored bytes "ab", NUL, "cd" read back as "ab".
    EXPECT_EQ(text, "ab");
    ASSERT_EQ(key.setValue("Raw", REG_SZ, bytes("xyz")), ERROR_SUCCESS);
    ASSERT_EQ(key.queryString("Raw", text), ERROR_SUCCESS);
    // Three bytes with no terminator read back as all three characters.
    EXPECT_EQ(text, "xyz");
}

TEST_F(ValueTest, DwordsAreLittleEndian)
{
    // 0x12345678 is stored as the bytes 78 56 34 12, low byte first.
    ASSERT_EQ(key.setDword("D", 0x12345678u), ERROR_SUCCESS);
    std::vector<std::uint8_t> data;
    // A nullptr type is allowed when the caller needs only the bytes.
    ASSERT_EQ(key.queryValue("D", nullptr, &data), ERROR_SUCCESS);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12}));
    std::uint32_t value = 0;
    // Looked up as "d": the value was set as "D".
    ASSERT_EQ(key.queryDword("d", value), ERROR_SUCCESS);
    EXPECT_EQ(value, 0x12345678u);
}

TEST_F(ValueTest, SizeLimitGivesMoreDataAndLeavesTheBufferAlone)
{
    // The limit counts bytes including the terminator, so 254 characters fit a limit of 255 and
    // 255 characters do not.
    const std::string longest(254, 'x'); // 255 bytes stored
    const std::string tooLong(255, 'x'); // 256 bytes stored
    const struct {
        std::string text;
        std::size_t limit;
        LONG expected;
    } cases[] = {
        {"abc", 4, ERROR_SUCCESS},     {"abc", 3, ERROR_MORE_DATA}, // the terminator counts
        {"abc", 0, ERROR_MORE_DATA},   {"", 1, ERROR_SUCCESS},
        {longest, 255, ERROR_SUCCESS}, {tooLong, 255, ERROR_MORE_DATA},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " chars, limit " + std::to_string(c.limit));
        ASSERT_EQ(key.setString("V", c.text), ERROR_SUCCESS);

        std::uint32_t type = REG_NONE;
        std::vector<std::uint8_t> data{1, 2, 3};
        std::size_t size = 0;
        // size always reports the full stored size, even on ERROR_MORE_DATA; for example, "abc"
        // with a limit of 3 gives ERROR_MORE_DATA and size 4.
        EXPECT_EQ(key.queryValue("V", &type, &data, c.limit, &size), c.expected);
        EXPECT_EQ(type, REG_SZ);
        EXPECT_EQ(size, c.text.size() + 1);
        if (c.expected == ERROR_MORE_DATA) {
            // On ERROR_MORE_DATA the caller's buffer keeps its old contents {1, 2, 3}.
            EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 2, 3}));
        }

        std::string text = "untouched";
        // queryString applies the same limit and returns the same code, and it changes the text
        // only on success.
        EXPECT_EQ(key.queryString("V", text, c.limit), c.expected);
        EXPECT_EQ(text, c.expected == ERROR_SUCCESS ? c.text : "untouched");
    }
    // Without a buffer there is nothing to overflow: the size is reported.
    std::size_t size = 0;
    EXPECT_EQ(key.queryValue("V", nullptr, nullptr, 1, &size), ERROR_SUCCESS);
    // V last held tooLong, so the size is 255 + 1 = 256.
    EXPECT_EQ(size, tooLong.size() + 1);
}

TEST_F(ValueTest, TypedAccessRefusesOtherTypes)
{
    ASSERT_EQ(key.setDword("Number", 7), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("Text", "7"), ERROR_SUCCESS);
    ASSERT_EQ(key.setValue("Short", REG_BINARY, std::vector<std::uint8_t>{1, 2, 3}), ERROR_SUCCESS);
    // BadDword has exactly 4 bytes, so it is a well-formed REG_DWORD; Short is a 3-byte
    // REG_BINARY.
    ASSERT_EQ(key.setValue("BadDword", REG_DWORD, std::vector<std::uint8_t>{1, 0, 0, 0}), ERROR_SUCCESS);

    std::string text = "untouched";
    // A type mismatch gives ERROR_UNSUPPORTED_TYPE rather than a conversion, and neither it nor a
    // missing value changes text.
    EXPECT_EQ(key.queryString("Number", text), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(key.queryString("Short", text), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(key.queryString("Missing", text), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(text, "untouched");

    std::uint32_t number = 99;
    // queryDword refuses a string and a 3-byte binary the same way and leaves number at 99.
    EXPECT_EQ(key.queryDword("Text", number), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(key.queryDword("Short", number), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(key.queryDword("Missing", number), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(number, 99u);

    // Malformed writes change nothing.
    EXPECT_EQ(key.setValue("Number", REG_DWORD, std::vector<std::uint8_t>{1, 2, 3}), ERROR_INVALID_PARAMETER);
    // setString accepts only string types; REG_BINARY is refused.
    EXPECT_EQ(key.setString("Number", "x", REG_BINARY), ERROR_INVALID_PARAMETER);
    // A value name one character over MaxValueNameLength is refused.
    EXPECT_EQ(key.setString(std::string(MaxValueNameLength + 1, 'n'), "x"), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(key.queryDword("Number", number), ERROR_SUCCESS);
    // None of the three refused writes changed the stored DWORD.
    EXPECT_EQ(number, 7u);
}

TEST_F(ValueTest, ValueNamesIgnoreAsciiCaseAndKeepTheirFirstSpelling)
{
    ASSERT_EQ(key.setString("ControlEngine", "Orvik"), ERROR_SUCCESS);
    // A set under another casing of an existing name replaces the data but keeps the first
    // spelling as the stored name.
    ASSERT_EQ(key.setString("CONTROLENGINE", "Other"), ERROR_SUCCESS);
    EXPECT_EQ(valueNames(key), std::vector<std::string>{"ControlEngine"});
    std::string text;
    ASSERT_EQ(key.queryString("controlengine", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "Other");
    // Deletion matches any casing; a second delete then reports ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(key.deleteValue("Controlengine"), ERROR_SUCCESS);
    EXPECT_EQ(key.queryString("ControlEngine", text), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key.deleteValue("ControlEngine"), ERROR_FILE_NOT_FOUND);
}

TEST_F(ValueTest, EnumeratesValuesInTheOrderFirstSet)
{
    // The empty default name takes a position like any other value.
    for (const char* name : {"Prop002", "Prop000", "", "Prop001"})
        ASSERT_EQ(key.setString(name, name), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("Prop002", "changed"), ERROR_SUCCESS); // keeps its place
    EXPECT_EQ(valueNames(key), (std::vector<std::string>{"Prop002", "Prop000", "", "Prop001"}));

    std::string name;
    std::uint32_t type = REG_NONE;
    std::vector<std::uint8_t> data;
    // Index 0 is Prop002 with its new data: "changed" plus NUL, 8 bytes.
    ASSERT_EQ(key.enumValue(0, &name, &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(data, bytes(std::string_view("changed\0", 8)));
    EXPECT_EQ(key.enumValue(4, &name, &type, &data), ERROR_NO_MORE_ITEMS);
    // NoLimit used as an index is past the end like any other too-large index.
    EXPECT_EQ(key.enumValue(NoLimit, &name, &type, &data), ERROR_NO_MORE_ITEMS);

    ASSERT_EQ(key.deleteValue("Prop000"), ERROR_SUCCESS);
    // Deleting closes the gap, so later values move down one index.
    EXPECT_EQ(valueNames(key), (std::vector<std::string>{"Prop002", "", "Prop001"}));
}

TEST_F(ValueTest, EnumerationLimitsGiveMoreData)
{
    ASSERT_EQ(key.setString("Name", "abc"), ERROR_SUCCESS); // 4-byte name buffer needed, 4 data bytes
    const struct {
        std::size_t nameLimit;
        std::size_t dataLimit;
        LONG expected;
    } cases[] = {
        {5, 4, ERROR_SUCCESS},
        {4, NoLimit, ERROR_MORE_DATA}, // the name's terminator does not fit
        {NoLimit, 3, ERROR_MORE_DATA},
        {255, 255, ERROR_SUCCESS},
    };
    // "Name" needs a 5-byte name buffer with its terminator, and "abc" needs 4 data bytes, so
    // limits of 4 for the name or 3 for the data give ERROR_MORE_DATA.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.nameLimit) + "/" + std::to_string(c.dataLimit));
        std::string name = "untouched";
        std::vector<std::uint8_t> data;
        EXPECT_EQ(key.enumValue(0, &name, nullptr, &data, c.nameLimit, c.dataLimit), c.expected);
        // On ERROR_MORE_DATA the name is left as it was.
        EXPECT_EQ(name, c.expected == ERROR_SUCCESS ? "Name" : "untouched");
    }
    RegistryKey child;
    ASSERT_EQ(key.createSubKey("Child", Access::Write, child), ERROR_SUCCESS);
    std::string name;
    // "Child" has 5 characters, so it needs a limit of 6 with its terminator.
    EXPECT_EQ(key.enumKey(0, &name, 5), ERROR_MORE_DATA);
    EXPECT_EQ(key.enumKey(0, &name, 6), ERROR_SUCCESS);
    EXPECT_EQ(name, "Child");
}

// ---- keys: enumeration, access, deletion ----------------------------------

TEST_F(RegistryKeyTest, EnumeratesSubKeysInNameOrderIgnoringCase)
{
    RegistryKey parent;
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "P", Access::Write, parent), ERROR_SUCCESS);
    // "ALPHA" opens the existing "Alpha", leaving four children, which are listed in order
    // ignoring case and spelled as first created.
    for (const char* name : {"beta", "Alpha", "gamma", "ALPHA", "Delta"}) {
        RegistryKey child;
        ASSERT_EQ(parent.createSubKey(name, Access::Write, child), ERROR_SUCCESS);
    }
    EXPECT_EQ(subKeys(parent), (std::vector<std::string>{"Alpha", "beta", "Delta", "gamma"}));
    std::string name;
    EXPECT_EQ(parent.enumKey(4, &name), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryKeyTest, ReadHandleRefusesEveryChange)
{
    RegistryKey writer;
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Software\\Locked\\Child", Access::Write, writer),
              ERROR_SUCCESS);
    ASSERT_EQ(writer.setString("Keep", "me"), ERROR_SUCCESS);

    RegistryKey reader;
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "Software\\Locked", Access::Read, reader), ERROR_SUCCESS);
    RegistryKey readChild;
    // A read handle opened from a read parent; both refuse every change below.
    ASSERT_EQ(reader.openSubKey("Child", Access::Read, readChild), ERROR_SUCCESS);

    RegistryKey created;
    EXPECT_EQ(readChild.setString("Keep", "changed"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readChild.setDword("New", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readChild.deleteValue("Keep"), ERROR_ACCESS_DENIED);
    // Emptying a key through deleteTree("") also needs write access.
    EXPECT_EQ(readChild.deleteTree(""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reader.deleteKey("Child"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reader.deleteTree("Child"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reader.createSubKey("Other", Access::Write, created), ERROR_ACCESS_DENIED);
    // A refused createSubKey leaves the out handle closed.
    EXPECT_FALSE(created.isOpen());

    std::string text;
    ASSERT_EQ(readChild.queryString("Keep", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "me");
    EXPECT_EQ(subKeys(reader), std::vector<std::string>{"Child"});

    // A write handle can be opened below a read handle.
    RegistryKey writable;
    // The access of a handle is chosen when it is opened, not inherited from the parent handle.
    ASSERT_EQ(reader.openSubKey("Child", Access::Write, writable), ERROR_SUCCESS);
    EXPECT_EQ(writable.setString("Keep", "changed"), ERROR_SUCCESS);
}

TEST_F(RegistryKeyTest, DeletesKeysAndTrees)
{
    RegistryKey root;
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "", Access::Write, root), ERROR_SUCCESS);
    RegistryKey leaf;
    // A multi-segment name makes the missing keys T and A on the way.
    ASSERT_EQ(root.createSubKey("T\\A\\Leaf", Access::Write, leaf), ERROR_SUCCESS);
    ASSERT_EQ(leaf.setString("V", "x"), ERROR_SUCCESS);
    RegistryKey b;
    ASSERT_EQ(root.createSubKey("T\\B", Access::Write, b), ERROR_SUCCESS);
    ASSERT_EQ(b.setDword("N", 1), ERROR_SUCCESS);

    EXPECT_EQ(root.deleteKey("T\\A"), ERROR_ACCESS_DENIED); // has a subkey
    EXPECT_EQ(root.deleteKey("T\\Missing"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(root.deleteTree("T\\Missing"), ERROR_FILE_NOT_FOUND);
    // deleteKey refuses an empty name, unlike deleteTree, which empties the key itself.
    EXPECT_EQ(root.deleteKey(""), ERROR_INVALID_PARAMETER);
    // Names match ignoring case; once Leaf is gone, A has no subkeys and can be deleted.
    EXPECT_EQ(root.deleteKey("t\\a\\LEAF"), ERROR_SUCCESS);
    EXPECT_EQ(root.deleteKey("T\\A"), ERROR_SUCCESS);

    // A key made again under the old name is a new, empty key.
    RegistryKey again;
    ASSERT_EQ(root.createSubKey("T\\A\\Leaf", Access::Write, again), ERROR_SUCCESS);
    // None of the deleted key's values come back with the new key.
    EXPECT_TRUE(valueNames(again).empty());

    // Removes T together with B and its value and the recreated A\Leaf.
    ASSERT_EQ(root.deleteTree("T"), ERROR_SUCCESS);
    RegistryKey gone;
    EXPECT_EQ(root.openSubKey("T", Access::Read, gone), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(subKeys(root).empty());
}

TEST_F(RegistryKeyTest, DeleteTreeWithoutNameEmptiesTheKey)
{
    RegistryKey filter;
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "QzData\\Filter", Access::Write, filter), ERROR_SUCCESS);
    ASSERT_EQ(filter.setString("", "1"), ERROR_SUCCESS);
    ASSERT_EQ(filter.setString("Prop000", "Value"), ERROR_SUCCESS);
    RegistryKey sub;
    ASSERT_EQ(filter.createSubKey("Sub\\Deeper", Access::Write, sub), ERROR_SUCCESS);
    ASSERT_EQ(sub.setString("x", "y"), ERROR_SUCCESS);

    // Removes every value, including the default one, and every subkey at any depth.
    ASSERT_EQ(filter.deleteTree(""), ERROR_SUCCESS);
    EXPECT_TRUE(valueNames(filter).empty());
    EXPECT_TRUE(subKeys(filter).empty());
    EXPECT_EQ(filter.setString("", "0"), ERROR_SUCCESS); // the key itself is still there
}

TEST_F(RegistryKeyTest, HandleOfADeletedKeyReportsIt)
{
    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Gone\\Child", Access::Write, key), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("V", "x"), ERROR_SUCCESS);
    RegistryKey root;
    ASSERT_EQ(RegistryKey::open(Hive::CurrentUser, "", Access::Write, root), ERROR_SUCCESS);
    // Deleting Gone also deletes Gone\Child, which key still refers to.
    ASSERT_EQ(root.deleteTree("Gone"), ERROR_SUCCESS);

    // Made again with the same path: the old handle still refers to the deleted key.
    RegistryKey fresh;
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "Gone\\Child", Access::Write, fresh), ERROR_SUCCESS);

    std::string text;
    std::string name;
    RegistryKey sub;
    // Each operation on the stale handle gives ERROR_KEY_DELETED, even though the same path exists
    // again.
    EXPECT_EQ(key.queryString("V", text), ERROR_KEY_DELETED);
    EXPECT_EQ(key.setString("V", "y"), ERROR_KEY_DELETED);
    EXPECT_EQ(key.enumValue(0, &name, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(key.enumKey(0, &name), ERROR_KEY_DELETED);
    EXPECT_EQ(key.createSubKey("S", Access::Write, sub), ERROR_KEY_DELETED);
    EXPECT_EQ(key.openSubKey("", Access::Read, sub), ERROR_KEY_DELETED);
    // The recreated key is separate: the old V does not appear in it.
    EXPECT_TRUE(valueNames(fresh).empty());
}

TEST_F(RegistryKeyTest, ClosedHandleIsInvalid)
{
    RegistryKey key;
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, "K", Access::Write, key), ERROR_SUCCESS);
    // The moved-to handle takes over the open key.
    RegistryKey moved = std::move(key);
    EXPECT_TRUE(moved.isOpen());

    // A default-constructed handle is closed, and every operation on it gives
    // ERROR_INVALID_HANDLE.
    RegistryKey closed;
    std::string text;
    std::uint32_t number = 0;
    RegistryKey sub;
    EXPECT_EQ(closed.queryString("V", text), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closed.queryDword("V", number), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closed.setString("V", "x"), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closed.enumKey(0, &text), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closed.openSubKey("K", Access::Read, sub), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closed.createSubKey("K", Access::Write, sub), ERROR_INVALID_HANDLE);

    moved.close();
    // After close, a handle that was open behaves the same as one that was never opened.
    EXPECT_EQ(moved.setString("V", "x"), ERROR_INVALID_HANDLE);
}

// The lookup that reads a default: user scope first, machine scope only when
// the user value is missing.
TEST_F(RegistryKeyTest, UserValueShadowsMachineValue)
{
    const char* path = "Software\\VEXMOR\\KESTO\\BASE\\QzData\\Defaults";
    RegistryKey machine;
    ASSERT_EQ(RegistryKey::create(Hive::LocalMachine, path, Access::Write, machine), ERROR_SUCCESS);
    ASSERT_EQ(machine.setString("ControlEngine", "FromMachine"), ERROR_SUCCESS);
    ASSERT_EQ(machine.setString("PCName", "plant-1"), ERROR_SUCCESS);
    RegistryKey user;
    ASSERT_EQ(RegistryKey::create(Hive::CurrentUser, path, Access::Write, user), ERROR_SUCCESS);
    ASSERT_EQ(user.setString("ControlEngine", "FromUser"), ERROR_SUCCESS);

    // Tries CurrentUser and then LocalMachine; the first hive where both the open and the read
    // succeed, with a 255-byte limit, gives the answer.
    auto lookup = [&](const char* name) {
        std::string text;
        for (const Hive hive : {Hive::CurrentUser, Hive::LocalMachine}) {
            RegistryKey key;
            // A missing key or value in one hive falls through to the next hive.
            if (RegistryKey::open(hive, path, Access::Read, key) == ERROR_SUCCESS &&
                key.queryString(name, text, 255) == ERROR_SUCCESS)
                return text;
        }
        // Returned when neither hive has the value.
        return std::string("(none)");
    };
    EXPECT_EQ(lookup("ControlEngine"), "FromUser");
    // PCName exists only in the machine hive, so the lookup falls through to it.
    EXPECT_EQ(lookup("PCName"), "plant-1");
    EXPECT_EQ(lookup("TagSource"), "(none)");
}
