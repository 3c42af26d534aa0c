/*
 * Tests class registration and activation against the test libraries, running the regsvr tool as a
 * child process. SetUp registers the greeter library before every test, so each test starts with
 * its classes registered even after an earlier test unregistered them. Tools and libraries are
 * looked up in the directory named by VARCTL_BIN_DIR, or in the current directory when it is
 * unset. The tests cover lookup and creation by ProgID, the statuses for bad libraries and names,
 * class objects served in-process, and binding by display name.
 */
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"
#include "platform/com/Dispatch.h"
#include "platform/com/ObjectLookup.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace platform::com;

namespace {

std::string binDir()
{
    const char* d = std::getenv("VARCTL_BIN_DIR");
    return d ? d : ".";
}

std::string greeterLibrary() { return binDir() + "/libtest_greeter.so"; }

// Waits up to 30 seconds. A crashed tool reports -1, so a crash cannot pass for a real exit code;
// stderr is captured only when err is given.
int runTool(const QString& tool, const QStringList& args, QString* err = nullptr)
{
    QProcess p;
    p.start(QString::fromStdString(binDir()) + "/" + tool, args);
    p.waitForFinished(30000);
    if (err)
        *err = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// DISPID_VALUE is 0, which is the DISPID of the greeter's Text property.
std::string textOf(IDispatch* d)
{
    Variant v;
    EXPECT_EQ(getProperty(d, DISPID_VALUE, v), S_OK);
    return v.bstr();
}

class Activation : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(runTool("regsvr", {"/s", QString::fromStdString(greeterLibrary())}), 0);
    }
};

TEST_F(Activation, regsvrRegistersAndCreateByProgIdWorks)
{
    Guid clsid;
    ASSERT_EQ(clsidFromProgId("Test.Greeter.1", clsid), S_OK);
    std::string path;
    ASSERT_EQ(classLibraryPath(clsid, path), S_OK);
    EXPECT_EQ(path, greeterLibrary());
    std::string progId;
    ASSERT_EQ(progIdFromClsid(clsid, progId), S_OK);
    EXPECT_EQ(progId, "Test.Greeter.1");

    ComPtr<IDispatch> greeter;
    ASSERT_EQ(createInstance("Test.Greeter.1", greeter), S_OK);
    EXPECT_EQ(textOf(greeter.get()), "hello");

    // Unregistering removes the class and its ProgID.
    ASSERT_EQ(runTool("regsvr", {"/u", "/s", QString::fromStdString(greeterLibrary())}), 0);
    // After unregistering, the ProgID no longer resolves, and the CLSID still in hand is reported
    // as not registered.
    EXPECT_EQ(clsidFromProgId("Test.Greeter.1", clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(createInstance(clsid, greeter), REGDB_E_CLASSNOTREG);
}

TEST_F(Activation, badLibrariesAndClassesGiveStatuses)
{
    QString err;
    // Exit code 1 covers a library that cannot be registered, whether it lacks the entry point or
    // is missing; exit code 2 is the bad-switch case.
    EXPECT_EQ(runTool("regsvr", {QString::fromStdString(binDir() + "/libtest_noentry.so")}, &err), 1);
    EXPECT_TRUE(err.contains("does not export DllRegisterServer")) << err.toStdString();
    EXPECT_EQ(runTool("regsvr", {"/x"}), 2);
    EXPECT_EQ(runTool("regsvr", {QString::fromStdString(binDir() + "/no-such-library.so")}, &err), 1);

    std::string error;
    // The same failure through the library call, with no child process, is CO_E_ERRORINDLL.
    EXPECT_EQ(runLibraryRegistration(binDir() + "/libtest_noentry.so", Registration::Register, &error),
              CO_E_ERRORINDLL);

    // A class registered to a library without entry points.
    constexpr Guid orphan = makeGuid("{0B7C1D2E-3F40-4A5B-8C6D-7E8F90A1B2C3}");
    // Each registerClass of the same CLSID replaces its library path, so the one orphan class
    // tries three libraries in turn.
    ASSERT_EQ(registerClass({orphan, "Test.Orphan", "", binDir() + "/libtest_noentry.so"}), S_OK);
    ComPtr<IUnknown> obj;
    EXPECT_EQ(createInstance(orphan, obj), CO_E_ERRORINDLL);
    ASSERT_EQ(registerClass({orphan, "Test.Orphan", "", binDir() + "/missing.so"}), S_OK);
    EXPECT_EQ(createInstance(orphan, obj), CO_E_DLLNOTFOUND);
    // Only absolute library paths are loaded.
    ASSERT_EQ(registerClass({orphan, "Test.Orphan", "", "libtest_greeter.so"}), S_OK);
    EXPECT_EQ(createInstance(orphan, obj), CO_E_DLLNOTFOUND);
    // An unknown ProgID and a malformed braced CLSID both give CO_E_CLASSSTRING.
    EXPECT_EQ(createInstance("Nobody.Here", obj), CO_E_CLASSSTRING);
    EXPECT_EQ(createInstance("{not a guid}", obj), CO_E_CLASSSTRING);
}

TEST_F(Activation, inProcessClassObjectsComeFirstAndCanBeRevoked)
{
    Guid clsid;
    ASSERT_EQ(clsidFromProgId("Test.Greeter.1", clsid), S_OK);
    // Another class object served by this process under the same CLSID.
    struct Local final : ComObject<IClassFactory> {
        int created = 0;
        HRESULT CreateInstance(IUnknown*, const Guid&, void** o) override
        {
            ++created;
            *o = nullptr;
            return E_NOINTERFACE;
        }
        HRESULT LockServer(bool) override { return S_OK; }
    };
    auto local = makeObject<Local>();
    std::uint32_t cookie = 0;
    ASSERT_EQ(registerClassObject(clsid, local->unknown(), cookie), S_OK);
    ComPtr<IDispatch> d;
    EXPECT_EQ(createInstance(clsid, d), E_NOINTERFACE);
    // Local counts its CreateInstance calls and fails with E_NOINTERFACE. A failed createInstance
    // with created at 1 therefore shows the in-process object was asked before the library.
    EXPECT_EQ(local->created, 1);
    // A cookie works once: the second revoke gives E_INVALIDARG, and creation then reaches the
    // registered library again.
    ASSERT_EQ(revokeClassObject(cookie), S_OK);
    EXPECT_EQ(revokeClassObject(cookie), E_INVALIDARG);
    ASSERT_EQ(createInstance(clsid, d), S_OK);
}

struct LookupCase {
    const char* displayName;
    HRESULT status;
    const char* text;
};

// Deriving from Activation gives each case the SetUp that registers TestNames and its parser.
class DisplayNames : public Activation, public testing::WithParamInterface<LookupCase> {};

TEST_P(DisplayNames, reachTheRegisteredParser)
{
    const LookupCase& c = GetParam();
    ComPtr<IDispatch> d;
    EXPECT_EQ(getObject(c.displayName, BindOptions{}, d), c.status) << c.displayName;
    if (SUCCEEDED(c.status))
        EXPECT_EQ(textOf(d.get()), c.text);
    else
        EXPECT_FALSE(d);
}

// The parser receives the whole display name, so the '!' in "a!b" stays in the text.
const LookupCase lookupCases[] = {
    {"@TestNames:abc", S_OK, "abc"},
    {"@TestNames:a!b", S_OK, "a!b"},
    {"TestNames:xyz", MK_E_SYNTAX, ""}, // the parser takes only the "@" form
    {"@Unknown:abc", MK_E_SYNTAX, ""},
    {"plain text", MK_E_SYNTAX, ""},
    {"", MK_E_SYNTAX, ""},
    {"@", MK_E_SYNTAX, ""},
    {":abc", MK_E_SYNTAX, ""},
    {"@Test.Greeter.1", MK_E_SYNTAX, ""}, // a class without a parser
};

INSTANTIATE_TEST_SUITE_P(Table, DisplayNames, testing::ValuesIn(lookupCases));

TEST(ObjectLookup, progIdOfDisplayName)
{
    // The ProgID is the text after an optional '@', up to the first ':' or the end; "a b:c" yields
    // an empty one.
    EXPECT_EQ(progIdOfDisplayName("@Running:Orvik!variables"), "Running");
    EXPECT_EQ(progIdOfDisplayName("@Orvik"), "Orvik");
    EXPECT_EQ(progIdOfDisplayName("@Host:127.0.0.1!@Orvik"), "Host");
    EXPECT_EQ(progIdOfDisplayName("Running:Orvik"), "Running");
    EXPECT_EQ(progIdOfDisplayName("a b:c"), "");
    BindOptions small;
    // A BindOptions whose size field is 8 is refused with E_INVALIDARG.
    small.size = 8;
    ComPtr<IUnknown> u;
    EXPECT_EQ(getObject("@Orvik", small, u), E_INVALIDARG);
}

} // namespace
