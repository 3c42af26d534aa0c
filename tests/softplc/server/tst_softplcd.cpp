// softplcd as a process, spoken to in raw frames: what it does with bad
// input, its socket, its options and its shutdown.
#include "tests/softplc/server/SoftplcdProcess.h"

#include "softplc/protocol/FrameAssembler.h"
#include "softplc/protocol/Messages.h"
#include "softplc/protocol/MethodTable.h"

#include "platform/com/SafeArray.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace softplc::protocol;
using namespace softplc::test;
using platform::com::Variant;

namespace {

// A client that writes exactly the bytes a test gives it.
class RawClient {
public:
    explicit RawClient(const QString& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray p = path.toLocal8Bit();
        std::memcpy(addr.sun_path, p.constData(), static_cast<std::size_t>(p.size()));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { ::close(m_fd); }

    [[nodiscard]] bool connected() const { return m_connected; }
    void send(const std::string& bytes) { (void)!::write(m_fd, bytes.data(), bytes.size()); }

    // The next frame; false when the connection ended or nothing came in time.
    bool next(FrameView& out, int ms = 5000)
    {
        for (;;) {
            if (m_frames.next(out) == FrameAssembler::Status::Frame)
                return true;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                return false;
            auto room = m_frames.prepare(65536);
            const ssize_t n = ::recv(m_fd, room.data(), room.size(), 0);
            if (n <= 0) {
                m_closed = true;
                return false;
            }
            m_frames.commit(static_cast<std::size_t>(n));
        }
    }
    // True when the daemon ends the connection within the time.
    bool closedWithin(int ms)
    {
        FrameView f;
        while (next(f, ms)) {
        }
        return m_closed;
    }
    bool hello(const std::string& name = "@Orvik")
    {
        std::string s;
        (void)Messages::encode(Hello{kVersion, "", name}, s);
        send(s);
        FrameView f;
        return next(f) && f.type == static_cast<std::uint8_t>(FrameType::Welcome);
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
    FrameAssembler m_frames;
};

std::string frame(std::uint8_t type, const std::string& body)
{
    std::string s;
    const auto n = static_cast<std::uint32_t>(body.size() + 1);
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    s.push_back(static_cast<char>(type));
    return s + body;
}

std::string le32(std::uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

std::string helloFrame(const std::string& name, std::uint16_t version = kVersion)
{
    std::string s;
    (void)Messages::encode(Hello{version, "", name}, s);
    return s;
}

std::string readCall(std::uint32_t id, const char* item)
{
    platform::com::SafeArray names = platform::com::SafeArray::vector(VT_BSTR, 1);
    (void)names.putElement(0, Variant(item));
    Call c;
    c.id = id;
    c.iface = Interface::Variables2;
    c.method = SlotReadItems;
    c.args.resize(8);
    c.args[0] = Variant(std::move(names));
    c.args[1] = Variant::missing();
    c.args[2] = Variant(std::int32_t(0));
    std::string s;
    (void)Messages::encode(c, s);
    return s;
}

class Softplcd : public testing::Test {
protected:
    void SetUp() override { startDaemon({}); }

    void startDaemon(const QStringList& extra)
    {
        QString error;
        ASSERT_TRUE(m_daemon.start(QStringList{"--program", "none"} + extra, &error)) << error.toStdString();
    }

    // A well-behaved client still gets its answers.
    void expectServing()
    {
        RawClient good(m_daemon.socketPath());
        ASSERT_TRUE(good.connected());
        ASSERT_TRUE(good.hello());
        good.send(readCall(1, "MB0"));
        FrameView f;
        ASSERT_TRUE(good.next(f));
        ASSERT_EQ(f.type, static_cast<std::uint8_t>(FrameType::Return));
        Return r;
        ASSERT_EQ(Messages::decode(f.body, r), WireError::None);
        EXPECT_EQ(r.status, S_OK);
    }

    SoftplcdProcess m_daemon;
};

struct ConnectionCase {
    const char* name;
    std::string bytes;
    HRESULT fault;
};

class BadConnections : public Softplcd, public testing::WithParamInterface<ConnectionCase> {
protected:
    void expectFaultAndServing();
};

// Short limits only where a client is meant to run into them.
class StalledConnections : public BadConnections {
protected:
    void SetUp() override { startDaemon({"--hello-timeout-ms", "1000", "--frame-timeout-ms", "1000"}); }
};

TEST_P(BadConnections, endWithAFaultAndTheDaemonServesOthers) { expectFaultAndServing(); }

TEST_P(StalledConnections, endWithAFaultAndTheDaemonServesOthers) { expectFaultAndServing(); }

void BadConnections::expectFaultAndServing()
{
    RawClient bad(m_daemon.socketPath());
    ASSERT_TRUE(bad.connected());
    bad.send(GetParam().bytes);
    FrameView f;
    ASSERT_TRUE(bad.next(f));
    // A good first hello is welcomed before the fault.
    if (f.type == static_cast<std::uint8_t>(FrameType::Welcome)) {
        ASSERT_TRUE(bad.next(f));
    }
    ASSERT_EQ(f.type, static_cast<std::uint8_t>(FrameType::Fault));
    Fault fault;
    ASSERT_EQ(Messages::decode(f.body, fault), WireError::None);
    EXPECT_EQ(fault.status, GetParam().fault) << fault.message;
    EXPECT_FALSE(fault.message.empty());
    EXPECT_TRUE(bad.closedWithin(3000));
    expectServing();
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadConnections,
    testing::Values(ConnectionCase{"oversized", le32(kMaxFrameBytes + 1) + "\x02", RPC_E_INVALID_DATAPACKET},
                    ConnectionCase{"zeroLength", le32(0), RPC_E_INVALID_DATAPACKET},
                    ConnectionCase{"unknownType", frame(0x7E, "abc"), RPC_E_INVALID_DATAPACKET},
                    ConnectionCase{"serverFrameFromClient", frame(0x81, ""), RPC_E_INVALID_DATAPACKET},
                    ConnectionCase{"callBeforeHello", readCall(1, "MB0"), RPC_E_INVALID_DATAPACKET},
                    ConnectionCase{"garbledHello", frame(0x01, "\x01"), RPC_E_INVALID_DATAPACKET},
                    ConnectionCase{"otherVersion", helloFrame("@Orvik", 99), RPC_E_VERSION_MISMATCH},
                    ConnectionCase{"otherEngine", helloFrame("@Tank2"), MK_E_NOOBJECT},
                    ConnectionCase{"relayElsewhere", helloFrame("@Host:pc2!@Orvik"), MK_E_NOOBJECT},
                    ConnectionCase{"malformedName", helloFrame("Orvik"), MK_E_SYNTAX},
                    ConnectionCase{"secondHello", helloFrame("@Orvik") + helloFrame("@Orvik"),
                                   RPC_E_INVALID_DATAPACKET}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Table, StalledConnections,
                         testing::Values(ConnectionCase{"silentClient", "", RPC_E_TIMEOUT},
                                         ConnectionCase{"truncatedFrame", helloFrame("@Orvik").substr(0, 7),
                                                        RPC_E_TIMEOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Softplcd, aPeersNameInAFaultIsShortAndPrintable)
{
    RawClient bad(m_daemon.socketPath());
    ASSERT_TRUE(bad.connected());
    bad.send(helloFrame("@Tank\x01\n\x1b[2J" + std::string(4000, 'x')));
    FrameView f;
    ASSERT_TRUE(bad.next(f));
    ASSERT_EQ(f.type, static_cast<std::uint8_t>(FrameType::Fault));
    Fault fault;
    ASSERT_EQ(Messages::decode(f.body, fault), WireError::None);
    EXPECT_TRUE(FAILED(fault.status));
    EXPECT_LT(fault.message.size(), 300u) << fault.message;
    EXPECT_TRUE(std::none_of(fault.message.begin(), fault.message.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20;
    })) << fault.message;
}

struct CallCase {
    const char* name;
    std::string body; // of a call frame with id 7
    HRESULT status;
};

class BadCalls : public Softplcd, public testing::WithParamInterface<CallCase> {};

TEST_P(BadCalls, endOnlyThatCall)
{
    RawClient c(m_daemon.socketPath());
    ASSERT_TRUE(c.hello());
    c.send(frame(0x02, GetParam().body));
    FrameView f;
    ASSERT_TRUE(c.next(f));
    ASSERT_EQ(f.type, static_cast<std::uint8_t>(FrameType::Return));
    Return r;
    ASSERT_EQ(Messages::decode(f.body, r), WireError::None);
    EXPECT_EQ(r.id, 7u);
    EXPECT_EQ(r.status, GetParam().status);
    // The same connection goes on.
    c.send(readCall(8, "MB0"));
    ASSERT_TRUE(c.next(f));
    ASSERT_EQ(Messages::decode(f.body, r), WireError::None);
    EXPECT_EQ(r.id, 8u);
    EXPECT_EQ(r.status, S_OK);
}

std::string le16(std::uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
std::string callHead(std::uint8_t iface, std::uint8_t method, std::uint8_t argc)
{
    return le32(7) + std::string{char(iface), char(method), char(argc)};
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadCalls,
    testing::Values(CallCase{"claimsMoreItemsThanItHolds",
                             callHead(2, SlotReadItems, 8) + le16(VT_ARRAY | VT_BSTR) + "\x01" + le32(0) +
                                 le32(5000) + le32(2) + "MB",
                             RPC_E_SERVER_CANTUNMARSHAL_DATA},
                    CallCase{"tooManyItems",
                             callHead(2, SlotReadItems, 8) + le16(VT_ARRAY | VT_UI1) + "\x01" + le32(0) +
                                 le32(kMaxItemsPerArray + 1),
                             RPC_E_SERVER_CANTUNMARSHAL_DATA},
                    CallCase{"unknownMethod", callHead(2, 3, 0), RPC_E_INVALIDMETHOD},
                    CallCase{"createOnOlderInterface", callHead(1, SlotCreateItems, 0), RPC_E_INVALIDMETHOD},
                    CallCase{"wrongArgumentCount", callHead(2, SlotReadItems, 1) + le16(VT_EMPTY),
                             RPC_E_SERVER_CANTUNMARSHAL_DATA},
                    CallCase{"callbackInTheWrongPlace",
                             callHead(2, SlotUnadvise, 1) + le16(VT_UNKNOWN) + le32(1) + "\x02",
                             RPC_E_SERVER_CANTUNMARSHAL_DATA},
                    CallCase{"unknownValueType", callHead(2, SlotRemoveItems, 1) + le16(0x0FFF),
                             RPC_E_SERVER_CANTUNMARSHAL_DATA}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Softplcd, socketIsPrivateAndGoesAwayOnSigterm)
{
    struct stat st {};
    const QByteArray path = m_daemon.socketPath().toLocal8Bit();
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFileInfo(m_daemon.socketPath()).path().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    SoftplcdProcess second;
    QString error;
    EXPECT_FALSE(second.start({"--program", "none"}, &error)) << "one daemon per engine name";

    EXPECT_EQ(m_daemon.stop(), 0);
    EXPECT_NE(::stat(path.constData(), &st), 0) << "the socket file is removed";
}

// A new advise of "MW2" (client handle 41) with callback `sinkId`.
std::string adviseCall(std::uint32_t id, std::uint32_t sinkId)
{
    platform::com::SafeArray names = platform::com::SafeArray::vector(VT_BSTR, 1);
    (void)names.putElement(0, Variant("MW2"));
    Call advise;
    advise.id = id;
    advise.iface = Interface::Variables;
    advise.method = SlotAdviseItems;
    advise.args.resize(11);
    advise.args[0] = Variant(std::move(names));
    advise.args[1] = Variant(platform::com::SafeArray::vector(VT_I4, 1));
    advise.args[2] = Variant(platform::com::SafeArray::vector(VT_I4, 1));
    (void)advise.args[2].array()->putElement(0, Variant(std::int32_t(41)));
    advise.args[8] = Variant(std::int32_t(0));
    advise.callbackArg = 3;
    advise.callbackId = sinkId;
    advise.callbackKinds = SinkKindDataSink;
    std::string s;
    (void)Messages::encode(advise, s);
    return s;
}

std::string unadviseCall(std::uint32_t id, std::int32_t cookie)
{
    Call c;
    c.id = id;
    c.iface = Interface::Variables;
    c.method = SlotUnadvise;
    c.args = {Variant(cookie)};
    std::string s;
    (void)Messages::encode(c, s);
    return s;
}

// The next Return, skipping pushed values.
bool nextReturn(RawClient& c, Return& r)
{
    FrameView f;
    while (c.next(f)) {
        if (f.type == static_cast<std::uint8_t>(FrameType::Return))
            return Messages::decode(f.body, r) == WireError::None;
    }
    return false;
}

TEST_F(Softplcd, advisesPerSessionAreBounded)
{
    constexpr std::uint32_t kMost = 1024;
    RawClient c(m_daemon.socketPath());
    ASSERT_TRUE(c.hello());
    // Each with a callback of its own: every one is a stand-in in the daemon.
    for (std::uint32_t i = 1; i <= kMost + 1; ++i)
        c.send(adviseCall(i, i));
    std::int32_t someCookie = 0;
    Return r;
    for (std::uint32_t i = 1; i <= kMost; ++i) {
        ASSERT_TRUE(nextReturn(c, r));
        ASSERT_EQ(r.status, S_OK) << "advise " << i;
        someCookie = r.args[8].i4();
    }
    ASSERT_TRUE(nextReturn(c, r));
    EXPECT_EQ(r.status, E_OUTOFMEMORY) << "one advise too many";

    // Closing one makes room again.
    c.send(unadviseCall(kMost + 2, someCookie));
    ASSERT_TRUE(nextReturn(c, r));
    ASSERT_EQ(r.status, S_OK);
    c.send(adviseCall(kMost + 3, 1));
    ASSERT_TRUE(nextReturn(c, r));
    EXPECT_EQ(r.status, S_OK);
}

TEST_F(Softplcd, pushedValuesFollowTheAdvise)
{
    RawClient c(m_daemon.socketPath());
    ASSERT_TRUE(c.hello());
    c.send(adviseCall(1, 5));
    bool answered = false;
    bool pushed = false;
    FrameView f;
    while ((!answered || !pushed) && c.next(f)) {
        if (f.type == static_cast<std::uint8_t>(FrameType::Return)) {
            Return r;
            ASSERT_EQ(Messages::decode(f.body, r), WireError::None);
            EXPECT_EQ(r.status, S_OK);
            EXPECT_NE(r.args[8].i4(), 0) << "a cookie";
            answered = true;
        }
        if (f.type == static_cast<std::uint8_t>(FrameType::Push)) {
            Push p;
            ASSERT_EQ(Messages::decode(f.body, p), WireError::None);
            EXPECT_EQ(p.sinkId, 5u);
            EXPECT_EQ(p.kind, SinkKind::DataSink) << "the callback kind the advise asked for";
            ASSERT_EQ(p.args.size(), 3u);
            EXPECT_EQ(p.args[2].array()->elements()[0].i4(), 41);
            pushed = true;
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(pushed);
}

struct OptionCase {
    const char* name;
    QStringList args;
};

class BadOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(BadOptions, areRefusedWithAMessage)
{
    QProcess p;
    p.start(binDir() + "/softplcd", GetParam().args);
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_NE(p.exitCode(), 0);
    EXPECT_FALSE(p.readAllStandardError().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, BadOptions,
                         testing::Values(OptionCase{"tcpWithoutTls", {"--listen-tcp", "127.0.0.1:0"}},
                                         OptionCase{"tokenWithoutTcp", {"--token-file", "/nonexistent"}},
                                         OptionCase{"badEngineName", {"--engine", "../x"}},
                                         OptionCase{"unknownProgram", {"--program", "nosuch"}},
                                         OptionCase{"badCycle", {"--cycle-ms", "0"}},
                                         OptionCase{"missingCertificate",
                                                    {"--listen-tcp", "127.0.0.1:0", "--cert", "/nonexistent",
                                                     "--key", "/nonexistent", "--token-file",
                                                     "/nonexistent"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SoftplcdTokens, tokenFilesMustBePrivateAndLongEnough)
{
    TlsMaterial tls;
    const QString dir = testDir() + "/tokens";
    QDir().mkpath(dir);
    if (const QString why = tls.make(dir); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString shortToken = dir + "/short";
    ASSERT_TRUE(writePrivateFile(shortToken, "abc"));
    const QString open = dir + "/open";
    ASSERT_TRUE(writePrivateFile(open, tls.token));
    ASSERT_EQ(::chmod(open.toLocal8Bit().constData(), 0644), 0);
    for (const QString& token : {shortToken, open}) {
        SoftplcdProcess d;
        QString error;
        EXPECT_FALSE(d.start({"--listen-tcp", "127.0.0.1:0", "--cert", tls.certFile, "--key", tls.keyFile,
                              "--token-file", token},
                             &error))
            << token.toStdString();
    }
    SoftplcdProcess good;
    QString error;
    EXPECT_TRUE(good.start(tls.daemonArgs(), &error)) << error.toStdString();
    EXPECT_NE(good.tcpPort(), 0);
}

// Opens a plain TCP connection and says nothing: to the daemon it is a
// network peer that has not presented a token.
class SilentTcpClient {
public:
    explicit SilentTcpClient(quint16 port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~SilentTcpClient() { ::close(m_fd); }
    [[nodiscard]] bool connected() const { return m_connected; }
    // True when the daemon ends the connection within the time.
    // (A TLS alert may come first.)
    bool closedWithin(int ms)
    {
        char bytes[512];
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0)
                return false;
            if (::recv(m_fd, bytes, sizeof bytes, 0) <= 0)
                return true;
        }
    }

private:
    int m_fd = -1;
    bool m_connected = false;
};

TEST(SoftplcdLimits, peersWithoutATokenCannotCrowdOutOthers)
{
    TlsMaterial tls;
    const QString dir = testDir() + "/limits";
    QDir().mkpath(dir);
    if (const QString why = tls.make(dir); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    SoftplcdProcess daemon;
    QString error;
    ASSERT_TRUE(daemon.start(
        QStringList{"--program", "none", "--max-unauthenticated", "2", "--max-local-connections", "2"} +
            tls.daemonArgs(),
        &error))
        << error.toStdString();

    SilentTcpClient first(daemon.tcpPort()), second(daemon.tcpPort()), third(daemon.tcpPort());
    ASSERT_TRUE(first.connected() && second.connected() && third.connected());
    EXPECT_TRUE(third.closedWithin(8000)) << "over the limit of peers without a valid hello";

    // Local clients have slots of their own, up to their own limit.
    RawClient local(daemon.socketPath());
    ASSERT_TRUE(local.hello());
    RawClient another(daemon.socketPath());
    ASSERT_TRUE(another.hello());
    RawClient tooMany(daemon.socketPath());
    EXPECT_TRUE(tooMany.closedWithin(5000));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
