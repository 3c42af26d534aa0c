#include "softplc/server/Session.h"

#include "softplc/server/LogCategories.h"
#include "softplc/server/ServerConnection.h"
#include "softplc/server/SinkStub.h"

#include "softplc/core/Engine.h"
#include "softplc/protocol/DisplayName.h"
#include "softplc/service/ValueConversion.h"
#include "softplc/service/VariableService.h"

#include "platform/com/SafeArray.h"
#include "platform/com/Text.h"
#include "varctl/engine/ItemCodes.h"

#include <array>
#include <type_traits>

namespace softplc::server {

using platform::com::SafeArray;
using platform::com::Variant;
using namespace protocol;

namespace {

// Formats an HRESULT as eight zero-padded hex digits, e.g. E_ACCESSDENIED gives "0x80070005".
QString hex(HRESULT h)
{
    // The cast to unsigned makes a failing (negative) HRESULT print as hex digits rather than with
    // a minus sign.
    return QStringLiteral("0x%1").arg(static_cast<std::uint32_t>(h), 8, 16, QLatin1Char('0'));
}

// A peer's text as it may appear in logs and fault messages: at most 64
// characters, control and other non-printable characters escaped.
QString printable(const std::string& text)
{
    constexpr int kMaxChars = 64;
    const QString decoded = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    QString out;
    qsizetype at = 0;
    // `shown` counts visible characters; a surrogate pair counts once, so `at` can advance by two
    // in one step.
    for (int shown = 0; at < decoded.size() && shown < kMaxChars; ++at, ++shown) {
        const QChar c = decoded[at];
        // A well-formed surrogate pair is copied whole; a lone surrogate falls through to the
        // escape branch.
        if (c.isHighSurrogate() && at + 1 < decoded.size() && decoded[at + 1].isLowSurrogate()) {
            out += c;
            out += decoded[++at];
        } else if (c.isPrint() && !c.isSurrogate() && c != QLatin1Char('\\')) {
            out += c;
        } else {
            // Escapes use two hex digits up to 0xFF and four above, e.g. a tab becomes \x09; a
            // backslash is escaped too, so that text the peer sent cannot pose as an escape.
            out += QStringLiteral("\\x%1").arg(c.unicode(), c.unicode() > 0xFF ? 4 : 2, 16, QLatin1Char('0'));
        }
    }
    // `at` stops short of the end only when the 64-character limit was reached, so the dots mark a
    // cut.
    if (at < decoded.size())
        out += QStringLiteral("...");
    return out;
}

using varctl::engine::longArg;

// Argument i of a call in the type the declaration takes; `longValue` holds
// its integer, so that an in/out one can be written back.
template <varctl::engine::ArgType Type>
decltype(auto) serviceArg(Variant& arg, std::int32_t& longValue, IUnknown* callback)
{
    using varctl::engine::ArgType;
    // Chosen at compile time from the declared type: Value passes the variant by const reference,
    // ValueRef its address, Long the integer, LongRef the integer's address so the callee can
    // change it, and any other type the callback pointer.
    if constexpr (Type == ArgType::Value)
        return static_cast<const Variant&>(arg);
    else if constexpr (Type == ArgType::ValueRef)
        return &arg;
    else if constexpr (Type == ArgType::Long)
        return longValue;
    else if constexpr (Type == ArgType::LongRef)
        return &longValue;
    else
        return callback;
}

// Calls the service's method `Fn` with a call's arguments; an in/out
// integer (the cookie) goes back into its argument.
template <auto Fn, typename EngineInterface>
HRESULT callMethod(EngineInterface& service, std::vector<Variant>& a, IUnknown* callback)
{
    // The descriptor gives the method's argument count and the declared type of each argument.
    constexpr const varctl::engine::MethodDesc& method = varctl::engine::describe<Fn>();
    // Each argument's integer is taken before the call, whatever the argument's type; only the
    // declared type decides whether the method sees it.
    std::array<std::int32_t, varctl::engine::kMaxMethodArgs> longs{};
    for (std::size_t i = 0; i < method.argc; ++i)
        longs[i] = longArg(a[i]);
    // callWith hands the lambda a compile-time index for each parameter, and the lambda returns
    // that parameter in the form its declared type needs.
    const HRESULT h = varctl::engine::callWith<Fn>(service, [&](auto i) -> decltype(auto) {
        constexpr std::size_t at = decltype(i)::value;
        return serviceArg<varctl::engine::describe<Fn>().argv[at].type>(a[at], longs[at], callback);
    });
    // Only LongRef arguments are written back, so a cookie returned through an in/out integer
    // reaches the answer.
    for (std::size_t i = 0; i < method.argc; ++i) {
        if (method.argv[i].type == varctl::engine::ArgType::LongRef)
            a[i] = Variant(longs[i]);
    }
    return h;
}

// The same for the method at `slot`.
template <typename EngineInterface>
HRESULT callService(EngineInterface& service, std::uint8_t slot, std::vector<Variant>& a, IUnknown* callback)
{
    // If visitMethod calls nothing for `slot`, the result stays RPC_E_INVALIDMETHOD.
    HRESULT h = RPC_E_INVALIDMETHOD;
    varctl::engine::visitMethod<EngineInterface>(slot, [&](const auto& method) {
        // The method's type carries its function, so each slot gets its own callMethod
        // instantiation.
        h = callMethod<std::remove_cvref_t<decltype(method)>::function>(service, a, callback);
    });
    return h;
}

// Elements [from, from + count) of every one-dimensional array argument,
// with lower bound 0; other arguments as they are.
std::vector<Variant> sliceOf(const std::vector<Variant>& args, std::uint32_t from, std::uint32_t count)
{
    std::vector<Variant> out;
    out.reserve(args.size());
    for (const Variant& a : args) {
        const SafeArray* arr = a.isArray() ? a.array() : nullptr;
        // Non-arrays and multi-dimensional arrays go whole into every slice.
        if (!arr || arr->dimensions() != 1) {
            out.push_back(a);
            continue;
        }
        // A slice that starts past the end is empty, and one running past it is cut short: an
        // array of 10 with from 8 and count 5 gives elements 8 and 9.
        const std::uint32_t n = from < arr->count() ? std::min(count, arr->count() - from) : 0;
        SafeArray part = SafeArray::vector(arr->elementType(), n);
        for (std::uint32_t i = 0; i < n; ++i)
            part.elements()[i] = arr->elements()[from + i];
        out.emplace_back(std::move(part));
    }
    return out;
}

// A push's item count is the largest size among its array arguments, and 0 when no argument is an
// array.
std::uint32_t itemsOf(const std::vector<Variant>& args)
{
    std::uint32_t n = 0;
    for (const Variant& a : args) {
        if (a.isArray() && a.array())
            n = std::max(n, static_cast<std::uint32_t>(a.array()->size()));
    }
    return n;
}

} // namespace

Session::Session(std::unique_ptr<ServerConnection> connection, const SessionContext& context,
                 Transport transport)
    : m_connection(std::move(connection))
    , m_context(context)
    , m_transport(transport)
{
    // Wired here on the creating thread; the timers are only started by start(), after the move.
    connect(m_connection.get(), &ServerConnection::framesArrived, this, &Session::onFrames);
    connect(m_connection.get(), &ServerConnection::closed, this, &Session::onClosed);
    m_helloTimer.setSingleShot(true);
    // Either timer ends the connection through fail(), which does nothing once the state is
    // Closed.
    connect(&m_helloTimer, &QTimer::timeout, this, [this] {
        fail(RPC_E_TIMEOUT, QStringLiteral("no hello within %1 ms").arg(m_context.helloTimeoutMs));
    });
    m_frameTimer.setSingleShot(true);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        fail(RPC_E_TIMEOUT, QStringLiteral("frame left incomplete for %1 ms").arg(m_context.frameTimeoutMs));
    });
    qCInfo(lcSession) << "connection from" << peer();
}

void Session::serveOn(QThread* thread)
{
    moveToThread(thread);
    // Queued, so start() runs later on `thread`'s event loop and not here.
    QMetaObject::invokeMethod(this, &Session::start, Qt::QueuedConnection);
    // Last, so that the connection's notifiers, turned on again by a queued
    // call in the new thread, wake the session only after start() ran.
    m_connection->moveToThread(thread);
}

// Touches nothing of the connection, which may still be moving.
void Session::start() { m_helloTimer.start(m_context.helloTimeoutMs); }

Session::~Session()
{
    for (auto& [id, stub] : m_stubs)
        stub->detach();
}

QString Session::peer() const { return m_connection->peer(); }

void Session::send(const std::string& frame)
{
    m_connection->send(frame);
    // Checked after queuing, so the frame that crosses maxBacklogBytes is still queued when
    // close() tries to hand over the backlog.
    if (m_connection->backlog() > m_context.maxBacklogBytes)
        m_connection->close(
            QStringLiteral("peer does not take its data (%1 bytes queued)").arg(m_connection->backlog()));
}

void Session::fail(HRESULT status, const QString& message)
{
    // Only the first failure before Closed sends a fault; later ones do nothing.
    if (m_state == State::Closed)
        return;
    m_out.clear();
    (void)Messages::encode(Fault{status, message.toStdString()}, m_out);
    // Sent directly and not through send(), so the backlog check cannot close the connection with
    // another reason first.
    m_connection->send(m_out);
    // The reason joins message and status, e.g. "access token refused (0x80070005)".
    m_connection->close(QStringLiteral("%1 (%2)").arg(message, hex(status)));
}

void Session::onClosed(const QString& reason)
{
    if (m_state == State::Closed)
        return;
    // Set first, so that push(), fail() and isOpen() see the end at once.
    m_state = State::Closed;
    m_helloTimer.stop();
    m_frameTimer.stop();
    qCInfo(lcSession) << "connection from" << peer() << "ended:" << qUtf8Printable(reason);
    // No more values go out; the service object with this client's items and
    // advises goes with the session (not here: this may run inside one of the
    // service's own callbacks).
    for (auto& [id, stub] : m_stubs)
        stub->detach();
    emit finished(this);
}

void Session::onFrames()
{
    FrameAssembler& frames = m_connection->frames();
    FrameView f;
    bool tookFrame = false;
    for (;;) {
        // Checked before each frame, since handling the previous one may have closed the
        // connection, by a fault or by the backlog limit.
        if (m_state == State::Closed)
            return;
        const FrameAssembler::Status s = frames.next(f);
        if (s == FrameAssembler::Status::NeedMore)
            break;
        // A bad length loses the frame boundary, so it cannot be answered per call and the
        // connection ends.
        if (s == FrameAssembler::Status::Broken) {
            fail(RPC_E_INVALID_DATAPACKET, QStringLiteral("frame length %1 outside 1..%2")
                                               .arg(frames.brokenLength())
                                               .arg(kMaxFrameBytes));
            return;
        }
        handleFrame(f.type, f.body);
        // Any bytes left after a taken frame start a new frame, so the timer restarts for them.
        tookFrame = true;
    }
    // The time limit is for the whole frame from its first byte: more bytes
    // of the same frame do not restart it.
    if (frames.pending() == 0)
        m_frameTimer.stop();
    else if (tookFrame || !m_frameTimer.isActive())
        m_frameTimer.start(m_context.frameTimeoutMs);
}

void Session::handleFrame(std::uint8_t type, std::span<const char> body)
{
    // Hello is accepted in every state so that handleHello can refuse a second one; Call needs
    // Open; Ping is answered even before Hello.
    switch (static_cast<FrameType>(type)) {
    case FrameType::Hello:
        handleHello(body);
        return;
    case FrameType::Call:
        if (m_state != State::Open) {
            fail(RPC_E_INVALID_DATAPACKET, QStringLiteral("call before hello"));
            return;
        }
        handleCall(body);
        return;
    case FrameType::Ping: {
        Ping ping;
        if (Messages::decode(body, ping) != WireError::None) {
            fail(RPC_E_INVALID_DATAPACKET, QStringLiteral("malformed ping"));
            return;
        }
        // The Pong carries the decoded ping back under the Pong frame type.
        m_out.clear();
        (void)Messages::encode(ping, m_out, FrameType::Pong);
        send(m_out);
        return;
    }
    default:
        // E.g. type 7 gives "unknown frame type 0x07".
        fail(RPC_E_INVALID_DATAPACKET,
             QStringLiteral("unknown frame type 0x%1").arg(type, 2, 16, QLatin1Char('0')));
        return;
    }
}

void Session::handleHello(std::span<const char> body)
{
    // Refuses a Hello once the session is Open.
    if (m_state != State::AwaitHello) {
        fail(RPC_E_INVALID_DATAPACKET, QStringLiteral("second hello"));
        return;
    }
    Hello hello;
    if (const WireError e = Messages::decode(body, hello); e != WireError::None) {
        fail(RPC_E_INVALID_DATAPACKET, QStringLiteral("malformed hello: %1").arg(wireErrorText(e).data()));
        return;
    }
    if (hello.version != kVersion) {
        fail(RPC_E_VERSION_MISMATCH,
             QStringLiteral("protocol version %1, this daemon speaks %2").arg(hello.version).arg(kVersion));
        return;
    }
    // Local sessions skip the token and keep the default ReadWrite access.
    if (m_transport == Transport::Network) {
        // Without a token store every network Hello is refused.
        const AccessTokens::Grant grant =
            m_context.tokens ? m_context.tokens->check(QByteArray::fromStdString(hello.token))
                             : AccessTokens::Grant::Refused;
        if (grant == AccessTokens::Grant::Refused) {
            // Only whether a token was given is reported, never the token itself.
            fail(E_ACCESSDENIED, hello.token.empty() ? QStringLiteral("access token missing")
                                                     : QStringLiteral("access token refused"));
            return;
        }
        m_access =
            grant == AccessTokens::Grant::ReadOnly ? SessionAccess::ReadOnly : SessionAccess::ReadWrite;
    }
    DisplayName name;
    // The parser's own failure status goes back to the peer; the peer's text appears only through
    // printable().
    if (const HRESULT h = DisplayName::parse(hello.displayName, name); FAILED(h)) {
        fail(h, QStringLiteral("cannot bind \"%1\"").arg(printable(hello.displayName)));
        return;
    }
    if (name.kind == DisplayName::Kind::Host) {
        fail(MK_E_NOOBJECT, QStringLiteral("\"%1\" names another computer; this daemon does not relay")
                                .arg(printable(hello.displayName)));
        return;
    }
    // Engine names compare without case, so a name that differs only in letter case still binds.
    if (!platform::com::equalsIgnoreCase(name.engine, m_context.engineName.toStdString())) {
        fail(MK_E_NOOBJECT, QStringLiteral("no engine \"%1\" here (this daemon runs \"%2\")")
                                .arg(printable(name.engine), m_context.engineName));
        return;
    }
    const platform::com::ComPtr<IUnknown> service = softplc::service::createVariableService(m_context.engine);
    m_v1 = service.queryInterface<IEngineVariables>();
    m_v2 = service.queryInterface<IEngineVariables2>();
    // Both interfaces must come from the one service object; if either is missing, the Hello fails
    // and the state stays AwaitHello.
    if (!m_v1 || !m_v2) {
        fail(E_OUTOFMEMORY, QStringLiteral("cannot create the variable service"));
        return;
    }
    // Reached only when every check passed; any earlier failure has already closed the connection.
    m_state = State::Open;
    m_helloTimer.stop();
    Welcome welcome;
    welcome.access = m_access;
    welcome.engineName = m_context.engineName.toStdString();
    m_out.clear();
    (void)Messages::encode(welcome, m_out);
    send(m_out);
    qCInfo(lcSession) << peer() << "bound" << printable(hello.displayName)
                      << (m_access == SessionAccess::ReadOnly ? "read-only" : "read-write");
}

void Session::answer(std::uint32_t id, HRESULT status, std::vector<Variant> args)
{
    m_out.clear();
    Return r{id, status, std::move(args)};
    // If the results cannot be encoded, the call is still answered under its id, with no arguments
    // and RPC_E_SERVER_CANTMARSHAL_DATA, so the peer is not left waiting.
    if (const WireError e = Messages::encode(r, m_out); e != WireError::None) {
        qCWarning(lcSession) << peer() << "call" << id << "answer cannot be sent:" << wireErrorText(e).data();
        m_out.clear();
        (void)Messages::encode(Return{id, RPC_E_SERVER_CANTMARSHAL_DATA, {}}, m_out);
    }
    send(m_out);
}

void Session::handleCall(std::span<const char> body)
{
    Call call;
    if (const WireError e = Messages::decode(body, call); e != WireError::None) {
        // Below 4 bytes no answer is attempted and the connection ends; from 4 bytes on, the id
        // and interface left by the partial decode are used to answer the call.
        if (body.size() < 4) {
            fail(RPC_E_INVALID_DATAPACKET, QStringLiteral("malformed call"));
            return;
        }
        // A known interface with a bad body counts as unmarshallable; an unknown interface counts
        // as an invalid method.
        if (!MethodTable::knows(call.iface)) {
            qCWarning(lcSession) << peer() << "call" << call.id << "to unknown interface"
                                 << static_cast<int>(call.iface);
            answer(call.id, RPC_E_INVALIDMETHOD);
            return;
        }
        qCWarning(lcSession) << peer() << "call" << call.id << "refused:" << wireErrorText(e).data();
        answer(call.id, RPC_E_SERVER_CANTUNMARSHAL_DATA);
        return;
    }
    const MethodInfo* method = MethodTable::find(call.iface, call.method);
    if (!method) {
        qCWarning(lcSession) << peer() << "call" << call.id << "to unknown method" << call.method
                             << "of interface" << static_cast<int>(call.iface);
        answer(call.id, RPC_E_INVALIDMETHOD);
        return;
    }
    // The call must carry as many arguments as the table lists, and a callback index must name an
    // argument the table marks Callback.
    if (call.args.size() != method->args.size() ||
        (call.callbackArg != Call::kNoCallback && method->args[call.callbackArg] != ArgDir::Callback)) {
        qCWarning(lcSession) << peer() << "call" << call.id << "to" << method->name.data()
                             << "with wrong arguments";
        answer(call.id, RPC_E_SERVER_CANTUNMARSHAL_DATA);
        return;
    }
    // The table's interface picks which of the two service interfaces gets the call.
    const HRESULT status =
        method->iface == Interface::Variables ? invoke(*m_v1, *method, call) : invoke(*m_v2, *method, call);
    // Only out and in/out arguments travel back.
    for (std::size_t i = 0; i < call.args.size(); ++i) {
        if (method->args[i] == ArgDir::In || method->args[i] == ArgDir::Callback)
            call.args[i].clear();
    }
    answer(call.id, status, std::move(call.args));
}

template <typename EngineInterface>
HRESULT Session::invoke(EngineInterface& service, const MethodInfo& method, Call& call)
{
    // On a read-only session WriteItems never reaches the service; it is answered with a refusal
    // for each item.
    if (m_access == SessionAccess::ReadOnly && method.slot == SlotWriteItems)
        return refuseWrite<EngineInterface>(call);
    if (method.slot == SlotAdviseItems)
        return invokeAdvise(service, call);
    if (method.slot == SlotUnadvise)
        return invokeUnadvise(service, call);
    // Every other method goes straight to the service with no callback.
    return callService(service, method.slot, call.args, nullptr);
}

template <typename EngineInterface>
HRESULT Session::invokeUnadvise(EngineInterface& service, Call& call)
{
    // The cookie's position comes from the declaration, looked up by parameter name at compile
    // time.
    constexpr std::size_t kCookie = varctl::engine::argIndex<&EngineInterface::Unadvise>("Cookie");
    const std::int32_t cookie = longArg(call.args[kCookie]);
    const HRESULT h = callService(service, SlotUnadvise, call.args, nullptr);
    if (SUCCEEDED(h)) {
        const auto it = m_adviseSinks.find(cookie);
        if (it != m_adviseSinks.end()) {
            const std::uint32_t sinkId = it->second;
            m_adviseSinks.erase(it);
            dropStubIfUnused(sinkId);
        }
    }
    return h;
}

template <typename EngineInterface>
HRESULT Session::invokeAdvise(EngineInterface& service, Call& call)
{
    constexpr std::size_t kCookie = varctl::engine::argIndex<&EngineInterface::AdviseItems>("Cookie");
    // Only a new advise takes the callback; one that adds items to an open
    // advise (a cookie given) keeps that advise's.
    if (longArg(call.args[kCookie]) != 0)
        return callService(service, SlotAdviseItems, call.args, nullptr);
    // Counts recorded cookies: with 1024 open advises, a further new one fails with E_OUTOFMEMORY
    // before the service is called.
    if (m_adviseSinks.size() >= kMaxAdvisesPerSession) {
        qCWarning(lcSession) << peer() << "advise refused: already" << m_adviseSinks.size() << "advises";
        return E_OUTOFMEMORY;
    }
    IUnknown* callback = nullptr;
    if (call.callbackArg != Call::kNoCallback && call.callbackId != 0) {
        auto it = m_stubs.find(call.callbackId);
        if (it == m_stubs.end())
            it = m_stubs
                     .emplace(call.callbackId,
                              platform::com::makeObject<SinkStub>(this, call.callbackId, call.callbackKinds))
                     .first;
        callback = it->second->unknown();
    }
    const HRESULT h = callService(service, SlotAdviseItems, call.args, callback);
    // Read after the call, because the service writes the new advise's cookie back through the
    // in/out argument.
    const std::int32_t cookie = longArg(call.args[kCookie]);
    if (SUCCEEDED(h) && cookie != 0)
        m_adviseSinks[cookie] = callback ? call.callbackId : 0;
    else if (callback)
        dropStubIfUnused(call.callbackId);
    return h;
}

void Session::dropStubIfUnused(std::uint32_t sinkId)
{
    // A linear scan over at most kMaxAdvisesPerSession cookies.
    for (const auto& [cookie, id] : m_adviseSinks) {
        if (id == sinkId)
            return;
    }
    const auto it = m_stubs.find(sinkId);
    if (it == m_stubs.end())
        return;
    // Detached before its reference is dropped, as in onClosed.
    it->second->detach();
    m_stubs.erase(it);
}

template <typename EngineInterface>
HRESULT Session::refuseWrite(Call& call) const
{
    constexpr auto kWrite = &EngineInterface::WriteItems;
    using varctl::engine::argIndex;
    // Every item of a write on a read-only session fails with "no rights";
    // the arrays take the lower bound of the names, else the handles, else
    // the values.
    auto& a = call.args;
    const SafeArray* shape = nullptr;
    for (const Variant* v :
         {&a[argIndex<kWrite>("Names")], &a[argIndex<kWrite>("Handles")], &a[argIndex<kWrite>("Values")]}) {
        const Variant& t = v->target();
        if (t.isArray() && t.array() && t.array()->dimensions() == 1) {
            shape = t.array();
            break;
        }
    }
    // With no one-dimensional array there is no item count, so the whole call fails with
    // E_INVALIDARG.
    if (!shape)
        return E_INVALIDARG;
    const std::uint32_t n = shape->count();
    // E.g. names with lower bound 1 and 3 elements give errors at indices 1..3, each
    // OPC_E_BADRIGHTS.
    SafeArray errors = SafeArray::vector(VT_I4, n, shape->lower());
    for (Variant& e : errors.elements())
        e = Variant(OPC_E_BADRIGHTS);
    // Only an interface whose WriteItems declares Qualities gets them, each set to the engine's
    // current quality.
    if constexpr (varctl::engine::describe<kWrite>().has("Qualities")) {
        SafeArray qualities = SafeArray::vector(VT_I2, n, shape->lower());
        const std::int16_t q = softplc::service::qualityOf(*m_context.engine);
        for (Variant& e : qualities.elements())
            e = Variant(q);
        a[argIndex<kWrite>("Qualities")] = Variant(std::move(qualities));
    }
    a[argIndex<kWrite>("Errors")] = Variant(std::move(errors));
    qCInfo(lcSession) << peer() << "write of" << n << "items refused: read-only access";
    // S_OK, so the peer reads the refusal item by item rather than as a failed call.
    return S_OK;
}

HRESULT Session::push(std::uint32_t sinkId, SinkKind kind, std::span<const Variant* const> args)
{
    // Values that arrive before Open or after close are refused with RPC_E_DISCONNECTED.
    if (m_state != State::Open)
        return RPC_E_DISCONNECTED;
    std::string frame;
    const WireError e = Messages::encodePush(sinkId, kind, args, frame);
    if (e == WireError::None) {
        send(frame);
        return S_OK;
    }
    // Copied so that sliceOf can cut them and the parts outlive this step.
    std::vector<Variant> copies;
    for (const Variant* a : args)
        copies.push_back(*a);
    const std::uint32_t n = itemsOf(copies);
    // Only size errors are split, and only with more than one item; a single item that is too long
    // is dropped.
    if ((e != WireError::TooManyItems && e != WireError::TooLong) || n <= 1) {
        qCWarning(lcSession) << peer() << "values for callback" << sinkId
                             << "dropped:" << wireErrorText(e).data();
        return RPC_E_SERVER_CANTMARSHAL_DATA;
    }
    // Too much for one frame: halves, until each fits.
    const std::uint32_t half = std::min(n / 2, kMaxItemsPerArray);
    HRESULT result = S_OK;
    // Stops early if a part closes the session, e.g. through the backlog limit in send(); the last
    // failure is the one returned.
    for (std::uint32_t from = 0; from < n && m_state == State::Open; from += half) {
        const std::vector<Variant> part = sliceOf(copies, from, half);
        std::vector<const Variant*> pointers;
        for (const Variant& v : part)
            pointers.push_back(&v);
        if (const HRESULT h = push(sinkId, kind, pointers); FAILED(h))
            result = h;
    }
    return result;
}

} // namespace softplc::server
