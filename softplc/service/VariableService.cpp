/*
 * Implements the variable service's methods over one engine in two forms. The older form takes
 * in/out handle arrays and creates items from names; the newer form selects existing items by
 * handle. Each call parses its arguments into a Selection and resolves items under the
 * ServiceState mutex. It then reads or writes the engine in one batch with that lock released, and
 * fills output arrays starting at the input's lower bound. Advises are Subscriptions keyed by
 * cookie, whose timers tick on the advising thread; they reach the state through a weak pointer
 * and call the sink outside the lock, so the sink may call the service again.
 */
#include "softplc/service/VariableService.h"

#include "softplc/service/ArrayArguments.h"
#include "softplc/service/Subscription.h"
#include "softplc/service/ValueConversion.h"
#include "softplc/service/VariableService_p.h"

#include "softplc/core/EngineRegistry.h"

#include "platform/com/Guard.h"
#include "platform/com/SafeArray.h"

#include <QAbstractEventDispatcher>
#include <QThread>

#include <algorithm>

namespace softplc::service {

using core::EngineRegistry;

namespace {

using arguments::absent;
using arguments::vectorOf;

// No exception leaves an interface method: memory exhaustion answers
// E_OUTOFMEMORY, anything else E_UNEXPECTED.
using platform::com::guarded;

// A null out pointer discards the array.
void put(platform::com::Variant* out, platform::com::SafeArray array)
{
    if (out)
        *out = platform::com::Variant(std::move(array));
}

// A new output array; one the caller passed in again (a client that reads
// in a loop) lends its storage, which spares the allocation and page faults
// of large arrays. The out argument is emptied then, so that the same
// VARIANT given for two outputs never shares an array.
platform::com::SafeArray outputArray(platform::com::Variant* out, VARTYPE element, std::uint32_t count,
                                     std::int32_t lower)
{
    // For example, a values array of 100 VARIANTs from 1, passed back for another 100-item read
    // from 1, is reused. A different element type, count or lower bound allocates a new array.
    if (out && out->vt() == (VT_ARRAY | element)) {
        platform::com::SafeArray* given = out->array();
        if (given && given->dimensions() == 1 && given->count() == count && given->lower() == lower) {
            // The storage is moved out and the VARIANT cleared; the caller then writes every
            // element afresh, and put stores the array back.
            platform::com::SafeArray reused = std::move(*given);
            out->clear();
            return reused;
        }
    }
    return platform::com::SafeArray::vector(element, count, lower);
}

// How a call names its items: by names, by handles, or both (a non-zero
// handle wins over the name).
struct Selection {
    // One entry per item; nullptr for an element that held no text.
    std::vector<const std::string*> names;
    // Handles as given; 0 leaves that item to its name.
    std::vector<std::int32_t> handles;
    bool hasNames = false;
    bool hasHandles = false;
    // Number of items in the call, taken from the names when present, else from the handles.
    std::size_t count = 0;
    std::int32_t lower = 0; // of the names, else of the handles
};

HRESULT parseSelection(const platform::com::Variant* names, const platform::com::Variant* handles,
                       Selection& sel)
{
    // Names are parsed first so that their count and lower bound govern. A handle array must then
    // match that count, so three names with two handles give E_INVALIDARG.
    if (names && !absent(*names)) {
        if (const HRESULT h = arguments::names(*names, sel.names); FAILED(h))
            return h;
        sel.hasNames = true;
        sel.count = sel.names.size();
        // vectorOf cannot give nullptr here, because arguments::names has just accepted the same
        // argument.
        sel.lower = vectorOf(*names)->lower();
    }
    if (handles && !absent(*handles)) {
        if (const HRESULT h = arguments::integers(*handles, sel.handles); FAILED(h))
            return h;
        if (sel.hasNames && sel.handles.size() != sel.count)
            return E_INVALIDARG;
        if (!sel.hasNames) {
            sel.count = sel.handles.size();
            sel.lower = vectorOf(*handles)->lower();
        }
        sel.hasHandles = true;
    }
    // A call needs at least one of the two arrays. An array of zero elements counts as present and
    // selects nothing.
    return sel.hasNames || sel.hasHandles ? S_OK : E_INVALIDARG;
}

// The in/out handles of the older interface: absent, or an array the
// service can write handles into.
HRESULT parseInOutHandles(const platform::com::Variant& names, platform::com::Variant* handles,
                          Selection& sel, platform::com::SafeArray*& writable)
{
    // The writable check comes before parsing. An array of VT_I2 handles, which
    // arguments::integers would accept, is therefore refused, since 32-bit handles could not be
    // written into it.
    writable = nullptr;
    const bool present = handles && !absent(*handles);
    if (present) {
        writable = arguments::writableIntegers(handles);
        if (!writable)
            return E_INVALIDARG;
    }
    // The same in/out array is also read as the selection: its nonzero entries pick existing
    // items, and its zeros leave those items to their names.
    return parseSelection(&names, present ? handles : nullptr, sel);
}

enum class Create {
    No,
    Yes
};

// Item i of a call: by its handle when that is not 0, else by its name,
// created as a new item of this client when asked. Caller holds the lock.
// Names are parsed every time: that costs less than looking them up in a
// table of names seen before once the lists of a client outgrow the cache.
std::int32_t selectItem(ServiceState& s, const Selection& sel, std::size_t i, Create create, Item& item,
                        std::int32_t& createdHandle)
{
    createdHandle = 0;
    // Without a handle array, every item goes by name.
    const std::int32_t handle = sel.hasHandles ? sel.handles[i] : 0;
    if (handle != 0) {
        const Item* found = s.findItem(handle);
        // A handle missing from the service's table gives OPC_E_INVALIDHANDLE, even when a name
        // was given for the same item.
        if (!found)
            return OPC_E_INVALIDHANDLE;
        item = *found;
        return 0;
    }
    const std::string* name = sel.hasNames ? sel.names[i] : nullptr;
    // A null name comes from an element that held no text; it fails only this item.
    if (!name)
        return OPC_E_UNKNOWNITEMID;
    const ItemResult r = s.engine->resolve(*name);
    if (!r.ok())
        return OPC_E_UNKNOWNITEMID;
    item = r.item;
    // Only the name path creates items; an item found by handle is returned as stored.
    if (create == Create::Yes)
        createdHandle = s.addItem(item);
    return 0;
}

// Selects every item of a call under the lock; created handles go into
// `handlesOut` (an in/out array of the caller) when there is one.
void selectAll(ServiceState& s, const Selection& sel, Create create, platform::com::SafeArray* handlesOut,
               std::vector<Item>& items, std::vector<std::int32_t>& errors)
{
    // Items that fail keep a default Item and their error code, and later steps check the error
    // first.
    items.assign(sel.count, Item());
    errors.assign(sel.count, 0);
    // Created handles go at the out array's own lower bound plus i, which may differ from
    // sel.lower. With names from 1 and handles from 0, item 0's handle lands at index 0.
    const std::int32_t outLower = handlesOut ? handlesOut->lower() : 0;
    // The lock covers the whole loop, so one call's lookups and creations see one consistent
    // table. It is released when selectAll returns, before any engine I/O.
    std::lock_guard lock(s.mutex);
    for (std::size_t i = 0; i < sel.count; ++i) {
        std::int32_t created = 0;
        errors[i] = selectItem(s, sel, i, create, items[i], created);
        if (created != 0 && handlesOut)
            *handlesOut->at(outLower + static_cast<std::int32_t>(i)) = platform::com::Variant(created);
    }
}

HRESULT readItems(ServiceState& s, const Selection& sel, Create create, platform::com::SafeArray* handlesOut,
                  platform::com::Variant* values, platform::com::Variant* errors,
                  platform::com::Variant* qualities)
{
    std::vector<Item> items;
    std::vector<std::int32_t> itemErrors;
    // readBatch runs without the service lock on every selected item, including failed ones, whose
    // results are then ignored.
    selectAll(s, sel, create, handlesOut, items, itemErrors);

    std::vector<ReadResult> results(sel.count);
    s.engine->readBatch(items, results);
    // One quality serves the whole call and is taken after the read: good while the engine runs,
    // not connected otherwise.
    const std::int16_t quality = qualityOf(*s.engine);

    const auto n = static_cast<std::uint32_t>(sel.count);
    platform::com::SafeArray valuesOut = outputArray(values, VT_VARIANT, n, sel.lower);
    platform::com::SafeArray errorsOut = outputArray(errors, VT_I4, n, sel.lower);
    platform::com::SafeArray qualitiesOut = outputArray(qualities, VT_I2, n, sel.lower);
    // Vectors of sel.count elements from sel.lower, unless memory ran out.
    const std::span<platform::com::Variant> valueAt = valuesOut.elements();
    const std::span<platform::com::Variant> errorAt = errorsOut.elements();
    const std::span<platform::com::Variant> qualityAt = qualitiesOut.elements();
    if (valueAt.size() != sel.count || errorAt.size() != sel.count || qualityAt.size() != sel.count)
        return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < sel.count; ++i) {
        std::int32_t error = itemErrors[i];
        // A selection error wins over the read result. Otherwise the engine's item error is
        // mapped, for example ItemError::NoRights to OPC_E_BADRIGHTS.
        if (error == 0 && !results[i].ok())
            error = itemErrorCode(results[i].error);
        // A failed item's value is cleared, not left alone, since a reused array still holds the
        // previous call's values.
        if (error == 0)
            valueAt[i] = toVariant(results[i].value);
        else
            valueAt[i].clear();
        errorAt[i] = platform::com::Variant(error);
        // Failed items report quality 0, whatever the engine state.
        qualityAt[i] = platform::com::Variant(error == 0 ? quality : kQualityBad);
    }
    put(values, std::move(valuesOut));
    put(errors, std::move(errorsOut));
    put(qualities, std::move(qualitiesOut));
    return S_OK;
}

HRESULT writeItems(ServiceState& s, const Selection& sel, Create create, platform::com::SafeArray* handlesOut,
                   const platform::com::SafeArray& values, platform::com::Variant* errors,
                   platform::com::Variant* qualities)
{
    std::vector<Item> items;
    std::vector<std::int32_t> itemErrors;
    selectAll(s, sel, create, handlesOut, items, itemErrors);

    std::vector<Item> toWrite;
    std::vector<Value> converted;
    std::vector<std::size_t> index;
    toWrite.reserve(sel.count);
    converted.reserve(sel.count);
    index.reserve(sel.count);
    // Values are taken by position from the first element, whatever the array's lower bound, so
    // value i belongs to item i.
    const std::span<const platform::com::Variant> given = values.elements();
    // Only items that were selected and whose value converted reach the engine, and index records
    // where each one came from. With three items where item 1 is unknown, toWrite holds items 0
    // and 2, and written[1] lands in itemErrors[2].
    for (std::size_t i = 0; i < sel.count; ++i) {
        if (itemErrors[i] != 0)
            continue;
        Value value;
        itemErrors[i] = toValue(given[i], items[i].type(), value);
        if (itemErrors[i] != 0)
            continue;
        toWrite.push_back(items[i]);
        converted.push_back(value);
        index.push_back(i);
    }
    std::vector<ItemError> written(toWrite.size(), ItemError::None);
    // written starts as None for every entry, and writeBatch runs outside the service lock.
    s.engine->writeBatch(toWrite, converted, written);
    for (std::size_t k = 0; k < index.size(); ++k)
        itemErrors[index[k]] = itemErrorCode(written[k]);

    // Items whose selection, conversion or write failed report quality 0; the others get the
    // engine's quality after the write.
    const std::int16_t quality = qualityOf(*s.engine);
    const auto n = static_cast<std::uint32_t>(sel.count);
    platform::com::SafeArray errorsOut = outputArray(errors, VT_I4, n, sel.lower);
    platform::com::SafeArray qualitiesOut = outputArray(qualities, VT_I2, n, sel.lower);
    const std::span<platform::com::Variant> errorAt = errorsOut.elements();
    const std::span<platform::com::Variant> qualityAt = qualitiesOut.elements();
    if (errorAt.size() != sel.count || qualityAt.size() != sel.count)
        return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < sel.count; ++i) {
        errorAt[i] = platform::com::Variant(itemErrors[i]);
        qualityAt[i] = platform::com::Variant(itemErrors[i] == 0 ? quality : kQualityBad);
    }
    put(errors, std::move(errorsOut));
    put(qualities, std::move(qualitiesOut));
    return S_OK;
}

// The values of a write: one element per item.
const platform::com::SafeArray* valuesFor(const platform::com::Variant& values, const Selection& sel)
{
    // Only the count is compared, not the lower bound, because values are taken by position.
    const platform::com::SafeArray* array = vectorOf(values);
    return array && array->count() == sel.count ? array : nullptr;
}

// Runs on the advising thread's event loop: samples one advise and hands
// what changed to its sink, with no lock held, so that the sink may call the
// service again.
void tick(const std::weak_ptr<ServiceState>& weak, std::int32_t cookie) noexcept
{
    // The service may already be gone when a queued tick or the timer fires; then the tick ends
    // here.
    const auto state = weak.lock();
    if (!state)
        return;
    // The sink and batch are declared outside the locked block so that delivery can use them after
    // the lock is released.
    DataSink sink;
    DataBatch batch;
    try {
        std::lock_guard lock(state->mutex);
        // An unadvised, deactivated or delivering advise ends the tick without re-arming the
        // timer. ActivateAdvise posts a new tick, and the tick that is delivering re-arms the
        // timer once its delivery returns.
        Subscription* sub = state->findSubscription(cookie);
        // A sink that runs an event loop inside OnDataChange gets nothing
        // more until it returns.
        if (!sub || !sub->active() || sub->delivering())
            return;
        const auto now = Subscription::Clock::now();
        try {
            // A failure inside sampling is treated as nothing changed, so the advise is still
            // rescheduled instead of stopping.
            batch = sub->sample(*state->engine, now);
        } catch (...) {
            batch = DataBatch();
        }
        if (batch.count == 0) {
            sub->scheduleNext(now);
            return;
        }
        // Setting delivering before the lock is released makes any nested tick for this cookie
        // return at once.
        sub->setDelivering(true);
        // The sink is taken by value so that delivery can use it after the lock is released.
        sink = sub->sink();
    } catch (...) {
        // A failure while selecting or sampling ends the tick quietly, since the function is
        // noexcept.
        return;
    }
    try {
        sink.deliver(batch.values, batch.qualities, batch.clientHandles, batch.errors);
    } catch (...) {
        // The sink's failure is its own.
    }
    // The advise is looked up again because Unadvise may have removed it while the sink ran. If it
    // is still there, delivering is cleared and the timer re-armed from the current time.
    std::lock_guard lock(state->mutex);
    if (Subscription* sub = state->findSubscription(cookie)) {
        sub->setDelivering(false);
        sub->scheduleNext(Subscription::Clock::now());
    }
}

enum class Form {
    Older,
    Newer
};

// The sink of a new advise, preferring the callback interface of the form
// that was called.
HRESULT sinkOf(IUnknown* callback, Form form, DataSink& sink)
{
    if (!callback)
        return E_INVALIDARG;
    auto older = platform::com::queryInterface<IEngineDataSink>(callback);
    auto newer = platform::com::queryInterface<IEngineDataSink2>(callback);
    // The called form's interface is taken when the callback has it, and the other one otherwise.
    // An older-form advise on an object with only IEngineDataSink2 therefore gets the newer sink,
    // and the reverse also holds. With neither interface, the result is E_NOINTERFACE.
    if (form == Form::Older ? static_cast<bool>(older) : !newer)
        sink.older = std::move(older);
    else
        sink.newer = std::move(newer);
    return sink ? S_OK : E_NOINTERFACE;
}

struct AdviseRequest {
    Selection sel;
    std::vector<std::int32_t> clientHandles;
    std::vector<std::int32_t> rates;
    std::vector<float> deadBands;
};

HRESULT parseAdvise(const platform::com::Variant& clientHandles, const platform::com::Variant& deadBands,
                    const platform::com::Variant& updateRates, AdviseRequest& req)
{
    // Client handles are required; rates and dead bands may be absent.
    if (const HRESULT h = arguments::integers(clientHandles, req.clientHandles); FAILED(h))
        return h;
    if (!absent(updateRates)) {
        if (const HRESULT h = arguments::integers(updateRates, req.rates); FAILED(h))
            return h;
    }
    if (!absent(deadBands)) {
        if (const HRESULT h = arguments::reals(deadBands, req.deadBands); FAILED(h))
            return h;
    }
    const std::size_t n = req.sel.count;
    // Every list that was given must have one entry per selected item.
    if (req.clientHandles.size() != n || (!req.rates.empty() && req.rates.size() != n) ||
        (!req.deadBands.empty() && req.deadBands.size() != n))
        return E_INVALIDARG;
    // Missing rates and dead bands become 0 for each item. Subscription::add raises rate 0 to the
    // minimum rate, and a dead band of 0 sends any change.
    req.rates.resize(n, 0);
    req.deadBands.resize(n, 0.0f);
    return S_OK;
}

std::chrono::milliseconds minimumRate(const Engine& engine)
{
    // The cycle time is rounded up, so a 2.5 ms cycle gives a 3 ms minimum rate.
    return std::chrono::ceil<std::chrono::milliseconds>(engine.config().cycleTime);
}

// Opens an advise or adds to one. Every argument has been checked; items of
// an entry with neither handle, name nor client handle are left out (server
// handle 0, no error).
HRESULT advise(const std::shared_ptr<ServiceState>& s, Form form, const AdviseRequest& req,
               IUnknown* callback, platform::com::SafeArray* serverHandlesInOut,
               platform::com::Variant* serverHandlesOut, platform::com::Variant* revisedRates,
               std::int32_t* cookie, platform::com::Variant* errors)
{
    DataSink sink;
    // A new advise needs a sink and an event loop on the calling thread, because the
    // Subscription's timer is created here and its ticks run on that loop. Both are checked before
    // the lock is taken.
    if (*cookie == 0) {
        if (const HRESULT h = sinkOf(callback, form, sink); FAILED(h))
            return h;
        if (!QAbstractEventDispatcher::instance(QThread::currentThread()))
            return E_UNEXPECTED;
    }

    const std::size_t n = req.sel.count;
    // Skipped and failed positions keep handle 0, error 0 and rate 0, apart from the error code.
    std::vector<std::int32_t> handles(n, 0), itemErrors(n, 0), rates(n, 0);
    std::lock_guard lock(s->mutex);
    Subscription* sub = nullptr;
    // Cookie 0 opens a new advise. Any other cookie adds to an existing advise and fails with
    // E_INVALIDARG when unknown.
    if (*cookie == 0) {
        const std::int32_t newCookie = s->nextCookie();
        // The tick holds a weak pointer and the cookie rather than the Subscription, so it does
        // nothing once the service or the advise is gone.
        auto created = std::make_unique<Subscription>(
            newCookie, std::move(sink), minimumRate(*s->engine),
            [weak = std::weak_ptr<ServiceState>(s), newCookie] { tick(weak, newCookie); });
        sub = created.get();
        s->subscriptions.emplace(newCookie, std::move(created));
    } else {
        sub = s->findSubscription(*cookie);
        if (!sub)
            return E_INVALIDARG;
    }

    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t given = req.sel.hasHandles ? req.sel.handles[i] : 0;
        const std::string* name = req.sel.hasNames ? req.sel.names[i] : nullptr;
        // An entry with no handle, no or an empty name, and client handle 0 is skipped, leaving
        // server handle 0 and no error.
        if (given == 0 && (!name || name->empty()) && req.clientHandles[i] == 0)
            continue;
        // The newer form passes no names, so an entry there with handle 0 but a nonzero client
        // handle gets OPC_E_INVALIDHANDLE.
        if (given == 0 && !req.sel.hasNames) {
            itemErrors[i] = OPC_E_INVALIDHANDLE;
            continue;
        }
        Item item;
        std::int32_t created = 0;
        // Only the older form creates items from names; the newer form selects existing items by
        // handle.
        itemErrors[i] =
            selectItem(*s, req.sel, i, form == Form::Older ? Create::Yes : Create::No, item, created);
        if (itemErrors[i] != 0)
            continue;
        handles[i] = given != 0 ? given : created;
        // Adding a handle already in the advise replaces its settings. The returned rate is the
        // one in effect, in whole milliseconds.
        rates[i] = sub->add(handles[i], req.clientHandles[i], item, req.rates[i], req.deadBands[i]);
    }

    const auto count = static_cast<std::uint32_t>(n);
    const std::int32_t lower = req.sel.lower;
    platform::com::SafeArray errorsOut = platform::com::SafeArray::vector(VT_I4, count, lower);
    platform::com::SafeArray ratesOut = platform::com::SafeArray::vector(VT_I4, count, lower);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t at = lower + static_cast<std::int32_t>(i);
        *errorsOut.at(at) = platform::com::Variant(itemErrors[i]);
        *ratesOut.at(at) = platform::com::Variant(rates[i]);
    }
    // A caller's in/out array gets the handles at its own lower bound. Otherwise a new array is
    // made, and only when an out pointer was given.
    if (serverHandlesInOut) {
        for (std::size_t i = 0; i < n; ++i)
            *serverHandlesInOut->at(serverHandlesInOut->lower() + static_cast<std::int32_t>(i)) =
                platform::com::Variant(handles[i]);
    } else if (serverHandlesOut) {
        platform::com::SafeArray out = platform::com::SafeArray::vector(VT_I4, count, lower);
        for (std::size_t i = 0; i < n; ++i)
            *out.at(lower + static_cast<std::int32_t>(i)) = platform::com::Variant(handles[i]);
        put(serverHandlesOut, std::move(out));
    }
    put(errors, std::move(errorsOut));
    put(revisedRates, std::move(ratesOut));
    *cookie = sub->cookie();
    // The first sample, queued: values never reach the sink inside this call.
    sub->post();
    return S_OK;
}

} // namespace

// The state sits behind a shared pointer so that ticks can hold a weak one and find it gone after
// destruction.
VariableService::VariableService(std::shared_ptr<Engine> engine)
    : d(std::make_shared<ServiceState>(std::move(engine)))
{}

VariableService::~VariableService()
{
    // Sinks are released outside the lock: their owners may call back.
    std::map<std::int32_t, std::unique_ptr<Subscription>> gone;
    // gone is declared before the lock, so it is destroyed after the lock is released. The
    // Subscriptions, with their sinks and timers, are therefore destroyed without the mutex held.
    std::lock_guard lock(d->mutex);
    gone.swap(d->subscriptions);
    d->items.clear();
}

HRESULT VariableService::ReadItems(const platform::com::Variant& names, platform::com::Variant* handles,
                                   std::int32_t, platform::com::Variant* values,
                                   platform::com::Variant* errors, platform::com::Variant* qualities)
{
    return guarded([&] {
        Selection sel;
        platform::com::SafeArray* handlesOut = nullptr;
        if (const HRESULT h = parseInOutHandles(names, handles, sel, handlesOut); FAILED(h))
            return h;
        // Items named without a handle array to return their handles in are
        // read by name and not kept.
        return readItems(*d, sel, handlesOut ? Create::Yes : Create::No, handlesOut, values, errors,
                         qualities);
    });
}

HRESULT VariableService::WriteItems(const platform::com::Variant& names, platform::com::Variant* handles,
                                    const platform::com::Variant& values, platform::com::Variant* errors,
                                    platform::com::Variant* qualities)
{
    return guarded([&] {
        Selection sel;
        platform::com::SafeArray* handlesOut = nullptr;
        if (const HRESULT h = parseInOutHandles(names, handles, sel, handlesOut); FAILED(h))
            return h;
        // Values must have one element per item, or the whole call fails before anything is
        // selected or written.
        const platform::com::SafeArray* given = valuesFor(values, sel);
        if (!given)
            return E_INVALIDARG;
        return writeItems(*d, sel, handlesOut ? Create::Yes : Create::No, handlesOut, *given, errors,
                          qualities);
    });
}

HRESULT VariableService::AdviseItems(const platform::com::Variant& names,
                                     platform::com::Variant* serverHandles,
                                     const platform::com::Variant& clientHandles, IUnknown* callback,
                                     std::int32_t, const platform::com::Variant& deadBands,
                                     const platform::com::Variant& updateRates,
                                     platform::com::Variant* revisedRates, std::int32_t* cookie,
                                     platform::com::Variant* errors, const platform::com::Variant&)
{
    return guarded([&] {
        if (!cookie)
            return E_POINTER;
        AdviseRequest req;
        platform::com::SafeArray* handlesInOut = nullptr;
        if (const HRESULT h = parseInOutHandles(names, serverHandles, req.sel, handlesInOut); FAILED(h))
            return h;
        // This form still requires a names array, even when every item is given by handle.
        if (!req.sel.hasNames)
            return E_INVALIDARG;
        if (const HRESULT h = parseAdvise(clientHandles, deadBands, updateRates, req); FAILED(h))
            return h;
        // advise writes the server handles into the in/out array when one was given, else into
        // serverHandles as a new array.
        return advise(d, Form::Older, req, callback, handlesInOut, serverHandles, revisedRates, cookie,
                      errors);
    });
}

HRESULT VariableService::ReadItems(const platform::com::Variant& names, const platform::com::Variant& handles,
                                   std::int32_t, platform::com::Variant* values,
                                   platform::com::Variant* errors, platform::com::Variant* qualities,
                                   platform::com::Variant* reserved1, platform::com::Variant* reserved2)
{
    return guarded([&] {
        Selection sel;
        if (const HRESULT h = parseSelection(&names, &handles, sel); FAILED(h))
            return h;
        // This form never creates items. Names and handles are each optional, but not both absent.
        if (const HRESULT h = readItems(*d, sel, Create::No, nullptr, values, errors, qualities); FAILED(h))
            return h;
        // The reserved outputs are emptied only after a successful read.
        if (reserved1)
            reserved1->clear();
        if (reserved2)
            reserved2->clear();
        return S_OK;
    });
}

HRESULT VariableService::WriteItems(const platform::com::Variant& names,
                                    const platform::com::Variant& handles,
                                    const platform::com::Variant& values, platform::com::Variant* errors)
{
    return guarded([&] {
        Selection sel;
        if (const HRESULT h = parseSelection(&names, &handles, sel); FAILED(h))
            return h;
        const platform::com::SafeArray* given = valuesFor(values, sel);
        if (!given)
            return E_INVALIDARG;
        // This form returns no qualities; passing a null pointer makes them go nowhere.
        return writeItems(*d, sel, Create::No, nullptr, *given, errors, nullptr);
    });
}

HRESULT VariableService::AdviseItems(const platform::com::Variant& names,
                                     const platform::com::Variant& serverHandles,
                                     const platform::com::Variant& clientHandles, IUnknown* callback,
                                     std::int32_t, const platform::com::Variant& deadBands,
                                     const platform::com::Variant& updateRates,
                                     platform::com::Variant* revisedRates, std::int32_t* cookie,
                                     platform::com::Variant* errors, const platform::com::Variant&)
{
    return guarded([&] {
        if (!cookie)
            return E_POINTER;
        // Items of this form exist already: they are named by handle only.
        if (!absent(names))
            return E_INVALIDARG;
        // The server handles are the whole selection here, and their lower bound is used for the
        // errors and rates.
        AdviseRequest req;
        if (const HRESULT h = parseSelection(nullptr, &serverHandles, req.sel); FAILED(h))
            return h;
        if (const HRESULT h = parseAdvise(clientHandles, deadBands, updateRates, req); FAILED(h))
            return h;
        // No handle outputs: in this form the handles are inputs only.
        return advise(d, Form::Newer, req, callback, nullptr, nullptr, revisedRates, cookie, errors);
    });
}

HRESULT VariableService::CreateItems(platform::com::Variant* handles, platform::com::Variant* names,
                                     platform::com::Variant* canonicalNames,
                                     platform::com::Variant* valueTypes, platform::com::Variant* errors)
{
    return guarded([&] {
        // Both pointers are required. names selects the items, and handles is either a new output
        // or an in/out array.
        if (!handles || !names)
            return E_POINTER;
        Selection sel;
        // Only names are parsed, so the handle array's contents play no part in selection. Each
        // resolved name goes through the creating path of selectItem.
        if (const HRESULT h = parseSelection(names, nullptr, sel); FAILED(h))
            return h;
        platform::com::SafeArray* handlesInOut = nullptr;
        if (!absent(*handles)) {
            handlesInOut = arguments::writableIntegers(handles);
            // A given handle array must be writable and have one element per name.
            if (!handlesInOut || handlesInOut->count() != sel.count)
                return E_INVALIDARG;
        }

        const auto n = static_cast<std::uint32_t>(sel.count);
        platform::com::SafeArray handlesOut = platform::com::SafeArray::vector(VT_I4, n, sel.lower);
        platform::com::SafeArray namesOut = platform::com::SafeArray::vector(VT_BSTR, n, sel.lower);
        platform::com::SafeArray typesOut = platform::com::SafeArray::vector(VT_I2, n, sel.lower);
        platform::com::SafeArray errorsOut = platform::com::SafeArray::vector(VT_I4, n, sel.lower);
        {
            std::lock_guard lock(d->mutex);
            for (std::size_t i = 0; i < sel.count; ++i) {
                const std::int32_t at = sel.lower + static_cast<std::int32_t>(i);
                Item item;
                std::int32_t created = 0;
                // Failed items get their error and handle 0, and leave their name and type
                // elements empty.
                const std::int32_t error = selectItem(*d, sel, i, Create::Yes, item, created);
                *errorsOut.at(at) = platform::com::Variant(error);
                *handlesOut.at(at) = platform::com::Variant(created);
                if (error != 0)
                    continue;
                *namesOut.at(at) = platform::com::Variant(item.address().toString());
                *typesOut.at(at) = platform::com::Variant(static_cast<std::int16_t>(varType(item.type())));
            }
        }
        // Handles are copied into the caller's array at its own lower bound: element i comes from
        // sel.lower + i of the new array.
        if (handlesInOut) {
            for (std::size_t i = 0; i < sel.count; ++i) {
                const auto offset = static_cast<std::int32_t>(i);
                *handlesInOut->at(handlesInOut->lower() + offset) = *handlesOut.at(sel.lower + offset);
            }
        } else {
            put(handles, std::move(handlesOut));
        }
        put(canonicalNames, std::move(namesOut));
        put(valueTypes, std::move(typesOut));
        put(errors, std::move(errorsOut));
        return S_OK;
    });
}

HRESULT VariableService::Unadvise(std::int32_t cookie)
{
    return guarded([&] {
        // Declared before the lock so that the Subscription is destroyed after the lock is
        // released.
        std::unique_ptr<Subscription> gone; // released after the lock
        std::lock_guard lock(d->mutex);
        const auto it = d->subscriptions.find(cookie);
        if (it == d->subscriptions.end())
            return E_INVALIDARG;
        gone = std::move(it->second);
        d->subscriptions.erase(it);
        return S_OK;
    });
}

HRESULT VariableService::DeactivateAdvise(std::int32_t cookie)
{
    return guarded([&] {
        std::lock_guard lock(d->mutex);
        Subscription* sub = d->findSubscription(cookie);
        if (!sub)
            return E_INVALIDARG;
        // The timer is left armed here. A tick that then finds the advise inactive returns without
        // re-arming it.
        sub->setActive(false);
        return S_OK;
    });
}

HRESULT VariableService::ActivateAdvise(std::int32_t cookie)
{
    return guarded([&] {
        std::lock_guard lock(d->mutex);
        Subscription* sub = d->findSubscription(cookie);
        if (!sub)
            return E_INVALIDARG;
        // Activating an active advise neither resends nor posts.
        if (sub->active())
            return S_OK;
        // setActive clears every sent flag, so the posted tick sends all items.
        sub->setActive(true);
        sub->post();
        return S_OK;
    });
}

HRESULT VariableService::RemoveItems(const platform::com::Variant& handles)
{
    return guarded([&] {
        std::vector<std::int32_t> list;
        if (const HRESULT h = arguments::integers(handles, list); FAILED(h))
            return h;
        bool unknown = false;
        std::lock_guard lock(d->mutex);
        // Handle 0 is skipped. An unknown handle makes the result S_FALSE but does not stop the
        // others, so {5, 0, 9} with 9 unknown removes 5 and returns S_FALSE.
        for (const std::int32_t handle : list) {
            if (handle == 0)
                continue;
            if (d->items.erase(handle) == 0) {
                unknown = true;
                continue;
            }
            // A removed item is also dropped from every advise.
            for (auto& [cookie, sub] : d->subscriptions)
                sub->remove(handle);
        }
        return unknown ? S_FALSE : S_OK;
    });
}

std::size_t VariableService::itemCount() const
{
    // Read under the mutex, since ticks and other calls may change the table from other threads.
    std::lock_guard lock(d->mutex);
    return d->items.size();
}

std::size_t VariableService::adviseCount() const
{
    std::lock_guard lock(d->mutex);
    return d->subscriptions.size();
}

platform::com::ComPtr<IUnknown> createVariableService(std::shared_ptr<Engine> engine)
{
    // A null engine gives nullptr, and so does any exception while making the object.
    if (!engine)
        return nullptr;
    try {
        const auto service = platform::com::makeObject<VariableService>(std::move(engine));
        return platform::com::ComPtr<IUnknown>(service->unknown());
    } catch (...) {
        return nullptr;
    }
}

HRESULT createVariableService(std::string_view engineName, platform::com::ComPtr<IUnknown>& out)
{
    out = nullptr;
    // An unknown engine name gives MK_E_NOOBJECT, and a failed creation is reported as
    // E_OUTOFMEMORY.
    auto engine = EngineRegistry::instance().find(engineName);
    if (!engine)
        return MK_E_NOOBJECT;
    out = createVariableService(std::move(engine));
    return out ? S_OK : E_OUTOFMEMORY;
}

} // namespace softplc::service
