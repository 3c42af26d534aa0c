#pragma once

#include "softplc/protocol/Limits.h"
#include "softplc/protocol/WireError.h"

#include "platform/com/HResult.h"
#include "platform/com/Variant.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace softplc::protocol {

// Frame types; the high bit marks frames the server sends.
enum class FrameType : std::uint8_t {
    Hello = 0x01,
    Call = 0x02,
    Ping = 0x03,
    Welcome = 0x81,
    Return = 0x82,
    Pong = 0x83,
    Push = 0x84,
    Fault = 0x85,
};

// Which engine interface a call goes to, and which callback a push comes from.
enum class Interface : std::uint8_t {
    Variables = 1,
    Variables2 = 2
};
enum class SinkKind : std::uint8_t {
    DataSink = 1,
    DataSink2 = 2
};
// The callback interfaces a client's sink object answers (bit set).
enum SinkKinds : std::uint8_t {
    SinkKindDataSink = 0x1,
    SinkKindDataSink2 = 0x2
};

enum class SessionAccess : std::uint8_t {
    ReadWrite = 0,
    ReadOnly = 1
};

struct Hello {
    std::uint16_t version = kVersion;
    std::string token;       // empty on the local socket
    std::string displayName; // what the client wants bound, e.g. "@Orvik"
};

struct Welcome {
    std::uint16_t version = kVersion;
    SessionAccess access = SessionAccess::ReadWrite;
    std::uint32_t maxFrameBytes = kMaxFrameBytes;
    std::uint32_t maxItems = kMaxItemsPerArray;
    std::string engineName;
};

struct Fault {
    HRESULT status = S_OK;
    std::string message;
};

struct Ping {
    std::uint64_t nonce = 0;
};

// One method call. Every argument of the method travels as a Variant in
// call order (out-only arguments as VT_EMPTY); the callback argument, if the
// method has one, travels as an object reference instead.
struct Call {
    static constexpr std::uint8_t kNoCallback = 0xFF;

    std::uint32_t id = 0;
    Interface iface = Interface::Variables2;
    std::uint8_t method = 0;
    std::vector<platform::com::Variant> args;
    std::uint8_t callbackArg = kNoCallback; // index into args, which holds VT_EMPTY there
    std::uint32_t callbackId = 0;           // 0: a null callback
    std::uint8_t callbackKinds = 0;         // SinkKinds bits
};

// The answer to a call: its status and every argument again, the out and
// in/out ones with their values, the others VT_EMPTY.
struct Return {
    std::uint32_t id = 0;
    HRESULT status = S_OK;
    std::vector<platform::com::Variant> args;
};

// Values pushed through a callback that a client passed in a call.
struct Push {
    std::uint32_t sinkId = 0;
    SinkKind kind = SinkKind::DataSink2;
    std::vector<platform::com::Variant> args;
};

// Encoding appends one whole frame (length, type, body) to `out`; on failure
// `out` is left as it was. Frames above `maxFrameBytes` fail with TooLong.
class Messages {
public:
    [[nodiscard]] static WireError encode(const Hello& m, std::string& out);
    [[nodiscard]] static WireError encode(const Welcome& m, std::string& out);
    [[nodiscard]] static WireError encode(const Fault& m, std::string& out);
    [[nodiscard]] static WireError encode(const Ping& m, std::string& out, FrameType type = FrameType::Ping);
    [[nodiscard]] static WireError encode(const Call& m, std::string& out,
                                          std::uint32_t maxFrameBytes = kMaxFrameBytes);
    // The same from the caller's own arguments, without copying them.
    [[nodiscard]] static WireError encodeCall(std::uint32_t id, Interface iface, std::uint8_t method,
                                              std::span<const platform::com::Variant* const> args,
                                              std::uint8_t callbackArg, std::uint32_t callbackId,
                                              std::uint8_t callbackKinds, std::string& out,
                                              std::uint32_t maxFrameBytes = kMaxFrameBytes);
    [[nodiscard]] static WireError encode(const Return& m, std::string& out,
                                          std::uint32_t maxFrameBytes = kMaxFrameBytes);
    [[nodiscard]] static WireError encode(const Push& m, std::string& out,
                                          std::uint32_t maxFrameBytes = kMaxFrameBytes);
    [[nodiscard]] static WireError encodePush(std::uint32_t sinkId, SinkKind kind,
                                              std::span<const platform::com::Variant* const> args,
                                              std::string& out, std::uint32_t maxFrameBytes = kMaxFrameBytes);

    // Decoding reads one frame body; the whole body must be used. `out` may
    // be partly filled on failure (a call's id is set as soon as it is read,
    // so that the call can be answered).
    [[nodiscard]] static WireError decode(std::span<const char> body, Hello& out);
    [[nodiscard]] static WireError decode(std::span<const char> body, Welcome& out);
    [[nodiscard]] static WireError decode(std::span<const char> body, Fault& out);
    [[nodiscard]] static WireError decode(std::span<const char> body, Ping& out);
    [[nodiscard]] static WireError decode(std::span<const char> body, Call& out);
    [[nodiscard]] static WireError decode(std::span<const char> body, Return& out);
    [[nodiscard]] static WireError decode(std::span<const char> body, Push& out);
};

} // namespace softplc::protocol
