/*
 * Tests the wire format of the protocol. Each message kind must survive encode, framing and
 * decode. The frame assembler must rebuild frames from any split and stop for good on an
 * impossible length, and the encoders and decoders must refuse what the bounds forbid. The method
 * table must match the engine's own method descriptions and also a fixed list of argument
 * directions per method. framesOf and roundTrip send every message through the same FrameAssembler
 * that a connection uses, so a fault in framing also shows up in every round-trip check.
 */
#include "softplc/protocol/FrameAssembler.h"
#include "softplc/protocol/Messages.h"
#include "softplc/protocol/MethodTable.h"

#include "platform/com/SafeArray.h"
#include "varctl/engine/ItemCodes.h"

#include <gtest/gtest.h>

using namespace softplc::protocol;
using platform::com::SafeArray;
using platform::com::Variant;

namespace {

// Cuts an encoded stream into frames, as a connection would.
std::vector<std::pair<std::uint8_t, std::string>> framesOf(const std::string& stream, std::size_t chunk)
{
    FrameAssembler a;
    std::vector<std::pair<std::uint8_t, std::string>> frames;
    // The stream is fed chunk bytes at a time, and every complete frame is drained after each
    // append, the way a socket read loop does it. With chunk 1, no frame is complete until its
    // last byte has arrived.
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        a.append(stream.data() + at, std::min(chunk, stream.size() - at));
        FrameView f;
        while (a.next(f) == FrameAssembler::Status::Frame)
            frames.emplace_back(f.type, std::string(f.body.begin(), f.body.end()));
    }
    // Every byte must have ended up in a frame. Bytes still pending mean the stream stopped in the
    // middle of a frame.
    EXPECT_EQ(a.pending(), 0u);
    return frames;
}

template <typename M>
M roundTrip(const M& m, FrameType expected)
{
    std::string stream;
    EXPECT_EQ(Messages::encode(m, stream), WireError::None);
    // The stream is fed as one chunk, and exactly one frame is expected because encode wrote a
    // single message.
    auto frames = framesOf(stream, stream.size());
    EXPECT_EQ(frames.size(), 1u);
    M back{};
    // If no frame came out, the default message is returned, so the caller's field checks fail
    // instead of reading past the end of the vector.
    if (frames.empty())
        return back;
    EXPECT_EQ(frames[0].first, static_cast<std::uint8_t>(expected));
    EXPECT_EQ(Messages::decode(frames[0].second, back), WireError::None);
    return back;
}

SafeArray names(std::initializer_list<const char*> list)
{
    SafeArray a = SafeArray::vector(VT_BSTR, static_cast<std::uint32_t>(list.size()));
    std::int32_t i = 0;
    for (const char* n : list)
        EXPECT_EQ(a.putElement(i++, Variant(n)), S_OK);
    return a;
}

TEST(Messages, everyKindRoundTrips)
{
    const Hello hello = roundTrip(Hello{kVersion, "secret", "@Orvik"}, FrameType::Hello);
    EXPECT_EQ(hello.token, "secret");
    EXPECT_EQ(hello.displayName, "@Orvik");

    Welcome w;
    w.access = SessionAccess::ReadOnly;
    w.engineName = "Orvik";
    const Welcome welcome = roundTrip(w, FrameType::Welcome);
    EXPECT_EQ(welcome.access, SessionAccess::ReadOnly);
    EXPECT_EQ(welcome.engineName, "Orvik");
    // maxItems is never set on w, yet it must come back as kMaxItemsPerArray, so that is the value
    // a Welcome carries by default.
    EXPECT_EQ(welcome.maxItems, kMaxItemsPerArray);

    const Fault fault = roundTrip(Fault{E_ACCESSDENIED, "token refused"}, FrameType::Fault);
    EXPECT_EQ(fault.status, E_ACCESSDENIED);
    EXPECT_EQ(fault.message, "token refused");

    // Each byte of this nonce is different, which catches mistakes in byte order or in width.
    EXPECT_EQ(roundTrip(Ping{0x1122334455667788ull}, FrameType::Ping).nonce, 0x1122334455667788ull);

    Call c;
    c.id = 77;
    c.iface = Interface::Variables;
    c.method = SlotAdviseItems;
    // AdviseItems has 11 arguments, and here only 0 and 8 carry values. Index 3 is the callback
    // named by callbackArg, so it travels as callbackId and callbackKinds and not as a value.
    c.args.resize(11);
    c.args[0] = Variant(names({"MW10", "I0.0"}));
    c.args[8] = Variant(std::int32_t(5));
    c.callbackArg = 3;
    c.callbackId = 9;
    c.callbackKinds = SinkKindDataSink | SinkKindDataSink2;
    const Call call = roundTrip(c, FrameType::Call);
    EXPECT_EQ(call.id, 77u);
    EXPECT_EQ(call.iface, Interface::Variables);
    EXPECT_EQ(call.method, SlotAdviseItems);
    ASSERT_EQ(call.args.size(), 11u);
    EXPECT_TRUE(call.args[0] == c.args[0]);
    EXPECT_EQ(call.args[8].i4(), 5);
    // An argument that was never set comes back as an empty variant.
    EXPECT_TRUE(call.args[3].isEmpty());
    EXPECT_EQ(call.callbackArg, 3);
    EXPECT_EQ(call.callbackId, 9u);
    EXPECT_EQ(call.callbackKinds, SinkKindDataSink | SinkKindDataSink2);

    // A Return carries a failure status together with values, and both must come back.
    const Return ret = roundTrip(Return{77, OPC_E_UNKNOWNITEMID, {Variant(), Variant(std::int16_t(0xC0))}},
                                 FrameType::Return);
    EXPECT_EQ(ret.status, OPC_E_UNKNOWNITEMID);
    ASSERT_EQ(ret.args.size(), 2u);
    EXPECT_EQ(ret.args[1].i2(), 0xC0);

    const Push push = roundTrip(Push{4, SinkKind::DataSink, {Variant(names({"a"})), Variant(), Variant()}},
                                FrameType::Push);
    EXPECT_EQ(push.sinkId, 4u);
    EXPECT_EQ(push.kind, SinkKind::DataSink);
    EXPECT_EQ(push.args.size(), 3u);
}

TEST(FrameAssembler, framesSurviveAnySplit)
{
    // Three frames are written back to back. The last one is encoded as a Pong by passing a frame
    // type to encode. Chunks of 1, 3 and 7 bytes, plus the whole stream, cut the headers and
    // bodies at different places.
    std::string stream;
    ASSERT_EQ(Messages::encode(Ping{1}, stream), WireError::None);
    ASSERT_EQ(Messages::encode(Hello{kVersion, "", "@Running:Orvik!variables"}, stream), WireError::None);
    ASSERT_EQ(Messages::encode(Ping{2}, stream, FrameType::Pong), WireError::None);
    for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(7), stream.size()}) {
        const auto frames = framesOf(stream, chunk);
        ASSERT_EQ(frames.size(), 3u) << "chunk " << chunk;
        EXPECT_EQ(frames[0].first, static_cast<std::uint8_t>(FrameType::Ping));
        EXPECT_EQ(frames[2].first, static_cast<std::uint8_t>(FrameType::Pong));
        Hello h;
        ASSERT_EQ(Messages::decode(frames[1].second, h), WireError::None);
        EXPECT_EQ(h.displayName, "@Running:Orvik!variables");
    }
}

TEST(FrameAssembler, brokenLengthsStopTheStream)
{
    // Three lengths are tried: 0, one past kMaxFrameBytes, and the largest value the 32-bit length
    // field can hold.
    for (std::uint32_t length : {0u, kMaxFrameBytes + 1, 0xFFFFFFFFu}) {
        FrameAssembler a;
        // The header is four length bytes, least significant first, followed by the type byte,
        // which is the Ping type used in the fuzz target.
        const char header[5] = {char(length & 0xFF), char((length >> 8) & 0xFF), char((length >> 16) & 0xFF),
                                char(length >> 24), 0x03};
        a.append(header, sizeof header);
        FrameView f;
        EXPECT_EQ(a.next(f), FrameAssembler::Status::Broken) << length;
        // The assembler reports the length it refused.
        EXPECT_EQ(a.brokenLength(), length);
        std::string more;
        ASSERT_EQ(Messages::encode(Ping{1}, more), WireError::None);
        a.append(more.data(), more.size());
        // A valid Ping appended afterwards is still refused, because once Broken, the assembler
        // stays Broken.
        EXPECT_EQ(a.next(f), FrameAssembler::Status::Broken) << "a broken stream stays broken";
    }
}

TEST(FrameAssembler, partialFrameWaits)
{
    std::string stream;
    ASSERT_EQ(Messages::encode(Ping{1}, stream), WireError::None);
    FrameAssembler a;
    // The stream is fed one byte short of a whole Ping, so next() must wait and keep every byte
    // received so far pending.
    a.append(stream.data(), stream.size() - 1);
    FrameView f;
    EXPECT_EQ(a.next(f), FrameAssembler::Status::NeedMore);
    EXPECT_EQ(a.pending(), stream.size() - 1);
}

// Four refusals are checked here. The first is a token one byte over kMaxTextBytes. The second is
// one argument over kMaxArgs. The third is a callbackArg of 2 with only 2 arguments, which points
// past the end. The fourth is a 200-byte string in a Push encoded with 100 as its limit. out must
// still be empty after all four.
TEST(Messages, encodeRefusesWhatTheBoundsForbid)
{
    std::string out;
    EXPECT_EQ(Messages::encode(Hello{kVersion, std::string(kMaxTextBytes + 1, 't'), "@Orvik"}, out),
              WireError::TooLong);
    Call tooManyArgs;
    tooManyArgs.args.resize(kMaxArgs + 1);
    EXPECT_EQ(Messages::encode(tooManyArgs, out), WireError::BadShape);
    Call badCallback;
    badCallback.args.resize(2);
    badCallback.callbackArg = 2;
    EXPECT_EQ(Messages::encode(badCallback, out), WireError::BadShape);
    Push big{1, SinkKind::DataSink2, {Variant(SafeArray::vector(VT_BSTR, 3))}};
    big.args[0].array()->elements()[0].bstr() = std::string(200, 'x');
    EXPECT_EQ(Messages::encode(big, out, 100), WireError::TooLong);
    EXPECT_TRUE(out.empty()) << "a refused frame leaves nothing behind";
}

struct BodyCase {
    const char* name;
    FrameType type;
    std::string body;
    WireError error;
};

class MessageDecodeFailure : public testing::TestWithParam<BodyCase> {};

// Chooses the decoder from the frame type. Every other type, Ping and Pong included, goes to the
// Ping decoder.
WireError decodeAs(FrameType type, const std::string& body)
{
    switch (type) {
    case FrameType::Hello: {
        Hello m;
        return Messages::decode(body, m);
    }
    case FrameType::Welcome: {
        Welcome m;
        return Messages::decode(body, m);
    }
    case FrameType::Call: {
        Call m;
        return Messages::decode(body, m);
    }
    case FrameType::Return: {
        Return m;
        return Messages::decode(body, m);
    }
    case FrameType::Push: {
        Push m;
        return Messages::decode(body, m);
    }
    default: {
        Ping m;
        return Messages::decode(body, m);
    }
    }
}

TEST_P(MessageDecodeFailure, refuses)
{
    EXPECT_EQ(decodeAs(GetParam().type, GetParam().body), GetParam().error);
}

// Little-endian helpers for bodies built by hand. le32 is the low 16 bits followed by the high 16
// bits.
std::string le16(std::uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// Each body breaks one rule, and the expected error names the kind of break. The breaks are a
// length that claims more than is left, a value outside its enumeration, too many or too few
// arguments, two callbacks, a callback where a Return allows none, and a Ping body with 9 bytes
// (some left over) or only 3 (too few).
INSTANTIATE_TEST_SUITE_P(
    Values, MessageDecodeFailure,
    testing::Values(
        BodyCase{"helloTokenClaimsMore", FrameType::Hello, le16(1) + le32(1000) + "ab", WireError::TooLong},
        BodyCase{"welcomeBadAccess", FrameType::Welcome, le16(1) + "\x07" + le32(1) + le32(1) + le32(0),
                 WireError::BadShape},
        BodyCase{"callUnknownInterface", FrameType::Call, le32(1) + std::string("\x09\x00\x00", 3),
                 WireError::BadShape},
        BodyCase{"callTooManyArgs", FrameType::Call, le32(1) + std::string("\x02\x00\x40", 3),
                 WireError::BadShape},
        BodyCase{"callArgsMissing", FrameType::Call,
                 le32(1) + std::string("\x02\x00\x02", 3) + le16(VT_EMPTY), WireError::Truncated},
        BodyCase{"callTwoCallbacks", FrameType::Call,
                 le32(1) + std::string("\x02\x04\x02", 3) + le16(VT_UNKNOWN) + le32(1) + "\x01" +
                     le16(VT_UNKNOWN) + le32(2) + "\x01",
                 WireError::BadShape},
        BodyCase{"returnCallbackNotAllowed", FrameType::Return,
                 le32(1) + le32(0) + "\x01" + le16(VT_UNKNOWN) + le32(1) + "\x01", WireError::BadType},
        BodyCase{"pushUnknownKind", FrameType::Push, le32(1) + std::string("\x05\x00", 2),
                 WireError::BadShape},
        BodyCase{"pingTrailing", FrameType::Ping, std::string(9, '\0'), WireError::TrailingBytes},
        BodyCase{"pingShort", FrameType::Ping, std::string(3, '\0'), WireError::Truncated}),
    [](const auto& info) { return std::string(info.param.name); });

// The call id is the first field and is kept even when the arguments after it fail to decode, so a
// reply can still name the call.
TEST(Messages, callIdIsKnownEvenWhenArgumentsAreBroken)
{
    Call c;
    EXPECT_NE(Messages::decode(le32(1234) + std::string("\x02\x00\x01", 3) + le16(0x0FFF), c),
              WireError::None);
    EXPECT_EQ(c.id, 1234u);
}

TEST(Messages, callKeepsAnUnknownInterfaceForItsAnswer)
{
    // An unknown interface value is refused as BadShape, but the call keeps both its id and the
    // raw value so the answer can name them. MethodTable::knows is what tells known interfaces
    // from unknown ones.
    for (const char iface : {'\x00', '\x03'}) {
        Call c;
        EXPECT_EQ(Messages::decode(le32(7) + std::string{iface, '\x00', '\x00'}, c), WireError::BadShape);
        EXPECT_EQ(c.id, 7u);
        EXPECT_EQ(static_cast<int>(c.iface), static_cast<int>(iface));
        EXPECT_FALSE(MethodTable::knows(c.iface));
    }
    EXPECT_TRUE(MethodTable::knows(Interface::Variables));
    EXPECT_TRUE(MethodTable::knows(Interface::Variables2));
}

// Every engine method, as the engine's table describes it, is a protocol
// entry with the same name, argument count and directions.
template <typename EngineInterface>
void expectProtocolFollows(Interface iface)
{
    for (const varctl::engine::MethodDesc& m : varctl::engine::kMethods<EngineInterface>) {
        SCOPED_TRACE(std::string(m.name));
        const MethodInfo* info = MethodTable::find(iface, m.slot);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->name, m.name);
        ASSERT_EQ(info->args.size(), m.argc);
        for (std::size_t i = 0; i < m.argc; ++i) {
            const varctl::engine::ArgDesc& a = m.argv[i];
            // An engine argument of Callback type becomes Callback whatever its direction.
            // Otherwise Out and InOut carry over, and every other direction becomes In.
            const ArgDir expected = a.type == varctl::engine::ArgType::Callback ? ArgDir::Callback
                                    : a.dir == varctl::engine::ArgDir::Out      ? ArgDir::Out
                                    : a.dir == varctl::engine::ArgDir::InOut    ? ArgDir::InOut
                                                                                : ArgDir::In;
            EXPECT_EQ(info->args[i], expected) << a.name;
        }
    }
}

TEST(MethodTable, followsTheEngineTables)
{
    expectProtocolFollows<IEngineVariables>(Interface::Variables);
    expectProtocolFollows<IEngineVariables2>(Interface::Variables2);
    // The protocol table has no entries of its own: its size equals the two engine tables added
    // together.
    EXPECT_EQ(MethodTable::all().size(), varctl::engine::kMethods<IEngineVariables>.size() +
                                             varctl::engine::kMethods<IEngineVariables2>.size());
    EXPECT_EQ(MethodTable::pushArgCount(SinkKind::DataSink), 3u);
    EXPECT_EQ(MethodTable::pushArgCount(SinkKind::DataSink2), 6u);
}

// What travels for each method, as the protocol has always carried it.
struct WireCase {
    // A fixed copy of the directions that does not depend on the engine tables. A change to those
    // tables that would alter what goes on the wire still fails here.
    const char* name;
    Interface iface;
    std::uint8_t slot;
    std::vector<ArgDir> args;
};

class WireMethods : public testing::TestWithParam<WireCase> {};

TEST_P(WireMethods, keepTheirArguments)
{
    const MethodInfo* m = MethodTable::find(GetParam().iface, GetParam().slot);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(std::vector<ArgDir>(m->args.begin(), m->args.end()), GetParam().args);
}

constexpr ArgDir In = ArgDir::In;
constexpr ArgDir Out = ArgDir::Out;
constexpr ArgDir InOut = ArgDir::InOut;
constexpr ArgDir Callback = ArgDir::Callback;

INSTANTIATE_TEST_SUITE_P(
    Table, WireMethods,
    testing::Values(
        WireCase{"v1Read", Interface::Variables, 0, {In, InOut, In, Out, Out, Out}},
        WireCase{"v1Write", Interface::Variables, 1, {In, InOut, In, Out, Out}},
        WireCase{
            "v1Advise", Interface::Variables, 4, {In, InOut, In, Callback, In, In, In, Out, InOut, Out, In}},
        WireCase{"v1Unadvise", Interface::Variables, 7, {In}},
        WireCase{"v1Deactivate", Interface::Variables, 8, {In}},
        WireCase{"v1Activate", Interface::Variables, 9, {In}},
        WireCase{"v1Remove", Interface::Variables, 10, {In}},
        WireCase{"v2Read", Interface::Variables2, 0, {In, In, In, Out, Out, Out, Out, Out}},
        WireCase{"v2Write", Interface::Variables2, 1, {In, In, In, Out}},
        WireCase{
            "v2Advise", Interface::Variables2, 4, {In, In, In, Callback, In, In, In, Out, InOut, Out, In}},
        WireCase{"v2Create", Interface::Variables2, 6, {InOut, In, Out, Out, Out}},
        WireCase{"v2Unadvise", Interface::Variables2, 7, {In}},
        WireCase{"v2Deactivate", Interface::Variables2, 8, {In}},
        WireCase{"v2Activate", Interface::Variables2, 9, {In}},
        WireCase{"v2Remove", Interface::Variables2, 10, {In}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MethodTable, knowsEveryMethodOfBothInterfaces)
{
    // 15 = 7 methods on Variables plus 8 on Variables2, the same rows as the WireMethods table.
    EXPECT_EQ(MethodTable::all().size(), 15u);
    const MethodInfo* advise = MethodTable::find(Interface::Variables, SlotAdviseItems);
    ASSERT_NE(advise, nullptr);
    EXPECT_EQ(advise->args.size(), 11u);
    EXPECT_EQ(advise->args[3], ArgDir::Callback);
    // Slots are looked up per interface. CreateItems has no entry on Variables, and slot 2 is a
    // gap on Variables2; both give nullptr.
    EXPECT_EQ(MethodTable::find(Interface::Variables, SlotCreateItems), nullptr);
    EXPECT_EQ(MethodTable::find(Interface::Variables2, 2), nullptr);
    // Every method must fit within the argument bound the encoder enforces, or its calls could
    // never be sent.
    for (const MethodInfo& m : MethodTable::all())
        EXPECT_LE(m.args.size(), kMaxArgs) << m.name;
}

} // namespace
