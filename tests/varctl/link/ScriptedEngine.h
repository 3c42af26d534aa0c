/*
 * Provides a test double for both engine variable interfaces, plus helpers that build and read
 * one-dimensional SafeArrays with a chosen lower bound. Each interface method first records its
 * call in calls, then goes through Answered. Answered applies any Answer scripted under the
 * method's name, runs the advise step and the during hook, and lets the method fill its outputs.
 * Item lookups go through Resolve, which turns names and handles into item names and per-item
 * errors and, when asked, hands out new handles kept in m_names. ValueArray, ErrorArray,
 * HandleArray and QualityArray then build outputs that share the request's lower bound. Open
 * advises are kept by cookie in m_advises, and Deliver or Deliver2 push data to each advised
 * callback that offers the matching sink.
 */
#pragma once

// An engine whose answers a test chooses. It offers both engine interfaces,
// records every call with its arguments, and by default behaves as a small
// variable store: items by name, a new handle per created item (from 100 up,
// so that they never look like a control's client handles), good quality.
// A test can give items their errors and qualities, replace any output of a
// method (short arrays, VT_I4 qualities, no array at all), make a method
// fail, and run code inside a call (to call the sink from inside
// AdviseItems, or to raise an exception there).

#include "varctl/engine/EngineDispatch.h"

#include "platform/com/ComObject.h"
#include "platform/com/SafeArray.h"
#include "platform/com/Variant.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varctl::link::test {

using platform::com::SafeArray;
using platform::com::Variant;

// --- arrays ----------------------------------------------------------------------

inline Variant Bstrs(std::initializer_list<const char*> list, std::int32_t lower = 0)
{
    // Each helper builds an array of list.size() elements whose first index is lower, filled in
    // list order; Bstrs({"A","B"}, 1) holds "A" at index 1 and "B" at index 2, so tests can check
    // that outputs keep a non-zero lower bound.
    SafeArray a = SafeArray::vector(VT_BSTR, static_cast<std::uint32_t>(list.size()), lower);
    std::size_t i = 0;
    for (const char* s : list)
        a.elements()[i++] = Variant(s);
    return Variant(std::move(a));
}

inline Variant Ints(std::initializer_list<std::int32_t> list, std::int32_t lower = 0)
{
    SafeArray a = SafeArray::vector(VT_I4, static_cast<std::uint32_t>(list.size()), lower);
    std::size_t i = 0;
    for (std::int32_t v : list)
        a.elements()[i++] = Variant(v);
    return Variant(std::move(a));
}

// VT_I2 elements, the same element type QualityArray uses while qualityType keeps its default.
inline Variant Shorts(std::initializer_list<std::int16_t> list, std::int32_t lower = 0)
{
    SafeArray a = SafeArray::vector(VT_I2, static_cast<std::uint32_t>(list.size()), lower);
    std::size_t i = 0;
    for (std::int16_t v : list)
        a.elements()[i++] = Variant(v);
    return Variant(std::move(a));
}

// Qualities as an engine sends them: VT_I2 or VT_I4 elements.
inline Variant Qualities(VARTYPE type, std::initializer_list<std::int32_t> list, std::int32_t lower = 0)
{
    // With VT_I4 each value is kept whole; any other type gets a 16-bit Variant, so values above
    // 32767 do not survive.
    SafeArray a = SafeArray::vector(type, static_cast<std::uint32_t>(list.size()), lower);
    std::size_t i = 0;
    for (std::int32_t v : list)
        a.elements()[i++] = type == VT_I4 ? Variant(v) : Variant(static_cast<std::int16_t>(v));
    return Variant(std::move(a));
}

inline Variant Values(std::initializer_list<Variant> list, std::int32_t lower = 0)
{
    SafeArray a = SafeArray::vector(VT_VARIANT, static_cast<std::uint32_t>(list.size()), lower);
    std::size_t i = 0;
    for (const Variant& v : list)
        a.elements()[i++] = v;
    return Variant(std::move(a));
}

// Every element as a 32-bit integer (-1 for one that is no number).
inline std::vector<std::int32_t> IntsOf(const Variant& v)
{
    std::vector<std::int32_t> out;
    // A Variant that holds no array yields an empty vector rather than a failure, so a missing
    // output and an empty array look alike here.
    const SafeArray* a = v.target().array();
    if (!a)
        return out;
    for (const Variant& e : a->elements()) {
        Variant c;
        // A real -1 element and one that would not convert to VT_I4 cannot be told apart.
        out.push_back(SUCCEEDED(Variant::changeType(c, e.target(), VT_I4)) ? c.i4() : -1);
    }
    return out;
}

inline std::vector<std::string> TextsOf(const Variant& v)
{
    std::vector<std::string> out;
    const SafeArray* a = v.target().array();
    if (!a)
        return out;
    for (const Variant& e : a->elements())
        out.push_back(e.target().vt() == VT_BSTR ? e.target().bstr() : std::string("<not text>"));
    return out;
}

inline std::vector<float> FloatsOf(const Variant& v)
{
    std::vector<float> out;
    const SafeArray* a = v.target().array();
    if (!a)
        return out;
    for (const Variant& e : a->elements()) {
        Variant c;
        out.push_back(SUCCEEDED(Variant::changeType(c, e.target(), VT_R4)) ? c.r4() : -1.0f);
    }
    return out;
}

inline std::int32_t LowerOf(const Variant& v)
{
    const SafeArray* a = v.target().array();
    // -99 is returned when v holds no array, so a lower-bound comparison fails instead of matching
    // 0.
    return a ? a->lower() : -99;
}

// --- the engine -----------------------------------------------------------------

class ScriptedEngine final : public platform::com::ComObject<varctl::engine::EngineVariablesDual,
                                                             varctl::engine::EngineVariables2Dual> {
public:
    // Per-item errors that Resolve writes; both are negative, so the entry is treated as failed
    // and loses its name, value, quality and handle.
    static constexpr HRESULT InvalidItem = hr(0xC0040008);
    static constexpr HRESULT InvalidHandle = hr(0xC0040001);

    struct Call {
        std::string method;
        int interfaceVersion = 1; // 1: IEngineVariables, 2: IEngineVariables2
        // In-arguments as they came, by-reference ones resolved; in/out
        // arguments with the value they came in with.
        std::vector<Variant> args;
        // Taken from names.vt() before dereferencing, so a test can tell a by-reference names
        // argument from a direct one, which args no longer shows.
        VARTYPE namesType = VT_EMPTY; // the names argument's own type, before resolving
        IUnknown* callback = nullptr; // AdviseItems; compared only, not counted
        std::int32_t cookie = 0;      // the cookie given
    };

    // Also what any name absent from items reads as: value 0, error 0 and the default quality.
    struct Item {
        Variant value = Variant(std::int32_t(0));
        // A negative error fails the item in Resolve; a positive one still lets it get a handle
        // but keeps Store from writing it.
        std::int32_t error = 0;
        std::int32_t quality = 0xC0;
    };

    // What the calls of one method answer from now on.
    struct Answer {
        // A success code other than S_OK is returned only after the outputs are filled, since
        // Answered ends with a.result.
        HRESULT result = S_OK; // a failure returns with the outputs untouched
        // A set optional replaces that output whatever it holds, an empty Variant included;
        // handles feeds the handle output of the v1 calls and CreateItems and is ignored by the v2
        // methods.
        std::optional<Variant> values, errors, qualities, handles;
        // It also runs when result is a failure, just before that failure returns.
        std::function<void()> during; // runs inside the call, before it answers
    };

    // Items by name; names not listed are good items holding 0, the empty
    // name is refused.
    std::map<std::string, Item> items;
    // Element type of computed quality arrays; VT_I4 keeps the 32-bit quality, anything else
    // narrows it to 16 bits.
    VARTYPE qualityType = VT_I2;
    // Keyed by method name alone, so one entry covers both the v1 and the v2 form of ReadItems,
    // WriteItems and AdviseItems.
    std::map<std::string, Answer> answers;
    // Each interface call appends here before its answer is applied, so failed calls are recorded
    // too; QueryInterface and the helpers are not recorded.
    std::vector<Call> calls;
    // When false, QueryInterface refuses that interface, which makes an engine unfit for one link
    // kind.
    bool offersOlder = true;
    bool offersNewer = true;
    // An engine may keep the callback after Unadvise until it is done with it.
    bool releaseCallbackOnUnadvise = true;

    // Only the two engine interfaces can be refused; any other iid goes to ComObject unchanged.
    HRESULT QueryInterface(const platform::com::Guid& iid, void** object) override
    {
        if ((iid == IEngineVariables::iid && !offersOlder) ||
            (iid == IEngineVariables2::iid && !offersNewer)) {
            if (object)
                *object = nullptr;
            return E_NOINTERFACE;
        }
        return ComObject::QueryInterface(iid, object);
    }

    // --- observations ----------------------------------------------------------

    std::vector<Call> CallsOf(std::string_view method) const
    {
        // Matching calls are copied in recorded order, so the result stays valid while calls keeps
        // growing.
        std::vector<Call> out;
        for (const Call& c : calls)
            if (c.method == method)
                out.push_back(c);
        return out;
    }
    std::size_t CountOf(std::string_view method) const { return CallsOf(method).size(); }
    // Handles handed out and not yet removed; a name read three times by name counts three times.
    std::size_t ItemCount() const { return m_names.size(); }
    std::size_t AdviseCount() const { return m_advises.size(); }
    // True while an advise is open or Unadvise kept a callback because releaseCallbackOnUnadvise
    // was false.
    bool HoldsCallback() const { return !m_advises.empty() || !m_kept.empty(); }
    // The handle the engine gave the last item created under `name`.
    std::int32_t HandleOf(const std::string& name) const
    {
        // m_names iterates in ascending handle order and handles only grow, so the last match is
        // the newest; 0 means the name has no live handle.
        std::int32_t found = 0;
        for (const auto& [h, n] : m_names)
            if (n == name)
                found = h;
        return found;
    }

    // --- deliveries, as the engine's values would come -----------------------

    HRESULT Deliver(const Variant& values, const Variant& qualities, const Variant& clientHandles)
    {
        // Advises() returns a copy, so a sink that calls Unadvise or ReleaseCallbacks while
        // handling the data cannot invalidate this loop.
        HRESULT h = S_OK;
        for (auto& [cookie, callback] : Advises())
            if (auto sink = callback.queryInterface<IEngineDataSink>())
                h = sink->OnDataChange(values, qualities, clientHandles);
        return h;
    }

    HRESULT Deliver2(const Variant& values, const Variant& clientHandles, const Variant& qualities,
                     const Variant& errors = Variant())
    {
        HRESULT h = S_OK;
        for (auto& [cookie, callback] : Advises())
            if (auto sink = callback.queryInterface<IEngineDataSink2>())
                h = sink->OnDataChange(values, Variant(), clientHandles, qualities, Variant(), errors);
        return h;
    }

    // The engine lets go of every callback it holds.
    void ReleaseCallbacks()
    {
        // Clearing both containers drops the engine's references, which is what finally lets a
        // detached link's callback object go.
        m_advises.clear();
        m_kept.clear();
    }

    // --- IEngineVariables ------------------------------------------------------

    HRESULT ReadItems(const Variant& names, Variant* handles, std::int32_t flags, Variant* values,
                      Variant* errors, Variant* qualities) override
    {
        // Recording comes before Answered, so a call whose scripted answer fails still shows up,
        // with the handles in/out argument as it came in.
        Record("ReadItems", 1, names, {names.dereferenced(), In(handles), Variant(flags)});
        return Answered("ReadItems", [&](const Answer& a) {
            // Resolution runs after the during hook, so a hook that edits items changes this
            // call's outputs; with Creation::ByName each entry given by name gets a fresh handle
            // on every call, even for a name read before.
            const Resolved r = Resolve(names, In(handles), Creation::ByName);
            Put(values, a.values, ValueArray(r));
            Put(errors, a.errors, ErrorArray(r));
            Put(qualities, a.qualities, QualityArray(r));
            Put(handles, a.handles, HandleArray(r));
            return S_OK;
        });
    }

    HRESULT WriteItems(const Variant& names, Variant* handles, const Variant& values, Variant* errors,
                       Variant* qualities) override
    {
        Record("WriteItems", 1, names, {names.dereferenced(), In(handles), values.dereferenced()});
        return Answered("WriteItems", [&](const Answer& a) {
            const Resolved r = Resolve(names, In(handles), Creation::ByName);
            // Store runs before the outputs are written, so a scripted errors output does not stop
            // the write; only entries Resolve left at error 0 are stored.
            Store(r, values);
            Put(errors, a.errors, ErrorArray(r));
            Put(qualities, a.qualities, QualityArray(r));
            Put(handles, a.handles, HandleArray(r));
            return S_OK;
        });
    }

    HRESULT AdviseItems(const Variant& names, Variant* serverHandles, const Variant& clientHandles,
                        IUnknown* callback, std::int32_t flags, const Variant& deadBands,
                        const Variant& updateRates, Variant* revisedRates, std::int32_t* cookie,
                        Variant* errors, const Variant& reserved) override
    {
        Record("AdviseItems", 1, names,
               {names.dereferenced(), In(serverHandles), clientHandles.dereferenced(), Variant(flags),
                deadBands.dereferenced(), updateRates.dereferenced(), reserved},
               callback, cookie ? *cookie : 0);
        return Answered(
            "AdviseItems",
            [&](const Answer& a) {
                // Incoming server handles are ignored: every entry resolves by name and gets a new
                // handle, reported as 0 where the item failed.
                const Resolved r = Resolve(names, Variant(), Creation::ByName);
                Put(serverHandles, a.handles, HandleArray(r));
                Put(errors, a.errors, ErrorArray(r));
                // Revised rates echo the requested ones exactly.
                Put(revisedRates, std::nullopt, updateRates.dereferenced());
                return S_OK;
            },
            [&] { return Advise(callback, cookie); });
    }

    HRESULT RemoveItems(const Variant& handles) override
    {
        // Unknown handles are ignored and no per-item errors exist, so this succeeds unless
        // scripted to fail.
        Record("RemoveItems", 0, Variant(), {handles.dereferenced()});
        return Answered("RemoveItems", [&](const Answer&) {
            for (std::int32_t h : IntsOf(handles))
                m_names.erase(h);
            return S_OK;
        });
    }

    HRESULT Unadvise(std::int32_t cookie) override
    {
        Record("Unadvise", 0, Variant(), {}, nullptr, cookie);
        return Answered("Unadvise", [&](const Answer&) {
            auto it = m_advises.find(cookie);
            if (it == m_advises.end())
                return E_INVALIDARG;
            if (!releaseCallbackOnUnadvise)
                m_kept.push_back(it->second);
            m_advises.erase(it);
            return S_OK;
        });
    }

    HRESULT DeactivateAdvise(std::int32_t cookie) override
    {
        Record("DeactivateAdvise", 0, Variant(), {}, nullptr, cookie);
        // Activation keeps no state: both calls only check that the cookie is advised.
        return Answered("DeactivateAdvise", [&](const Answer&) { return Known(cookie); });
    }

    HRESULT ActivateAdvise(std::int32_t cookie) override
    {
        Record("ActivateAdvise", 0, Variant(), {}, nullptr, cookie);
        return Answered("ActivateAdvise", [&](const Answer&) { return Known(cookie); });
    }

    // --- IEngineVariables2 -----------------------------------------------------

    HRESULT ReadItems(const Variant& names, const Variant& handles, std::int32_t flags, Variant* values,
                      Variant* errors, Variant* qualities, Variant* reserved1, Variant* reserved2) override
    {
        Record("ReadItems", 2, names, {names.dereferenced(), handles.dereferenced(), Variant(flags)});
        return Answered("ReadItems", [&](const Answer& a) {
            // With Creation::None no handle is created: a name without a handle still resolves to
            // its item, and a handle must already be in m_names.
            const Resolved r = Resolve(names, handles, Creation::None);
            Put(values, a.values, ValueArray(r));
            Put(errors, a.errors, ErrorArray(r));
            Put(qualities, a.qualities, QualityArray(r));
            // The reserved outputs are always cleared to empty.
            Put(reserved1, std::nullopt, Variant());
            Put(reserved2, std::nullopt, Variant());
            return S_OK;
        });
    }

    HRESULT WriteItems(const Variant& names, const Variant& handles, const Variant& values,
                       Variant* errors) override
    {
        // Unlike the v1 form, values is recorded as given, without dereferencing.
        Record("WriteItems", 2, names, {names.dereferenced(), handles.dereferenced(), values});
        return Answered("WriteItems", [&](const Answer& a) {
            const Resolved r = Resolve(names, handles, Creation::None);
            Store(r, values);
            Put(errors, a.errors, ErrorArray(r));
            return S_OK;
        });
    }

    HRESULT AdviseItems(const Variant& names, const Variant& serverHandles, const Variant& clientHandles,
                        IUnknown* callback, std::int32_t flags, const Variant& deadBands,
                        const Variant& updateRates, Variant* revisedRates, std::int32_t* cookie,
                        Variant* errors, const Variant& reserved) override
    {
        Record("AdviseItems", 2, names,
               {names.dereferenced(), serverHandles.dereferenced(), clientHandles.dereferenced(),
                Variant(flags), deadBands.dereferenced(), updateRates.dereferenced(), reserved},
               callback, cookie ? *cookie : 0);
        return Answered(
            "AdviseItems",
            [&](const Answer& a) {
                // Only serverHandles resolve because names is passed empty: an entry with handle 0
                // gets InvalidItem, an unknown handle gets InvalidHandle.
                const Resolved r = Resolve(Variant(), serverHandles, Creation::None);
                Put(errors, a.errors, ErrorArray(r));
                Put(revisedRates, std::nullopt, updateRates.dereferenced());
                return S_OK;
            },
            [&] { return Advise(callback, cookie); });
    }

    HRESULT CreateItems(Variant* handles, Variant* names, Variant* canonicalNames, Variant* valueTypes,
                        Variant* errors) override
    {
        // names is in/out, so its incoming value is copied before Put overwrites it; a null
        // pointer yields zero entries and empty arrays with lower bound 0.
        const Variant namesIn = names ? names->dereferenced() : Variant();
        Record("CreateItems", 2, namesIn, {In(handles), namesIn});
        return Answered("CreateItems", [&](const Answer& a) {
            const Resolved r = Resolve(namesIn, Variant(), Creation::ByName);
            Put(handles, a.handles, HandleArray(r));
            Put(errors, a.errors, ErrorArray(r));
            Put(canonicalNames, std::nullopt, namesIn);
            // valueTypes is always empty; canonical names above echo the request.
            Put(valueTypes, std::nullopt, Variant());
            return S_OK;
        });
    }

private:
    // ByName lets Resolve hand out a handle for an entry given only by name; None never creates
    // one.
    enum class Creation {
        None,
        ByName
    };

    // Parallel per-entry vectors sharing one lower bound, so every output built from one Resolved
    // has the same length and bounds.
    struct Resolved {
        std::int32_t lower = 0;
        std::vector<std::string> names; // "" where the item is unknown
        std::vector<std::int32_t> handles;
        std::vector<std::int32_t> errors;
    };

    // A null in/out pointer reads as an empty Variant, which the helpers treat as no array.
    static Variant In(const Variant* v) { return v ? v->dereferenced() : Variant(); }

    void Record(std::string method, int version, const Variant& names, std::vector<Variant> args,
                IUnknown* callback = nullptr, std::int32_t cookie = 0)
    {
        Call c;
        c.method = std::move(method);
        c.interfaceVersion = version;
        c.args = std::move(args);
        c.namesType = names.vt();
        c.callback = callback;
        c.cookie = cookie;
        calls.push_back(std::move(c));
    }

    // A scripted failure returns at once; otherwise `before` (the advise
    // itself), then the scripted code, then the outputs.
    template <typename Fill, typename Before>
    HRESULT Answered(const std::string& method, Fill fill, Before before)
    {
        // answers is indexed only after count() finds the key, so unscripted methods add no entry,
        // and the copy means a hook that edits answers affects only later calls.
        const Answer a = answers.count(method) ? answers[method] : Answer();
        // The hook still runs, but no advise is made and no output is touched.
        if (FAILED(a.result)) {
            if (a.during)
                a.during();
            return a.result;
        }
        if (const HRESULT h = before(); FAILED(h))
            return h;
        if (a.during)
            a.during();
        if (const HRESULT h = fill(a); FAILED(h))
            return h;
        return a.result;
    }

    template <typename Fill>
    HRESULT Answered(const std::string& method, Fill fill)
    {
        return Answered(method, fill, [] { return S_OK; });
    }

    static void Put(Variant* out, const std::optional<Variant>& replacement, Variant computed)
    {
        // A null output pointer is skipped; a set replacement wins even when it holds an empty
        // Variant.
        if (out)
            *out = replacement ? *replacement : std::move(computed);
    }

    std::map<std::int32_t, platform::com::ComPtr<IUnknown>> Advises() const { return m_advises; }

    HRESULT Known(std::int32_t cookie) const { return m_advises.count(cookie) ? S_OK : E_INVALIDARG; }

    HRESULT Advise(IUnknown* callback, std::int32_t* cookie)
    {
        // A null cookie pointer fails with E_POINTER before anything is stored.
        if (!cookie)
            return E_POINTER;
        // Cookie 0 asks for a new advise; the new cookie goes back through the pointer and a null
        // callback is refused.
        if (*cookie == 0) {
            if (!callback)
                return E_INVALIDARG;
            *cookie = m_nextCookie++;
            m_advises[*cookie] = platform::com::ComPtr<IUnknown>(callback);
            return S_OK;
        }
        // A non-zero cookie only adds to an existing advise: the callback is not stored again, and
        // an unknown cookie is refused.
        return m_advises.count(*cookie) ? S_OK : E_INVALIDARG;
    }

    // Item i by handle when one is given, else by name.
    Resolved Resolve(const Variant& names, const Variant& handles, Creation creation)
    {
        Resolved r;
        const std::vector<std::string> texts = TextsOf(names);
        const std::vector<std::int32_t> given = IntsOf(handles);
        // Entries come from the longer list; a missing handle reads as 0 and a missing name as
        // empty.
        const std::size_t n = std::max(texts.size(), given.size());
        // Outputs take the names array's lower bound, else the handles array's, else 0.
        r.lower = names.target().array() ? LowerOf(names) : (handles.target().array() ? LowerOf(handles) : 0);
        for (std::size_t i = 0; i < n; ++i) {
            const std::int32_t handle = i < given.size() ? given[i] : 0;
            std::string name = i < texts.size() ? texts[i] : std::string();
            std::int32_t error = 0;
            std::int32_t resultHandle = handle;
            // A known handle overrides the given name with the one stored for it.
            if (handle != 0) {
                auto it = m_names.find(handle);
                if (it == m_names.end())
                    error = InvalidHandle;
                else
                    name = it->second;
            } else if (name.empty()) {
                error = InvalidItem;
            }
            // An item's scripted error applies only when the lookup itself succeeded.
            if (error == 0 && items.count(name))
                error = items[name].error;
            // error >= 0 lets an item with a positive error still get a handle. Example: names
            // {"A",""} with no handles and next handle 100 gives "A" handle 100 with error 0,
            // while "" gets InvalidItem and keeps handle 0.
            if (error >= 0 && handle == 0 && creation == Creation::ByName) {
                resultHandle = m_nextHandle++;
                m_names[resultHandle] = name;
            }
            // Failed entries carry an empty name, which Store, ValueArray and QualityArray treat
            // as nothing to write or fetch.
            r.names.push_back(error < 0 ? std::string() : name);
            r.handles.push_back(resultHandle);
            r.errors.push_back(error);
        }
        return r;
    }

    void Store(const Resolved& r, const Variant& values)
    {
        const SafeArray* a = values.target().array();
        // Writing stops at the shorter of entries and values; each value is dereferenced first,
        // and an unlisted name is added to items with the default error and quality.
        for (std::size_t i = 0; a && i < r.names.size() && i < a->size(); ++i)
            if (r.errors[i] == 0 && !r.names[i].empty())
                items[r.names[i]].value = a->elements()[i].target().dereferenced();
    }

    Variant ValueArray(const Resolved& r)
    {
        SafeArray a = SafeArray::vector(VT_VARIANT, static_cast<std::uint32_t>(r.names.size()), r.lower);
        for (std::size_t i = 0; i < r.names.size(); ++i)
            if (r.errors[i] >= 0)
                a.elements()[i] = items.count(r.names[i]) ? items[r.names[i]].value : Item().value;
        return Variant(std::move(a));
    }

    Variant ErrorArray(const Resolved& r) const
    {
        SafeArray a = SafeArray::vector(VT_I4, static_cast<std::uint32_t>(r.errors.size()), r.lower);
        for (std::size_t i = 0; i < r.errors.size(); ++i)
            a.elements()[i] = Variant(r.errors[i]);
        return Variant(std::move(a));
    }

    Variant HandleArray(const Resolved& r) const
    {
        SafeArray a = SafeArray::vector(VT_I4, static_cast<std::uint32_t>(r.handles.size()), r.lower);
        for (std::size_t i = 0; i < r.handles.size(); ++i)
            a.elements()[i] = Variant(r.errors[i] < 0 ? 0 : r.handles[i]);
        return Variant(std::move(a));
    }

    Variant QualityArray(const Resolved& r)
    {
        SafeArray a = SafeArray::vector(qualityType, static_cast<std::uint32_t>(r.names.size()), r.lower);
        for (std::size_t i = 0; i < r.names.size(); ++i) {
            const std::int32_t q =
                r.errors[i] < 0 ? 0 : (items.count(r.names[i]) ? items[r.names[i]].quality : 0xC0);
            a.elements()[i] = qualityType == VT_I4 ? Variant(q) : Variant(static_cast<std::int16_t>(q));
        }
        return Variant(std::move(a));
    }

    // Filled only by Resolve under ByName and emptied only by RemoveItems.
    std::map<std::int32_t, std::string> m_names; // items by handle
    std::map<std::int32_t, platform::com::ComPtr<IUnknown>> m_advises;
    // Callbacks Unadvise kept because releaseCallbackOnUnadvise was false.
    std::vector<platform::com::ComPtr<IUnknown>> m_kept;
    std::int32_t m_nextHandle = 100;
    // Cookies start above 0, so a returned cookie never equals the 0 that asks for a new advise.
    std::int32_t m_nextCookie = 7;
};

} // namespace varctl::link::test
