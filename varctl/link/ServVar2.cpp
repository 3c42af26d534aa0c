/*
 * Implements CServVar2, the link over IEngineVariables2. Subscribe first creates engine items for
 * the bindings (CreateBindingItems), then advises the accepted ones (AdviseBindings). Every advise
 * shares one cookie, m_cookie, which Activate, Deactivate and Detach also use; 0 means nothing has
 * been advised yet. Reads and writes go by name, one at a time or as arrays of names. Engine
 * deliveries enter through the embedded DataSink2 and go to the owner as values with states.
 * Detach clears m_owner, and from then on deliveries and error reports are skipped. Every engine
 * call runs inside Carried, so exceptions come back as returned statuses.
 */
#include "varctl/link/ServVar2.h"

#include "varctl/link/ExceptionTranslator.h"
#include "varctl/link/LinkExceptions.h"
#include "varctl/link/LinkOwner.h"
#include "varctl/link/LinkSupport_p.h"

#include "varctl/binding/ConnectionTable.h"
#include "varctl/binding/DispatchRef.h"

#include <algorithm>
#include <new>

namespace varctl::link {

using binding::CConnection;
using binding::CConnectionTable;
using platform::com::ComPtr;
using platform::com::Guid;
using platform::com::SafeArray;
using platform::com::Variant;

namespace {

// The state of an item: good quality, or out of range for any other.
std::int32_t StateOf(std::int32_t quality) { return quality == QUALITY_GOOD ? QUALITY_GOOD : OPC_E_RANGE; }

// A success code: at least one item was refused.
constexpr HRESULT SomeItemsRefused = S_FALSE;

// A binding past the end of the client handles counts as handle 0, which callers treat as a
// binding to leave out.
std::int32_t HandleAt(const std::vector<std::int32_t>& handles, std::size_t i)
{
    return i < handles.size() ? handles[i] : 0;
}

// Names as this link accepts them: an array whose element type has the bit
// of VT_BSTR (VT_VARIANT has it too).
const SafeArray* NamesArray(const Variant& names)
{
    // Without VT_ARRAY, or with an element type such as VT_I4 that lacks the VT_BSTR bit, the
    // names are refused and the caller returns an error.
    if (!(names.vt() & VT_ARRAY) || !(names.vt() & VT_BSTR))
        return nullptr;
    return names.array();
}

// A one-element array of values holding `value` as the caller gave it, by
// reference or not.
Variant SingleValue(const Variant& value)
{
    // NewVector throws on failure. Every caller runs this inside Carried, so the exception becomes
    // the operation's result.
    SafeArray a = NewVector(VT_VARIANT, 1);
    *a.at(0) = value;
    return Variant(std::move(a));
}

// Runs an operation; an engine call's failure comes back as its status.
template <typename Operation>
HRESULT Carried(Operation&& operation) noexcept
{
    // Unlike Guarded, this returns E_OUTOFMEMORY for a memory failure. Any other exception,
    // including a platform OleException, gives QZ_E_FAILURE.
    try {
        return operation();
    } catch (const EngineCallError& e) {
        return e.Status();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return QZ_E_FAILURE;
    }
}

} // namespace

EngineLinkPtr CServVar2::Create()
{
    // The object's first reference becomes the holder's.
    return EngineLinkPtr(new CServVar2());
}

void* CServVar2::queryExtra(const Guid& iid)
{
    // Any other interface id gets nullptr.
    if (iid == IEngineDataSink2::iid)
        return static_cast<IEngineDataSink2*>(&m_sink);
    return nullptr;
}

// --- attach, detach, activation ----------------------------------------------

HRESULT CServVar2::Detach()
{
    // Callbacks from now on find no owner and are ignored.
    m_owner = nullptr;
    m_detached = true;
    HRESULT result = S_OK;
    // The items stay: the engine frees them with the session.
    if (m_engine && m_cookie != 0)
        result = Carried([this] {
            // A failed Unadvise becomes Detach's result, but teardown still continues: the engine
            // and cookie are cleared and the reference is released.
            CheckCall(m_engine->Unadvise(m_cookie));
            return S_OK;
        });
    m_engine = nullptr;
    m_cookie = 0;
    // The holder's reference; the engine may still hold the callback object.
    Release();
    // Only the local result is used after Release, because that call may have destroyed the
    // object.
    return result;
}

HRESULT CServVar2::Activate()
{
    // Without an engine the answer is QZ_E_NOTCONNECTED. Before any advise there is nothing to
    // activate, so S_OK is returned.
    if (!m_engine)
        return QZ_E_NOTCONNECTED;
    if (m_cookie == 0)
        return S_OK;
    return Carried([this] {
        CheckCall(m_engine->ActivateAdvise(m_cookie));
        return S_OK;
    });
}

HRESULT CServVar2::Deactivate()
{
    if (!m_engine)
        return QZ_E_NOTCONNECTED;
    if (m_cookie == 0)
        return S_OK;
    return Carried([this] {
        CheckCall(m_engine->DeactivateAdvise(m_cookie));
        return S_OK;
    });
}

// --- subscriptions ---------------------------------------------------------------

HRESULT CServVar2::Subscribe(IDispatch* boundControl, const CConnectionTable& bindings,
                             const std::vector<std::int32_t>& clientHandles,
                             std::vector<std::int32_t>& serverHandles)
{
    // Unlike Activate, a missing engine gives E_UNEXPECTED here. An empty binding table is refused
    // with E_INVALIDARG.
    if (!m_engine)
        return E_UNEXPECTED;
    if (bindings.GetSize() == 0)
        return E_INVALIDARG;
    return Carried([&] {
        // If CreateItems fails, CheckCall throws before AdviseBindings runs. The owner then gets
        // no MergeNames call for this Subscribe.
        CreateBindingItems(bindings, clientHandles, serverHandles);
        return AdviseBindings(boundControl, bindings, clientHandles, serverHandles);
    });
}

void CServVar2::CreateBindingItems(const CConnectionTable& bindings,
                                   const std::vector<std::int32_t>& clientHandles,
                                   std::vector<std::int32_t>& serverHandles)
{
    const std::size_t n = static_cast<std::size_t>(bindings.GetSize());
    SafeArray nameArray = NewVector(VT_BSTR, n);
    for (std::size_t i = 0; i < n; ++i) {
        // A binding with client handle 0 keeps an empty name element, so array index i still
        // matches binding i.
        if (HandleAt(clientHandles, i) != 0)
            nameArray.elements()[i] = Variant(bindings[static_cast<int>(i)].Variable);
    }
    Variant handles(NewVector(VT_I4, n));
    Variant names(std::move(nameArray));
    Variant canonicalNames, valueTypes, errors;
    // `handles` goes in as n zeros, and the server handles are read back from it afterward.
    CheckCall(m_engine->CreateItems(&handles, &names, &canonicalNames, &valueTypes, &errors));

    serverHandles.resize(n);
    const ItemArray errorArray(errors), handleArray(handles);
    // The engine's answer is capped by its own arrays. For example, with n = 4, three handles and
    // four errors, items 0 to 2 are read and item 3 keeps handle 0. If errors is not an array,
    // every item counts as having no error.
    std::size_t answered = std::min(n, handleArray.Count());
    if (errorArray.IsArray())
        answered = std::min(answered, errorArray.Count());
    for (std::size_t i = 0; i < answered; ++i) {
        if (HandleAt(clientHandles, i) == 0)
            continue;
        const std::int32_t error = errorArray.IntAt(i).value_or(0);
        // A negative error is a failure HRESULT, and that item gets server handle 0. Zero and
        // success codes keep the engine's handle, and a non-numeric handle also becomes 0.
        serverHandles[i] = error >= 0 ? handleArray.IntAt(i).value_or(0) : 0;
    }
}

HRESULT CServVar2::AdviseBindings(IDispatch* boundControl, const CConnectionTable& bindings,
                                  const std::vector<std::int32_t>& clientHandles,
                                  std::vector<std::int32_t>& serverHandles)
{
    const std::size_t n = static_cast<std::size_t>(bindings.GetSize());
    SafeArray servers = NewVector(VT_I4, n);
    SafeArray clients = NewVector(VT_I4, n);
    SafeArray rates = NewVector(VT_I4, n);
    SafeArray bands = NewVector(VT_R4, n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t client = HandleAt(clientHandles, i);
        // A binding is left out when it has no client handle or when item creation refused it. Its
        // elements stay zero, and the engine receives them as they are.
        if (client == 0 || serverHandles[i] == 0)
            continue;
        const CConnection& b = bindings[static_cast<int>(i)];
        servers.elements()[i] = Variant(serverHandles[i]);
        clients.elements()[i] = Variant(client);
        rates.elements()[i] = Variant(b.UpdateRate);
        bands.elements()[i] = Variant(b.DeadBand);
    }
    // The callback goes with the first advise only; later items join it.
    IUnknown* callback = m_cookie == 0 ? static_cast<IEngineDataSink2*>(&m_sink) : nullptr;
    // The cookie goes in as the current one and comes back from the engine. It is stored only
    // after a successful advise.
    std::int32_t cookie = m_cookie;
    Variant revisedRates, errors;
    std::vector<CBoundItem> records;
    const HRESULT h =
        m_engine->AdviseItems(Variant::missing(), Variant(std::move(servers)), Variant(std::move(clients)),
                              callback, 0, Variant(std::move(bands)), Variant(std::move(rates)),
                              &revisedRates, &cookie, &errors, Variant::missing());
    if (FAILED(h)) {
        // On failure the owner still receives an empty record list. This matches the interface's
        // "none when it failed", and m_cookie stays as it was.
        if (m_owner)
            m_owner->MergeNames(records);
        return h;
    }
    m_cookie = cookie;

    std::string controlName;
    // If the name lookup fails, it is ignored and the records carry an empty control name.
    if (boundControl)
        (void)binding::CDispatchRef(boundControl).GetControlName(controlName);
    const ItemArray errorArray(errors);
    // If there is no error array, all n bindings count as accepted and each gets a record.
    const std::size_t answered = errorArray.IsArray() ? std::min(n, errorArray.Count()) : n;
    HRESULT result = h;
    for (std::size_t i = 0; i < answered; ++i) {
        const CConnection& b = bindings[static_cast<int>(i)];
        const std::int32_t error = errorArray.IntAt(i).value_or(0);
        const std::int32_t client = HandleAt(clientHandles, i);
        // A refused binding clears its server handle and makes the overall result S_FALSE. It is
        // reported to the owner only if it had a client handle.
        if (error < 0) {
            result = SomeItemsRefused;
            serverHandles[i] = 0;
            if (client != 0 && m_owner)
                (void)m_owner->ReportError(MsgItemRefused, error, boundControl, b.Property, b.Variable);
        }
        // One record is made per answered binding, including refused and left-out ones; those
        // carry server handle 0.
        records.push_back(CBoundItem{b.Property, b.Variable, controlName, client, serverHandles[i]});
    }
    if (m_owner)
        m_owner->MergeNames(records);
    return result;
}

// --- reads and writes --------------------------------------------------------

HRESULT CServVar2::Read(const std::string& name, std::int32_t, Variant* value, std::int32_t* state)
{
    // Null output pointers are refused before the engine is checked.
    if (!value || !state)
        return E_INVALIDARG;
    if (!m_engine)
        return E_UNEXPECTED;
    Variant names;
    if (FAILED(MakeSingle(VT_BSTR, Variant(name), names)))
        return E_OUTOFMEMORY;
    return Carried([&] {
        Variant values, errors, qualities, unread1, unread2;
        CheckCall(m_engine->ReadItems(names, Variant::missing(), 0, &values, &errors, &qualities, &unread1,
                                      &unread2));
        // If the engine returned no value array, *value is left untouched.
        if (const Variant* v = ItemArray(values).At(0))
            *value = *v;
        *state = StateOf(ItemArray(qualities).Int16At(0).value_or(0));
        return S_OK;
    });
}

HRESULT CServVar2::Write(const std::string& name, std::int32_t, const Variant& value)
{
    if (!m_engine)
        return E_UNEXPECTED;
    Variant names;
    if (FAILED(MakeSingle(VT_BSTR, Variant(name), names)))
        return E_OUTOFMEMORY;
    // Unlike Server's writes, the value is passed as the caller gave it, by-reference variants
    // included. The timeout argument is not used.
    return Carried([&] { return WriteOne(names, Variant::missing(), SingleValue(value)); });
}

// This link never fills the item-error output; the first item's error comes back as the result
// instead.
HRESULT CServVar2::WriteBound(std::int32_t serverHandle, const Variant& value, std::int32_t*)
{
    if (!m_engine)
        return E_UNEXPECTED;
    Variant handles;
    if (FAILED(MakeSingle(VT_I4, Variant(serverHandle), handles)))
        return E_OUTOFMEMORY;
    return Carried([&] { return WriteOne(Variant::missing(), handles, SingleValue(value)); });
}

HRESULT CServVar2::WriteOne(const Variant& names, const Variant& handles, const Variant& values)
{
    Variant errors;
    CheckCall(m_engine->WriteItems(names, handles, values, &errors));
    // Only the first item's error counts. A negative error becomes the result. A positive code, or
    // a missing error array, gives S_OK.
    const std::int32_t error = ItemArray(errors).IntAt(0).value_or(0);
    return error < 0 ? error : S_OK;
}

HRESULT CServVar2::ReadMulti(const Variant& names, Variant* values, Variant* states)
{
    if (!m_engine)
        return E_UNEXPECTED;
    const SafeArray* nameArray = NamesArray(names);
    if (!nameArray || nameArray->dimensions() != 1)
        return E_INVALIDARG;
    const std::size_t n = nameArray->count();
    SafeArray stateArray;
    // The states use the names' own lower bound, so state i lines up with name i. A memory failure
    // here gives QZ_E_OUTOFMEMORY, unlike Read's E_OUTOFMEMORY.
    if (FAILED(MakeVector(VT_I4, n, nameArray->lower(), stateArray)))
        return QZ_E_OUTOFMEMORY;
    return Carried([&] {
        Variant errors, qualities, unread1, unread2, unusedValues;
        // If the caller passed no values pointer, the values go into a local that is discarded.
        CheckCall(m_engine->ReadItems(Variant(names), Variant(), 0, values ? values : &unusedValues, &errors,
                                      &qualities, &unread1, &unread2));
        const ItemArray qualityArray(qualities);
        // Each of the n names gets a state. Names beyond the engine's quality array read 0 and so
        // become OPC_E_RANGE. QualityAt picks 16 or 32 bits from the quality array's element type.
        for (std::size_t i = 0; i < n; ++i)
            stateArray.elements()[i] = Variant(StateOf(qualityArray.QualityAt(i).value_or(0)));
        // Without a states pointer the array is dropped. The result is S_OK whatever the item
        // states are.
        if (states)
            *states = Variant(std::move(stateArray));
        return S_OK;
    });
}

HRESULT CServVar2::WriteMulti(const Variant& names, const Variant& values, Variant* states)
{
    // A missing engine or an unaccepted names value gives E_FAIL. Only a wrong dimension count
    // gives E_INVALIDARG.
    if (!m_engine)
        return E_FAIL;
    const SafeArray* nameArray = NamesArray(names);
    if (!nameArray)
        return E_FAIL;
    if (nameArray->dimensions() != 1)
        return E_INVALIDARG;
    return Carried([&] {
        // The caller receives the engine's item errors as they are.
        Variant unusedErrors;
        CheckCall(m_engine->WriteItems(Variant(names), Variant(), Variant(values),
                                       states ? states : &unusedErrors));
        return S_OK;
    });
}

// --- values from the engine --------------------------------------------------------

HRESULT CServVar2::OnDataChange(const Variant& values, const Variant& clientHandles, const Variant& qualities)
{
    const ItemArray valueArray(values), handleArray(clientHandles), qualityArray(qualities);
    if (!m_owner || !valueArray.IsArray() || !handleArray.IsArray())
        return S_OK;
    // The owner may detach inside a delivery, and the engine let go of us with it.
    const ComPtr<IDispatch> keepAlive(this);
    try {
        // Delivery covers the items that values, handles and, when present, qualities all answer.
        // Without a quality array every item counts as good.
        std::size_t n = std::min(valueArray.Count(), handleArray.Count());
        if (qualityArray.IsArray())
            n = std::min(n, qualityArray.Count());
        // The loop stops once an OnBoundValue call leads to Detach clearing m_owner.
        for (std::size_t i = 0; i < n && m_owner; ++i) {
            const std::int32_t quality =
                qualityArray.IsArray() ? qualityArray.Int16At(i).value_or(0) : QUALITY_GOOD;
            // At(i) is not null because i is below the value count. The value is copied before the
            // owner is called.
            const Variant value = *valueArray.At(i);
            m_owner->OnBoundValue(handleArray.IntAt(i).value_or(0), value, StateOf(quality));
        }
        return S_OK;
    } catch (const OleException& e) {
        return e.Status();
    } catch (...) {
        // Exceptions other than OleException are translated for IEngineDataSink2 rather than
        // escaping into the engine.
        return TranslateException(IEngineDataSink2::iid, std::current_exception());
    }
}

// --- the callback object -------------------------------------------------------

HRESULT CServVar2::DataSink2::OnDataChange(const Variant& values, const Variant&,
                                           const Variant& clientHandles, const Variant& qualities,
                                           const Variant&, const Variant&)
{
    // link() gives the CServVar2 that embeds this sink, so this cast is a downcast to the object's
    // own type.
    return static_cast<CServVar2&>(link()).OnDataChange(values, clientHandles, qualities);
}

} // namespace varctl::link
