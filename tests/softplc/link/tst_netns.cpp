// "Another computer": softplcd in one network namespace, the client in a
// second one, joined by a veth pair. Needs the right to make namespaces
// (root); skipped with the reason otherwise. The namespaces go at the end.
#include "tests/softplc/EngineTestSupport.h"
#include "tests/softplc/server/SoftplcdProcess.h"

#include "platform/com/ObjectLookup.h"

#include "platform/registry/RegistryKey.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace softplc::test;
using platform::com::ComPtr;
using platform::com::Variant;

namespace {

// Both addresses sit in one /30 subnet, so each end of the veth pair reaches the other directly
// without any route. The server address is also the name the TLS certificate is made for and the
// name of the registry host key.
const QString kServerAddress = QStringLiteral("10.213.77.1");
const QString kClientAddress = QStringLiteral("10.213.77.2");

// Runs `ip` with the arguments; the output when it fails.
bool ip(const QStringList& args, QString* output = nullptr)
{
    // Stdout and stderr are merged, so the text handed back through output holds whatever `ip`
    // printed for the failure.
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("ip"), args);
    // Success needs all three: the process finishes within 15 seconds, it does not crash, and it
    // exits with 0. On a timeout the result is false, but the output is still read.
    const bool ok = p.waitForFinished(15000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (output)
        *output = QString::fromLocal8Bit(p.readAll()).trimmed();
    return ok;
}

// The namespace names carry this process id, so runs of the test binary side by side do not
// collide. m_made records only the namespaces that were really created, so TearDown deletes only
// what SetUp made.
class NetworkNamespaces : public testing::Test {
protected:
    void SetUp() override
    {
        const QString id = QString::number(::getpid());
        m_server = QStringLiteral("softplc-srv-") + id;
        m_client = QStringLiteral("softplc-cli-") + id;
        QString why;
        // The first `add` also tests whether this process may make namespaces at all. If it fails,
        // the test is skipped instead of failed, and m_made is still empty.
        if (!ip({"netns", "add", m_server}, &why))
            GTEST_SKIP() << "cannot make network namespaces here (needs root and iproute2): "
                         << why.toStdString();
        m_made << m_server;
        // Once the first namespace exists, failing to make the second one is a real error and not
        // a missing privilege.
        ASSERT_TRUE(ip({"netns", "add", m_client}, &why)) << why.toStdString();
        m_made << m_client;
        const QString vs = QStringLiteral("vs") + id, vc = QStringLiteral("vc") + id;
        // The veth pair is created with each end already placed in its own namespace. Then come
        // the addresses, then link up, then loopback up. Each later step needs the device from the
        // first step to exist in that namespace, and a new namespace starts with lo down.
        const QList<QStringList> steps{
            {"link", "add", vs, "netns", m_server, "type", "veth", "peer", "name", vc, "netns", m_client},
            {"-n", m_server, "addr", "add", kServerAddress + "/30", "dev", vs},
            {"-n", m_client, "addr", "add", kClientAddress + "/30", "dev", vc},
            {"-n", m_server, "link", "set", vs, "up"},
            {"-n", m_client, "link", "set", vc, "up"},
            {"-n", m_server, "link", "set", "lo", "up"},
            {"-n", m_client, "link", "set", "lo", "up"},
        };
        // A failed ASSERT ends SetUp at the first failing step. The message repeats the whole
        // command line and what `ip` printed.
        for (const QStringList& step : steps)
            ASSERT_TRUE(ip(step, &why)) << "ip " << step.join(' ').toStdString() << ": " << why.toStdString();
    }

    void TearDown() override
    {
        // The daemon is stopped before the namespaces are deleted, because it was started inside
        // the server namespace through `ip netns exec`.
        m_daemon.stop();
        for (const QString& ns : m_made)
            EXPECT_TRUE(ip({"netns", "del", ns})) << "namespace " << ns.toStdString() << " left behind";
    }

    QString m_server, m_client;
    QStringList m_made;
    SoftplcdProcess m_daemon;
};

// Tests the whole path end to end. A TLS daemon listens in the server namespace, a registry key
// tells the client how to reach that host, and a second process in the client namespace binds a
// Host display name and must read back the value it wrote.
TEST_F(NetworkNamespaces, hostDisplayNameReachesTheEngineOnTheOtherComputer)
{
    TlsMaterial tls;
    const QString dir = testDir() + "/netns-tls";
    QDir().mkpath(dir);
    // The certificate is made for the server address, which is the address the client connects to.
    // If the TLS material cannot be made, the test is skipped with the reason.
    if (const QString why = tls.make(dir, {kServerAddress}); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();

    // This prefix comes before the daemon's command, so softplcd runs inside the server namespace.
    m_daemon.setLauncher({"ip", "netns", "exec", m_server});
    QString error;
    // The listen address ends in port 0, and the port actually used is read back through tcpPort()
    // for the registry entry below.
    ASSERT_TRUE(m_daemon.start(QStringList{"--program", "none", "--socket", dir + "/run/srv.sock"} +
                                   tls.daemonArgs(kServerAddress + ":0"),
                               &error))
        << error.toStdString();

    // The client looks up the port, the CA file and the token file under a key named after the
    // server address, in the current user's hive.
    platform::registry::RegistryKey key;
    ASSERT_EQ(
        platform::registry::RegistryKey::create(platform::registry::Hive::CurrentUser,
                                                "Software\\softplc\\Hosts\\" + kServerAddress.toStdString(),
                                                platform::registry::Access::Write, key),
        ERROR_SUCCESS);
    ASSERT_EQ(key.setDword("Port", m_daemon.tcpPort()), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("CaFile", tls.caFile.toStdString()), ERROR_SUCCESS);
    ASSERT_EQ(key.setString("TokenFile", tls.tokenFile.toStdString()), ERROR_SUCCESS);

    // This test program again, as the client in the other namespace.
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    // The client is this same test binary started with --probe, so main() hands it to probe()
    // instead of running the tests. The 60-second limit covers registration, binding and both
    // calls.
    client.start("ip", {"netns", "exec", m_client, QCoreApplication::applicationFilePath(), "--probe",
                        "@Host:" + kServerAddress + "!@Orvik"});
    ASSERT_TRUE(client.waitForFinished(60000));
    const QString said = QString::fromLocal8Bit(client.readAll());
    EXPECT_EQ(client.exitCode(), 0) << said.toStdString();
    // 321 is the value probe writes to MW4 and prints after reading it back, so finding this text
    // shows the round trip went through the daemon.
    EXPECT_TRUE(said.contains("probe read 321")) << said.toStdString();
}

// The client side: binds the display name, writes and reads a word.
int probe(const std::string& displayName)
{
    // The link library is registered first with regsvr in silent mode. A failure here gives exit
    // code 3, a failed bind gives 1, and a failed write or read gives 2.
    QProcess regsvr;
    regsvr.start(binDir() + "/regsvr", {"/s", binDir() + "/libsoftplc_link.so"});
    if (!regsvr.waitForFinished(30000) || regsvr.exitCode() != 0)
        return 3;
    ComPtr<IEngineVariables2> engine;
    if (const HRESULT h = platform::com::getObject(displayName, BindOptions{}, engine); FAILED(h)) {
        std::printf("probe bind failed 0x%08x\n", static_cast<unsigned>(h));
        return 1;
    }
    // A one-element VARIANT array that carries the int16 value 321, which is written to MW4.
    platform::com::SafeArray values = platform::com::SafeArray::vector(VT_VARIANT, 1);
    (void)values.putElement(0, Variant(std::int16_t(321)));
    Variant errors;
    if (FAILED(engine->WriteItems(bstrs({"MW4"}), Variant::missing(), Variant(std::move(values)), &errors)))
        return 2;
    Variant read, readErrors, qualities, r1, r2;
    if (FAILED(engine->ReadItems(bstrs({"MW4"}), Variant::missing(), 0, &read, &readErrors, &qualities, &r1,
                                 &r2)))
        return 2;
    // The first read value, taken as int16. The test looks for exactly this line in the client's
    // output.
    std::printf("probe read %d\n", at(read, 0).i2());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Client mode needs exactly two arguments, with --probe first; anything else runs gtest.
    // QCoreApplication is created before either path, so probe() and applicationFilePath() both
    // have it.
    if (argc == 3 && std::string(argv[1]) == "--probe")
        return probe(argv[2]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
