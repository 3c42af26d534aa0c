/*
 * Links properties of controls on the same form, and script calls, to variables of an engine found
 * through a name lookup. Automation reaches the control through the dispatch table, and properties
 * are saved and loaded by doPropExchange. At run time, either a timer or the first release of
 * frozen events runs Connect once. Connect binds each named property through a CCtrl and a slot in
 * m_handles, then subscribes it through the open engine link. The link calls OnBoundValue, which
 * fires ValueChanged for event keys, applies good values to bound controls or reports bad states.
 * Disconnect empties m_link, m_handles, m_eventKeys and m_boundControls together, so values that
 * arrive later find no slot.
 */
#include "varctl/control/QzDataCtrl.h"

#include "varctl/control/DesignPicture.h"
#include "varctl/control/ErrorBox.h"
#include "varctl/control/MessageTable.h"
#include "varctl/control/RegistryDefaults.h"
#include "varctl/control/Status.h"

#include "varctl/binding/ControlSearch.h"
#include "varctl/binding/Ctrl.h"
#include "varctl/binding/DispatchRef.h"
#include "varctl/engine/ItemCodes.h"
#include "varctl/link/ServVar2.h"
#include "varctl/link/Server.h"
#include "varctl/link/TimerWnd.h"

#include "platform/hosting/PropExchange.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <new>

namespace varctl::control {

using platform::com::ComPtr;
using platform::com::Variant;
using platform::hosting::EventFreeze;
using platform::hosting::PropExchange;
using platform::hosting::UserMode;

namespace {

// Automation methods answer with a status value; nothing escapes them.
template <typename Fn>
HRESULT Guarded(Fn&& fn) noexcept
{
    // noexcept holds because every exception becomes a status: std::bad_alloc gives
    // QZ_E_OUTOFMEMORY and anything else gives QZ_E_FAILURE.
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return QZ_E_OUTOFMEMORY;
    } catch (...) {
        return QZ_E_FAILURE;
    }
}

// Function-local static, so one handler serves every instance in the process; it stays empty until
// SetAboutBoxHandler assigns one.
std::function<void()>& AboutBoxHandler()
{
    static std::function<void()> handler;
    return handler;
}

// Clears a flag on every way out.
class BusyScope {
public:
    // Sets the flag to true and the destructor sets it to false rather than restoring the earlier
    // value. Connect tests the flag before making one, so two never nest on it.
    explicit BusyScope(bool& flag)
        : m_flag(flag)
    {
        m_flag = true;
    }
    ~BusyScope() { m_flag = false; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    bool& m_flag;
};

// Runs a clean-up on every way out of a scope.
template <typename Fn>
class OnExit {
public:
    // The stored callable runs in the destructor, so it also runs when an exception leaves the
    // scope; copying is deleted so it runs once.
    explicit OnExit(Fn fn)
        : m_fn(std::move(fn))
    {}
    ~OnExit() { m_fn(); }
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;

private:
    Fn m_fn;
};

// An automation caller that leaves out an optional argument passes VT_ERROR; empty and null count
// as left out too. The type is read from v.target().
bool IsOmitted(const Variant& v)
{
    const VARTYPE vt = v.target().vt();
    return vt == VT_EMPTY || vt == VT_NULL || vt == VT_ERROR;
}

} // namespace

// --- construction and destruction ------------------------------------------------

CQzDataCtrl::CQzDataCtrl()
    : AutomationControl(kClsidQzData, kIidDQzDataEvents)
{
    // The picture is not owned here; onDraw still copes with a null pointer or a null image.
    m_picture = &DesignPicture();
    setInitialExtent(platform::hosting::extentFromPixels(m_picture->width(), m_picture->height()));
    // Fills engine, PC name, tag source and the multiple-engines flag before any saved state is
    // loaded over them.
    ReadRegistryDefaults();
}

CQzDataCtrl::~CQzDataCtrl()
{
    // The timer goes first, and its deleter disarms it, so no tick reaches this object while the
    // rest is torn down.
    m_timer.reset();
    // Closing goes through the window's own way out, which forgets it here.
    if (m_errorBox)
        m_errorBox->reject();
    // This does nothing when the close callback has already emptied the pointer; otherwise the
    // DeleteLater deleter schedules the window's deletion.
    m_errorBox.reset();
    m_names.clear();
}

// Disconnect runs before the base release, so the link, the handles and the bound controls are
// released while this object is still whole.
void CQzDataCtrl::finalRelease()
{
    (void)Disconnect();
    AutomationControl::finalRelease();
}

// The deletion waits for the event loop, so a box that closes from inside its own handler is not
// deleted under that handler.
void CQzDataCtrl::DeleteLater::operator()(CErrorBox* box) const noexcept { box->deleteLater(); }

void CQzDataCtrl::DeleteLater::operator()(link::CTimerWnd* timer) const noexcept
{
    // Disarmed first: a tick still queued must not start anything.
    (void)timer->Arm(nullptr, -1);
    timer->deleteLater();
}

std::vector<platform::com::Guid> CQzDataCtrl::PropertyPages()
{
    return {kClsidPpgGen, kClsidPpgEng, kClsidPpgCtrl, kClsidPpgEvnt};
}

// --- dispatch tables --------------------------------------------------------------

const platform::com::DispatchTable<CQzDataCtrl>& CQzDataCtrl::dispatchTable()
{
    using T = CQzDataCtrl;
    using platform::com::Invocation;
    namespace Id = QzDataDispId;
    constexpr std::uint16_t In = PARAMFLAG_FIN;
    constexpr std::uint16_t InOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
    // The ConnectName and ConnectObject tables use this flag; a table the caller leaves out
    // arrives as VT_ERROR and is caught by IsOmitted.
    constexpr std::uint16_t Optional = PARAMFLAG_FIN | PARAMFLAG_FOPT;

    // Turns a pair of member pointers into getter and setter lambdas: the getter wraps the string
    // in a Variant, and the setter passes v.bstr() on.
    auto text = [](const std::string& (T::*get)() const, HRESULT (T::*set)(std::string)) {
        return std::pair{[get](T& c, Variant& v) {
                             v = Variant((c.*get)());
                             return S_OK;
                         },
                         [set](T& c, const Variant& v) { return (c.*set)(v.bstr()); }};
    };
    // Any value other than VARIANT_FALSE counts as true, so both -1 and 1 set the flag.
    auto flag = [](bool (T::*get)() const, HRESULT (T::*set)(bool)) {
        return std::pair{[get](T& c, Variant& v) {
                             v = Variant((c.*get)());
                             return S_OK;
                         },
                         [set](T& c, const Variant& v) { return (c.*set)(v.boolVal() != VARIANT_FALSE); }};
    };
    auto number = [](std::int32_t (T::*get)() const, HRESULT (T::*set)(std::int32_t)) {
        return std::pair{[get](T& c, Variant& v) {
                             v = Variant((c.*get)());
                             return S_OK;
                         },
                         [set](T& c, const Variant& v) { return (c.*set)(v.i4()); }};
    };
    // A method whose status is its result value.
    auto status = [](std::function<HRESULT(T&, Invocation&)> body) {
        // The HRESULT from the body becomes the method's VT_I4 result, and the invoke itself
        // reports S_OK. A script therefore sees E_INVALIDARG (0x80070057) as the number
        // -2147024809.
        return [body](T& c, Invocation& call) {
            call.result = Variant(static_cast<std::int32_t>(Guarded([&] { return body(c, call); })));
            return S_OK;
        };
    };

    auto [engineGet, enginePut] = text(&T::GetControlEngine, &T::SetControlEngine);
    auto [activatedGet, activatedPut] = flag(&T::GetActivated, &T::SetActivated);
    auto [autoGet, autoPut] = flag(&T::GetAutoConnect, &T::SetAutoConnect);
    auto [timeoutGet, timeoutPut] = number(&T::GetAutoConnectTimeout, &T::SetAutoConnectTimeout);
    auto [rateGet, ratePut] = number(&T::GetDefaultUpdateRate, &T::SetDefaultUpdateRate);
    auto [showGet, showPut] = flag(&T::GetShowErrorBoxes, &T::SetShowErrorBoxes);
    // TagFile and TagSource share this pair, so both dispatch names read and write m_tagSource.
    auto [sourceGet, sourcePut] = text(&T::GetTagSource, &T::SetTagSource);
    auto [pcGet, pcPut] = text(&T::GetPCName, &T::SetPCName);
    auto [multipleGet, multiplePut] = flag(&T::GetMultipleEngines, &T::SetMultipleEngines);

    // Built once on the first call and returned on every later call; the captures are member
    // pointers only, so the table holds no instance state.
    static const auto table =
        platform::com::DispatchTable<T>(kIidDQzData, "_DQzData")
            .property(Id::ControlEngine, "ControlEngine", VT_BSTR, engineGet, enginePut)
            .property(Id::Activated, "Activated", VT_BOOL, activatedGet, activatedPut)
            .property(Id::AutoConnect, "AutoConnect", VT_BOOL, autoGet, autoPut)
            .property(Id::AutoConnectTimeout, "AutoConnectTimeout", VT_I4, timeoutGet, timeoutPut)
            .property(
                Id::DefaultDeadBand, "DefaultDeadBand", VT_R4,
                [](T& c, Variant& v) {
                    v = Variant(c.GetDefaultDeadBand());
                    return S_OK;
                },
                [](T& c, const Variant& v) { return c.SetDefaultDeadBand(v.r4()); })
            .property(Id::DefaultUpdateRate, "DefaultUpdateRate", VT_I4, rateGet, ratePut)
            .property(Id::TagFile, "TagFile", VT_BSTR, sourceGet, sourcePut)
            .property(Id::ShowErrorBoxes, "ShowErrorBoxes", VT_BOOL, showGet, showPut)
            .property(
                Id::ConnectionTable, "ConnectionTable", VT_VARIANT,
                [](T& c, Variant& v) { return c.GetConnectionTable(v); },
                [](T& c, const Variant& v) { return c.SetConnectionTable(v); })
            .method(Id::Connect, "Connect", VT_I4, {}, status([](T& c, Invocation&) { return c.Connect(); }))
            .method(Id::ConnectName, "ConnectName", VT_I4,
                    {{"ControlName", VT_BSTR, In}, {"ConnectionTable", VT_VARIANT, Optional}},
                    status([](T& c, Invocation& call) {
                        // args[1] goes on whole, so an omitted ConnectionTable still carries
                        // VT_ERROR when it reaches ConnectObject.
                        return c.ConnectName(call.args[0].bstr(), call.args[1]);
                    }))
            .method(Id::ConnectObject, "ConnectObject", VT_I4,
                    {{"Object", VT_DISPATCH, In}, {"ConnectionTable", VT_VARIANT, Optional}},
                    status([](T& c, Invocation& call) {
                        return c.ConnectObject(call.args[0].dispatch(), call.args[1]);
                    }))
            .method(Id::Disconnect, "Disconnect", VT_I4, {},
                    status([](T& c, Invocation&) { return c.Disconnect(); }))
            .method(Id::PropertyChangedName, "PropertyChangedName", VT_I4,
                    {{"ControlName", VT_BSTR, In}, {"Property", VT_BSTR, In}},
                    status([](T& c, Invocation& call) {
                        return c.PropertyChangedName(call.args[0].bstr(), call.args[1].bstr());
                    }))
            .method(Id::PropertyChangedObject, "PropertyChangedObject", VT_I4,
                    {{"Object", VT_DISPATCH, In}, {"Property", VT_BSTR, In}},
                    status([](T& c, Invocation& call) {
                        return c.PropertyChangedObject(call.args[0].dispatch(), call.args[1].bstr());
                    }))
            .method(Id::ReadVariable, "ReadVariable", VT_I4,
                    {{"VariableName", VT_BSTR, In},
                     {"Value", VT_VARIANT | VT_BYREF, InOut},
                     {"State", VT_I4 | VT_BYREF, InOut},
                     {"TimeOut", VT_I4, In}},
                    status([](T& c, Invocation& call) {
                        // ref<Variant>() and ref<std::int32_t>() point into the caller's
                        // by-reference arguments, so the value and state read flow back to the
                        // script.
                        return c.ReadVariable(call.args[0].bstr(), call.args[1].ref<Variant>(),
                                              call.args[2].ref<std::int32_t>(), call.args[3].i4());
                    }))
            .method(Id::WriteVariable, "WriteVariable", VT_I4,
                    {{"VariableName", VT_BSTR, In}, {"Value", VT_VARIANT, In}, {"TimeOut", VT_I4, In}},
                    status([](T& c, Invocation& call) {
                        // A by-reference value from a script is written as the value it refers to.
                        return c.WriteVariable(call.args[0].bstr(), call.args[1].dereferenced(),
                                               call.args[2].i4());
                    }))
            .property(Id::TagSource, "TagSource", VT_BSTR, sourceGet, sourcePut)
            .property(Id::PCName, "PCName", VT_BSTR, pcGet, pcPut)
            .property(Id::MultipleEngines, "MultipleEngines", VT_BOOL, multipleGet, multiplePut)
            .method(Id::ReadMultiVariables, "ReadMultiVariables", VT_I4,
                    {{"VarNames", VT_VARIANT, In},
                     {"VarValues", VT_VARIANT | VT_BYREF, InOut},
                     {"ReadStates", VT_VARIANT | VT_BYREF, InOut}},
                    status([](T& c, Invocation& call) {
                        return c.ReadMultiVariables(call.args[0], call.args[1].ref<Variant>(),
                                                    call.args[2].ref<Variant>());
                    }))
            .method(Id::WriteMultiVariables, "WriteMultiVariables", VT_I4,
                    {{"VarNames", VT_VARIANT, In},
                     {"VarValues", VT_VARIANT, In},
                     {"WriteStates", VT_VARIANT | VT_BYREF, InOut}},
                    status([](T& c, Invocation& call) {
                        return c.WriteMultiVariables(call.args[0], call.args[1], call.args[2].ref<Variant>());
                    }))
            .method(Id::AboutBox, "AboutBox", VT_EMPTY, {}, [](T& c, Invocation&) {
                c.AboutBox();
                return S_OK;
            });
    return table;
}

const platform::com::DispatchTable<CQzDataCtrl>& CQzDataCtrl::eventTable()
{
    // The bodies are empty because events go outward; the parameter order must match the Variant
    // lists passed to fireEvent in OnBoundValue and ReportError.
    static const auto table =
        platform::com::DispatchTable<CQzDataCtrl>(kIidDQzDataEvents, "_DQzDataEvents")
            .method(QzDataEventId::ValueChanged, "ValueChanged", VT_EMPTY,
                    {{"Property", VT_BSTR}, {"VarName", VT_BSTR}, {"Value", VT_VARIANT}, {"Quality", VT_I2}},
                    {})
            .method(QzDataEventId::ConnectionError, "ConnectionError", VT_EMPTY,
                    {{"State", VT_I4}, {"Object", VT_DISPATCH}, {"Property", VT_BSTR}, {"VarName", VT_BSTR}},
                    {});
    return table;
}

// --- properties ---------------------------------------------------------------------

bool CQzDataCtrl::AtDesignTime() const { return ambientUserMode() == UserMode::Design; }

// Notify::AllProperties sends DISPID_UNKNOWN, which under the property notification convention
// tells the container that any property may have changed.
void CQzDataCtrl::Changed(DISPID id, Notify notify)
{
    setModified();
    boundPropertyChanged(notify == Notify::AllProperties ? DISPID_UNKNOWN : id);
}

// At design time the new value also becomes the registry default, which ReadRegistryDefaults gives
// the next new control.
HRESULT CQzDataCtrl::StoreWithDefault(std::string& field, std::string value, std::string_view defaultName,
                                      DISPID id)
{
    field = std::move(value);
    if (AtDesignTime())
        WriteRegistryDefault(defaultName, field);
    Changed(id);
    return S_OK;
}

HRESULT CQzDataCtrl::SetControlEngine(std::string value)
{
    return StoreWithDefault(m_controlEngine, std::move(value), DefaultControlEngine,
                            QzDataDispId::ControlEngine);
}

HRESULT CQzDataCtrl::SetActivated(bool value)
{
    m_activated = value;
    // Applied to an open link only: a link opened later starts as the engine starts it.
    if (m_link)
        (void)(value ? m_link->Activate() : m_link->Deactivate());
    Changed(QzDataDispId::Activated);
    return S_OK;
}

HRESULT CQzDataCtrl::SetAutoConnect(bool value)
{
    return Store(m_autoConnect, value, QzDataDispId::AutoConnect);
}

HRESULT CQzDataCtrl::SetAutoConnectTimeout(std::int32_t value)
{
    return Store(m_autoConnectTimeout, value, QzDataDispId::AutoConnectTimeout);
}

HRESULT CQzDataCtrl::SetDefaultDeadBand(float value)
{
    return Store(m_defaultDeadBand, value, QzDataDispId::DefaultDeadBand);
}

HRESULT CQzDataCtrl::SetDefaultUpdateRate(std::int32_t value)
{
    return Store(m_defaultUpdateRate, value, QzDataDispId::DefaultUpdateRate);
}

HRESULT CQzDataCtrl::SetShowErrorBoxes(bool value)
{
    return Store(m_showErrorBoxes, value, QzDataDispId::ShowErrorBoxes);
}

HRESULT CQzDataCtrl::GetConnectionTable(Variant& table) const { return m_connectionTable.Build(table); }

HRESULT CQzDataCtrl::SetConnectionTable(const Variant& table)
{
    // An invalid value leaves the table empty; that is all the caller learns.
    (void)m_connectionTable.Parse(table, m_defaultUpdateRate, m_defaultDeadBand);
    // Only marks the control modified; unlike the setters that use Changed, no property change
    // notice goes out.
    setModified();
    return S_OK;
}

HRESULT CQzDataCtrl::SetTagSource(std::string value)
{
    m_tagSource = std::move(value);
    // Notifies all properties, then writes the registry default; StoreWithDefault does the same
    // two steps in the other order.
    Changed(QzDataDispId::TagSource, Notify::AllProperties);
    if (AtDesignTime())
        WriteRegistryDefault(DefaultTagSource, m_tagSource);
    return S_OK;
}

HRESULT CQzDataCtrl::SetPCName(std::string value)
{
    return StoreWithDefault(m_pcName, std::move(value), DefaultPCName, QzDataDispId::PCName);
}

HRESULT CQzDataCtrl::SetMultipleEngines(bool value)
{
    return Store(m_multipleEngines, value, QzDataDispId::MultipleEngines);
}

// Hands out a pointer to a member table; it stays valid only as long as this control does.
HRESULT CQzDataCtrl::GetCtrlTable(binding::CCtrlTable** table)
{
    if (!table)
        return E_POINTER;
    *table = &m_ctrlTable;
    return S_OK;
}

HRESULT CQzDataCtrl::SetModified()
{
    setModified();
    return S_OK;
}

// --- persistence ----------------------------------------------------------------------

void CQzDataCtrl::doPropExchange(PropExchange& px)
{
    // Streams older than version 0x00020000 hold no MultipleEngines or PCName. Loading one sets
    // those two to false and empty instead of keeping the registry defaults.
    const std::uint32_t version = exchangeVersionAndBase(px, CurrentVersion);
    // The numbers here (true, 100, 100, 0.0) match those onResetState sets.
    px.exchange("AutoConnect", m_autoConnect, true);
    px.exchange("AutoConnectTimeout", m_autoConnectTimeout, 100);
    px.exchange("DefaultUpdateRate", m_defaultUpdateRate, 100);
    px.exchange("DefaultDeadBand", m_defaultDeadBand, 0.0f);
    if (version >= 0x00020000) {
        px.exchange("MultipleEngines", m_multipleEngines);
        px.exchange("TagSource", m_tagSource);
        px.exchange("PCName", m_pcName);
    } else {
        px.exchange("TagSource", m_tagSource);
        if (px.isLoading()) {
            m_multipleEngines = false;
            m_pcName.clear();
        }
    }
    px.exchange("ControlEngine", m_controlEngine);
    px.exchange("ShowErrorBoxes", m_showErrorBoxes, true);
    m_connectionTable.Exchange(px, "ConnectionTable");
    m_ctrlTable.Exchange(px, binding::CCtrlTable::DefaultPrefix);
}

void CQzDataCtrl::afterPropExchange(const PropExchange&)
{
    // Cached, because Connect compares each control's TagServerName with it and ShowMessage uses
    // it as the window title.
    m_displayName = ambientDisplayName();
    // Design time never keeps a link and never arms auto-connect.
    if (AtDesignTime()) {
        (void)Disconnect();
        return;
    }
    // The timer is armed only when either table has something to connect; its tick then reaches
    // AutoConnectNow.
    if (m_autoConnect && (!m_ctrlTable.IsEmpty() || !m_connectionTable.IsEmpty()))
        ArmAutoConnect();
}

// Clearing m_autoConnectDone allows one more auto-connect. AutoConnectTimeout is not touched, and
// MultipleEngines follows the registry tag source again.
void CQzDataCtrl::onResetState()
{
    (void)Disconnect();
    m_autoConnect = true;
    m_activated = true;
    m_showErrorBoxes = true;
    m_defaultUpdateRate = 100;
    m_defaultDeadBand = 0.0f;
    m_eventsUnfrozen = false;
    m_autoConnectDone = false;
    ReadRegistryDefaults();
    resetProperties();
}

void CQzDataCtrl::ReadRegistryDefaults()
{
    (void)ReadRegistryDefault(DefaultControlEngine, m_controlEngine);
    (void)ReadRegistryDefault(DefaultPCName, m_pcName);
    (void)ReadRegistryDefault(DefaultTagSource, m_tagSource);
    // True exactly when the registry gave a non-empty tag source.
    m_multipleEngines = !m_tagSource.empty();
}

void CQzDataCtrl::onDraw(QPainter& painter, const QRect& bounds)
{
    // Without a usable picture the whole area is filled white.
    if (!m_picture || m_picture->isNull()) {
        painter.fillRect(bounds, Qt::white);
        return;
    }
    painter.drawImage(bounds.topLeft(), *m_picture);
}

// --- connection lifecycle -------------------------------------------------------------

void CQzDataCtrl::SetObjectLookup(ObjectLookup lookup)
{
    // Passing an empty lookup restores the platform's lookup instead of leaving none.
    m_lookup = lookup ? std::move(lookup) : PlatformObjectLookup();
}

// Tries each candidate name in order and stops at the first lookup that yields an object; the
// first name is the one every report shows. With no candidates, last stays E_FAIL and the report
// names an empty string.
HRESULT CQzDataCtrl::OpenEngineLink()
{
    if (m_link)
        return E_FAIL;
    const std::vector<std::string> candidates =
        EngineDisplayNames({m_controlEngine, m_pcName, m_tagSource, m_multipleEngines});
    const std::string first = candidates.empty() ? std::string() : candidates.front();

    ComPtr<IUnknown> engine;
    HRESULT last = E_FAIL;
    for (const std::string& name : candidates) {
        // Cleared before each try, so an object left behind by a failed lookup is never used.
        engine = nullptr;
        last = m_lookup(name, EngineBindOptions(), engine);
        if (SUCCEEDED(last) && !engine)
            last = E_POINTER; // a lookup that claims success without an object
        if (SUCCEEDED(last))
            break;
    }
    if (!engine || FAILED(last)) {
        ReportError(IDS_CONNECT_SERVER, last, dispatch(), first, {});
        return last;
    }

    // The newer link kind first; engines that only have the older interface get the older kind.
    link::EngineLinkPtr candidate = link::CServVar2::Create();
    // Attached to the engine object the loop found; a failed attach falls back to CServer once.
    HRESULT h = candidate->Attach(this, engine.get());
    if (FAILED(h)) {
        candidate = link::CServer::Create();
        h = candidate->Attach(this, engine.get());
    }
    if (FAILED(h)) {
        candidate.reset();
        ReportError(IDS_CONNECT_SERVER, h, dispatch(), first, {});
        return h;
    }
    // Stored only after a successful attach, so a non-null m_link always means an attached link.
    m_link = std::move(candidate);
    return h;
}

// A failure is reported twice: OpenEngineLink reports its own state, then a second report names
// "@" plus the engine. With an empty ControlEngine that is "@" followed by DefaultEngine. The
// status returned is the one from OpenEngineLink.
HRESULT CQzDataCtrl::EnsureConnected()
{
    if (m_link)
        return S_OK;
    const HRESULT h = OpenEngineLink();
    if (m_link)
        return S_OK;
    const std::string engine = m_controlEngine.empty() ? std::string(DefaultEngine) : m_controlEngine;
    ReportError(IDS_CONNECT_SERVER, QZ_E_OPENLINKFAILED, dispatch(), "@" + engine, {});
    return h;
}

void CQzDataCtrl::ArmAutoConnect()
{
    // If Arm fails, the unique_ptr's plain delete runs at the end of scope. Otherwise the release
    // hands the timer to m_timer, whose DeleteLater deleter also destroys any earlier timer.
    auto timer = std::make_unique<link::CTimerWnd>();
    if (!timer->Arm(this, m_autoConnectTimeout))
        return; // a timer that cannot run is dropped at once
    m_timer.reset(timer.release());
}

void CQzDataCtrl::AutoConnectNow()
{
    if (m_autoConnectDone)
        return;
    // Set even when AutoConnect is false, so a later release of events does not try again.
    m_autoConnectDone = true;
    // May run inside the timer's own tick: the pointer lets it go later.
    m_timer.reset();
    if (m_autoConnect)
        (void)Connect();
}

void CQzDataCtrl::onFreezeEvents(EventFreeze freeze)
{
    // Done before the design-time check, so the link side learns of it in both modes.
    link::SetFreezeSeen(true);
    if (AtDesignTime())
        return;
    const bool released = freeze == EventFreeze::Released;
    // Only a change from frozen to released triggers AutoConnectNow, so a connection can come
    // before the timer fires; the timer's later tick then finds the done flag.
    if (released && !m_eventsUnfrozen && !m_autoConnectDone)
        AutoConnectNow();
    m_eventsUnfrozen = released;
}

HRESULT CQzDataCtrl::Disconnect()
{
    // The link goes first so nothing new is subscribed while the bindings are taken apart.
    m_link.reset();
    // The binding runtime's part: client handles, event keys, bound controls.
    // Values a link still delivers for old handles then find no slot.
    m_handles.ResetHandles();
    m_eventKeys.clear();
    // The map is emptied before any UnbindAll runs, so a call back into this control during
    // unbinding finds no bound controls.
    const auto controls = std::exchange(m_boundControls, {});
    for (const auto& [target, ctrl] : controls)
        ctrl->UnbindAll();
    return S_OK;
}

HRESULT CQzDataCtrl::Connect()
{
    // A second Connect reached from inside the first, for example from a report handler, returns
    // S_OK at once and does nothing.
    if (m_connectBusy)
        return S_OK;
    BusyScope busy(m_connectBusy);
    return Guarded([&]() -> HRESULT {
        std::vector<ComPtr<IUnknown>> objects;
        if (HRESULT h = binding::FormObjects(unknown(), objects); FAILED(h))
            return h;

        // Controls that name this one as their tag server bind themselves.
        for (const ComPtr<IUnknown>& object : objects) {
            const binding::CDispatchRef control(object.get());
            std::string server;
            // Such a control connects with an omitted table, so ConnectObject reads the control's
            // own ConnectionTable property; the results are ignored.
            if (control && SUCCEEDED(control.GetPropertyText("TagServerName", server)) &&
                server == m_displayName)
                (void)ConnectObject(control.GetDispatch(), Variant());
        }

        // Failures are ORed, so any failure sets the high bit and makes the result FAILED, but the
        // code is a bit mix. E_INVALIDARG | E_FAIL gives 0x80070057 | 0x80004005 = 0x80074057.
        HRESULT combined = S_OK;
        m_ctrlTable.ForEach([&](const std::string& name, binding::CConnectionTable& list) {
            // An entry with an empty name has no control, so ConnectEntries connects it as event
            // keys.
            if (name.empty()) {
                combined |= ConnectEntries(nullptr, list);
                return;
            }
            ComPtr<IDispatch> control;
            const HRESULT found = binding::FindControlByName(unknown(), name, control);
            // A name that cannot be found adds its lookup failure to the result; no report is
            // shown for it.
            combined |= SUCCEEDED(found) ? ConnectEntries(control.get(), list) : found;
        });
        if (!m_connectionTable.IsEmpty())
            (void)ConnectEntries(nullptr, m_connectionTable);
        return combined;
    });
}

HRESULT CQzDataCtrl::ConnectName(const std::string& controlName, const Variant& table)
{
    return Guarded([&] {
        // With no object, an omitted table gives E_INVALIDARG, while a given table connects as
        // event keys.
        if (controlName.empty())
            return ConnectObject(nullptr, table);
        ComPtr<IDispatch> control;
        if (HRESULT h = binding::FindControlByName(unknown(), controlName, control); FAILED(h))
            return h;
        return ConnectObject(control.get(), table);
    });
}

HRESULT CQzDataCtrl::ConnectObject(IDispatch* object, const Variant& table)
{
    return Guarded([&] {
        binding::CConnectionTable entries;
        // An omitted table needs an object whose own ConnectionTable property parses. Parse and
        // GetProperty must return exactly S_OK; S_FALSE counts as a failure too.
        if (IsOmitted(table)) {
            if (!object)
                return E_INVALIDARG;
            Variant own;
            if (binding::CDispatchRef(object).GetProperty("ConnectionTable", own) != S_OK ||
                entries.Parse(own, m_defaultUpdateRate, m_defaultDeadBand) != S_OK)
                return E_INVALIDARG;
        } else if (entries.Parse(table.target(), m_defaultUpdateRate, m_defaultDeadBand) != S_OK) {
            return E_INVALIDARG;
        }
        // Parse was given the current default update rate and dead band.
        return ConnectEntries(object, entries);
    });
}

HRESULT CQzDataCtrl::ConnectEntries(IDispatch* target, const binding::CConnectionTable& table)
{
    // An empty table fails before any link is opened.
    if (table.IsEmpty())
        return E_INVALIDARG;
    return Guarded([&]() -> HRESULT {
        if (!m_link) {
            // A link is opened lazily; success without a link still returns QZ_E_NOTCONNECTED.
            if (HRESULT h = OpenEngineLink(); FAILED(h) || !m_link)
                return FAILED(h) ? h : QZ_E_NOTCONNECTED;
        }
        if (!target)
            return ConnectEventKeys(table);

        std::vector<bool> pending(static_cast<std::size_t>(table.GetSize()), true);
        // The first pass binds the properties the control itself has. Entries still pending are
        // tried on its extender. When the second pass runs, its result replaces the first.
        // Example: Value binds on the control, and Visible binds on the extender.
        HRESULT result = BindPass(target, table, pending, Pass::Target);
        if (std::none_of(pending.begin(), pending.end(), [](bool p) { return p; }))
            return result;
        ComPtr<IDispatch> extender;
        if (FAILED(binding::CDispatchRef(target).GetExtendedControl(extender)) || !extender) {
            // Without an extender, every entry still pending is reported here, since the target
            // pass never reports them.
            for (int i = 0; i < table.GetSize(); ++i)
                if (pending[static_cast<std::size_t>(i)])
                    ReportError(IDS_PROPERTY_NOT_FOUND, E_INVALIDARG, target, table[i].Property,
                                table[i].Variable);
            return result;
        }
        return BindPass(extender.get(), table, pending, Pass::Extender);
    });
}

HRESULT CQzDataCtrl::ConnectEventKeys(const binding::CConnectionTable& table)
{
    // Each entry gets an event-key handle whose slot key indexes m_eventKeys. Keys are only
    // appended until Disconnect clears them. A handle of 0 means allocation failed, and the
    // bad_alloc becomes QZ_E_OUTOFMEMORY in the caller's Guarded.
    std::vector<std::int32_t> handles(static_cast<std::size_t>(table.GetSize()), 0);
    for (int i = 0; i < table.GetSize(); ++i) {
        const std::int32_t h = m_handles.AllocHandle(binding::CHandleTable::Use::EventKey);
        if (h == 0)
            throw std::bad_alloc();
        m_eventKeys.emplace_back(table[i].Property, table[i].Variable);
        m_handles.InUse(h)->key = static_cast<std::int32_t>(m_eventKeys.size() - 1);
        handles[static_cast<std::size_t>(i)] = h;
    }
    // Subscribed with this control's own dispatch as the target.
    return SubscribeEntries(dispatch(), table, handles);
}

HRESULT CQzDataCtrl::BindPass(IDispatch* target, const binding::CConnectionTable& table,
                              std::vector<bool>& pending, Pass pass)
{
    // A target that is already bound reuses its CCtrl, so new properties join the existing
    // bindings.
    ComPtr<binding::CCtrl> ctrl;
    bool created = false;
    if (auto known = m_boundControls.find(target); known != m_boundControls.end()) {
        ctrl = known->second;
    } else {
        ctrl = platform::com::makeObject<binding::CCtrl>();
        ctrl->SetTarget(this, target);
        created = true;
    }
    // A new CCtrl that is not kept lets go of its target and connection on every way out.
    bool kept = !created;
    // The clean-up unbinds a new CCtrl unless it was kept below; an existing CCtrl is never
    // unbound here.
    const OnExit discard([&] {
        if (!kept)
            ctrl->UnbindAll();
    });

    // Sized like pending. Entries that are not bound in this pass keep handle 0, and
    // SubscribeEntries skips them.
    std::vector<std::int32_t> handles(pending.size(), 0);
    bool hit = false;
    for (int i = 0; i < table.GetSize(); ++i) {
        const auto at = static_cast<std::size_t>(i);
        if (!pending[at])
            continue;
        const std::int32_t h = m_handles.AllocHandle(binding::CHandleTable::Use::Property);
        if (h == 0)
            throw std::bad_alloc();
        const DISPID id = ctrl->BindProperty(table[i].Property, h, table[i].Variable);
        // The property is missing on this object: the handle goes back, and only the extender pass
        // reports it, since the target pass leaves it for the extender.
        if (id == DISPID_UNKNOWN) {
            m_handles.FreeHandle(h);
            if (pass == Pass::Extender)
                ReportError(IDS_PROPERTY_NOT_FOUND, E_INVALIDARG, target, table[i].Property,
                            table[i].Variable);
            continue;
        }
        // The slot gets the CCtrl and the property's DISPID now; its link handle comes from
        // SubscribeEntries.
        binding::CHandleTable::Slot* slot = m_handles.InUse(h);
        slot->ctrl = ctrl;
        slot->key = id;
        handles[at] = h;
        pending[at] = false;
        hit = true;
    }

    // With nothing bound, nothing is subscribed and the pass gives E_INVALIDARG.
    const HRESULT result = hit ? SubscribeEntries(target, table, handles) : E_INVALIDARG;
    // A new CCtrl is kept only after a successful subscription that left it with bindings or
    // advised; otherwise the OnExit clean-up unbinds it.
    if (created && SUCCEEDED(result) && (ctrl->BindingCount() > 0 || ctrl->IsAdvised())) {
        m_boundControls[target] = ctrl;
        kept = true;
        // Lets the bound control find its data control; most controls have no such property.
        if (pass == Pass::Target)
            (void)binding::CDispatchRef(target).PutProperty(std::string("TagServerObject"),
                                                            Variant(dispatch()));
    }
    return result;
}

HRESULT CQzDataCtrl::SubscribeEntries(IDispatch* target, const binding::CConnectionTable& table,
                                      const std::vector<std::int32_t>& handles)
{
    // One Subscribe call covers the whole table. Entry i gets servers[i], and a short servers list
    // gives 0. Example: handles {5,0,7} with servers {11}: slot 5 links to 11, entry 1 is skipped
    // and handle 7 is freed.
    std::vector<std::int32_t> servers;
    const HRESULT h = m_link ? m_link->Subscribe(target, table, handles, servers) : QZ_E_NOTCONNECTED;
    for (int i = 0; i < table.GetSize(); ++i) {
        const std::int32_t client = handles[static_cast<std::size_t>(i)];
        if (client == 0)
            continue;
        // If the whole subscription failed, every entry that had a handle is reported and its
        // handle is freed.
        if (FAILED(h)) {
            ReportError(IDS_CONNECT_TABLE, h, target, table[i].Property, table[i].Variable);
            m_handles.FreeHandle(client);
            continue;
        }
        const std::int32_t server = static_cast<std::size_t>(i) < servers.size() ? servers[i] : 0;
        // A handler of a report during Subscribe may have disconnected: the slot is gone then.
        binding::CHandleTable::Slot* slot = m_handles.InUse(client);
        if (slot && server != 0)
            slot->link = server;
        else
            m_handles.FreeHandle(client); // refused items were reported by the link
    }
    return h;
}

void CQzDataCtrl::UnbindControl(const ComPtr<binding::CCtrl>& ctrl)
{
    // Handles go first so values for this control that arrive later find no slot. The caller holds
    // its own ComPtr, so erasing the map entry does not end the CCtrl before UnbindAll.
    m_handles.FreeHandlesOf(ctrl.get());
    std::erase_if(m_boundControls, [&](const auto& entry) { return entry.second == ctrl; });
    ctrl->UnbindAll();
}

HRESULT CQzDataCtrl::PropertyChangedName(const std::string& controlName, const std::string& property)
{
    return Guarded([&] {
        // Checked in this order: arguments, then link, then the name lookup.
        if (controlName.empty() || property.empty())
            return E_INVALIDARG;
        if (!m_link)
            return QZ_E_NOTCONNECTED;
        ComPtr<IDispatch> control;
        if (HRESULT h = binding::FindControlByName(unknown(), controlName, control); FAILED(h))
            return h;
        return PropertyChangedObject(control.get(), property);
    });
}

HRESULT CQzDataCtrl::PropertyChangedObject(IDispatch* object, const std::string& property)
{
    // Writes the bound property's current value back to its variable through the slot's link
    // handle.
    if (!object || property.empty())
        return E_INVALIDARG;
    return Guarded([&]() -> HRESULT {
        auto bound = m_boundControls.find(object);
        if (!m_link || bound == m_boundControls.end())
            return QZ_E_NOTCONNECTED;
        const ComPtr<binding::CCtrl> ctrl = bound->second;
        std::int32_t client = 0;
        Variant value;
        // Any status other than S_OK, S_FALSE included, ends the call with that status.
        if (HRESULT h = ctrl->ReadBoundValue(property, client, value); h != S_OK)
            return h;
        // The link may have gone while the property was read.
        const binding::CHandleTable::Slot* slot = m_handles.InUse(client);
        if (!slot || !m_link)
            return QZ_E_NOTCONNECTED;
        std::int32_t itemError = 0;
        const HRESULT h = m_link->WriteBound(slot->link, value, &itemError);
        // An item error from the link takes the place of the call's own status.
        return itemError != 0 ? itemError : h;
    });
}

// Unlike PropertyChangedObject, no item error is asked for, so only the call status comes back.
HRESULT CQzDataCtrl::WriteBack(std::int32_t clientHandle, const Variant& value)
{
    const binding::CHandleTable::Slot* slot = m_handles.InUse(clientHandle);
    if (!m_link || !slot)
        return QZ_E_NOTCONNECTED;
    return m_link->WriteBound(slot->link, value, nullptr);
}

void CQzDataCtrl::ReportWriteBackFailure(HRESULT state, IDispatch* control, const std::string& property,
                                         const std::string& variable)
{
    ReportError(IDS_WRITE_PROPERTY, state, control, property, variable);
}

// --- variable access -------------------------------------------------------------------

HRESULT CQzDataCtrl::ReadVariable(const std::string& name, Variant* value, std::int32_t* state,
                                  std::int32_t timeOut)
{
    // EnsureConnected opens the link if needed and reports a failure before the read is tried; the
    // multi-variable calls below follow the same path.
    return Guarded([&] {
        if (HRESULT h = EnsureConnected(); FAILED(h))
            return h;
        return m_link->Read(name, timeOut, value, state);
    });
}

HRESULT CQzDataCtrl::WriteVariable(const std::string& name, const Variant& value, std::int32_t timeOut)
{
    return Guarded([&] {
        if (HRESULT h = EnsureConnected(); FAILED(h))
            return h;
        return m_link->Write(name, timeOut, value);
    });
}

HRESULT CQzDataCtrl::ReadMultiVariables(const Variant& names, Variant* values, Variant* states)
{
    return Guarded([&] {
        if (HRESULT h = EnsureConnected(); FAILED(h))
            return h;
        return m_link->ReadMulti(names, values, states);
    });
}

HRESULT CQzDataCtrl::WriteMultiVariables(const Variant& names, const Variant& values, Variant* states)
{
    return Guarded([&] {
        if (HRESULT h = EnsureConnected(); FAILED(h))
            return h;
        return m_link->WriteMulti(names, values, states);
    });
}

void CQzDataCtrl::AboutBox()
{
    // With no handler set, the call does nothing.
    if (const auto& handler = AboutBoxHandler())
        handler();
}

void CQzDataCtrl::SetAboutBoxHandler(std::function<void()> handler)
{
    // Replaces the handler for every instance in the process.
    AboutBoxHandler() = std::move(handler);
}

// --- what the links call ---------------------------------------------------------------

void CQzDataCtrl::OnBoundValue(std::int32_t clientHandle, const Variant& value, std::int32_t state)
{
    // Freed slots and handles from before a Disconnect belong to no binding.
    const binding::CHandleTable::Slot* slot = m_handles.InUse(clientHandle);
    if (!slot)
        return;
    // The quality is the low 16 bits of the state; state 0x12340056 gives quality 0x0056.
    const auto quality = static_cast<std::int16_t>(state & 0xFFFF);
    // Event keys fire ValueChanged whatever the quality, with the quality passed as the event's
    // last argument.
    if (slot->use == binding::CHandleTable::Use::EventKey) {
        if (slot->key < 0 || static_cast<std::size_t>(slot->key) >= m_eventKeys.size())
            return;
        const auto& [key, variable] = m_eventKeys[static_cast<std::size_t>(slot->key)];
        fireEvent(QzDataEventId::ValueChanged, {Variant(key), Variant(variable), value, Variant(quality)});
        return;
    }
    // Only good values reach a bound control.
    if (quality == QUALITY_GOOD) {
        const ComPtr<binding::CCtrl> ctrl = slot->ctrl;
        // A control deleted from the form answers every call as disconnected.
        if (ctrl && ctrl->ApplyValue(slot->key, value, state) == RPC_E_DISCONNECTED)
            UnbindControl(ctrl);
        return;
    }
    // A bad state is reported only for a handle that MergeNames has recorded; otherwise it is
    // dropped without a report.
    auto named = std::find_if(m_names.begin(), m_names.end(), [&](const link::CBoundItem& item) {
        return item.ClientHandle == clientHandle;
    });
    if (named != m_names.end())
        ReportStateError(IDS_READ_VARIABLE, state, named->ControlName, named->Property, named->Variable);
}

// Items match on Property plus ControlName. A new pair is appended; for a known pair only Variable
// changes, and its stored handles stay as they were.
void CQzDataCtrl::MergeNames(const std::vector<link::CBoundItem>& items)
{
    for (const link::CBoundItem& item : items) {
        auto same = std::find_if(m_names.begin(), m_names.end(), [&](const link::CBoundItem& stored) {
            return stored.Property == item.Property && stored.ControlName == item.ControlName;
        });
        if (same == m_names.end())
            m_names.push_back(item);
        else if (same->Variable != item.Variable)
            same->Variable = item.Variable;
    }
}

std::optional<link::CBoundItem> CQzDataCtrl::FindBoundItem(std::int32_t serverHandle) const
{
    // A linear search that returns a copy of the first item with that server handle.
    for (const link::CBoundItem& item : m_names)
        if (item.ServerHandle == serverHandle)
            return item;
    return std::nullopt;
}

// --- reports ----------------------------------------------------------------------------

bool CQzDataCtrl::ReportError(std::int32_t messageId, HRESULT state, IDispatch* object,
                              const std::string& property, const std::string& variable)
{
    // A handler may let go of the control while it runs.
    const ComPtr<IUnknown> keepAlive(unknown());
    try {
        // ConnectionError fires on every report, even when boxes are off. The return says whether
        // a box was meant, and it is true even when ShowMessage only raised the open window.
        fireEvent(QzDataEventId::ConnectionError, {Variant(static_cast<std::int32_t>(state)), Variant(object),
                                                   Variant(property), Variant(variable)});
        if (!m_showErrorBoxes)
            return false;
        std::string name;
        if (object)
            (void)binding::CDispatchRef(object).GetControlName(name);
        if (name.empty())
            name = MessageText(IDS_UNKNOWN_NAME);
        // The name, property and variable fill %1, %2 and %3, and StateLine adds a second line of
        // the form "State 80070057: <system text>.".
        ShowMessage(FormatMessage(messageId, name, property, variable) + '\n' + StateLine(state));
        return true;
    } catch (...) {
        // Any exception gives back only whether boxes are enabled.
        return m_showErrorBoxes;
    }
}

void CQzDataCtrl::ReportStateError(std::int32_t messageId, HRESULT state, const std::string& controlName,
                                   const std::string& property, const std::string& variable)
{
    // Fires no event, unlike ReportError; the second line comes from StateErrorLine for this
    // message id.
    if (!m_showErrorBoxes)
        return;
    try {
        const std::string name =
            controlName.empty() ? std::string(MessageText(IDS_UNKNOWN_NAME)) : controlName;
        ShowMessage(FormatMessage(messageId, name, property, variable) + '\n' +
                    std::string(StateErrorLine(messageId, state)));
    } catch (...) {
        // The report is lost; the caller goes on.
    }
}

void CQzDataCtrl::ShowMessage(const std::string& text)
{
    // One window at a time: a later message only brings it forward and is lost.
    if (m_errorBox) {
        m_errorBox->BringToFront();
        return;
    }
    // Windows need a widget application; a host without one gets the events only.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    // Uses the cached name, or asks the container again when none was cached.
    const std::string title = m_displayName.empty() ? ambientDisplayName() : m_displayName;
    // The close callback empties m_errorBox, so the next message opens a new window; ErrorBoxPtr
    // deletes it through deleteLater.
    ErrorBoxPtr box(new CErrorBox(title, text, [this] { m_errorBox.reset(); }));
    box->show();
    m_errorBox = std::move(box);
}

} // namespace varctl::control
