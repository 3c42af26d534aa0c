/*
 * Turns each protocol message into one framed byte sequence and back. Every encoder hands a lambda
 * to frame(), which writes a length placeholder and the type byte, lets the lambda write the body
 * through a WireWriter, and then either patches in the real length or rolls `out` back to its old
 * size. Messages with arguments go through encodeArgs and decodeArgs. These bound the argument
 * count, give all arguments of one frame a single VariantCodec budget, and carry a call's callback
 * argument as a VT_UNKNOWN code with an id and kind bits instead of a Variant. Every decoder ends
 * with finish(), so a body with bytes left over is refused.
 */
#include "softplc/protocol/Messages.h"

#include "softplc/protocol/VariantCodec.h"
#include "softplc/protocol/WireReader.h"
#include "softplc/protocol/WireWriter.h"

namespace softplc::protocol {

using platform::com::Variant;

namespace {

// Writes the frame header, lets `body` write the rest, then patches the length.
template <typename Body>
WireError frame(std::string& out, FrameType type, std::uint32_t maxFrameBytes, Body&& body)
{
    // `out` may already hold earlier frames, and every offset here is relative to `start`, so
    // frames can be appended one after another to one buffer.
    const std::size_t start = out.size();
    WireWriter w(out);
    w.u32(0);
    w.u8(static_cast<std::uint8_t>(type));
    WireError err = body(w);
    // The length counts the type byte and the body but not the 4-byte length field itself. A Ping
    // frame, for example, is 4 + 1 + 8 bytes and carries the length 9.
    const std::size_t length = out.size() - start - 4;
    // This is checked only when the body itself succeeded, so a body error is reported as it is
    // and not replaced by TooLong.
    if (err == WireError::None && length > maxFrameBytes)
        err = WireError::TooLong;
    if (err != WireError::None) {
        // Cutting back to `start` removes the half-written frame, header included, and leaves
        // `out` as the caller passed it.
        out.resize(start);
        return err;
    }
    w.patchU32(start, static_cast<std::uint32_t>(length));
    return WireError::None;
}

WireError textField(WireWriter& w, const std::string& s)
{
    // The text is checked before it is written. On TooLong, frame() rolls back the fields already
    // written.
    if (s.size() > kMaxTextBytes)
        return WireError::TooLong;
    w.text(s);
    return WireError::None;
}

WireError encodeArgs(WireWriter& w, std::span<const Variant* const> args, VariantCodec::Budget& budget,
                     std::uint8_t callbackArg = Call::kNoCallback, std::uint32_t callbackId = 0,
                     std::uint8_t callbackKinds = 0)
{
    // The count is checked before anything is written, which also keeps it within the u8 written
    // below.
    if (args.size() > kMaxArgs)
        return WireError::BadShape;
    // A callback position must name one of the arguments. Only kNoCallback (0xFF) stands for none.
    if (callbackArg != Call::kNoCallback && callbackArg >= args.size())
        return WireError::BadShape;
    w.u8(static_cast<std::uint8_t>(args.size()));
    for (std::size_t i = 0; i < args.size(); ++i) {
        // The Variant at the callback position is never read. That slot carries the type code
        // VT_UNKNOWN, the u32 callback id and the u8 kind bits, and decodeArgs recognises the slot
        // by peeking at that code.
        if (i == callbackArg) {
            w.u16(VT_UNKNOWN);
            w.u32(callbackId);
            w.u8(callbackKinds);
            continue;
        }
        if (WireError err = VariantCodec::encode(w, *args[i], budget); err != WireError::None)
            return err;
    }
    return WireError::None;
}

WireError encodeArgs(WireWriter& w, const std::vector<Variant>& args, VariantCodec::Budget& budget,
                     std::uint8_t callbackArg = Call::kNoCallback, std::uint32_t callbackId = 0,
                     std::uint8_t callbackKinds = 0)
{
    // This check is needed before filling `pointers`, whose fixed size is kMaxArgs.
    if (args.size() > kMaxArgs)
        return WireError::BadShape;
    const Variant* pointers[kMaxArgs];
    for (std::size_t i = 0; i < args.size(); ++i)
        pointers[i] = &args[i];
    return encodeArgs(w, std::span<const Variant* const>(pointers, args.size()), budget, callbackArg,
                      callbackId, callbackKinds);
}

WireError decodeArgs(WireReader& r, std::vector<Variant>& args, Call* call = nullptr)
{
    std::uint8_t argc;
    if (!r.u8(argc))
        return WireError::Truncated;
    if (argc > kMaxArgs)
        return WireError::BadShape;
    // A fresh budget for each argument list means all arguments of one frame share a single
    // element allowance.
    VariantCodec::Budget budget;
    args.clear();
    // Resizing first leaves every argument VT_EMPTY. The callback position keeps that value when
    // its reference is read into `call` below.
    args.resize(argc);
    for (std::uint8_t i = 0; i < argc; ++i) {
        std::uint16_t vt;
        // Only decoding of a Call passes `call`. Return and Push arguments go straight to
        // VariantCodec, which rejects VT_UNKNOWN with BadType. The peek does not move the reader,
        // so an ordinary argument is still read whole by VariantCodec.
        if (call && r.peekU16(vt) && vt == VT_UNKNOWN) {
            // A second callback reference in the same call is refused. decode(Call) resets
            // callbackArg before this runs, so the first reference passes.
            if (call->callbackArg != Call::kNoCallback)
                return WireError::BadShape;
            std::uint32_t id;
            std::uint8_t kinds;
            if (!r.u16(vt) || !r.u32(id) || !r.u8(kinds))
                return WireError::Truncated;
            call->callbackArg = i;
            call->callbackId = id;
            call->callbackKinds = kinds;
            continue;
        }
        if (WireError err = VariantCodec::decode(r, args[i], budget); err != WireError::None)
            return err;
    }
    return WireError::None;
}

// Decoders call this last, so a body longer than its fields fails with TrailingBytes.
WireError finish(const WireReader& r) { return r.atEnd() ? WireError::None : WireError::TrailingBytes; }

} // namespace

WireError Messages::encode(const Hello& m, std::string& out)
{
    return frame(out, FrameType::Hello, kMaxFrameBytes, [&](WireWriter& w) {
        w.u16(m.version);
        if (WireError err = textField(w, m.token); err != WireError::None)
            return err;
        return textField(w, m.displayName);
    });
}

WireError Messages::encode(const Welcome& m, std::string& out)
{
    return frame(out, FrameType::Welcome, kMaxFrameBytes, [&](WireWriter& w) {
        w.u16(m.version);
        w.u8(static_cast<std::uint8_t>(m.access));
        w.u32(m.maxFrameBytes);
        w.u32(m.maxItems);
        return textField(w, m.engineName);
    });
}

WireError Messages::encode(const Fault& m, std::string& out)
{
    return frame(out, FrameType::Fault, kMaxFrameBytes, [&](WireWriter& w) {
        w.i32(m.status);
        return textField(w, m.message);
    });
}

// Ping and Pong share this body; `type` picks the frame type and defaults to Ping.
WireError Messages::encode(const Ping& m, std::string& out, FrameType type)
{
    return frame(out, type, kMaxFrameBytes, [&](WireWriter& w) {
        w.u64(m.nonce);
        return WireError::None;
    });
}

WireError Messages::encode(const Call& m, std::string& out, std::uint32_t maxFrameBytes)
{
    return frame(out, FrameType::Call, maxFrameBytes, [&](WireWriter& w) {
        w.u32(m.id);
        w.u8(static_cast<std::uint8_t>(m.iface));
        w.u8(m.method);
        // The budget is created inside the lambda, so each frame starts with a full element
        // allowance.
        VariantCodec::Budget budget;
        return encodeArgs(w, m.args, budget, m.callbackArg, m.callbackId, m.callbackKinds);
    });
}

WireError Messages::encodeCall(std::uint32_t id, Interface iface, std::uint8_t method,
                               std::span<const Variant* const> args, std::uint8_t callbackArg,
                               std::uint32_t callbackId, std::uint8_t callbackKinds, std::string& out,
                               std::uint32_t maxFrameBytes)
{
    return frame(out, FrameType::Call, maxFrameBytes, [&](WireWriter& w) {
        w.u32(id);
        w.u8(static_cast<std::uint8_t>(iface));
        w.u8(method);
        VariantCodec::Budget budget;
        return encodeArgs(w, args, budget, callbackArg, callbackId, callbackKinds);
    });
}

WireError Messages::encode(const Return& m, std::string& out, std::uint32_t maxFrameBytes)
{
    return frame(out, FrameType::Return, maxFrameBytes, [&](WireWriter& w) {
        w.u32(m.id);
        w.i32(m.status);
        VariantCodec::Budget budget;
        return encodeArgs(w, m.args, budget);
    });
}

WireError Messages::encode(const Push& m, std::string& out, std::uint32_t maxFrameBytes)
{
    return frame(out, FrameType::Push, maxFrameBytes, [&](WireWriter& w) {
        w.u32(m.sinkId);
        w.u8(static_cast<std::uint8_t>(m.kind));
        VariantCodec::Budget budget;
        return encodeArgs(w, m.args, budget);
    });
}

WireError Messages::encodePush(std::uint32_t sinkId, SinkKind kind, std::span<const Variant* const> args,
                               std::string& out, std::uint32_t maxFrameBytes)
{
    return frame(out, FrameType::Push, maxFrameBytes, [&](WireWriter& w) {
        w.u32(sinkId);
        w.u8(static_cast<std::uint8_t>(kind));
        VariantCodec::Budget budget;
        return encodeArgs(w, args, budget);
    });
}

WireError Messages::decode(std::span<const char> body, Hello& out)
{
    WireReader r(body);
    if (!r.u16(out.version))
        return WireError::Truncated;
    // A failure of either text read is reported as TooLong.
    if (!r.text(out.token, kMaxTextBytes) || !r.text(out.displayName, kMaxTextBytes))
        return WireError::TooLong;
    return finish(r);
}

WireError Messages::decode(std::span<const char> body, Welcome& out)
{
    WireReader r(body);
    std::uint8_t access;
    if (!r.u16(out.version) || !r.u8(access) || !r.u32(out.maxFrameBytes) || !r.u32(out.maxItems))
        return WireError::Truncated;
    // Only the two defined access values pass, so the cast below always yields a named enumerator.
    if (access > static_cast<std::uint8_t>(SessionAccess::ReadOnly))
        return WireError::BadShape;
    out.access = static_cast<SessionAccess>(access);
    if (!r.text(out.engineName, kMaxTextBytes))
        return WireError::TooLong;
    return finish(r);
}

WireError Messages::decode(std::span<const char> body, Fault& out)
{
    WireReader r(body);
    if (!r.i32(out.status))
        return WireError::Truncated;
    if (!r.text(out.message, kMaxTextBytes))
        return WireError::TooLong;
    return finish(r);
}

WireError Messages::decode(std::span<const char> body, Ping& out)
{
    WireReader r(body);
    if (!r.u64(out.nonce))
        return WireError::Truncated;
    return finish(r);
}

WireError Messages::decode(std::span<const char> body, Call& out)
{
    WireReader r(body);
    // These fields are reset first because decodeArgs treats a set callbackArg as a second
    // callback reference, and a reused Call object would otherwise still hold an old one.
    out.callbackArg = Call::kNoCallback;
    out.callbackId = 0;
    out.callbackKinds = 0;
    std::uint8_t iface;
    if (!r.u32(out.id) || !r.u8(iface) || !r.u8(out.method))
        return WireError::Truncated;
    // Kept even when unknown: the answer to the call says so.
    out.iface = static_cast<Interface>(iface);
    // An interface other than the two defined ones is refused only after id, iface and method are
    // stored, so the caller can still answer the call by its id.
    if (iface != static_cast<std::uint8_t>(Interface::Variables) &&
        iface != static_cast<std::uint8_t>(Interface::Variables2))
        return WireError::BadShape;
    if (WireError err = decodeArgs(r, out.args, &out); err != WireError::None)
        return err;
    return finish(r);
}

WireError Messages::decode(std::span<const char> body, Return& out)
{
    WireReader r(body);
    if (!r.u32(out.id) || !r.i32(out.status))
        return WireError::Truncated;
    if (WireError err = decodeArgs(r, out.args); err != WireError::None)
        return err;
    return finish(r);
}

WireError Messages::decode(std::span<const char> body, Push& out)
{
    WireReader r(body);
    std::uint8_t kind;
    if (!r.u32(out.sinkId) || !r.u8(kind))
        return WireError::Truncated;
    // Only the two defined sink kinds pass before the cast.
    if (kind != static_cast<std::uint8_t>(SinkKind::DataSink) &&
        kind != static_cast<std::uint8_t>(SinkKind::DataSink2))
        return WireError::BadShape;
    out.kind = static_cast<SinkKind>(kind);
    if (WireError err = decodeArgs(r, out.args); err != WireError::None)
        return err;
    return finish(r);
}

} // namespace softplc::protocol
