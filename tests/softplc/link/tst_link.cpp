// The engine link against a real softplcd: display names through the
// platform's object lookup, reads, writes, subscriptions, tokens, the daemon
// stopping and coming back, and a daemon that stops answering.
#include "tests/softplc/EngineTestSupport.h"
#include "tests/softplc/server/SoftplcdProcess.h"

#include "platform/com/Activation.h"
#include "platform/com/ObjectLookup.h"

#include "platform/registry/RegistryKey.h"

#include "varctl/engine/ItemCodes.h"

#include "softplc/core/Engine.h"
#include "softplc/core/EngineRegistry.h"
#include "softplc/protocol/Limits.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

using namespace softplc::test;
using platform::com::ComPtr;
using platform::com::Variant;

namespace {

class Link : public testing::Test {
protected:
    // Runs once for the suite. It registers the link library silently through regsvr and fails the
    // suite, showing regsvr's stderr, if regsvr exits nonzero. A failure to make the TLS material
    // is kept in s_tlsError rather than asserted, so only the tests that need TLS skip.
    static void SetUpTestSuite()
    {
        QProcess regsvr;
        regsvr.start(binDir() + "/regsvr", {"/s", binDir() + "/libsoftplc_link.so"});
        ASSERT_TRUE(regsvr.waitForFinished(30000));
        ASSERT_EQ(regsvr.exitCode(), 0) << regsvr.readAllStandardError().toStdString();
        const QString dir = testDir() + "/tls";
        QDir().mkpath(dir);
        s_tlsError = s_tls.make(dir);
    }

    // The daemon is stopped after every test, so each test starts without one and calls
    // startDaemon itself when it needs one.
    void TearDown() override { m_daemon.stop(); }

    // A daemon without a program, so that written values stay.
    void startDaemon(const QStringList& extra = {})
    {
        QString error;
        // Any extra arguments, such as the TLS ones, are appended after the fixed program and
        // cycle options.
        ASSERT_TRUE(m_daemon.start(QStringList{"--program", "none", "--cycle-ms", "5"} + extra, &error))
            << error.toStdString();
    }

    void startTlsDaemon()
    {
        // GTEST_SKIP here only returns from this helper. The calling test must check IsSkipped()
        // and return, as the TLS tests below do.
        if (!s_tlsError.isEmpty())
            GTEST_SKIP() << "no TLS material: " << s_tlsError.toStdString();
        startDaemon(s_tls.daemonArgs());
        configureHost(s_tls.tokenFile, s_tls.caFile);
    }

    // Writes the current user's key for a host used in @Host: names: the daemon's TCP port, the CA
    // file and the token file. Each call overwrites the values, so the token cases below reuse one
    // host. An empty token QString writes an empty path.
    void configureHost(const QString& tokenFile, const QString& caFile, const std::string& host = "127.0.0.1")
    {
        platform::registry::RegistryKey key;
        ASSERT_EQ(platform::registry::RegistryKey::create(platform::registry::Hive::CurrentUser,
                                                          "Software\\softplc\\Hosts\\" + host,
                                                          platform::registry::Access::Write, key),
                  ERROR_SUCCESS);
        ASSERT_EQ(key.setDword("Port", m_daemon.tcpPort()), ERROR_SUCCESS);
        ASSERT_EQ(key.setString("CaFile", caFile.toStdString()), ERROR_SUCCESS);
        ASSERT_EQ(key.setString("TokenFile", tokenFile.toStdString()), ERROR_SUCCESS);
    }

    template <typename T>
    HRESULT lookup(const std::string& name, ComPtr<T>& out)
    {
        return platform::com::getObject(name, BindOptions{}, out);
    }

    // Writes one value by name, with the handles argument missing, and expects exactly one
    // per-item error, equal to zero.
    static void write(IEngineVariables2* e, const char* name, Variant value)
    {
        platform::com::SafeArray values = platform::com::SafeArray::vector(VT_VARIANT, 1);
        ASSERT_EQ(values.putElement(0, value), S_OK);
        Variant errors;
        ASSERT_EQ(e->WriteItems(bstrs({name}), Variant::missing(), Variant(std::move(values)), &errors),
                  S_OK);
        EXPECT_EQ(intsOf(errors), std::vector<std::int32_t>{0});
    }

    // Reads one item by name and returns element 0 of the values. quality receives -1 when no
    // qualities come back. The two trailing outputs are ignored.
    static Variant read(IEngineVariables2* e, const char* name, std::int32_t* quality = nullptr)
    {
        Variant values, errors, qualities, r1, r2;
        EXPECT_EQ(e->ReadItems(bstrs({name}), Variant::missing(), 0, &values, &errors, &qualities, &r1, &r2),
                  S_OK);
        if (quality)
            *quality = intsOf(qualities).empty() ? -1 : intsOf(qualities)[0];
        return at(values, 0);
    }

    SoftplcdProcess m_daemon;
    static inline TlsMaterial s_tls;
    static inline QString s_tlsError;
};

// Runs the same round trip for each display-name form in the Names instantiation.
class DisplayNames : public Link, public testing::WithParamInterface<const char*> {};

TEST_P(DisplayNames, reachTheDaemonsEngine)
{
    const std::string name = GetParam();
    // Names that begin with @Host: need the TLS daemon and a host key in the registry. Every other
    // form uses the plain daemon.
    if (name.rfind("@Host:", 0) == 0)
        startTlsDaemon();
    else
        startDaemon();
    // This is true only when the TLS material is missing; the skip in the helper did not end this
    // test.
    if (testing::Test::IsSkipped())
        return;

    ComPtr<IEngineVariables2> v2;
    ASSERT_EQ(lookup(name, v2), S_OK) << name;
    ComPtr<IEngineVariables> v1 = v2.queryInterface<IEngineVariables>();
    ASSERT_TRUE(v1) << "the object offers both engine interfaces";

    // -1234 in a 16-bit item, read back through i2(), checks that both the sign and the width
    // survive the link.
    write(v2.get(), "MW10", Variant(std::int16_t(-1234)));
    std::int32_t quality = 0;
    EXPECT_EQ(read(v2.get(), "MW10", &quality).i2(), -1234);
    EXPECT_EQ(quality, QUALITY_GOOD);

    // The older interface, as its link uses it: temporary items by name.
    Variant handles = longs({0, 0});
    Variant values, errors, qualities;
    // The call as a whole returns S_OK while XX99 gets a nonzero per-item error. handles comes
    // back with a nonzero server handle for MW10, which RemoveItems then releases.
    ASSERT_EQ(v1->ReadItems(bstrs({"MW10", "XX99"}), &handles, 0, &values, &errors, &qualities), S_OK);
    EXPECT_EQ(at(values, 0).i2(), -1234);
    EXPECT_EQ(intsOf(errors), (std::vector<std::int32_t>{0, static_cast<std::int32_t>(0xC0040007u)}));
    EXPECT_NE(intsOf(handles)[0], 0);
    EXPECT_EQ(v1->RemoveItems(handles), S_OK);

    // Another client of the same engine sees the value: it is the daemon's engine.
    ComPtr<IEngineVariables2> other;
    ASSERT_EQ(lookup("@Running:Orvik!variables", other), S_OK);
    EXPECT_EQ(read(other.get(), "MW10").i2(), -1234);
}

INSTANTIATE_TEST_SUITE_P(Names, DisplayNames,
                         testing::Values("@Running:Orvik!variables", "@Orvik", "@Host:127.0.0.1!@Orvik",
                                         "@Host:127.0.0.1!@Running:Orvik!variables"));

// Before the daemon starts, even a valid name is unavailable. After it starts, three names fail in
// different ways: an unknown engine gives MK_E_UNAVAILABLE, an unknown object after the engine
// gives MK_E_NOOBJECT, and a name with no !part gives MK_E_SYNTAX. engine stays null throughout.
TEST_F(Link, lookupFailsWithoutDaemonOrWithAnotherEngine)
{
    ComPtr<IUnknown> engine;
    EXPECT_EQ(lookup("@Orvik", engine), MK_E_UNAVAILABLE);
    startDaemon();
    EXPECT_EQ(lookup("@Running:Nobody!variables", engine), MK_E_UNAVAILABLE);
    EXPECT_EQ(lookup("@Running:Orvik!tags", engine), MK_E_NOOBJECT);
    EXPECT_EQ(lookup("@Running:Orvik", engine), MK_E_SYNTAX);
    EXPECT_FALSE(engine);
}

// An Engine registered in this process under "Orvik" is found with no daemon running. The second
// name, with lowercase "orvik", also resolves to it. Each write is checked directly on the Engine
// object. The registration is removed at the end so later tests look up the daemon instead.
TEST_F(Link, anEngineOfThisProcessIsServedWithoutADaemon)
{
    auto engine = std::make_shared<softplc::core::Engine>();
    ASSERT_TRUE(softplc::core::EngineRegistry::instance().add("Orvik", engine));
    for (const char* name : {"@Orvik", "@Running:orvik!variables"}) {
        ComPtr<IEngineVariables2> v2;
        ASSERT_EQ(lookup(name, v2), S_OK) << name;
        write(v2.get(), "MB3", Variant(std::uint8_t(9)));
        const softplc::core::ReadResult r = engine->read("MB3");
        EXPECT_EQ(std::get<std::uint8_t>(r.value), 9) << name;
    }
    softplc::core::EngineRegistry::instance().remove("Orvik");
}

// The proxy is bound on the test thread. A call from another thread is refused with
// RPC_E_WRONG_THREAD instead of being run. join() makes sure elsewhere is set before it is
// compared.
TEST_F(Link, aProxyAnswersOnlyTheThreadThatMadeIt)
{
    startDaemon();
    ComPtr<IEngineVariables2> v2;
    ASSERT_EQ(lookup("@Orvik", v2), S_OK);
    HRESULT elsewhere = S_OK;
    std::thread([&] {
        Variant values, errors, qualities, r1, r2;
        elsewhere =
            v2->ReadItems(bstrs({"MB0"}), Variant::missing(), 0, &values, &errors, &qualities, &r1, &r2);
    }).join();
    EXPECT_EQ(elsewhere, RPC_E_WRONG_THREAD);
}

TEST_F(Link, subscribeDeliversThroughTheEventLoopAndUnadviseStops)
{
    startDaemon();
    ComPtr<IEngineVariables2> v2;
    ASSERT_EQ(lookup("@Orvik", v2), S_OK);

    // As the newer link does it: create items, then advise them.
    Variant handles = longs({0, 0});
    Variant names = bstrs({"MB1", "MW20"});
    Variant canonical, types, errors;
    // CreateItems overwrites handles in place with server handles, in the same order as names. The
    // same handles variant is then passed to AdviseItems.
    ASSERT_EQ(v2->CreateItems(&handles, &names, &canonical, &types, &errors), S_OK);
    const auto server = intsOf(handles);
    ASSERT_EQ(server.size(), 2u);

    auto sink = platform::com::makeObject<EitherSink>();
    std::int32_t cookie = 0;
    Variant revised, adviseErrors;
    // inside is raised around AdviseItems and the first write, so any callback made during those
    // calls would be recorded. The check below expects none.
    sink->recorder.inside = true;
    // Client handles 11 and 12 label MB1 and MW20 in the sink's calls. cookie receives the
    // advise's id, which Unadvise takes later.
    ASSERT_EQ(v2->AdviseItems(Variant::missing(), handles, longs({11, 12}), sink->unknown(), 0,
                              arrayOf(VT_R4, {0.0f, 0.0f}), longs({10, 10}), &revised, &cookie, &adviseErrors,
                              Variant::missing()),
              S_OK);
    write(v2.get(), "MB1", Variant(std::uint8_t(7)));
    sink->recorder.inside = false;
    EXPECT_NE(cookie, 0);
    EXPECT_TRUE(sink->recorder.calls.empty()) << "values arrive through the event loop, not inside a call";

    // Keeps pumping events until the newest good-quality value for handle 11 is 7. Deliveries with
    // any other MB1 value don't end the wait.
    ASSERT_TRUE(waitFor([&] {
        Variant v;
        return sink->recorder.lastValue(11, QUALITY_GOOD, v) && v.ui1() == 7;
    }));
    EXPECT_EQ(sink->recorder.nestedCalls, 0);
    // The sink offers both callback interfaces, and the link chose the newer one.
    EXPECT_EQ(sink->recorder.calls.front().form, SinkForm::Newer);

    write(v2.get(), "MW20", Variant(std::int16_t(300)));
    ASSERT_TRUE(waitFor([&] {
        Variant v;
        return sink->recorder.lastValue(12, QUALITY_GOOD, v) && v.i2() == 300;
    }));

    ASSERT_EQ(v2->Unadvise(cookie), S_OK);
    // The 100 ms pump drains deliveries already queued before Unadvise, so the count taken next is
    // a fixed baseline.
    waitFor([] { return false; }, 100); // what was on its way
    const std::size_t before = sink->recorder.calls.size();
    write(v2.get(), "MB1", Variant(std::uint8_t(8)));
    // Gives any stray delivery 300 ms to arrive before the count is compared.
    waitFor([] { return false; }, 300);
    EXPECT_EQ(sink->recorder.calls.size(), before) << "nothing after Unadvise";
}

// The older interface takes names directly in AdviseItems, as a by-reference BSTR array, and fills
// serverHandles itself. Its deliveries use the older callback form.
TEST_F(Link, olderInterfaceAdvisesByNameAndCanBeDeactivated)
{
    startDaemon();
    ComPtr<IEngineVariables> v1;
    ASSERT_EQ(lookup("@Running:Orvik!variables", v1), S_OK);
    auto sink = platform::com::makeObject<EitherSink>();
    platform::com::SafeArray names = platform::com::SafeArray::vector(VT_BSTR, 1);
    ASSERT_EQ(names.putElement(0, Variant("DB1.DBW4")), S_OK);
    Variant serverHandles = longs({0});
    Variant revised, errors;
    std::int32_t cookie = 0;
    ASSERT_EQ(v1->AdviseItems(Variant::byRefArray(&names, VT_BSTR), &serverHandles, longs({5}),
                              sink->unknown(), 0, arrayOf(VT_R4, {0.0f}), longs({10}), &revised, &cookie,
                              &errors, Variant()),
              S_OK);
    EXPECT_NE(intsOf(serverHandles)[0], 0);
    ASSERT_TRUE(waitFor([&] { return sink->recorder.sawQuality(5, QUALITY_GOOD); }));
    EXPECT_EQ(sink->recorder.calls.front().form, SinkForm::Older);

    // DeactivateAdvise pauses delivery without dropping the advise. A write while paused makes no
    // calls, and ActivateAdvise then delivers the current value 42 under the same cookie.
    ASSERT_EQ(v1->DeactivateAdvise(cookie), S_OK);
    waitFor([] { return false; }, 100);
    const std::size_t before = sink->recorder.calls.size();
    // The write helper takes IEngineVariables2, so the write goes through the newer interface of
    // the same object.
    ComPtr<IEngineVariables2> v2 = v1.queryInterface<IEngineVariables2>();
    write(v2.get(), "DB1.DBW4", Variant(std::int16_t(42)));
    waitFor([] { return false; }, 200);
    EXPECT_EQ(sink->recorder.calls.size(), before);
    ASSERT_EQ(v1->ActivateAdvise(cookie), S_OK);
    ASSERT_TRUE(waitFor([&] {
        Variant v;
        return sink->recorder.lastValue(5, QUALITY_GOOD, v) && v.i2() == 42;
    }));
    EXPECT_EQ(v1->Unadvise(cookie), S_OK);
}

TEST_F(Link, deliveryResumesAfterTheDaemonIsKilledAndRestarted)
{
    startDaemon();
    ComPtr<IEngineVariables2> v2;
    ASSERT_EQ(lookup("@Orvik", v2), S_OK);
    Variant handles = longs({0});
    Variant names = bstrs({"MW30"});
    Variant canonical, types, errors;
    ASSERT_EQ(v2->CreateItems(&handles, &names, &canonical, &types, &errors), S_OK);
    auto sink = platform::com::makeObject<EitherSink>();
    std::int32_t cookie = 0;
    Variant revised, adviseErrors;
    ASSERT_EQ(v2->AdviseItems(Variant::missing(), handles, longs({77}), sink->unknown(), 0,
                              arrayOf(VT_R4, {0.0f}), longs({10}), &revised, &cookie, &adviseErrors,
                              Variant::missing()),
              S_OK);
    write(v2.get(), "MW30", Variant(std::int16_t(1)));
    ASSERT_TRUE(waitFor([&] {
        Variant v;
        return sink->recorder.lastValue(77, QUALITY_GOOD, v) && v.i2() == 1;
    }));

    // After the kill, the sink is told QUALITY_NOT_CONNECTED for handle 77, and a read by name
    // fails with RPC_E_DISCONNECTED instead of waiting.
    m_daemon.kill();
    ASSERT_TRUE(waitFor([&] { return sink->recorder.sawQuality(77, QUALITY_NOT_CONNECTED); }))
        << "every advised item is reported not connected";
    Variant values, readErrors, qualities, r1, r2;
    EXPECT_EQ(v2->ReadItems(names, Variant::missing(), 0, &values, &readErrors, &qualities, &r1, &r2),
              RPC_E_DISCONNECTED);

    // The restarted engine starts from zero; the link restores its items and
    // advise by itself, and the client's handle and cookie keep working.
    startDaemon();
    // The newest call carrying a single GOOD quality shows that the restored advise is delivering
    // again.
    ASSERT_TRUE(waitFor([&] {
        return !sink->recorder.calls.empty() &&
               sink->recorder.calls.back().qualities() == std::vector<std::int32_t>{QUALITY_GOOD};
    }));
    platform::com::SafeArray one = platform::com::SafeArray::vector(VT_VARIANT, 1);
    ASSERT_EQ(one.putElement(0, Variant(std::int16_t(99))), S_OK);
    Variant writeErrors;
    // The write is addressed by the handle from before the restart, with names missing, so only
    // the restored handle mapping can find MW30.
    ASSERT_EQ(v2->WriteItems(Variant::missing(), handles, Variant(std::move(one)), &writeErrors), S_OK);
    EXPECT_EQ(intsOf(writeErrors), std::vector<std::int32_t>{0}) << "the old handle names the item again";
    ASSERT_TRUE(waitFor([&] {
        Variant v;
        return sink->recorder.lastValue(77, QUALITY_GOOD, v) && v.i2() == 99;
    }));
    EXPECT_EQ(v2->DeactivateAdvise(cookie), S_OK) << "the old cookie names the advise again";
    EXPECT_EQ(v2->Unadvise(cookie), S_OK);
}

TEST_F(Link, callsToADaemonThatStopsAnsweringTimeOut)
{
    startDaemon();
    // Long enough for the resumed daemon to answer the stale call first and
    // then the next one; the stopped daemon still runs into it.
    qputenv("SOFTPLC_CALL_TIMEOUT_MS", "3000");
    ComPtr<IEngineVariables2> v2;
    // The timeout variable is set only around the lookup, so the test expects the value to be
    // taken when the proxy is bound.
    const HRESULT bound = lookup("@Orvik", v2);
    qunsetenv("SOFTPLC_CALL_TIMEOUT_MS");
    ASSERT_EQ(bound, S_OK);
    // SIGSTOP freezes the daemon without closing its connection, so the read runs into
    // RPC_E_TIMEOUT rather than a disconnect.
    m_daemon.signal(SIGSTOP);
    Variant values, errors, qualities, r1, r2;
    EXPECT_EQ(v2->ReadItems(bstrs({"MB0"}), Variant::missing(), 0, &values, &errors, &qualities, &r1, &r2),
              RPC_E_TIMEOUT);
    // After SIGCONT the daemon first answers the timed-out call. The second read succeeds only if
    // the link drops that late reply and matches the next one.
    m_daemon.signal(SIGCONT);
    EXPECT_EQ(v2->ReadItems(bstrs({"MB0"}), Variant::missing(), 0, &values, &errors, &qualities, &r1, &r2),
              S_OK)
        << "the late answer is dropped and the link goes on";
}

TEST_F(Link, tokensDecideWhoGetsInAndWhoMayWrite)
{
    startTlsDaemon();
    if (IsSkipped())
        return;
    const QString wrong = testDir() + "/wrong-token";
    ASSERT_TRUE(writePrivateFile(wrong, "not-the-right-token-at-all"));
    const QString readable = testDir() + "/readable-token";
    ASSERT_TRUE(writePrivateFile(readable, s_tls.token));
    // Mode 0644 makes the token file readable by group and others, which the link is expected to
    // refuse even though the token is right.
    ASSERT_EQ(::chmod(readable.toLocal8Bit().constData(), 0644), 0);

    struct Case {
        QString token, ca;
        HRESULT expected;
        const char* what;
    };
    // Each case rewrites the same host key before looking it up. Only the private right token
    // together with the daemon's CA is let in.
    const Case cases[] = {
        {wrong, s_tls.caFile, E_ACCESSDENIED, "wrong token"},
        {QString(), s_tls.caFile, E_ACCESSDENIED, "no token"},
        {readable, s_tls.caFile, E_ACCESSDENIED, "token file readable by others"},
        {s_tls.tokenFile, s_tls.otherCaFile, E_ACCESSDENIED, "certificate of an unknown CA"},
        {s_tls.tokenFile, s_tls.caFile, S_OK, "right token"},
    };
    for (const Case& c : cases) {
        configureHost(c.token, c.ca);
        ComPtr<IEngineVariables2> v2;
        EXPECT_EQ(lookup("@Host:127.0.0.1!@Orvik", v2), c.expected) << c.what;
    }

    // A host without a registry key gets the environment's token only when
    // a CA file of our own vouches for it.
    const std::string unlisted = "@Host:localhost:" + std::to_string(m_daemon.tcpPort()) + "!@Orvik";
    qputenv("SOFTPLC_TOKEN_FILE", QFile::encodeName(s_tls.tokenFile));
    ComPtr<IEngineVariables2> viaEnvironment;
    EXPECT_EQ(lookup(unlisted, viaEnvironment), E_ACCESSDENIED) << "environment token without a CA file";
    qputenv("SOFTPLC_CA_FILE", QFile::encodeName(s_tls.caFile));
    EXPECT_EQ(lookup(unlisted, viaEnvironment), S_OK) << "environment token with a CA file";
    qunsetenv("SOFTPLC_TOKEN_FILE");
    qunsetenv("SOFTPLC_CA_FILE");

    // The read-only token is let in, so the lookup succeeds, but its writes are refused per item.
    configureHost(s_tls.readOnlyTokenFile, s_tls.caFile);
    ComPtr<IEngineVariables2> reader;
    ASSERT_EQ(lookup("@Host:127.0.0.1!@Orvik", reader), S_OK);
    // Both values are left empty. The call itself returns S_OK, each item gets the same nonzero
    // error, and a read afterwards still returns good quality.
    platform::com::SafeArray values = platform::com::SafeArray::vector(VT_VARIANT, 2);
    Variant errors;
    ASSERT_EQ(
        reader->WriteItems(bstrs({"MB1", "MB2"}), Variant::missing(), Variant(std::move(values)), &errors),
        S_OK);
    EXPECT_EQ(intsOf(errors), (std::vector<std::int32_t>(2, static_cast<std::int32_t>(0xC0040006u))));
    std::int32_t quality = 0;
    read(reader.get(), "MB1", &quality);
    EXPECT_EQ(quality, QUALITY_GOOD) << "reading is allowed";
}

TEST_F(Link, callsOfManyItemsCrossTlsRecordsBothWays)
{
    startTlsDaemon();
    if (IsSkipped())
        return;
    ComPtr<IEngineVariables2> v2;
    ASSERT_EQ(lookup("@Host:127.0.0.1!@Orvik", v2), S_OK);
    write(v2.get(), "MW20", Variant(std::int16_t(4321)));
    // Some 90 KB of names out and of values back: several records each way.
    constexpr std::uint32_t n = softplc::protocol::kMaxItemsPerArray;
    platform::com::SafeArray names = platform::com::SafeArray::vector(VT_BSTR, n);
    for (std::uint32_t i = 0; i < n; ++i)
        ASSERT_EQ(names.putElement(static_cast<std::int32_t>(i), Variant("MW20")), S_OK);
    Variant values, errors, qualities, r1, r2;
    ASSERT_EQ(v2->ReadItems(Variant(std::move(names)), Variant::missing(), 0, &values, &errors, &qualities,
                            &r1, &r2),
              S_OK);
    EXPECT_EQ(intsOf(errors), std::vector<std::int32_t>(n, 0));
    // Counts elements equal to 4321; every one of the n elements must match.
    std::uint32_t right = 0;
    for (std::uint32_t i = 0; i < n; ++i)
        right += intAt(values, static_cast<std::int32_t>(i)) == 4321 ? 1 : 0;
    EXPECT_EQ(right, n);
    EXPECT_EQ(read(v2.get(), "MW20").i2(), 4321) << "the link goes on after the large call";
}

// The certificate names localhost and 127.0.0.1: the daemon reached at
// another of its addresses is refused although its CA is trusted.
TEST_F(Link, aCertificateThatDoesNotNameTheHostIsRefused)
{
    if (!s_tlsError.isEmpty())
        GTEST_SKIP() << "no TLS material: " << s_tlsError.toStdString();
    startDaemon(s_tls.daemonArgs(QStringLiteral("127.0.0.2:0")));
    configureHost(s_tls.tokenFile, s_tls.caFile, "127.0.0.2");
    ComPtr<IEngineVariables2> v2;
    EXPECT_EQ(lookup("@Host:127.0.0.2!@Orvik", v2), E_ACCESSDENIED);
}

} // namespace

// The QCoreApplication must exist before the tests run, because waitFor and callback delivery go
// through its event loop.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
