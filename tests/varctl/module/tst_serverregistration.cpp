// Registration of a library's type library and classes: the values written,
// twice is harmless, unregistering takes back exactly what was written, and
// a registry that refuses writes at any step leaves no entry that activation
// would trust.
#include "tests/varctl/module/PrivateRegistry.h"

#include "varctl/module/ServerRegistration.h"

#include "platform/com/Activation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace varctl::module::test {
namespace {

using platform::com::Guid;
using platform::com::makeGuid;
using platform::registry::Hive;

// Fixed ids for the class, the page and the type library. kOtherClass belongs to the foreign class
// that SetUp plants.
constexpr Guid kControl = makeGuid("{0D1C2B3A-4958-4677-8695-A4B3C2D1E0F1}");
constexpr Guid kPage = makeGuid("{1E2D3C4B-5A69-4788-97A6-B5C4D3E2F102}");
constexpr Guid kLibId = makeGuid("{2F3E4D5C-6B7A-4899-A8B7-C6D5E4F30213}");
constexpr Guid kOtherClass = makeGuid("{3A4F5E6D-7C8B-49AA-B9C8-D7E6F5041324}");
// An absolute path. Its directory, /opt/example, is expected as HELPDIR; relative paths are
// refused.
const std::string kLibrary = "/opt/example/libexample.so";
const std::string kControlKey = "Software\\Classes\\CLSID\\" + kControl.toString();
const std::string kPageKey = "Software\\Classes\\CLSID\\" + kPage.toString();
// The 2.0 version key follows from the major 2 and minor 0 passed to exampleServer.
const std::string kTypeLibKey = "Software\\Classes\\TypeLib\\" + kLibId.toString() + "\\2.0";

// The control's row. Its last number, 0x20491, is expected back under MiscStatus\1 as the decimal
// text 132241.
ClassRow controlRow()
{
    return {kControl, ClassKind::Control, "Example.Control.1", "Example Control", 1, 0x20491};
}
// The page's row has an empty ProgID, so no ProgID key and no ProgID-to-class entry may be written
// for it.
ClassRow pageRow() { return {kPage, ClassKind::PropertyPage, "", "Example Page", 0, 0}; }

// Describes type library 2.0 with its name and help file, plus the control, the page and the
// library path. Tests pass relative or empty paths here to see them refused.
CServerRegistration exampleServer(const std::string& library = kLibrary)
{
    return CServerRegistration({kLibId, 2, 0, "EXAMPLELib", "EXAMPLE.HLP"}, {controlRow(), pageRow()},
                               library);
}

// Reads the whole file as raw bytes, so a damaged hive can be compared with what was written into
// it.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The machine hive holds unrelated classes, another version of the same type
// library and product settings: no registration step may touch them.
class ServerRegistration : public testing::Test {
protected:
    void SetUp() override
    {
        // The foreign entries include version 1.0 of the same type library. Registering and
        // unregistering 2.0 must both keep it.
        ASSERT_TRUE(registry.isReady());
        ASSERT_TRUE(SetString(Hive::LocalMachine, "Software\\Classes\\CLSID\\" + kOtherClass.toString(), "",
                              "Another class"));
        ASSERT_TRUE(SetString(Hive::LocalMachine, "Software\\Classes\\Other.Class.1\\CLSID", "",
                              kOtherClass.toString()));
        ASSERT_TRUE(SetString(Hive::LocalMachine,
                              "Software\\Classes\\TypeLib\\" + kLibId.toString() + "\\1.0", "",
                              "EXAMPLELib 1.0"));
        ASSERT_TRUE(SetString(Hive::LocalMachine, "SOFTWARE\\VEXMOR\\PLENDO\\KESTO", "Version", "2.0"));
        // Taken after the foreign entries: this is the state that unregistering must restore
        // exactly.
        before = Snapshot(Hive::LocalMachine);
    }

    PrivateRegistry registry;
    std::vector<std::string> before;
};

struct ValueRow {
    std::string key;
    std::string name;
    std::string value;
};

TEST_F(ServerRegistration, writesTheTypeLibraryTheControlAndThePage)
{
    ASSERT_EQ(exampleServer().Register(), S_OK);

    // Expected after Register: the type library key with its help location, the control's class
    // key and subkeys, the ProgID pointing back at the class, and the page's class key.
    const ValueRow rows[] = {
        {kTypeLibKey, "", "EXAMPLELib"},
        {kTypeLibKey + "\\0\\linux", "", kLibrary},
        {kTypeLibKey + "\\HELPDIR", "", "/opt/example"},
        {kTypeLibKey, "HelpFile", "EXAMPLE.HLP"},
        {kControlKey, "", "Example Control"},
        {kControlKey + "\\ProgID", "", "Example.Control.1"},
        {kControlKey + "\\InprocServer32", "", kLibrary},
        {kControlKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {kControlKey + "\\Control", "", ""},
        {kControlKey + "\\MiscStatus", "", "0"},
        {kControlKey + "\\MiscStatus\\1", "", "132241"},
        {kControlKey + "\\ToolboxBitmap32", "", kLibrary + ", 1"},
        {kControlKey + "\\TypeLib", "", kLibId.toString()},
        {kControlKey + "\\Version", "", "2.0"},
        {"Software\\Classes\\Example.Control.1", "", "Example Control"},
        {"Software\\Classes\\Example.Control.1\\CLSID", "", kControl.toString()},
        {kPageKey, "", "Example Page"},
        {kPageKey + "\\InprocServer32", "", kLibrary},
        {kPageKey + "\\InprocServer32", "ThreadingModel", "Apartment"},
    };
    for (const ValueRow& row : rows)
        EXPECT_EQ(StringAt(Hive::LocalMachine, row.key, row.name), row.value) << row.key << " " << row.name;
    EXPECT_FALSE(KeyExists(Hive::LocalMachine, kPageKey + "\\ProgID")) << "a page has no ProgID";
    EXPECT_FALSE(KeyExists(Hive::LocalMachine, kControlKey + "\\Insertable"));

    Guid clsid;
    // Checks through the activation layer that the ProgID resolves, not only that the strings
    // exist.
    ASSERT_EQ(platform::com::clsidFromProgId("Example.Control.1", clsid), S_OK);
    EXPECT_EQ(clsid, kControl);
    std::string path;
    EXPECT_EQ(platform::com::classLibraryPath(kPage, path), S_OK);
}

TEST_F(ServerRegistration, registeringTwiceIsHarmless)
{
    ASSERT_EQ(exampleServer().Register(), S_OK);
    const auto once = Snapshot(Hive::LocalMachine);
    ASSERT_EQ(exampleServer().Register(), S_OK);
    // A second Register over a full registration changes nothing.
    EXPECT_EQ(Snapshot(Hive::LocalMachine), once);
}

TEST_F(ServerRegistration, unregisteringTakesBackExactlyWhatWasWritten)
{
    ASSERT_EQ(exampleServer().Register(), S_OK);
    ASSERT_EQ(exampleServer().Unregister(), S_OK);
    EXPECT_EQ(Snapshot(Hive::LocalMachine), before);
    // Nothing registered: nothing to do, and still S_OK.
    EXPECT_EQ(exampleServer().Unregister(), S_OK);
    EXPECT_EQ(Snapshot(Hive::LocalMachine), before);
}

TEST_F(ServerRegistration, aProgIdTakenOverByAnotherClassStays)
{
    ASSERT_EQ(exampleServer().Register(), S_OK);
    // Another class now owns the ProgID. Unregistering must remove the control's class key but
    // leave this ProgID entry pointing at the other class.
    ASSERT_TRUE(SetString(Hive::LocalMachine, "Software\\Classes\\Example.Control.1\\CLSID", "",
                          kOtherClass.toString()));
    ASSERT_EQ(exampleServer().Unregister(), S_OK);
    EXPECT_FALSE(KeyExists(Hive::LocalMachine, kControlKey));
    EXPECT_EQ(StringAt(Hive::LocalMachine, "Software\\Classes\\Example.Control.1\\CLSID", ""),
              kOtherClass.toString());
}

TEST_F(ServerRegistration, aRelativeLibraryPathIsRefused)
{
    // A relative or empty library path is refused before anything is written, so the hive keeps
    // its SetUp state.
    EXPECT_EQ(exampleServer("libexample.so").Register(), SELFREG_E_TYPELIB);
    EXPECT_EQ(exampleServer("").Register(), SELFREG_E_TYPELIB);
    EXPECT_EQ(Snapshot(Hive::LocalMachine), before);
}

TEST_F(ServerRegistration, aReadOnlyRegistryGivesTheTypeLibraryErrorAndStaysAsItWas)
{
    const std::string hive = PrivateRegistry::hiveFile(Hive::LocalMachine);
    // Everyone may read the hive file, but nobody may write it.
    std::filesystem::permissions(hive, std::filesystem::perms::owner_read |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    // With no write possible, the type library error comes back and the control stays
    // unregistered.
    EXPECT_EQ(exampleServer().Register(), SELFREG_E_TYPELIB);
    std::string path;
    EXPECT_EQ(platform::com::classLibraryPath(kControl, path), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Snapshot(Hive::LocalMachine), before);

    // Registered, then read-only: unregistering fails and leaves the classes whole.
    std::filesystem::permissions(hive,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(exampleServer().Register(), S_OK);
    const auto registered = Snapshot(Hive::LocalMachine);
    std::filesystem::permissions(hive, std::filesystem::perms::owner_read);
    EXPECT_EQ(exampleServer().Unregister(), SELFREG_E_TYPELIB);
    EXPECT_EQ(Snapshot(Hive::LocalMachine), registered);
    EXPECT_EQ(platform::com::classLibraryPath(kControl, path), S_OK);
}

TEST_F(ServerRegistration, aDamagedRegistryGivesTheTypeLibraryErrorAndLosesNothing)
{
    const std::string hive = PrivateRegistry::hiveFile(Hive::LocalMachine);
    // Fills a buffer with a fixed byte pattern and overwrites the hive file with it, so its
    // content can be compared afterwards.
    std::string garbage(8192, '\0');
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<char>((i * 37 + 11) & 0xFF);
    std::ofstream(hive, std::ios::binary | std::ios::trunc) << garbage;

    // Registration against the unreadable hive fails with the type library error, and neither the
    // class nor the ProgID resolves.
    EXPECT_EQ(exampleServer().Register(), SELFREG_E_TYPELIB);
    std::string path;
    EXPECT_EQ(platform::com::classLibraryPath(kControl, path), REGDB_E_CLASSNOTREG);
    Guid clsid;
    EXPECT_EQ(platform::com::clsidFromProgId("Example.Control.1", clsid), CO_E_CLASSSTRING);
    // The file must keep those exact bytes: the failed registration does not rewrite it.
    EXPECT_EQ(readFile(hive), garbage);
}

// Whether a complete registration exists before the faulty one.
enum class Before {
    Nothing,
    AnEarlierRegistration
};

// A registry that refuses the control's n-th step, with nothing or with an
// earlier complete registration in place: the control is not activatable
// afterwards and leaves no key or ProgID behind; the page after it still
// registers.
class FaultAtEveryStep : public ServerRegistration,
                         public testing::WithParamInterface<std::tuple<int, Before>> {};

TEST_P(FaultAtEveryStep, leavesNoHalfEntry)
{
    // failingStep is the zero-based index of the write to refuse.
    const auto [failingStep, earlier] = GetParam();
    if (earlier == Before::AnEarlierRegistration) {
        ASSERT_EQ(exampleServer().Register(), S_OK);
    }

    int step = 0;
    // step counts every write that Register hands to this writer. The one whose index equals
    // failingStep gets ERROR_ACCESS_DENIED, and all others go to the real registry.
    auto refusing = [&](const RegistryWrite& write) {
        return step++ == failingStep ? platform::registry::LONG(ERROR_ACCESS_DENIED) : WriteToRegistry(write);
    };
    // A refused class write gives SELFREG_E_CLASS.
    EXPECT_EQ(exampleServer().Register(refusing), SELFREG_E_CLASS);

    std::string path;
    EXPECT_EQ(platform::com::classLibraryPath(kControl, path), REGDB_E_CLASSNOTREG);
    Guid clsid;
    EXPECT_EQ(platform::com::clsidFromProgId("Example.Control.1", clsid), CO_E_CLASSSTRING);
    // No line of the hive may mention the control's id or its ProgID. An earlier registration is
    // therefore gone as well, not left half rewritten.
    for (const std::string& line : Snapshot(Hive::LocalMachine)) {
        EXPECT_EQ(line.find(kControl.toString()), std::string::npos) << line;
        EXPECT_EQ(line.find("Example.Control.1"), std::string::npos) << line;
    }
    // The page registers after the control and must still end up with the full library path.
    EXPECT_EQ(platform::com::classLibraryPath(kPage, path), S_OK);
    EXPECT_EQ(path, kLibrary);
}

// The number of writes one control registration makes. It is computed at static initialisation, so
// the suite below gets one instance per write and per Before value.
const int kControlSteps = static_cast<int>(exampleServer().ClassWrites(controlRow()).size());

INSTANTIATE_TEST_SUITE_P(Steps, FaultAtEveryStep,
                         testing::Combine(testing::Range(0, kControlSteps),
                                          testing::Values(Before::Nothing, Before::AnEarlierRegistration)));

// For both rows, the first write clears InprocServer32 (a write with no value) and the last sets
// its default value to the library path. Until every other write has succeeded, the class has no
// library path that activation could load.
TEST(ClassWrites, theLibraryPathIsClearedFirstAndWrittenLast)
{
    for (const ClassRow& row : {controlRow(), pageRow()}) {
        const auto writes = exampleServer().ClassWrites(row);
        ASSERT_GE(writes.size(), 3u);
        const std::string server = "CLSID\\" + row.clsid.toString() + "\\InprocServer32";
        EXPECT_EQ(writes.front().key, server);
        EXPECT_FALSE(writes.front().value.has_value());
        EXPECT_EQ(writes.back().key, server);
        EXPECT_EQ(writes.back().name, "");
        EXPECT_EQ(writes.back().value, kLibrary);
    }
}

} // namespace
} // namespace varctl::module::test
