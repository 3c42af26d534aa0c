/*
 * Implements the proxy that forwards both engine interfaces to a daemon through a LinkConnection.
 * Each interface method fills a WireArgs table of argument pointers in the engine method's order,
 * translating the client's handles and cookies to the daemon's current ones. It then calls send()
 * and maps returned server handles back to client handles before moving the answers into the
 * caller's outputs. The maps m_items, m_clientOf, m_advises and m_sinks hold what the client has
 * made, so that after a reconnect restore() can recreate items first and then advises with the new
 * server handles. The connection calls onEvent for pushed values and for loss, and calls restore
 * after it reconnects.
 */
#include "softplc/link/EngineProxy.h"

#include "softplc/link/LogCategory.h"

#include "softplc/protocol/MethodTable.h"

#include "platform/com/Guard.h"
#include "platform/com/SafeArray.h"
#include "varctl/engine/EngineMethods.h"
#include "varctl/engine/ItemCodes.h"

#include <array>
#include <cstdlib>
#include <span>
#include <string_view>

namespace softplc::link {

using platform::com::guarded;
using platform::com::SafeArray;
using platform::com::Variant;
using varctl::engine::argIndex;
using varctl::engine::describe;
using namespace protocol;

namespace {

// Every argument slot that is not set points here, so it must outlive each call; that is why it is
// a namespace-level constant and not a local.
const Variant kEmpty;

// A handle the daemon never gives out: for client handles it does not know.
constexpr std::int32_t kNoSuchHandle = std::numeric_limits<std::int32_t>::min();

// Follows a reference through target(). Non-arrays, null arrays and multi-dimensional arrays all
// give null, which the callers treat as an empty list.
const SafeArray* vectorOf(const Variant& v)
{
    const Variant& t = v.target();
    if (!t.isArray())
        return nullptr;
    const SafeArray* a = t.array();
    return a && a->dimensions() == 1 ? a : nullptr;
}

// A VT_I4 element is read directly. Any other element is converted, and one that cannot become
// VT_I4 gives 0, the value the handle code treats as no item.
std::int32_t intOf(const Variant& e)
{
    if (e.vt() == VT_I4)
        return e.i4();
    Variant c;
    return SUCCEEDED(Variant::changeType(c, e.target(), VT_I4)) ? c.i4() : 0;
}

// An element that cannot be converted to VT_R4 gives a dead band of 0.0f.
float floatOf(const Variant& e)
{
    Variant c;
    return SUCCEEDED(Variant::changeType(c, e.target(), VT_R4)) ? c.r4() : 0.0f;
}

// Gives an empty vector when the value is not a one-dimensional array, so parallel lists built
// from it just come out shorter.
std::vector<std::int32_t> intsOf(const Variant& v)
{
    std::vector<std::int32_t> out;
    if (const SafeArray* a = vectorOf(v)) {
        out.reserve(a->size());
        for (const Variant& e : a->elements())
            out.push_back(intOf(e));
    }
    return out;
}

// Returns null when the index is past the end or the element is not a string, so a short or
// missing names array leaves those items nameless.
const std::string* nameAt(const Variant& names, std::size_t i)
{
    const SafeArray* a = vectorOf(names);
    if (!a || i >= a->size())
        return nullptr;
    const Variant& e = a->elements()[i].target();
    return e.vt() == VT_BSTR ? &e.bstr() : nullptr;
}

// Rewrites the integers of an array in place, keeping each element's form.
template <typename F>
void mapInts(Variant& v, F&& f)
{
    // A VT_BYREF|VT_VARIANT wrapper is followed, so the array the caller holds is rewritten and
    // not a copy of it.
    Variant& t = v.vt() == (VT_BYREF | VT_VARIANT) ? *v.ref<Variant>() : v;
    if (!t.isArray() || !t.array())
        return;
    // Only VT_I4 and VT_VARIANT element arrays are rewritten; arrays of any other element type are
    // left unchanged.
    const VARTYPE type = t.array()->elementType();
    if (type != VT_I4 && type != VT_VARIANT)
        return;
    for (Variant& e : t.array()->elements())
        e = Variant(f(intOf(e)));
}

// Stores an answer in the caller's output, through its reference if it has one.
void store(Variant* out, Variant&& value)
{
    // A null output means the caller did not ask for this answer, and the answer is dropped.
    if (!out)
        return;
    // A variant reference is written through, so the caller's referenced Variant receives the
    // answer.
    if (out->vt() == (VT_BYREF | VT_VARIANT)) {
        *out->ref<Variant>() = std::move(value);
        return;
    }
    // For a by-reference array, the answer's array is moved into the array the reference points
    // to, and the reference itself stays in place.
    if (out->isByRef() && out->isArray() && out->array() && value.isArray() && value.array()) {
        *out->array() = std::move(*value.array());
        return;
    }
    *out = std::move(value);
}

// Moves the answers of a call into the caller's outputs, by argument position.
void storeAnswers(Return& r, std::initializer_list<std::pair<std::size_t, Variant*>> outputs)
{
    for (const auto& [at, out] : outputs)
        store(out, std::move(r.args[at]));
}

std::chrono::milliseconds configuredCallTimeout()
{
    // The time-out is read as decimal milliseconds. For example, "2500" gives 2.5 s, while "0", a
    // negative number or text that strtol reads as 0 falls back to 10000 ms.
    if (const char* t = std::getenv("SOFTPLC_CALL_TIMEOUT_MS")) {
        const long v = std::strtol(t, nullptr, 10);
        if (v > 0)
            return std::chrono::milliseconds(v);
    }
    return std::chrono::milliseconds(10000);
}

// The arguments of one call of the engine method `Fn` as they travel, set by
// name; the others travel as VT_EMPTY.
template <auto Fn>
class WireArgs {
public:
    // Because at() is consteval, each argument name is resolved to its position at compile time.
    static consteval std::size_t at(std::string_view name) { return argIndex<Fn>(name); }
    [[nodiscard]] static const MethodInfo& method() { return MethodTable::of<Fn>(); }

    // set() stores only a pointer. Every Variant passed to it must therefore live until send()
    // returns, which is why the callers keep them in named locals.
    WireArgs() { m_args.fill(&kEmpty); }
    WireArgs& set(std::size_t i, const Variant& value)
    {
        m_args[i] = &value;
        return *this;
    }
    [[nodiscard]] std::span<const Variant* const> list() const { return m_args; }

private:
    // There is one slot for each argument of the engine method, so list() always has the full
    // argument count the daemon expects.
    std::array<const Variant*, describe<Fn>().argc> m_args;
};

// Unadvise, DeactivateAdvise and ActivateAdvise carry the cookie alone in
// both interfaces: the proxy sends them without knowing which one it is.
template <auto Fn>
constexpr bool takesCookieAlone = describe<Fn>().argc == 1 && describe<Fn>().has("Cookie");
// These checks let adviseControl send a one-element argument array for the slot of either
// interface.
static_assert(takesCookieAlone<&IEngineVariables::Unadvise> &&
              takesCookieAlone<&IEngineVariables2::Unadvise> &&
              takesCookieAlone<&IEngineVariables::DeactivateAdvise> &&
              takesCookieAlone<&IEngineVariables2::DeactivateAdvise> &&
              takesCookieAlone<&IEngineVariables::ActivateAdvise> &&
              takesCookieAlone<&IEngineVariables2::ActivateAdvise>);

} // namespace

EngineProxy::EngineProxy() = default;

EngineProxy::~EngineProxy()
{
    // A proxy whose create() failed never got a connection.
    if (!m_connection)
        return;
    // The connection may be inside its own event delivery: it goes through
    // the event loop.
    m_connection->shutdown();
    m_connection.release()->deleteLater();
}

HRESULT EngineProxy::create(LinkTarget target, Clock::time_point deadline,
                            platform::com::ComPtr<EngineProxy>& out)
{
    // If open() fails, its code is returned, the new proxy is released with this lambda and `out`
    // is left untouched.
    return guarded([&] {
        auto proxy = platform::com::makeObject<EngineProxy>();
        auto connection = std::make_unique<LinkConnection>(std::move(target), configuredCallTimeout());
        if (const HRESULT h = connection->open(deadline); FAILED(h))
            return h;
        // The handlers hold a plain pointer, so the connection does not keep the proxy alive; the
        // proxy owns the connection instead.
        EngineProxy* self = proxy.get();
        connection->setHandlers([self](LinkConnection::Event& e) { self->onEvent(e); },
                                [self] { return self->restore(); });
        proxy->m_connection = std::move(connection);
        out = std::move(proxy);
        return S_OK;
    });
}

HRESULT EngineProxy::send(const MethodInfo& method, std::span<const Variant* const> args, Return& result,
                          std::uint32_t sinkId)
{
    // kinds is the bitmask of sink interfaces the callback supports, as found when it was
    // registered; a zero or unknown sink id sends 0.
    std::uint8_t kinds = 0;
    if (sinkId != 0) {
        auto it = m_sinks.find(sinkId);
        kinds = it != m_sinks.end() ? it->second.kinds : 0;
    }
    const HRESULT h =
        m_connection->call(method.iface, method.slot, args, method.callbackArg(), sinkId, kinds, result);
    // On success, the answer is padded or cut to one entry per argument, so callers may index
    // r.args by any argument position. A failed call leaves the answer as it came.
    if (SUCCEEDED(h) || result.args.size() == args.size())
        result.args.resize(args.size());
    return h;
}

// --- handles and cookies ---------------------------------------------------

std::int32_t EngineProxy::clientHandleFor(std::int32_t server, const std::string* name)
{
    // Handle 0 means no item; it is never recorded or translated.
    if (server == 0)
        return 0;
    // Before the first restore, client and server handles are the same. An item is recorded only
    // once, with the first name seen for it, so that restore can make it again by name.
    if (!m_translated) {
        if (name && !m_items.contains(server))
            m_items.emplace(server, ItemRecord{*name, server});
        return server;
    }
    // A server handle already mapped gives the same client handle each time.
    if (auto it = m_clientOf.find(server); it != m_clientOf.end())
        return it->second;
    // After a restore, the server's handle is used as the client handle if that value is still
    // free. Otherwise values are drawn from m_nextHandle. For example, if the server answers 17
    // while client handle 17 belongs to an older item, the new item gets 0x40000000, provided that
    // value is not taken.
    std::int32_t item = server;
    while (m_items.contains(item))
        item = m_nextHandle++;
    // Without a name, the item is recorded with an empty one.
    m_items.emplace(item, ItemRecord{name ? *name : std::string(), server});
    m_clientOf.emplace(server, item);
    return item;
}

std::int32_t EngineProxy::serverHandleFor(std::int32_t item) const
{
    // Before translation starts, and for 0, the handle passes through unchanged.
    if (!m_translated || item == 0)
        return item;
    auto it = m_items.find(item);
    // A handle the proxy does not know, or one that could not be made again, becomes
    // kNoSuchHandle. The daemon then fails that element instead of acting on some other item.
    if (it == m_items.end() || it->second.server == 0)
        return kNoSuchHandle;
    return it->second.server;
}

std::int32_t EngineProxy::serverCookieFor(std::int32_t cookie) const
{
    // A cookie not in m_advises is passed through unchanged.
    auto it = m_advises.find(cookie);
    return it == m_advises.end() ? cookie : it->second.serverCookie;
}

Variant EngineProxy::toServerHandles(const Variant& handles) const
{
    // The copy is taken first, so the caller's Variant is never rewritten on the way out.
    Variant copy = handles.dereferenced();
    if (m_translated)
        mapInts(copy, [this](std::int32_t item) { return serverHandleFor(item); });
    return copy;
}

void EngineProxy::toClientHandles(Variant& handles, const Variant& names)
{
    // i follows the element position, because mapInts visits the elements in order; each returned
    // handle is therefore paired with the name at the same index.
    std::size_t i = 0;
    mapInts(handles, [&](std::int32_t server) { return clientHandleFor(server, nameAt(names, i++)); });
}

std::uint32_t EngineProxy::sinkIdFor(IUnknown* callback)
{
    // A null callback gives sink id 0, which means no sink.
    if (!callback)
        return 0;
    // The callback is matched by object identity, so several advises with one callback share one
    // sink entry and one id.
    for (const auto& [id, sink] : m_sinks) {
        if (platform::com::sameObject(sink.object.get(), callback))
            return id;
    }
    Sink sink;
    sink.object = platform::com::ComPtr<IUnknown>(callback);
    // The supported sink interfaces are queried once, at registration, and kept as a bitmask.
    if (platform::com::queryInterface<IEngineDataSink>(callback))
        sink.kinds |= SinkKindDataSink;
    if (platform::com::queryInterface<IEngineDataSink2>(callback))
        sink.kinds |= SinkKindDataSink2;
    // Ids start at 1, keeping 0 for "no sink".
    const std::uint32_t id = ++m_nextSinkId;
    m_sinks.emplace(id, std::move(sink));
    return id;
}

void EngineProxy::dropUnusedSinks()
{
    // Removes every sink that no advise refers to, checking each sink against all advises.
    for (auto it = m_sinks.begin(); it != m_sinks.end();) {
        bool used = false;
        for (const auto& [cookie, a] : m_advises)
            used = used || a.sinkId == it->first;
        it = used ? std::next(it) : m_sinks.erase(it);
    }
}

void EngineProxy::forgetItems(const std::vector<std::int32_t>& items)
{
    for (std::int32_t item : items) {
        auto it = m_items.find(item);
        // Handles the proxy does not know are skipped.
        if (it == m_items.end())
            continue;
        m_clientOf.erase(it->second.server);
        m_items.erase(it);
        // The item is also removed from every advise, so restore does not advise it again.
        for (auto& [cookie, a] : m_advises)
            std::erase_if(a.entries, [item](const AdviseEntry& e) { return e.item == item; });
    }
}

// --- IEngineVariables ------------------------------------------------------

HRESULT EngineProxy::ReadItems(const Variant& names, Variant* handles, std::int32_t flags, Variant* values,
                               Variant* errors, Variant* qualities)
{
    return guarded([&] {
        using A = WireArgs<&IEngineVariables::ReadItems>;
        // With a null handles pointer, Handles travels as VT_EMPTY and the daemon goes by the
        // names.
        const Variant handlesIn = handles ? toServerHandles(*handles) : Variant();
        const Variant f(flags);
        A args;
        args.set(A::at("Names"), names).set(A::at("Handles"), handlesIn).set(A::at("Flags"), f);
        Return r;
        const HRESULT h = send(A::method(), args.list(), r);
        if (FAILED(h))
            return h;
        // Server handles in the answer are turned into client handles, recording any new item
        // under its name, before the answer reaches the caller.
        toClientHandles(r.args[A::at("Handles")], names);
        storeAnswers(r, {{A::at("Handles"), handles},
                         {A::at("Values"), values},
                         {A::at("Errors"), errors},
                         {A::at("Qualities"), qualities}});
        return h;
    });
}

HRESULT EngineProxy::WriteItems(const Variant& names, Variant* handles, const Variant& values,
                                Variant* errors, Variant* qualities)
{
    return guarded([&] {
        using A = WireArgs<&IEngineVariables::WriteItems>;
        // Same handle path as ReadItems: the handles go out translated and come back translated.
        const Variant handlesIn = handles ? toServerHandles(*handles) : Variant();
        A args;
        args.set(A::at("Names"), names).set(A::at("Handles"), handlesIn).set(A::at("Values"), values);
        Return r;
        const HRESULT h = send(A::method(), args.list(), r);
        if (FAILED(h))
            return h;
        toClientHandles(r.args[A::at("Handles")], names);
        storeAnswers(
            r, {{A::at("Handles"), handles}, {A::at("Errors"), errors}, {A::at("Qualities"), qualities}});
        return h;
    });
}

HRESULT EngineProxy::AdviseItems(const Variant& names, Variant* serverHandles, const Variant& clientHandles,
                                 IUnknown* callback, std::int32_t flags, const Variant& deadBands,
                                 const Variant& updateRates, Variant* revisedRates, std::int32_t* cookie,
                                 Variant* errors, const Variant&)
{
    return guarded([&] {
        // In the older interface, the caller's handles are both input and output; kEmpty stands in
        // when the pointer is null.
        return advise<IEngineVariables>(names, serverHandles ? *serverHandles : kEmpty, serverHandles,
                                        clientHandles, callback, flags, deadBands, updateRates, revisedRates,
                                        cookie, errors);
    });
}

// --- IEngineVariables2 -----------------------------------------------------

HRESULT EngineProxy::ReadItems(const Variant& names, const Variant& handles, std::int32_t flags,
                               Variant* values, Variant* errors, Variant* qualities, Variant* reserved1,
                               Variant* reserved2)
{
    return guarded([&] {
        using A = WireArgs<&IEngineVariables2::ReadItems>;
        const Variant f(flags);
        // Untranslated, the caller's handles are sent exactly as given. This interface returns no
        // handles, so nothing is mapped back.
        const Variant handlesIn = m_translated ? toServerHandles(handles) : Variant();
        A args;
        args.set(A::at("Names"), names)
            .set(A::at("Handles"), m_translated ? handlesIn : handles)
            .set(A::at("Flags"), f);
        Return r;
        const HRESULT h = send(A::method(), args.list(), r);
        if (FAILED(h))
            return h;
        storeAnswers(r, {{A::at("Values"), values},
                         {A::at("Errors"), errors},
                         {A::at("Qualities"), qualities},
                         {A::at("Reserved1"), reserved1},
                         {A::at("Reserved2"), reserved2}});
        return h;
    });
}

HRESULT EngineProxy::WriteItems(const Variant& names, const Variant& handles, const Variant& values,
                                Variant* errors)
{
    return guarded([&] {
        using A = WireArgs<&IEngineVariables2::WriteItems>;
        // Handles are translated as in ReadItems; only the errors are returned.
        const Variant handlesIn = m_translated ? toServerHandles(handles) : Variant();
        A args;
        args.set(A::at("Names"), names)
            .set(A::at("Handles"), m_translated ? handlesIn : handles)
            .set(A::at("Values"), values);
        Return r;
        const HRESULT h = send(A::method(), args.list(), r);
        if (FAILED(h))
            return h;
        store(errors, std::move(r.args[A::at("Errors")]));
        return h;
    });
}

HRESULT EngineProxy::AdviseItems(const Variant& names, const Variant& serverHandles,
                                 const Variant& clientHandles, IUnknown* callback, std::int32_t flags,
                                 const Variant& deadBands, const Variant& updateRates, Variant* revisedRates,
                                 std::int32_t* cookie, Variant* errors, const Variant&)
{
    return guarded([&] {
        return advise<IEngineVariables2>(names, serverHandles, nullptr, clientHandles, callback, flags,
                                         deadBands, updateRates, revisedRates, cookie, errors);
    });
}

// Used by both AdviseItems methods. Whether the daemon returns the handles follows from the
// direction of the ServerHandles argument in the method description.
template <typename EngineInterface>
HRESULT EngineProxy::advise(const Variant& names, const Variant& handlesIn, Variant* handlesOut,
                            const Variant& clientHandles, IUnknown* callback, std::int32_t flags,
                            const Variant& deadBands, const Variant& updateRates, Variant* revisedRates,
                            std::int32_t* cookie, Variant* errors)
{
    using A = WireArgs<&EngineInterface::AdviseItems>;
    // The older interface answers the handles of the items it advised.
    constexpr bool kHandlesReturned =
        describe<&EngineInterface::AdviseItems>().argv[A::at("ServerHandles")].dir !=
        varctl::engine::ArgDir::In;
    // This check comes before the sink is registered, so a null cookie pointer leaves nothing
    // behind.
    if (!cookie)
        return E_POINTER;
    // The sink is registered before the call, so values the daemon pushes for this advise can be
    // routed to it.
    const std::uint32_t sinkId = sinkIdFor(callback);
    const Variant serverHandles = toServerHandles(handlesIn);
    const Variant f(flags);
    // A nonzero cookie extends an existing advise and is sent as the daemon's current cookie for
    // it.
    const Variant cookieIn(*cookie == 0 ? 0 : serverCookieFor(*cookie));
    const Variant missing = Variant::missing();
    A args;
    args.set(A::at("Names"), names)
        .set(A::at("ServerHandles"), serverHandles)
        .set(A::at("ClientHandles"), clientHandles)
        .set(A::at("Flags"), f)
        .set(A::at("DeadBands"), deadBands)
        .set(A::at("UpdateRates"), updateRates)
        .set(A::at("Cookie"), cookieIn)
        .set(A::at("Reserved"), missing);
    Return r;
    const HRESULT h = send(A::method(), args.list(), r, sinkId);
    if (FAILED(h)) {
        // The sink registered above is removed again if no advise uses it.
        dropUnusedSinks();
        return h;
    }
    // The items the client now has in this advise, by its own handles.
    Variant itemsVariant =
        kHandlesReturned ? std::move(r.args[A::at("ServerHandles")]) : handlesIn.dereferenced();
    if (kHandlesReturned)
        toClientHandles(itemsVariant, names);
    // These lists are parallel by position. Any list that is shorter gives 0 for the missing
    // entries further down.
    const std::vector<std::int32_t> items = intsOf(itemsVariant);
    const std::vector<std::int32_t> clients = intsOf(clientHandles);
    const std::vector<std::int32_t> rates = intsOf(updateRates);
    const std::vector<std::int32_t> itemErrors = intsOf(r.args[A::at("Errors")]);
    std::vector<float> bands;
    if (const SafeArray* a = vectorOf(deadBands))
        for (const Variant& e : a->elements())
            bands.push_back(floatOf(e));

    const Variant& cookieOut = r.args[A::at("Cookie")];
    // A cookie answer that is not VT_I4 is taken as 0.
    const std::int32_t serverCookie = cookieOut.vt() == VT_I4 ? cookieOut.i4() : 0;
    std::int32_t clientCookie = *cookie;
    // A new advise gets a client cookie equal to the server's cookie, raised past cookies already
    // in use. For example, server cookie 5 with client cookies 5 and 6 taken gives 7.
    if (clientCookie == 0 || !m_advises.contains(clientCookie)) {
        clientCookie = serverCookie;
        while (m_advises.contains(clientCookie))
            ++clientCookie;
        Advise a;
        a.iface = interfaceOf<EngineInterface>();
        a.serverCookie = serverCookie;
        a.sinkId = sinkId;
        m_advises.emplace(clientCookie, std::move(a));
    }
    Advise& a = m_advises[clientCookie];
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Items with handle 0 or with a negative error code were not advised, so they are not
        // recorded and will not be restored.
        if (items[i] == 0 || (i < itemErrors.size() && itemErrors[i] < 0))
            continue;
        AdviseEntry e{items[i], i < clients.size() ? clients[i] : 0, i < rates.size() ? rates[i] : 0,
                      i < bands.size() ? bands[i] : 0.0f};
        // Advising an item again replaces its entry instead of adding a second one.
        auto same = std::find_if(a.entries.begin(), a.entries.end(),
                                 [&](const AdviseEntry& x) { return x.item == e.item; });
        if (same != a.entries.end())
            *same = e;
        else
            a.entries.push_back(e);
    }
    // Removes every sink that no advise refers to, which can include the one registered for this
    // call when an existing advise kept its own sink.
    dropUnusedSinks();
    *cookie = clientCookie;
    if (handlesOut)
        store(handlesOut, std::move(itemsVariant));
    storeAnswers(r, {{A::at("RevisedRates"), revisedRates}, {A::at("Errors"), errors}});
    return h;
}

HRESULT EngineProxy::CreateItems(Variant* handles, Variant* names, Variant* canonicalNames,
                                 Variant* valueTypes, Variant* errors)
{
    return guarded([&] {
        using A = WireArgs<&IEngineVariables2::CreateItems>;
        // Both pointers are required, because each of them is read as input.
        if (!handles || !names)
            return E_POINTER;
        const Variant handlesIn = toServerHandles(*handles);
        A args;
        args.set(A::at("Handles"), handlesIn).set(A::at("Names"), *names);
        Return r;
        const HRESULT h = send(A::method(), args.list(), r);
        if (FAILED(h))
            return h;
        // Returned handles are recorded under the names sent, so restore can make these items
        // again.
        toClientHandles(r.args[A::at("Handles")], *names);
        storeAnswers(r, {{A::at("Handles"), handles},
                         {A::at("CanonicalNames"), canonicalNames},
                         {A::at("ValueTypes"), valueTypes},
                         {A::at("Errors"), errors}});
        return h;
    });
}

// --- both ------------------------------------------------------------------

HRESULT EngineProxy::adviseControl(std::uint8_t slot, std::int32_t cookie)
{
    auto it = m_advises.find(cookie);
    // An unknown cookie is sent through the Variables2 slot, with the cookie unchanged.
    const Interface iface = it != m_advises.end() ? it->second.iface : Interface::Variables2;
    const Variant c(serverCookieFor(cookie));
    const std::array<const Variant*, 1> args{&c};
    Return r;
    const HRESULT h = send(*MethodTable::find(iface, slot), args, r);
    // What the client wants holds even while the daemon is away: it is what
    // a reconnection restores.
    if (it != m_advises.end() && (SUCCEEDED(h) || h == RPC_E_DISCONNECTED)) {
        if (slot == SlotUnadvise) {
            m_advises.erase(it);
            dropUnusedSinks();
        } else {
            // ActivateAdvise sets the advise active; DeactivateAdvise clears it.
            it->second.active = slot == SlotActivateAdvise;
        }
    }
    return h;
}

HRESULT EngineProxy::Unadvise(std::int32_t cookie)
{
    return guarded([&] { return adviseControl(SlotUnadvise, cookie); });
}

HRESULT EngineProxy::DeactivateAdvise(std::int32_t cookie)
{
    return guarded([&] { return adviseControl(SlotDeactivateAdvise, cookie); });
}

HRESULT EngineProxy::ActivateAdvise(std::int32_t cookie)
{
    return guarded([&] { return adviseControl(SlotActivateAdvise, cookie); });
}

HRESULT EngineProxy::RemoveItems(const Variant& handles)
{
    return guarded([&] {
        using A = WireArgs<&IEngineVariables2::RemoveItems>;
        // The daemon gets the server handles, while forgetItems below uses the caller's client
        // handles.
        const Variant serverHandles = toServerHandles(handles);
        A args;
        args.set(A::at("Handles"), serverHandles);
        Return r;
        const HRESULT h = send(A::method(), args.list(), r);
        // A disconnected call still forgets the items, so restore does not make them again.
        if (SUCCEEDED(h) || h == RPC_E_DISCONNECTED)
            forgetItems(intsOf(handles));
        return h;
    });
}

// --- values from the daemon --------------------------------------------------

void EngineProxy::onEvent(LinkConnection::Event& event)
{
    // A callback may release the last reference of the client.
    const platform::com::ComPtr<EngineProxy> keep(this);
    // The reference taken above keeps the proxy alive while the loss report or push runs client
    // callbacks.
    if (event.kind == LinkConnection::Event::Kind::Lost)
        reportLost();
    else
        deliver(event.push);
}

void EngineProxy::deliver(const Push& push)
{
    // A push for an unknown sink, or with the wrong argument count for its kind, is dropped.
    auto it = m_sinks.find(push.sinkId);
    if (it == m_sinks.end() || push.args.size() != MethodTable::pushArgCount(push.kind))
        return;
    // The local reference keeps the sink alive even if the callback unadvises and the sink is
    // erased from m_sinks meanwhile.
    const platform::com::ComPtr<IUnknown> sink = it->second.object;
    // The values travel in the callback's own argument order.
    const auto arg = [&push](std::size_t i) -> const Variant& { return push.args[i]; };
    // The push kind picks the interface. A sink that does not support that interface receives
    // nothing.
    if (push.kind == SinkKind::DataSink) {
        if (auto s = sink.queryInterface<IEngineDataSink>())
            (void)varctl::engine::callWith<&IEngineDataSink::OnDataChange>(*s, arg);
        return;
    }
    if (auto s = sink.queryInterface<IEngineDataSink2>())
        (void)varctl::engine::callWith<&IEngineDataSink2::OnDataChange>(*s, arg);
}

void EngineProxy::reportLost()
{
    // Every advised item once with quality 8, in the form of its advise.
    for (const auto& [cookie, a] : std::map<std::int32_t, Advise>(m_advises)) {
        // Deactivated and empty advises are not reported.
        if (!a.active || a.entries.empty())
            continue;
        const auto n = static_cast<std::uint32_t>(a.entries.size());
        // Values stay VT_EMPTY and errors stay 0; only the qualities and client handles are filled
        // in.
        SafeArray values = SafeArray::vector(VT_VARIANT, n);
        SafeArray qualities = SafeArray::vector(VT_I2, n);
        SafeArray clients = SafeArray::vector(VT_I4, n);
        SafeArray errors = SafeArray::vector(VT_I4, n);
        for (std::uint32_t i = 0; i < n; ++i) {
            qualities.elements()[i] = Variant(static_cast<std::int16_t>(QUALITY_NOT_CONNECTED));
            clients.elements()[i] = Variant(a.entries[i].clientHandle);
        }
        Push p;
        p.sinkId = a.sinkId;
        // The push is built in the argument layout of the sink interface that matches the
        // interface of the advise.
        if (a.iface == Interface::Variables) {
            constexpr auto kSink = &IEngineDataSink::OnDataChange;
            p.kind = SinkKind::DataSink;
            p.args.resize(describe<kSink>().argc);
            p.args[argIndex<kSink>("Values")] = Variant(std::move(values));
            p.args[argIndex<kSink>("Qualities")] = Variant(std::move(qualities));
            p.args[argIndex<kSink>("ClientHandles")] = Variant(std::move(clients));
        } else {
            constexpr auto kSink = &IEngineDataSink2::OnDataChange;
            p.kind = SinkKind::DataSink2;
            p.args.resize(describe<kSink>().argc);
            p.args[argIndex<kSink>("Values")] = Variant(std::move(values));
            p.args[argIndex<kSink>("ClientHandles")] = Variant(std::move(clients));
            p.args[argIndex<kSink>("Qualities")] = Variant(std::move(qualities));
            p.args[argIndex<kSink>("Errors")] = Variant(std::move(errors));
        }
        deliver(p);
    }
}

HRESULT EngineProxy::restore()
{
    // The chunk is the daemon's per-call item limit, raised to at least 1 so the batch loops
    // always advance.
    const std::uint32_t chunk = std::max<std::uint32_t>(1, m_connection->welcome().maxItems);
    // Items first: every handle the client holds gets a new one.
    if (const HRESULT h = restoreItems(chunk); FAILED(h))
        return h;
    // Then the advises, each in its own form and with its own callback.
    for (auto& [cookie, a] : m_advises) {
        const HRESULT h = a.iface == Interface::Variables ? restoreAdvise<IEngineVariables>(a, chunk)
                                                          : restoreAdvise<IEngineVariables2>(a, chunk);
        if (FAILED(h))
            return h;
        // An advise the client had deactivated is deactivated again once remade. This is skipped
        // when no entry could be advised, which leaves the server cookie at 0.
        if (!a.active && a.serverCookie != 0) {
            const Variant c(a.serverCookie);
            const std::array<const Variant*, 1> args{&c};
            Return r;
            if (const HRESULT d = send(*MethodTable::find(a.iface, SlotDeactivateAdvise), args, r); FAILED(d))
                return d;
        }
    }
    // The first failing step ends the restore and returns its code.
    qCInfo(lcLink) << "restored" << m_items.size() << "items and" << m_advises.size() << "advises";
    return S_OK;
}

HRESULT EngineProxy::restoreItems(std::uint32_t chunk)
{
    using A = WireArgs<&IEngineVariables2::CreateItems>;
    // The handles are taken from the map into a vector first, so each batch answer can be paired
    // back by position.
    std::vector<std::int32_t> items;
    items.reserve(m_items.size());
    for (const auto& [item, rec] : m_items)
        items.push_back(item);
    // Old server handles mean nothing in the new session. Setting m_translated keeps the client's
    // handles as they were from here on.
    m_clientOf.clear();
    m_translated = true;
    // Items are sent in batches; for example, 250 items with a chunk of 100 go as 100, 100 and 50.
    for (std::size_t from = 0; from < items.size(); from += chunk) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(chunk, items.size() - from));
        SafeArray names = SafeArray::vector(VT_BSTR, n);
        for (std::uint32_t i = 0; i < n; ++i)
            names.elements()[i].bstr() = m_items[items[from + i]].name;
        const Variant namesV(std::move(names));
        A args;
        args.set(A::at("Names"), namesV);
        Return r;
        if (const HRESULT h = send(A::method(), args.list(), r); FAILED(h))
            return h;
        const std::vector<std::int32_t> created = intsOf(r.args[A::at("Handles")]);
        for (std::uint32_t i = 0; i < n; ++i) {
            ItemRecord& rec = m_items[items[from + i]];
            // A missing or zero handle leaves the item at server 0, so later calls send
            // kNoSuchHandle for it.
            rec.server = i < created.size() ? created[i] : 0;
            if (rec.server != 0)
                m_clientOf[rec.server] = items[from + i];
            else
                qCWarning(lcLink) << "item" << QString::fromStdString(rec.name) << "could not be made again";
        }
    }
    return S_OK;
}

template <typename EngineInterface>
HRESULT EngineProxy::restoreAdvise(Advise& a, std::uint32_t chunk)
{
    using A = WireArgs<&EngineInterface::AdviseItems>;
    // Resetting the cookie makes the first batch create a new advise and pass its sink id. Later
    // batches pass the cookie returned by that first batch and sink id 0, which adds their items
    // to the same advise.
    a.serverCookie = 0;
    std::vector<const AdviseEntry*> entries;
    for (const AdviseEntry& e : a.entries) {
        // Entries whose item could not be made again are left out.
        if (serverHandleFor(e.item) != kNoSuchHandle)
            entries.push_back(&e);
    }
    for (std::size_t from = 0; from < entries.size(); from += chunk) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(chunk, entries.size() - from));
        SafeArray names = SafeArray::vector(VT_BSTR, n);
        SafeArray handles = SafeArray::vector(VT_I4, n);
        SafeArray clients = SafeArray::vector(VT_I4, n);
        SafeArray rates = SafeArray::vector(VT_I4, n);
        SafeArray bands = SafeArray::vector(VT_R4, n);
        for (std::uint32_t i = 0; i < n; ++i) {
            const AdviseEntry& e = *entries[from + i];
            names.elements()[i].bstr() = m_items[e.item].name;
            handles.elements()[i] = Variant(serverHandleFor(e.item));
            clients.elements()[i] = Variant(e.clientHandle);
            rates.elements()[i] = Variant(e.rate);
            bands.elements()[i] = Variant(e.deadBand);
        }
        // The newer interface advises by handle alone.
        const Variant namesV = interfaceOf<EngineInterface>() == Interface::Variables
                                   ? Variant(std::move(names))
                                   : Variant::missing();
        // Flags are always sent as 0 when an advise is restored.
        const Variant handlesV(std::move(handles)), clientsV(std::move(clients)), ratesV(std::move(rates)),
            bandsV(std::move(bands)), zero(0), cookieIn(a.serverCookie), missing = Variant::missing();
        A args;
        args.set(A::at("Names"), namesV)
            .set(A::at("ServerHandles"), handlesV)
            .set(A::at("ClientHandles"), clientsV)
            .set(A::at("Flags"), zero)
            .set(A::at("DeadBands"), bandsV)
            .set(A::at("UpdateRates"), ratesV)
            .set(A::at("Cookie"), cookieIn)
            .set(A::at("Reserved"), missing);
        Return r;
        if (const HRESULT h = send(A::method(), args.list(), r, a.serverCookie == 0 ? a.sinkId : 0);
            FAILED(h))
            return h;
        const Variant& cookieOut = r.args[A::at("Cookie")];
        // A cookie answer that is not VT_I4 leaves the previous cookie in place, so the next batch
        // is sent with that one.
        if (cookieOut.vt() == VT_I4)
            a.serverCookie = cookieOut.i4();
    }
    return S_OK;
}

} // namespace softplc::link
