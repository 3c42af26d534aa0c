/*
 * Implements CServer, the link whose engine callback is IEngineDataSink. Subscribe creates and
 * advises items by name in one AdviseItems call. It records each accepted server handle in
 * m_subscribed, which Detach removes from the engine. Reads and writes by name let the engine hand
 * back item handles, and RemoveTemporaryItems removes every one not in m_subscribed. While
 * Subscribe runs, m_subscribing makes OnDataChange drop deliveries. An item's state is its error
 * when non-zero, otherwise its quality. Guarded turns exceptions into results, with MemoryStatus
 * choosing what a memory failure becomes.
 */
#include "varctl/link/Server.h"

#include "varctl/link/ExceptionTranslator.h"
#include "varctl/link/LinkExceptions.h"
#include "varctl/link/LinkOwner.h"
#include "varctl/link/LinkSupport_p.h"

#include "varctl/binding/ConnectionTable.h"
#include "varctl/binding/DispatchRef.h"

#include <algorithm>

namespace varctl::link {

using binding::CConnection;
using binding::CConnectionTable;
using platform::com::ComPtr;
using platform::com::Guid;
using platform::com::SafeArray;
using platform::com::Variant;

namespace {

// The state of an item: its error when the engine gave one, else its quality.
std::int32_t StateOf(std::int32_t itemError, std::int32_t quality)
{
    // For example, error 0 with quality 0xC0 gives 0xC0, and error E_FAIL gives E_FAIL whatever
    // the quality.
    return itemError != 0 ? itemError : quality;
}

// The state of an item the engine's answer leaves out: a failure.
constexpr std::int32_t NoAnswerState = E_FAIL;

// Operations that return a state return 0 for good quality.
HRESULT ResultOf(std::int32_t state) { return state == QUALITY_GOOD ? S_OK : state; }

// A success code: at least one item was refused or is not good.
constexpr HRESULT SomeItemsNotGood = S_FALSE;

std::int32_t HandleAt(const std::vector<std::int32_t>& handles, std::size_t i)
{
    // A binding past the end of the client handles counts as handle 0, meaning it is left out.
    return i < handles.size() ? handles[i] : 0;
}

} // namespace

EngineLinkPtr CServer::Create()
{
    // The object's first reference becomes the holder's.
    return EngineLinkPtr(new CServer());
}

void* CServer::queryExtra(const Guid& iid)
{
    // Any other interface id gets nullptr.
    if (iid == IEngineDataSink::iid)
        return static_cast<IEngineDataSink*>(&m_sink);
    return nullptr;
}

// --- attach, detach, activation ----------------------------------------------

HRESULT CServer::Detach()
{
    // Callbacks from now on find no owner and are ignored.
    m_owner = nullptr;
    m_detached = true;
    HRESULT result = S_OK;
    if (m_engine) {
        result = Guarded(MemoryStatus::OutOfMemory, [this] {
            // The subscribed items are removed in one call, and the engine's answer is ignored.
            // Guarded only catches a failure while building the array.
            if (!m_subscribed.empty()) {
                SafeArray handles = NewVector(VT_I4, m_subscribed.size());
                for (std::size_t i = 0; i < m_subscribed.size(); ++i)
                    handles.elements()[i] = Variant(m_subscribed[i]);
                (void)m_engine->RemoveItems(Variant(std::move(handles)));
            }
            return S_OK;
        });
        // When a cookie exists, Unadvise's result replaces the result of the removal step.
        if (m_cookie != 0)
            result = m_engine->Unadvise(m_cookie);
    }
    m_engine = nullptr;
    m_cookie = 0;
    // The holder's reference; the engine may still hold the callback object.
    Release();
    // Only the local result is used after Release, because that call may have destroyed the
    // object.
    return result;
}

HRESULT CServer::Activate()
{
    if (!m_engine)
        return QZ_E_NOTCONNECTED;
    if (m_cookie == 0)
        return S_OK;
    // The engine's result is returned as it is; Guarded only covers exceptions.
    return Guarded(MemoryStatus::OutOfMemory, [this] { return m_engine->ActivateAdvise(m_cookie); });
}

HRESULT CServer::Deactivate()
{
    if (!m_engine)
        return QZ_E_NOTCONNECTED;
    if (m_cookie == 0)
        return S_OK;
    return Guarded(MemoryStatus::OutOfMemory, [this] { return m_engine->DeactivateAdvise(m_cookie); });
}

// --- subscriptions ---------------------------------------------------------------

HRESULT CServer::Subscribe(IDispatch* boundControl, const CConnectionTable& bindings,
                           const std::vector<std::int32_t>& clientHandles,
                           std::vector<std::int32_t>& serverHandles)
{
    if (!m_engine)
        return QZ_E_NOTCONNECTED;
    if (bindings.GetSize() == 0)
        return E_INVALIDARG;

    std::vector<CBoundItem> records;
    // Deliveries that arrive while the engine is handling AdviseItems are dropped by OnDataChange.
    // The flag is reset below after both Guarded steps, which cannot throw out.
    m_subscribing = true;
    const HRESULT result = Guarded(MemoryStatus::Failure, [&] {
        return AdviseBindings(boundControl, bindings, clientHandles, serverHandles, records);
    });
    (void)Guarded(MemoryStatus::Failure, [&] {
        if (m_owner)
            m_owner->MergeNames(records);
        return S_OK;
    });
    m_subscribing = false;
    return result;
}

HRESULT CServer::AdviseBindings(IDispatch* boundControl, const CConnectionTable& bindings,
                                const std::vector<std::int32_t>& clientHandles,
                                std::vector<std::int32_t>& serverHandles, std::vector<CBoundItem>& records)
{
    const std::size_t n = static_cast<std::size_t>(bindings.GetSize());
    // Every binding keeps its element; left-out ones have an empty name and zeros.
    SafeArray names = NewVector(VT_BSTR, n);
    SafeArray rates = NewVector(VT_I4, n);
    SafeArray bands = NewVector(VT_R4, n);
    SafeArray clients = NewVector(VT_I4, n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t client = HandleAt(clientHandles, i);
        if (client == 0)
            continue;
        const CConnection& b = bindings[static_cast<int>(i)];
        names.elements()[i] = Variant(b.Variable);
        rates.elements()[i] = Variant(b.UpdateRate);
        bands.elements()[i] = Variant(b.DeadBand);
        clients.elements()[i] = Variant(client);
    }
    // Filled by the engine with one server handle per binding. A left-out binding sends an empty
    // name and zeros.
    Variant servers(NewVector(VT_I4, n));
    Variant revisedRates, errors;
    std::int32_t cookie = m_cookie;
    // Unlike CServVar2, the callback is passed with every advise, and the names go by reference.
    const HRESULT h =
        m_engine->AdviseItems(Variant::byRefArray(&names, VT_BSTR), &servers, Variant(std::move(clients)),
                              static_cast<IEngineDataSink*>(&m_sink), 0, Variant(std::move(bands)),
                              Variant(std::move(rates)), &revisedRates, &cookie, &errors, Variant());
    if (FAILED(h))
        return h;
    m_cookie = cookie;

    std::string controlName;
    if (boundControl)
        (void)binding::CDispatchRef(boundControl).GetControlName(controlName);
    serverHandles.resize(n);
    const ItemArray errorArray(errors), serverArray(servers);
    // Only items present in both the error and server-handle arrays are read, capped at n.
    // Bindings beyond that get no record.
    const std::size_t answered = std::min(n, CommonCount({&errorArray, &serverArray}));
    HRESULT result = h;
    for (std::size_t i = 0; i < answered; ++i) {
        const CConnection& b = bindings[static_cast<int>(i)];
        const std::int32_t error = errorArray.IntAt(i).value_or(0);
        const std::int32_t server = serverArray.IntAt(i).value_or(0);
        const std::int32_t client = HandleAt(clientHandles, i);
        if (error >= 0) {
            serverHandles[i] = server;
            // A handle is added only once, so Detach's removal list holds each subscribed item a
            // single time.
            if (server != 0 && !IsSubscribed(server))
                m_subscribed.push_back(server);
        } else {
            // A refused item makes the result S_FALSE and clears its handle. It is reported only
            // if the binding had a client handle.
            result = SomeItemsNotGood;
            serverHandles[i] = 0;
            if (client != 0 && m_owner)
                (void)m_owner->ReportError(MsgItemRefused, error, boundControl, b.Property, b.Variable);
        }
        // The record carries the server handle the engine returned, even for a refused item whose
        // serverHandles entry was cleared.
        records.push_back(CBoundItem{b.Property, b.Variable, controlName, client, server});
    }
    return result;
}

bool CServer::IsSubscribed(std::int32_t serverHandle) const
{
    // A linear search; m_subscribed holds no duplicates.
    return std::find(m_subscribed.begin(), m_subscribed.end(), serverHandle) != m_subscribed.end();
}

HRESULT CServer::WriteBound(std::int32_t serverHandle, const Variant& value, std::int32_t* itemError)
{
    if (!m_engine)
        return QZ_E_NOTCONNECTED;
    return Guarded(MemoryStatus::Failure, [&]() -> HRESULT {
        Variant names, values, handles;
        // The item is addressed by its server handle, with an empty name beside it. The value is
        // dereferenced one level before it goes into the array.
        if (FAILED(MakeSingle(VT_BSTR, Variant(std::string()), names)) ||
            FAILED(MakeSingle(VT_VARIANT, Dereferenced(value), values)) ||
            FAILED(MakeSingle(VT_I4, Variant(serverHandle), handles)))
            return QZ_E_OUTOFMEMORY;
        Variant errors, qualities;
        const HRESULT h = m_engine->WriteItems(names, &handles, values, &errors, &qualities);
        if (FAILED(h))
            return h;
        const ItemArray errorArray(errors), qualityArray(qualities), handleArray(handles);
        // If the engine's answer lacks any of the three arrays, its call result is returned and
        // *itemError is left untouched.
        if (CommonCount({&errorArray, &qualityArray, &handleArray}) == 0)
            return h;
        const std::int32_t error = errorArray.IntAt(0).value_or(0);
        // *itemError is written only for a non-zero error, so the caller's initial value stands
        // otherwise.
        if (itemError && error != 0)
            *itemError = error;
        const std::int32_t quality = qualityArray.QualityAt(0).value_or(0);
        if ((quality & 0xFFFF) != QUALITY_GOOD && m_owner) {
            // Only the low 16 bits are compared and reported. For example, 0x100C0 counts as good,
            // and 0x0004 is reported as state 4.
            const std::int32_t state = static_cast<std::int16_t>(quality & 0xFFFF);
            // The bound item is found by the handle as it comes back from the engine. If no record
            // matches, nothing is shown.
            if (const auto item = m_owner->FindBoundItem(handleArray.IntAt(0).value_or(0)))
                m_owner->ReportStateError(MsgBoundWriteFailed, state, item->ControlName, item->Property,
                                          item->Variable);
        }
        // The call result is returned even when the quality is not good; the problem reaches the
        // user only through the error window.
        return h;
    });
}

// --- reads and writes by name ----------------------------------------------------

HRESULT CServer::Read(const std::string& name, std::int32_t, Variant* value, std::int32_t* state)
{
    // Read answers E_UNEXPECTED without an engine, while Write answers QZ_E_NOTCONNECTED.
    if (!m_engine)
        return E_UNEXPECTED;
    return Guarded(MemoryStatus::Failure,
                   [&] { return ReadOrWrite(Access::Read, name, nullptr, value, state); });
}

HRESULT CServer::Write(const std::string& name, std::int32_t, const Variant& value)
{
    if (!m_engine)
        return QZ_E_NOTCONNECTED;
    return Guarded(MemoryStatus::Failure,
                   [&] { return ReadOrWrite(Access::Write, name, &value, nullptr, nullptr); });
}

HRESULT CServer::ReadOrWrite(Access access, const std::string& name, const Variant* value, Variant* valueOut,
                             std::int32_t* stateOut)
{
    Variant names, handles, values;
    // The handle goes in as 0. Whatever handle the engine writes back into `handles` is removed
    // afterward unless it belongs to a subscribed item.
    if (FAILED(MakeSingle(VT_BSTR, Variant(name), names)) ||
        FAILED(MakeSingle(VT_I4, Variant(std::int32_t(0)), handles)))
        return QZ_E_OUTOFMEMORY;
    if (access == Access::Write && FAILED(MakeSingle(VT_VARIANT, Dereferenced(*value), values)))
        return QZ_E_OUTOFMEMORY;

    Variant errors, qualities;
    const HRESULT h = access == Access::Read
                          ? m_engine->ReadItems(names, &handles, 0, &values, &errors, &qualities)
                          : m_engine->WriteItems(names, &handles, values, &errors, &qualities);
    if (FAILED(h))
        return h;

    const ItemArray valueArray(values), errorArray(errors), qualityArray(qualities);
    // A read needs a value as well, while a write needs only error and quality.
    const bool answered = access == Access::Read ? CommonCount({&valueArray, &errorArray, &qualityArray}) > 0
                                                 : CommonCount({&errorArray, &qualityArray}) > 0;
    // If the engine gave no usable answer, the state is E_FAIL.
    std::int32_t state = NoAnswerState;
    if (answered) {
        state = StateOf(errorArray.IntAt(0).value_or(0), qualityArray.QualityAt(0).value_or(0));
        if (valueOut)
            *valueOut = *valueArray.At(0);
    }
    if (stateOut)
        *stateOut = state;
    // The temporary items are removed even when the engine gave no answer. A memory failure while
    // doing so replaces the state result.
    if (const HRESULT r = RemoveTemporaryItems(handles); FAILED(r))
        return r;
    // Good quality gives S_OK. Any other state is returned as the HRESULT itself, so a non-good
    // quality comes back as a success code and an item error as a failure.
    return ResultOf(state);
}

HRESULT CServer::RemoveTemporaryItems(const Variant& handles)
{
    const ItemArray returned(handles);
    std::vector<std::int32_t> temporary;
    // A handle that is not numeric reads as 0 and is listed like any other handle not found in
    // m_subscribed.
    for (std::size_t i = 0; i < returned.Count(); ++i) {
        const std::int32_t handle = returned.IntAt(i).value_or(0);
        if (!IsSubscribed(handle))
            temporary.push_back(handle);
    }
    SafeArray array;
    // The array may be empty when every handle belongs to a subscription. It is sent anyway, and
    // the engine's answer is ignored.
    if (FAILED(MakeVector(VT_I4, temporary.size(), 0, array)))
        return QZ_E_OUTOFMEMORY;
    for (std::size_t i = 0; i < temporary.size(); ++i)
        array.elements()[i] = Variant(temporary[i]);
    (void)m_engine->RemoveItems(Variant(std::move(array)));
    return S_OK;
}

HRESULT CServer::ReadMulti(const Variant& names, Variant* values, Variant* states)
{
    if (!m_engine)
        return E_UNEXPECTED;
    // Here a memory failure gives QZ_E_OUTOFMEMORY rather than QZ_E_FAILURE.
    return Guarded(MemoryStatus::OutOfMemory,
                   [&] { return ReadOrWriteMulti(Access::Read, names, nullptr, values, states); });
}

HRESULT CServer::WriteMulti(const Variant& names, const Variant& values, Variant* states)
{
    if (!m_engine)
        return E_UNEXPECTED;
    return Guarded(MemoryStatus::OutOfMemory,
                   [&] { return ReadOrWriteMulti(Access::Write, names, &values, nullptr, states); });
}

HRESULT CServer::ReadOrWriteMulti(Access access, const Variant& names, const Variant* values,
                                  Variant* valuesOut, Variant* states)
{
    const SafeArray* nameArray = names.array();
    // This is stricter than CServVar2: the names must be a one-dimensional array of exactly
    // VT_BSTR.
    if (!nameArray || names.baseType() != VT_BSTR || nameArray->dimensions() != 1)
        return E_INVALIDARG;
    const std::int32_t lower = nameArray->lower();
    const std::size_t n = nameArray->count();
    SafeArray handleArray, stateArray;
    // Handles and states both take the names' lower bound, so index i lines up across all three.
    if (FAILED(MakeVector(VT_I4, n, lower, handleArray)) || FAILED(MakeVector(VT_I4, n, lower, stateArray)))
        return QZ_E_OUTOFMEMORY;

    Variant handles(std::move(handleArray));
    Variant errors, qualities, unusedValues;
    const HRESULT h = access == Access::Read
                          ? m_engine->ReadItems(names, &handles, 0, valuesOut ? valuesOut : &unusedValues,
                                                &errors, &qualities)
                          : m_engine->WriteItems(names, &handles, *values, &errors, &qualities);
    if (FAILED(h))
        return h;

    const ItemArray errorArray(errors), qualityArray(qualities);
    const std::size_t answered = CommonCount({&errorArray, &qualityArray});
    bool allGood = true;
    // Each of the n names gets a state. For example, with n = 3 and two answered items, the third
    // state is E_FAIL, allGood turns false and a read returns S_FALSE.
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t state =
            i < answered ? StateOf(errorArray.IntAt(i).value_or(0), qualityArray.QualityAt(i).value_or(0))
                         : NoAnswerState;
        stateArray.elements()[i] = Variant(state);
        allGood = allGood && state == QUALITY_GOOD;
    }
    if (states)
        *states = Variant(std::move(stateArray));
    // The states are handed out before temporary items are removed. A removal failure still
    // replaces the result.
    if (const HRESULT r = RemoveTemporaryItems(handles); FAILED(r))
        return r;
    // A write answers the engine's result whatever the states are.
    if (access == Access::Write || allGood)
        return h;
    return SomeItemsNotGood;
}

// --- values from the engine --------------------------------------------------------

HRESULT CServer::OnDataChange(const Variant& values, const Variant& qualities, const Variant& clientHandles)
{
    // Deliveries are dropped when the link has no owner, or while Subscribe is inside the engine.
    if (!m_owner || m_subscribing)
        return S_OK;
    // The owner may detach inside a delivery, and the engine let go of us with it.
    const ComPtr<IDispatch> keepAlive(this);
    try {
        const ItemArray qualityArray(qualities);
        for (std::size_t i = 0; i < qualityArray.Count(); ++i) {
            // If any item reports a lost connection, the owner receives one connection error and
            // none of this delivery's values. A quality that cannot be read never compares equal.
            if (qualityArray.QualityAt(i) == QUALITY_NOT_CONNECTED) {
                (void)m_owner->ReportError(MsgConnectionError, ConnectionLostState, this, std::string(),
                                           std::string());
                return S_OK;
            }
        }
        const ItemArray valueArray(values), handleArray(clientHandles);
        // Only items answered by all three arrays are delivered. The quality goes to the owner as
        // the state without any mapping.
        const std::size_t n = CommonCount({&valueArray, &qualityArray, &handleArray});
        // The loop stops once an OnBoundValue call leads to Detach clearing m_owner.
        for (std::size_t i = 0; i < n && m_owner; ++i) {
            const Variant value = *valueArray.At(i);
            m_owner->OnBoundValue(handleArray.IntAt(i).value_or(0), value,
                                  qualityArray.QualityAt(i).value_or(0));
        }
        return S_OK;
    } catch (const OleException& e) {
        return e.Status();
    } catch (...) {
        // Exceptions other than OleException are translated for IEngineDataSink rather than
        // escaping into the engine.
        return TranslateException(IEngineDataSink::iid, std::current_exception());
    }
}

// --- the callback object -------------------------------------------------------

HRESULT CServer::DataSink::OnDataChange(const Variant& values, const Variant& qualities,
                                        const Variant& clientHandles)
{
    // The engine's argument order, qualities before client handles, is passed through unchanged.
    return static_cast<CServer&>(link()).OnDataChange(values, qualities, clientHandles);
}

} // namespace varctl::link
