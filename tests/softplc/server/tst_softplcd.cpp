// softplcd as a process, spoken to in raw frames: what it does with bad
// input and hostile peers, its socket, its options and its shutdown.
#include "tests/softplc/server/SoftplcdProcess.h"

#include "softplc/protocol/FrameAssembler.h"
#include "softplc/protocol/Messages.h"
#include "softplc/protocol/MethodTable.h"

#include "platform/com/SafeArray.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace softplc::protocol;
using namespace softplc::test;
using platform::com::Variant;

namespace {

// A client that writes exactly the bytes a test gives it.
class RawClient {
public:
    // A unix stream socket. The path bytes go into a zeroed sun_path, so the zero after them ends
    // the name. connected() reports whether connect succeeded, and the destructor closes the
    // descriptor either way.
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
    // False once the daemon has ended the connection.
    bool send(const std::string& bytes)
    {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a
        // SIGPIPE that would end the whole test binary. A partial write also counts as failure.
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // The next frame; false when the connection ended or nothing came in time.
    bool next(FrameView& out, int ms = 5000)
    {
        for (;;) {
            // Frames that are already buffered come first, because one recv can bring several
            // frames and later calls must return them without waiting.
            if (m_frames.next(out) == FrameAssembler::Status::Frame)
                return true;
            pollfd p{m_fd, POLLIN, 0};
            // ms applies to each wait, not to the whole call, so bytes that keep trickling in can
            // keep next() going past ms. A timeout leaves m_closed false.
            if (::poll(&p, 1, ms) <= 0)
                return false;
            // Receives straight into the assembler's buffer, up to 64 KiB per recv, then commits
            // only the count actually received.
            auto room = m_frames.prepare(65536);
            const ssize_t n = ::recv(m_fd, room.data(), room.size(), 0);
            // An orderly close (0) and an error (-1) both mark the connection as ended.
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
        // Drops every frame that still comes. next() ends on a close or on ms without data, and
        // only the close sets m_closed.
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
        // Only a Welcome counts; a Fault or silence gives false.
        return next(f) && f.type == static_cast<std::uint8_t>(FrameType::Welcome);
    }

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_closed = false;
    FrameAssembler m_frames;
};

// The length prefix is the body size plus one for the type byte, little-endian: frame(0x7E, "abc")
// gives 04 00 00 00 7E 61 62 63. Building frames by hand lets tests send frames that Messages
// would not produce.
std::string frame(std::uint8_t type, const std::string& body)
{
    std::string s;
    const auto n = static_cast<std::uint32_t>(body.size() + 1);
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((n >> (8 * i)) & 0xFF));
    s.push_back(static_cast<char>(type));
    return s + body;
}

// Little-endian: le32(5000) gives 88 13 00 00.
std::string le32(std::uint32_t v)
{
    std::string s;
    for (int i = 0; i < 4; ++i)
        s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    return s;
}

// The version parameter lets the otherVersion case send a hello with a version the daemon does not
// speak.
std::string helloFrame(const std::string& name, std::uint16_t version = kVersion)
{
    std::string s;
    (void)Messages::encode(Hello{version, "", name}, s);
    return s;
}

// A ReadItems of `item`, named `count` times.
std::string readCall(std::uint32_t id, const char* item, std::uint32_t count = 1)
{
    // count copies of one name; kMaxItemsPerArray gives the largest calls used below.
    platform::com::SafeArray names = platform::com::SafeArray::vector(VT_BSTR, count);
    for (std::uint32_t i = 0; i < count; ++i)
        (void)names.putElement(static_cast<std::int32_t>(i), Variant(item));
    Call c;
    c.id = id;
    c.iface = Interface::Variables2;
    c.method = SlotReadItems;
    // ReadItems is sent with eight arguments; those not set here stay default Variants.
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
    // Each test of this fixture gets its own daemon, started with "--program none"; the member is
    // destroyed with the fixture, which stops the daemon.
    void SetUp() override { startDaemon({}); }

    void startDaemon(const QStringList& extra)
    {
        QString error;
        // A fatal failure here, even when reached through SetUp, keeps googletest from running the
        // test body.
        ASSERT_TRUE(m_daemon.start(QStringList{"--program", "none"} + extra, &error)) << error.toStdString();
    }

    // A well-behaved client still gets its answers.
    void expectServing()
    {
        // A new connection each time, so nothing left from a misbehaving connection can decide the
        // result.
        RawClient good(m_daemon.socketPath());
        ASSERT_TRUE(good.connected());
        ASSERT_TRUE(good.hello());
        // Reading MB0 must give S_OK as the status of the whole call.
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
    // Becomes the test name suffix through the name generator of the table.
    const char* name;
    // Written as they are right after connecting, without any hello of the test's own.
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
    // Limits of 1 s, so the cases that wait for a timeout finish quickly.
    void SetUp() override { startDaemon({"--hello-timeout-ms", "1000", "--frame-timeout-ms", "1000"}); }
};

TEST_P(BadConnections, endWithAFaultAndTheDaemonServesOthers) { expectFaultAndServing(); }

TEST_P(StalledConnections, endWithAFaultAndTheDaemonServesOthers) { expectFaultAndServing(); }

void BadConnections::expectFaultAndServing()
{
    RawClient bad(m_daemon.socketPath());
    ASSERT_TRUE(bad.connected());
    // For silentClient this is empty and nothing is sent, so only the hello limit can end the
    // connection.
    bad.send(GetParam().bytes);
    FrameView f;
    ASSERT_TRUE(bad.next(f));
    // A good first hello is welcomed before the fault.
    if (f.type == static_cast<std::uint8_t>(FrameType::Welcome)) {
        // secondHello gets here: its first hello is welcomed and the second draws the fault.
        ASSERT_TRUE(bad.next(f));
    }
    ASSERT_EQ(f.type, static_cast<std::uint8_t>(FrameType::Fault));
    Fault fault;
    ASSERT_EQ(Messages::decode(f.body, fault), WireError::None);
    EXPECT_EQ(fault.status, GetParam().fault) << fault.message;
    EXPECT_FALSE(fault.message.empty());
    // After the fault the daemon must also end the connection, not just report the problem.
    EXPECT_TRUE(bad.closedWithin(3000));
    // The daemon outlived the bad peer and still serves a new client.
    expectServing();
}

// oversized sends only a length prefix and a type byte, so the fault has to come from the header
// alone, because the claimed body never arrives. zeroLength gives a length that cannot hold even
// the type byte. callBeforeHello is a well-formed call sent before any hello. secondHello puts two
// valid hellos in one write.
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

// silentClient sends nothing and runs into the hello limit. truncatedFrame sends only the first
// seven bytes of a valid hello, so the frame never completes and the frame limit ends it. Both
// expect RPC_E_TIMEOUT under the 1 s limits.
INSTANTIATE_TEST_SUITE_P(Table, StalledConnections,
                         testing::Values(ConnectionCase{"silentClient", "", RPC_E_TIMEOUT},
                                         ConnectionCase{"truncatedFrame", helloFrame("@Orvik").substr(0, 7),
                                                        RPC_E_TIMEOUT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Softplcd, aPeersNameInAFaultIsShortAndPrintable)
{
    RawClient bad(m_daemon.socketPath());
    ASSERT_TRUE(bad.connected());
    // A rejected name with control bytes and 4000 more characters. The fault text that quotes it
    // has to stay under 300 bytes and contain no byte below 0x20.
    bad.send(helloFrame("@Tank\x01\n\x1b[2J" + std::string(4000, 'x')));
    FrameView f;
    ASSERT_TRUE(bad.next(f));
    ASSERT_EQ(f.type, static_cast<std::uint8_t>(FrameType::Fault));
    Fault fault;
    ASSERT_EQ(Messages::decode(f.body, fault), WireError::None);
    // Any failure status passes; the test is about the message, not the error chosen.
    EXPECT_TRUE(FAILED(fault.status));
    EXPECT_LT(fault.message.size(), 300u) << fault.message;
    EXPECT_TRUE(std::none_of(fault.message.begin(), fault.message.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20;
    })) << fault.message;
}

struct CallCase {
    const char* name;
    // Excludes the length prefix and the type byte; the test adds them with frame(0x02, ...).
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
    // The Return carries the bad call's own id, 7, so a client can match the error to the call.
    EXPECT_EQ(r.id, 7u);
    EXPECT_EQ(r.status, GetParam().status);
    // The same connection goes on.
    c.send(readCall(8, "MB0"));
    ASSERT_TRUE(c.next(f));
    ASSERT_EQ(Messages::decode(f.body, r), WireError::None);
    EXPECT_EQ(r.id, 8u);
    EXPECT_EQ(r.status, S_OK);
}

// Little-endian: le16(0x1234) gives 34 12.
std::string le16(std::uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
// The id 7 every CallCase expects, then one byte each for interface, method and argument count:
// callHead(2, 3, 0) gives 07 00 00 00 02 03 00.
std::string callHead(std::uint8_t iface, std::uint8_t method, std::uint8_t argc)
{
    return le32(7) + std::string{char(iface), char(method), char(argc)};
}

// claimsMoreItemsThanItHolds claims 5000 names but holds bytes for one two-character name.
// tooManyItems claims one more than kMaxItemsPerArray with no data after it. unknownMethod asks
// interface 2 for method 3. interfaceThree carries one empty argument, so only its interface is
// wrong. wrongArgumentCount gives ReadItems one argument where readCall() sends eight.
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
                    CallCase{"interfaceZero", callHead(0, SlotReadItems, 0), RPC_E_INVALIDMETHOD},
                    CallCase{"interfaceThree", callHead(3, SlotReadItems, 1) + le16(VT_EMPTY),
                             RPC_E_INVALIDMETHOD},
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
    // Socket 0600 inside a 0700 directory: only the daemon's own user can reach it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFileInfo(m_daemon.socketPath()).path().toLocal8Bit().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    SoftplcdProcess second;
    QString error;
    // A second daemon with the same default engine name is refused while the first one holds its
    // socket.
    EXPECT_FALSE(second.start({"--program", "none"}, &error)) << "one daemon per engine name";

    // SIGTERM has to lead to a normal exit with code 0.
    EXPECT_EQ(m_daemon.stop(), 0);
    EXPECT_NE(::stat(path.constData(), &st), 0) << "the socket file is removed";
}

// A new advise of "MW2" (client handle 41) with callback `sinkId`.
std::string adviseCall(std::uint32_t id, std::uint32_t sinkId)
{
    // One name, MW2. Argument 2 holds client handle 41, which comes back in pushes. Argument 3
    // stays empty and is named as the callback slot by callbackArg, with callbackId and
    // callbackKinds describing that callback.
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
    // The Return carries the new cookie at this same index 8, as the tests below read it.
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
    // The cookie from an advise's Return is the only argument.
    c.args = {Variant(cookie)};
    std::string s;
    (void)Messages::encode(c, s);
    return s;
}

// The next Return, skipping pushed values.
bool nextReturn(RawClient& c, Return& r)
{
    FrameView f;
    // Skips pushes and any other frame type. It is false when the connection ends, when 5 s pass
    // without a frame, or when the Return does not decode.
    while (c.next(f)) {
        if (f.type == static_cast<std::uint8_t>(FrameType::Return))
            return Messages::decode(f.body, r) == WireError::None;
    }
    return false;
}

TEST_F(Softplcd, advisesPerSessionAreBounded)
{
    // 1024 advises are accepted per session, and the 1025th is refused.
    constexpr std::uint32_t kMost = 1024;
    RawClient c(m_daemon.socketPath());
    ASSERT_TRUE(c.hello());
    // Each with a callback of its own: every one is a stand-in in the daemon.
    for (std::uint32_t i = 1; i <= kMost + 1; ++i)
        c.send(adviseCall(i, i));
    // Holds the cookie of the last accepted advise, to be given back below.
    std::int32_t someCookie = 0;
    Return r;
    for (std::uint32_t i = 1; i <= kMost; ++i) {
        ASSERT_TRUE(nextReturn(c, r));
        ASSERT_EQ(r.status, S_OK) << "advise " << i;
        someCookie = r.args[8].i4();
    }
    ASSERT_TRUE(nextReturn(c, r));
    // The refusal is a status on that one call; the session stays open for what follows.
    EXPECT_EQ(r.status, E_OUTOFMEMORY) << "one advise too many";

    // Closing one makes room again.
    c.send(unadviseCall(kMost + 2, someCookie));
    ASSERT_TRUE(nextReturn(c, r));
    ASSERT_EQ(r.status, S_OK);
    // Reuses callback 1, which the first advise still holds. Success shows the freed slot can be
    // used again.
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
    // Ends once both have been seen or next() gives up; the Return and the Push may come in either
    // order.
    while ((!answered || !pushed) && c.next(f)) {
        if (f.type == static_cast<std::uint8_t>(FrameType::Return)) {
            Return r;
            ASSERT_EQ(Messages::decode(f.body, r), WireError::None);
            EXPECT_EQ(r.status, S_OK);
            // The cookie is checked as nonzero.
            EXPECT_NE(r.args[8].i4(), 0) << "a cookie";
            answered = true;
        }
        if (f.type == static_cast<std::uint8_t>(FrameType::Push)) {
            Push p;
            ASSERT_EQ(Messages::decode(f.body, p), WireError::None);
            EXPECT_EQ(p.sinkId, 5u);
            EXPECT_EQ(p.kind, SinkKind::DataSink) << "the callback kind the advise asked for";
            ASSERT_EQ(p.args.size(), 3u);
            // Client handle 41 from adviseCall()'s argument 2 comes back in the push's third
            // argument.
            EXPECT_EQ(p.args[2].array()->elements()[0].i4(), 41);
            pushed = true;
        }
    }
    EXPECT_TRUE(answered);
    EXPECT_TRUE(pushed);
}

// A WriteItems of `value` to `item`.
std::string writeCall(std::uint32_t id, const char* item, std::int32_t value)
{
    platform::com::SafeArray names = platform::com::SafeArray::vector(VT_BSTR, 1);
    (void)names.putElement(0, Variant(item));
    platform::com::SafeArray values = platform::com::SafeArray::vector(VT_VARIANT, 1);
    (void)values.putElement(0, Variant(value));
    Call c;
    c.id = id;
    c.iface = Interface::Variables2;
    c.method = SlotWriteItems;
    // Four arguments. Index 3 is left for the answer, whose args[3] holds a result per item that
    // writeAndReadBack() expects to be 0.
    c.args.resize(4);
    c.args[0] = Variant(std::move(names));
    c.args[1] = Variant::missing();
    c.args[2] = Variant(std::move(values));
    std::string s;
    (void)Messages::encode(c, s);
    return s;
}

// The first element of an array as an integer; nothing when there is none.
std::optional<std::int32_t> firstInt(const Variant& array)
{
    const platform::com::SafeArray* a = array.isArray() ? array.array() : nullptr;
    if (!a || a->count() == 0)
        return std::nullopt;
    Variant v = a->elements()[0];
    // Converts an element of another type, such as a byte or a string, to a 32-bit integer; a
    // failed conversion gives nothing. Since nullopt never equals a number, callers count a
    // missing value as a wrong answer.
    if (FAILED(v.changeType(VT_I4)))
        return std::nullopt;
    return v.i4();
}

// One client's share of the load: writes a double word of its own and reads
// it back, both calls sent at once, `calls` times. Empty when every answer
// was right, else the first that was not.
std::string writeAndReadBack(RawClient& c, int client, int calls)
{
    // Client 0 uses MD100 and client 7 uses MD128. The step of 4 keeps the double words of
    // different clients apart.
    const std::string item = "MD" + std::to_string(100 + 4 * client);
    for (int k = 0; k < calls; ++k) {
        // Client 2's call 5 writes 200005, so no two calls of the whole test write the same value.
        const std::int32_t value = client * 100000 + k;
        const auto id = static_cast<std::uint32_t>(2 * k + 1);
        // Write and read go out in one send, and the read must see the write, so the daemon has to
        // answer one connection's calls in order.
        c.send(writeCall(id, item.c_str(), value) + readCall(id + 1, item.c_str()));
        Return w, r;
        if (!nextReturn(c, w) || !nextReturn(c, r))
            return "no answer to call " + std::to_string(id);
        if (w.id != id || w.status != S_OK || firstInt(w.args[3]) != 0)
            return "write " + std::to_string(id) + " failed";
        if (r.id != id + 1 || r.status != S_OK || firstInt(r.args[3]) != value)
            return "read " + std::to_string(id + 1) + " did not give what was written";
    }
    return {};
}

// True once a push to callback `sinkId` carries `value` for the advised item.
bool receivesPush(RawClient& c, std::uint32_t sinkId, std::int32_t value)
{
    FrameView f;
    // Skips frames that are not pushes or do not decode. Each wait lasts up to 5 s, so five silent
    // seconds or a close give false.
    while (c.next(f)) {
        Push p;
        if (f.type != static_cast<std::uint8_t>(FrameType::Push) ||
            Messages::decode(f.body, p) != WireError::None)
            continue;
        // The value is the first element of the push's first argument; a push for another callback
        // does not count.
        if (p.sinkId == sinkId && p.args.size() == 3 && firstInt(p.args[0]) == value)
            return true;
    }
    return false;
}

// The daemon's worker threads that went to sleep at least `wakeups` times,
// that is served clients (an idle one sleeps once); -1 when /proc does not
// tell.
int busyWorkers(qint64 pid, long wakeups)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    bool told = false;
    int busy = 0;
    for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::string dir = (tasks + "/" + tid).toStdString();
        std::ifstream comm(dir + "/comm");
        std::string name;
        // Only threads named softplcd-... are counted; the daemon's other threads are ignored.
        if (!std::getline(comm, name) || name.rfind("softplcd-", 0) != 0)
            continue;
        std::ifstream status(dir + "/status");
        const std::string key = "voluntary_ctxt_switches:";
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(key, 0) != 0)
                continue;
            told = true;
            // stol skips the spaces after the key. With kCalls 300 the caller asks for at least 30
            // wakeups.
            busy += std::stol(line.substr(key.size())) >= wakeups ? 1 : 0;
        }
    }
    // -1 when no worker's status could be read at all, so the caller skips the check instead of
    // failing.
    return told ? busy : -1;
}

// Clients at once against a daemon with `--threads N`.
class ManyClients : public Softplcd, public testing::WithParamInterface<int> {
protected:
    // The parameter is the worker thread count passed to the daemon.
    void SetUp() override { startDaemon({"--threads", QString::number(GetParam())}); }

    // Welcomed one after the other, so that every worker gets as many.
    static std::vector<std::unique_ptr<RawClient>> connectClients(const QString& path, int n)
    {
        std::vector<std::unique_ptr<RawClient>> clients;
        for (int i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<RawClient>(path));
            // Each hello is answered before the next client connects, so the connections reach the
            // daemon one at a time. One failed hello empties the result, which the caller's size
            // assertion then reports.
            if (!clients.back()->hello())
                return {};
        }
        return clients;
    }
};

TEST_P(ManyClients, readAndWriteAtOnceAndEachGetsItsOwnAnswers)
{
    constexpr int kClients = 8;
    constexpr int kCalls = 300;
    const auto clients = connectClients(m_daemon.socketPath(), kClients);
    ASSERT_EQ(clients.size(), std::size_t(kClients));
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
        threads.emplace_back([&, i] { failures[i] = writeAndReadBack(*clients[i], i, kCalls); });
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < kClients; ++i)
        EXPECT_EQ(failures[i], "") << "client " << i;
    // Each worker served its share, not one all of them.
    if (const int busy = busyWorkers(m_daemon.pid(), kCalls / 10); busy >= 0) {
        EXPECT_EQ(busy, GetParam());
    }
}

TEST_P(ManyClients, pushesReachEveryAdvisingClient)
{
    constexpr std::uint32_t kClients = 6;
    const auto clients = connectClients(m_daemon.socketPath(), int(kClients));
    ASSERT_EQ(clients.size(), std::size_t(kClients));
    for (std::uint32_t i = 0; i < kClients; ++i) {
        // Every client advises MW2, each with its own callback id from 10 to 15.
        clients[i]->send(adviseCall(1, 10 + i));
        Return r;
        ASSERT_TRUE(nextReturn(*clients[i], r)) << "client " << i;
        ASSERT_EQ(r.status, S_OK) << "client " << i;
    }
    // The writer has no advise, so the pushes checked below come from its write alone.
    RawClient writer(m_daemon.socketPath());
    ASSERT_TRUE(writer.hello());
    writer.send(writeCall(1, "MW2", 4321));
    Return w;
    ASSERT_TRUE(nextReturn(writer, w));
    ASSERT_EQ(w.status, S_OK);
    for (std::uint32_t i = 0; i < kClients; ++i)
        EXPECT_TRUE(receivesPush(*clients[i], 10 + i, 4321)) << "client " << i;
}

// Test names end in oneThread and threads4.
INSTANTIATE_TEST_SUITE_P(Table, ManyClients, testing::Values(1, 4), [](const auto& info) {
    return info.param == 1 ? std::string("oneThread") : "threads" + std::to_string(info.param);
});

// A short frame limit, for the client that trickles its bytes.
class SlowFrames : public Softplcd {
protected:
    // A frame limit of 1 s.
    void SetUp() override { startDaemon({"--frame-timeout-ms", "1000"}); }
};

TEST_F(SlowFrames, timeOutFromTheirFirstByte)
{
    RawClient c(m_daemon.socketPath());
    ASSERT_TRUE(c.hello());
    // Each byte comes well within the limit, the whole frame does not.
    const std::string ping = frame(static_cast<std::uint8_t>(FrameType::Ping), std::string(8, '\0'));
    const auto start = std::chrono::steady_clock::now();
    FrameView f;
    bool answered = false;
    // Each byte is followed by up to 250 ms of waiting, so the whole frame would take about 3.25
    // s. The loop stops at the first frame the daemon sends.
    for (std::size_t i = 0; i < ping.size() && !answered; ++i) {
        ASSERT_TRUE(c.send(ping.substr(i, 1))) << "closed without a fault";
        answered = c.next(f, 250);
    }
    ASSERT_TRUE(answered);
    ASSERT_EQ(f.type, static_cast<std::uint8_t>(FrameType::Fault)) << "the trickled frame was let through";
    Fault fault;
    ASSERT_EQ(Messages::decode(f.body, fault), WireError::None);
    EXPECT_EQ(fault.status, RPC_E_TIMEOUT) << fault.message;
    // The 2.5 s bound rules out a limit that starts again with each byte, which would not fire
    // before the frame was complete.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
    EXPECT_TRUE(c.closedWithin(3000));
    expectServing();
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__; clang reports the sanitizer through __has_feature.
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
constexpr bool kAddressSanitizer = false;
#endif

// Resident memory of a process in KiB; -1 when it cannot be read.
long residentKiB(qint64 pid)
{
    // The VmRSS line reads like "VmRSS:   1234 kB". stol skips the spaces and stops at the unit,
    // giving KiB.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}

TEST_F(Softplcd, aClientThatLagsBehindCostsOnlyWhatIsQueuedForIt)
{
    if (kAddressSanitizer)
        GTEST_SKIP() << "the sanitizer keeps freed memory; the daemon's own use cannot be told apart";
    RawClient c(m_daemon.socketPath());
    ASSERT_TRUE(c.hello());
    // About 70 KB out and 90 KB back each.
    const std::string call = readCall(1, "MB0", kMaxItemsPerArray);
    FrameView f;
    ASSERT_TRUE(c.send(call));
    ASSERT_TRUE(c.next(f));
    // The baseline comes after one large round trip, so memory for answers of this size is already
    // counted.
    const long before = residentKiB(m_daemon.pid());
    ASSERT_GT(before, 0);

    // Some 4 MB of answers always wait unread while 70 MB go through.
    constexpr int kAhead = 48;
    constexpr int kCalls = 800;
    // Each round of the loop below reads one answer and sends one call, so kAhead calls stay
    // unanswered the whole time.
    for (int i = 0; i < kAhead; ++i)
        ASSERT_TRUE(c.send(call));
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_TRUE(c.next(f)) << "answer " << i;
        ASSERT_TRUE(c.send(call));
    }
    const long grown = residentKiB(m_daemon.pid()) - before;
    // A bound of 32 MiB, far below the 70 MB that passed, so answers must not pile up after they
    // are sent.
    EXPECT_LT(grown, 32 * 1024) << "KiB more after 70 MB passed a queue of 4 MB";
}

TEST_F(Softplcd, aClientThatDoesNotReadIsDisconnected)
{
    RawClient c(m_daemon.socketPath());
    ASSERT_TRUE(c.hello());
    const std::string call = readCall(1, "MB0", kMaxItemsPerArray);
    // Their answers are some 90 MB, far more than may be queued.
    constexpr int kCalls = 1000;
    int sent = 0;
    // send() blocks while the socket is full and fails once the daemon has ended the connection,
    // which ends the loop.
    while (sent < kCalls && c.send(call))
        ++sent;
    // Fewer than kCalls sent means the connection was ended before the test finished writing.
    EXPECT_LT(sent, kCalls) << "the daemon went on answering a client that takes nothing";
    EXPECT_TRUE(c.closedWithin(5000));
    expectServing();
}

struct OptionCase {
    const char* name;
    // Passed exactly as written, with no --program or TLS options added.
    QStringList args;
    const char* says = nullptr; // a part of the message, when it matters
};

class BadOptions : public testing::TestWithParam<OptionCase> {};

TEST_P(BadOptions, areRefusedWithAMessage)
{
    QProcess p;
    // Started directly with no fixture daemon. QProcess keeps standard error separate by default,
    // so it can be read below.
    p.start(binDir() + "/softplcd", GetParam().args);
    ASSERT_TRUE(p.waitForFinished(15000));
    EXPECT_NE(p.exitCode(), 0);
    const QByteArray said = p.readAllStandardError();
    EXPECT_FALSE(said.isEmpty());
    if (GetParam().says) {
        EXPECT_TRUE(said.contains(GetParam().says)) << said.toStdString();
    }
}

// Only the --threads cases check the message text; the others need just a nonzero exit and some
// error output. tcpWithoutTls lacks --cert and --key, and tokenWithoutTcp has a token file but no
// TCP listener.
INSTANTIATE_TEST_SUITE_P(Table, BadOptions,
                         testing::Values(OptionCase{"tcpWithoutTls", {"--listen-tcp", "127.0.0.1:0"}},
                                         OptionCase{"tokenWithoutTcp", {"--token-file", "/nonexistent"}},
                                         OptionCase{"badEngineName", {"--engine", "../x"}},
                                         OptionCase{"unknownProgram", {"--program", "nosuch"}},
                                         OptionCase{"badCycle", {"--cycle-ms", "0"}},
                                         OptionCase{"zeroThreads", {"--threads", "0"}, "--threads"},
                                         OptionCase{"negativeThreads", {"--threads", "-2"}, "--threads"},
                                         OptionCase{"threadsNotANumber", {"--threads", "many"}, "--threads"},
                                         OptionCase{"tooManyThreads", {"--threads", "65"}, "--threads"},
                                         OptionCase{"missingCertificate",
                                                    {"--listen-tcp", "127.0.0.1:0", "--cert", "/nonexistent",
                                                     "--key", "/nonexistent", "--token-file",
                                                     "/nonexistent"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SoftplcdTokens, tokenFilesMustBePrivateAndLongEnough)
{
    TlsMaterial tls;
    // A directory of its own, so these files do not clash with other tests.
    const QString dir = testDir() + "/tokens";
    QDir().mkpath(dir);
    if (const QString why = tls.make(dir); !why.isEmpty())
        GTEST_SKIP() << why.toStdString();
    const QString shortToken = dir + "/short";
    // Private but too short.
    ASSERT_TRUE(writePrivateFile(shortToken, "abc"));
    const QString open = dir + "/open";
    ASSERT_TRUE(writePrivateFile(open, tls.token));
    // The full-length token, made readable by others.
    ASSERT_EQ(::chmod(open.toLocal8Bit().constData(), 0644), 0);
    for (const QString& token : {shortToken, open}) {
        SoftplcdProcess d;
        QString error;
        // Each start is expected to fail, and start() stops the daemon itself when it does.
        EXPECT_FALSE(d.start({"--listen-tcp", "127.0.0.1:0", "--cert", tls.certFile, "--key", tls.keyFile,
                              "--token-file", token},
                             &error))
            << token.toStdString();
    }
    SoftplcdProcess good;
    QString error;
    // The same certificate and key with proper token files start, which shows the refusals above
    // came from the tokens.
    EXPECT_TRUE(good.start(tls.daemonArgs(), &error)) << error.toStdString();
    EXPECT_NE(good.tcpPort(), 0);
}

// A plain TCP connection to the daemon's TLS port, from `from` (any
// loopback address): it sends what a test gives it, TLS or not.
class RawTcpClient {
public:
    explicit RawTcpClient(quint16 port, const char* from = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                      ::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawTcpClient() { ::close(m_fd); }
    [[nodiscard]] bool connected() const { return m_connected; }
    // The result is ignored; tests check closing separately.
    void send(const std::string& bytes) { (void)::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // True when the daemon ends the connection within the time.
    // (A TLS alert may come first.)
    bool closedWithin(int ms)
    {
        // Whatever arrives, such as a TLS alert, is discarded. A recv of 0 or an error means
        // closed; a poll timeout means still open.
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

// A client on the TCP port as the plug-in is one: TLS that trusts the test
// CA, from `from`, then a Hello with the access token.
class TlsClient {
public:
    TlsClient(const TlsMaterial& tls, quint16 port, const QString& from = QStringLiteral("127.0.0.1"))
        : m_token(tls.token.toStdString())
    {
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(tls.caFile));
        m_socket.setSslConfiguration(config);
        // A failed bind leaves encrypted() false without any connection attempt.
        if (!m_socket.bind(QHostAddress(from)))
            return;
        m_socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), port);
        m_encrypted = m_socket.waitForEncrypted(5000);
    }
    [[nodiscard]] bool encrypted() const { return m_encrypted; }

    bool welcomed()
    {
        std::string hello;
        (void)Messages::encode(Hello{kVersion, m_token, "@Orvik"}, hello);
        send(hello);
        FrameView f;
        return next(f) && f.type == static_cast<std::uint8_t>(FrameType::Welcome);
    }
    // Queued in the socket and sent while later wait calls run it.
    void send(const std::string& bytes) { m_socket.write(bytes.data(), static_cast<qint64>(bytes.size())); }
    // True when the daemon ends the connection within the time.
    bool closedWithin(int ms)
    {
        if (m_socket.state() != QAbstractSocket::UnconnectedState)
            m_socket.waitForDisconnected(ms);
        return m_socket.state() == QAbstractSocket::UnconnectedState;
    }
    // Ends the connection at once, without a TLS close.
    void abort() { m_socket.abort(); }

    // The next frame; false when nothing came in time.
    bool next(FrameView& out, int ms = 5000)
    {
        while (m_frames.next(out) != FrameAssembler::Status::Frame) {
            if (!m_socket.waitForReadyRead(ms))
                return false;
            const QByteArray bytes = m_socket.readAll();
            // Copied into the assembler rather than received straight into it, since QSslSocket
            // hands out decrypted bytes.
            m_frames.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
        return true;
    }

private:
    std::string m_token;
    QSslSocket m_socket;
    bool m_encrypted = false;
    FrameAssembler m_frames;
};

// A daemon with its TCP port; its log is kept where a test reads it.
class NetworkSoftplcd : public testing::Test {
protected:
    void SetUp() override
    {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        // Parameterized suite and test names contain "/", which mkpath turns into nested
        // directories.
        m_dir = testDir() + "/" + test->test_suite_name() + "/" + test->name();
        QDir().mkpath(m_dir);
        // GTEST_SKIP in SetUp skips the test body as well.
        if (const QString why = m_tls.make(m_dir); !why.isEmpty())
            GTEST_SKIP() << why.toStdString();
    }

    void startDaemon(const QStringList& extra = {})
    {
        // Set before start, so the daemon's error output stays here for waitForLog().
        m_daemon.setLog(SoftplcdProcess::Log::Captured);
        QString error;
        // The TLS options from daemonArgs() come after the test's extra ones.
        ASSERT_TRUE(m_daemon.start(QStringList{"--program", "none"} + extra + m_tls.daemonArgs(), &error))
            << error.toStdString();
    }

    // A TLS client with the token and a local client are both served.
    void expectServing(const QString& from = QStringLiteral("127.0.0.1"))
    {
        TlsClient remote(m_tls, m_daemon.tcpPort(), from);
        ASSERT_TRUE(remote.encrypted());
        EXPECT_TRUE(remote.welcomed());
        RawClient local(m_daemon.socketPath());
        EXPECT_TRUE(local.hello());
    }

    QString m_dir;
    TlsMaterial m_tls;
    SoftplcdProcess m_daemon;
};

TEST_F(NetworkSoftplcd, peersWithoutATokenCannotCrowdOutOthers)
{
    startDaemon({"--max-unauthenticated", "2", "--max-local-connections", "2"});
    // Three distinct source addresses, so a limit per address cannot explain the third close; only
    // the overall limit of two can.
    RawTcpClient first(m_daemon.tcpPort()), second(m_daemon.tcpPort(), "127.0.0.2"),
        third(m_daemon.tcpPort(), "127.0.0.3");
    ASSERT_TRUE(first.connected() && second.connected() && third.connected());
    EXPECT_TRUE(third.closedWithin(8000)) << "over the limit of peers without a valid hello";

    // Local clients have slots of their own, up to their own limit.
    RawClient local(m_daemon.socketPath());
    ASSERT_TRUE(local.hello());
    RawClient another(m_daemon.socketPath());
    ASSERT_TRUE(another.hello());
    RawClient tooMany(m_daemon.socketPath());
    // The third local client is over --max-local-connections 2, while the two welcomed ones stay
    // open.
    EXPECT_TRUE(tooMany.closedWithin(5000));
}

TEST_F(NetworkSoftplcd, onePeerHoldsOnlyAFewOfTheSlotsWithoutAToken)
{
    // Default limits.
    startDaemon();
    // As many silent connections from one address as there are slots.
    std::vector<std::unique_ptr<RawTcpClient>> silent;
    for (int i = 0; i < 8; ++i) {
        silent.push_back(std::make_unique<RawTcpClient>(m_daemon.tcpPort()));
        ASSERT_TRUE(silent.back()->connected());
    }
    TlsClient other(m_tls, m_daemon.tcpPort(), QStringLiteral("127.0.0.2"));
    ASSERT_TRUE(other.encrypted()) << "a peer at another address still gets a slot";
    EXPECT_TRUE(other.welcomed());
    // The first two connections are left unchecked; every later one from the same address must be
    // dropped.
    for (std::size_t i = 2; i < silent.size(); ++i)
        EXPECT_TRUE(silent[i]->closedWithin(3000))
            << "silent connection " << i << " is over its peer's share";
}

struct UnfinishedCase {
    const char* name;
    // When false, the peer never starts TLS and sends nothing at all.
    bool handshake; // finishes the TLS handshake, then says nothing
};

class UnfinishedPeers : public NetworkSoftplcd, public testing::WithParamInterface<UnfinishedCase> {};

TEST_P(UnfinishedPeers, areDroppedAfterTheHandshakeTime)
{
    // A handshake limit of 500 ms.
    startDaemon({"--handshake-timeout-ms", "500"});
    const auto start = std::chrono::steady_clock::now();
    if (GetParam().handshake) {
        TlsClient quiet(m_tls, m_daemon.tcpPort());
        ASSERT_TRUE(quiet.encrypted());
        EXPECT_TRUE(quiet.closedWithin(4000));
    } else {
        RawTcpClient quiet(m_daemon.tcpPort());
        ASSERT_TRUE(quiet.connected());
        EXPECT_TRUE(quiet.closedWithin(4000));
    }
    // 3 s is several times the limit but below the 4 s waits, so a close that is merely late still
    // fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    expectServing();
}

INSTANTIATE_TEST_SUITE_P(Table, UnfinishedPeers,
                         testing::Values(UnfinishedCase{"silent", false}, UnfinishedCase{"noHello", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Big-endian, the reverse of le16: be16(43) gives 00 2B.
std::string be16(std::size_t v) { return {char((v >> 8) & 0xFF), char(v & 0xFF)}; }

// A TLS record holding a ClientHello of `version` that offers these cipher
// suites (two bytes each) and no extensions.
std::string clientHello(std::uint16_t version, const std::string& cipherSuites)
{
    // With four suite bytes the body is 2+32+1+2+4+2 = 43 bytes, wrapped as 1+1+2+43 = 47, and the
    // record is 3+2+47 = 52 bytes. The lengths are computed from the pieces, so an odd-length
    // suite list still has matching outer lengths.
    std::string hello = be16(version) + std::string(32, '\x5a') + '\0' + be16(cipherSuites.size()) +
                        cipherSuites + std::string("\x01\x00", 2);
    const std::string handshake = '\x01' + std::string(1, '\0') + be16(hello.size()) + hello;
    return std::string("\x16\x03\x01", 3) + be16(handshake.size()) + handshake;
}

struct HandshakeCase {
    const char* name;
    std::string bytes;
};

class FailedHandshakes : public NetworkSoftplcd, public testing::WithParamInterface<HandshakeCase> {};

TEST_P(FailedHandshakes, areLoggedAndTheDaemonServesOn)
{
    startDaemon();
    RawTcpClient bad(m_daemon.tcpPort());
    ASSERT_TRUE(bad.connected());
    bad.send(GetParam().bytes);
    EXPECT_TRUE(bad.closedWithin(5000));
    // The log line names the peer's address, followed by its port.
    EXPECT_TRUE(m_daemon.waitForLog("TLS handshake with 127.0.0.1:")) << m_daemon.log().toStdString();
    ASSERT_TRUE(m_daemon.running());
    expectServing();
}

// Each case is one write from a raw TCP client; malformedCipherList has three suite bytes, and
// notTls is plain text rather than a TLS record.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedHandshakes,
    testing::Values(HandshakeCase{"tls10Only", clientHello(0x0301, std::string("\x00\x2f\x00\x35", 4))},
                    HandshakeCase{"tls11Only", clientHello(0x0302, std::string("\x00\x2f\x00\x35", 4))},
                    HandshakeCase{"unsupportedCiphersOnly",
                                  clientHello(0x0303, std::string("\x00\x01\x00\x02", 4))},
                    HandshakeCase{"malformedCipherList", clientHello(0x0303, std::string("\x00\x2f\x00", 3))},
                    HandshakeCase{"notTls", "GET / HTTP/1.0\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrafficCase {
    const char* name;
    std::uint32_t calls; // sent in one write, ids 1, 2, ...
    std::uint32_t items; // names per call
    std::string item;
};

class TlsTraffic : public NetworkSoftplcd, public testing::WithParamInterface<TrafficCase> {};

// Frames cut across TLS records every which way, and answers that pile up
// while the client still writes: each call is answered, in order.
TEST_P(TlsTraffic, everyCallIsAnsweredInOrder)
{
    startDaemon();
    TlsClient client(m_tls, m_daemon.tcpPort());
    ASSERT_TRUE(client.encrypted());
    ASSERT_TRUE(client.welcomed());
    const TrafficCase& c = GetParam();
    std::string calls;
    for (std::uint32_t id = 1; id <= c.calls; ++id)
        calls += readCall(id, c.item.c_str(), c.items);
    // The average frame has to fit within kMaxFrameBytes plus its 4-byte length prefix, so a case
    // cannot turn into an oversized-frame test.
    ASSERT_LE(calls.size() / c.calls, std::size_t(kMaxFrameBytes) + 4);
    // One write, which TLS splits into records at points unrelated to frame boundaries.
    client.send(calls);
    for (std::uint32_t id = 1; id <= c.calls; ++id) {
        FrameView f;
        // Up to 15 s for each answer, since large answers pile up behind each other.
        ASSERT_TRUE(client.next(f, 15000)) << "answer " << id;
        ASSERT_EQ(f.type, static_cast<std::uint8_t>(FrameType::Return)) << "answer " << id;
        Return r;
        ASSERT_EQ(Messages::decode(f.body, r), WireError::None);
        EXPECT_EQ(r.id, id);
        EXPECT_TRUE(SUCCEEDED(r.status)) << std::hex << r.status;
    }
}

// largeAnswersPilingUp sends 24 calls with the most items each, so answers build up while the
// client is still writing.
INSTANTIATE_TEST_SUITE_P(Table, TlsTraffic,
                         testing::Values(TrafficCase{"manySmallCalls", 2000, 1, "MB0"},
                                         TrafficCase{"largeAnswersPilingUp", 24, kMaxItemsPerArray, "MB0"},
                                         // Some 900 KB: about 55 records.
                                         TrafficCase{"oneFrameOfAlmostAMegabyte", 1, kMaxItemsPerArray,
                                                     std::string(85, 'M')}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NetworkSoftplcd, aPeerThatLeavesInTheMiddleOfAFrameCostsOnlyItsConnection)
{
    startDaemon();
    {
        TlsClient leaving(m_tls, m_daemon.tcpPort());
        ASSERT_TRUE(leaving.encrypted());
        ASSERT_TRUE(leaving.welcomed());
        const std::string call = readCall(1, "MB0", kMaxItemsPerArray);
        // Half of a large call, so the daemon is left in the middle of a frame.
        leaving.send(call.substr(0, call.size() / 2));
        FrameView f;
        EXPECT_FALSE(leaving.next(f, 300)) << "half a call was answered";
        // Drops the connection without a TLS close.
        leaving.abort();
    }
    // The daemon logs the ended connection and must still be running afterwards.
    EXPECT_TRUE(m_daemon.waitForLog("ended:")) << m_daemon.log().toStdString();
    ASSERT_TRUE(m_daemon.running());
    expectServing();
}

struct ExpiryCase {
    const char* name;
    int daysLeft;
    const char* warning; // nullptr: none
};

class CertificateExpiry : public NetworkSoftplcd, public testing::WithParamInterface<ExpiryCase> {};

TEST_P(CertificateExpiry, isReportedAtStart)
{
    // Reissued before the daemon starts, since the report is expected at start.
    const QString why =
        m_tls.reissueUntil(m_dir, QDateTime::currentDateTimeUtc().addDays(GetParam().daysLeft));
    ASSERT_TRUE(why.isEmpty()) << why.toStdString();
    startDaemon();
    if (GetParam().warning)
        EXPECT_TRUE(m_daemon.waitForLog(GetParam().warning)) << m_daemon.log().toStdString();
    else
        EXPECT_FALSE(m_daemon.waitForLog("expire", 500)) << m_daemon.log().toStdString();
}

// -1 days is already expired, 3 days is within a week, and 90 days draws no warning.
INSTANTIATE_TEST_SUITE_P(Table, CertificateExpiry,
                         testing::Values(ExpiryCase{"expired", -1, "expired on"},
                                         ExpiryCase{"expiresWithinAWeek", 3, "expires on"},
                                         ExpiryCase{"validForMonths", 90, nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

int main(int argc, char** argv)
{
    // An application object exists before any test uses Qt's process and socket classes.
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
