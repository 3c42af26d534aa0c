#pragma once

#include "varctl/control/ControlIds.h"
#include "varctl/control/CtrlTableAccess.h"
#include "varctl/control/EngineNames.h"

#include "varctl/binding/BindingOwner.h"
#include "varctl/binding/ConnectionTable.h"
#include "varctl/binding/CtrlTable.h"
#include "varctl/binding/HandleTable.h"
#include "varctl/link/EngineLink.h"
#include "varctl/link/LinkOwner.h"

#include "platform/hosting/AutomationControl.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QImage;

namespace varctl::link {
class CTimerWnd;
}

namespace varctl::control {

class CErrorBox;

// The data control's automation interface; its members are those of
// CQzDataCtrl::dispatchTable().
struct DQzData : IDispatch {
    static constexpr platform::com::Guid iid = kIidDQzData;
    using Base = IDispatch;
};

// Member identifiers of _DQzData.
namespace QzDataDispId {
constexpr DISPID ControlEngine = 1;
constexpr DISPID Activated = 2;
constexpr DISPID AutoConnect = 3;
constexpr DISPID AutoConnectTimeout = 4;
constexpr DISPID DefaultDeadBand = 5;
constexpr DISPID DefaultUpdateRate = 6;
constexpr DISPID TagFile = 7;
constexpr DISPID ShowErrorBoxes = 8;
constexpr DISPID ConnectionTable = 9;
constexpr DISPID Connect = 10;
constexpr DISPID ConnectName = 11;
constexpr DISPID ConnectObject = 12;
constexpr DISPID Disconnect = 13;
constexpr DISPID PropertyChangedName = 14;
constexpr DISPID PropertyChangedObject = 15;
constexpr DISPID ReadVariable = 16;
constexpr DISPID WriteVariable = 17;
constexpr DISPID TagSource = 18;
constexpr DISPID PCName = 19;
constexpr DISPID MultipleEngines = 20;
constexpr DISPID ReadMultiVariables = 21;
constexpr DISPID WriteMultiVariables = 22;
constexpr DISPID AboutBox = DISPID_ABOUTBOX;
} // namespace QzDataDispId

// Member identifiers of _DQzDataEvents.
namespace QzDataEventId {
constexpr DISPID ValueChanged = 1;
constexpr DISPID ConnectionError = 2;
} // namespace QzDataEventId

// The data control QzData: reaches one soft-controller engine by display
// name through at most one engine link, reads and writes its variables by
// name, and reports failures as ConnectionError events and, optionally, in
// its error window. It persists its settings and binding tables with the
// host form and is invisible at run time.
//
// It binds properties of the other controls of its form to engine variables
// (values flow in, changes flow back) and raises ValueChanged for the
// variables of its own table (event keys).
class CQzDataCtrl : public platform::hosting::AutomationControl<CQzDataCtrl, DQzData, ICtrlTableAccess>,
                    public link::ILinkOwner,
                    public binding::IBindingOwner {
public:
    static constexpr std::uint32_t CurrentVersion = 0x00020000;
    static constexpr std::string_view UserTypeName = "Vexmor QzData Control";
    static constexpr std::string_view ProgId = "Vexmor.QzJvData.1";
    static constexpr std::uint32_t MiscStatusBits = 0x20491;
    static constexpr const char* DefaultEngine = "Orvik";

    CQzDataCtrl();
    ~CQzDataCtrl() override;

    static const platform::com::DispatchTable<CQzDataCtrl>& dispatchTable();
    // _DQzDataEvents, described as a table; nothing invokes it on the control.
    static const platform::com::DispatchTable<CQzDataCtrl>& eventTable();
    static std::vector<platform::com::Guid> PropertyPages();

    // --- properties, with their change behaviour ------------------------------
    const std::string& GetControlEngine() const { return m_controlEngine; }
    HRESULT SetControlEngine(std::string value);
    bool GetActivated() const { return m_activated; }
    HRESULT SetActivated(bool value);
    bool GetAutoConnect() const { return m_autoConnect; }
    HRESULT SetAutoConnect(bool value);
    std::int32_t GetAutoConnectTimeout() const { return m_autoConnectTimeout; }
    HRESULT SetAutoConnectTimeout(std::int32_t value);
    float GetDefaultDeadBand() const { return m_defaultDeadBand; }
    HRESULT SetDefaultDeadBand(float value);
    std::int32_t GetDefaultUpdateRate() const { return m_defaultUpdateRate; }
    HRESULT SetDefaultUpdateRate(std::int32_t value);
    bool GetShowErrorBoxes() const { return m_showErrorBoxes; }
    HRESULT SetShowErrorBoxes(bool value);
    HRESULT GetConnectionTable(platform::com::Variant& table) const;
    HRESULT SetConnectionTable(const platform::com::Variant& table);
    const std::string& GetTagSource() const { return m_tagSource; }
    HRESULT SetTagSource(std::string value); // also TagFile
    const std::string& GetPCName() const { return m_pcName; }
    HRESULT SetPCName(std::string value);
    bool GetMultipleEngines() const { return m_multipleEngines; }
    HRESULT SetMultipleEngines(bool value);

    const binding::CConnectionTable& OwnConnectionTable() const { return m_connectionTable; }
    binding::CCtrlTable& ControlTable() { return m_ctrlTable; }
    const std::string& DisplayName() const { return m_displayName; }

    // --- methods: results are values, never raised ----------------------------
    HRESULT Connect();
    HRESULT ConnectName(const std::string& controlName, const platform::com::Variant& table);
    HRESULT ConnectObject(IDispatch* object, const platform::com::Variant& table);
    HRESULT Disconnect();
    HRESULT PropertyChangedName(const std::string& controlName, const std::string& property);
    HRESULT PropertyChangedObject(IDispatch* object, const std::string& property);
    HRESULT ReadVariable(const std::string& name, platform::com::Variant* value, std::int32_t* state,
                         std::int32_t timeOut);
    HRESULT WriteVariable(const std::string& name, const platform::com::Variant& value, std::int32_t timeOut);
    HRESULT ReadMultiVariables(const platform::com::Variant& names, platform::com::Variant* values,
                               platform::com::Variant* states);
    HRESULT WriteMultiVariables(const platform::com::Variant& names, const platform::com::Variant& values,
                                platform::com::Variant* states);
    void AboutBox();
    // What AboutBox shows; the module that serves the control sets it.
    static void SetAboutBoxHandler(std::function<void()> handler);

    // --- connection lifecycle ---------------------------------------------------
    // E_FAIL without effect when a link exists; else the last Attach's or
    // lookup's status, after reporting a failure as message 810.
    HRESULT OpenEngineLink();
    // 0 when a link exists or could be opened.
    HRESULT EnsureConnected();
    bool HasEngineLink() const { return static_cast<bool>(m_link); }
    bool IsConnectBusy() const { return m_connectBusy; }
    bool HasAutoConnectTimer() const { return static_cast<bool>(m_timer); }
    bool AutoConnectDone() const { return m_autoConnectDone; }
    // How engines are looked up by display name (default: the platform's).
    void SetObjectLookup(ObjectLookup lookup);

    // --- reports ------------------------------------------------------------------
    // The open error window, or null.
    CErrorBox* ErrorWindow() const { return m_errorBox.get(); }
    const std::vector<link::CBoundItem>& NamesTable() const { return m_names; }

    // --- binding runtime, as it stands -----------------------------------------
    const binding::CHandleTable& Handles() const { return m_handles; }
    const std::vector<std::pair<std::string, std::string>>& EventKeys() const { return m_eventKeys; }
    std::size_t BoundControlCount() const { return m_boundControls.size(); }

    // ILinkOwner
    void OnBoundValue(std::int32_t clientHandle, const platform::com::Variant& value,
                      std::int32_t state) override;
    void MergeNames(const std::vector<link::CBoundItem>& items) override;
    bool ReportError(std::int32_t messageId, HRESULT state, IDispatch* object, const std::string& property,
                     const std::string& variable) override;
    void ReportStateError(std::int32_t messageId, HRESULT state, const std::string& controlName,
                          const std::string& property, const std::string& variable) override;
    std::optional<link::CBoundItem> FindBoundItem(std::int32_t serverHandle) const override;
    void AutoConnectNow() override;

    // IBindingOwner
    HRESULT WriteBack(std::int32_t clientHandle, const platform::com::Variant& value) override;
    void ReportWriteBackFailure(HRESULT state, IDispatch* control, const std::string& property,
                                const std::string& variable) override;

    // ICtrlTableAccess
    HRESULT GetCtrlTable(binding::CCtrlTable** table) override;
    HRESULT SetModified() override;

protected:
    void doPropExchange(platform::hosting::PropExchange& px) override;
    void afterPropExchange(const platform::hosting::PropExchange& px) override;
    void onResetState() override;
    void onFreezeEvents(platform::hosting::EventFreeze freeze) override;
    void onDraw(QPainter& painter, const QRect& bounds) override;
    bool onSetExtent(const platform::hosting::Extent&) override { return false; }
    std::uint32_t miscStatus() const override { return MiscStatusBits; }
    std::vector<platform::com::Guid> propertyPages() const override { return PropertyPages(); }
    void finalRelease() override;

private:
    // Lets go of a Qt object that may be inside one of its own callbacks.
    struct DeleteLater {
        void operator()(CErrorBox* box) const noexcept;
        void operator()(link::CTimerWnd* timer) const noexcept;
    };
    using ErrorBoxPtr = std::unique_ptr<CErrorBox, DeleteLater>;
    using TimerPtr = std::unique_ptr<link::CTimerWnd, DeleteLater>;

    enum class Notify {
        Property,
        AllProperties
    };

    // Marks the control modified and tells the host about `id`.
    void Changed(DISPID id, Notify notify = Notify::Property);
    // The plain property set: store, mark modified, notify.
    template <typename T>
    HRESULT Store(T& field, T value, DISPID id)
    {
        field = std::move(value);
        Changed(id);
        return S_OK;
    }
    // A text that is also the registry default when set at design time.
    HRESULT StoreWithDefault(std::string& field, std::string value, std::string_view defaultName, DISPID id);
    bool AtDesignTime() const;
    void ReadRegistryDefaults();
    void ArmAutoConnect();
    enum class Pass {
        Target,  // the control itself
        Extender // its extended control, for what the first pass missed
    };
    // Binds one table to `target` (none: event keys).
    HRESULT ConnectEntries(IDispatch* target, const binding::CConnectionTable& table);
    HRESULT ConnectEventKeys(const binding::CConnectionTable& table);
    // Binds the entries still `pending` to properties of `target` and
    // subscribes them; clears `pending` for each entry bound.
    HRESULT BindPass(IDispatch* target, const binding::CConnectionTable& table, std::vector<bool>& pending,
                     Pass pass);
    HRESULT SubscribeEntries(IDispatch* target, const binding::CConnectionTable& table,
                             const std::vector<std::int32_t>& handles);
    // Forgets a bound control whose object is gone.
    void UnbindControl(const platform::com::ComPtr<binding::CCtrl>& ctrl);
    void ShowMessage(const std::string& text);

    // Members in the order the control has always declared them.
    std::vector<std::pair<std::string, std::string>> m_eventKeys; // (key, variable) of event-key bindings
    std::string m_controlEngine = DefaultEngine;
    bool m_activated = true;
    bool m_autoConnect = true;
    std::int32_t m_autoConnectTimeout = 100;
    float m_defaultDeadBand = 0.0f;
    std::int32_t m_defaultUpdateRate = 100;
    bool m_showErrorBoxes = true;
    std::string m_tagSource;
    std::string m_pcName;
    bool m_multipleEngines = false;
    binding::CCtrlTable m_ctrlTable;
    bool m_connectBusy = false;
    TimerPtr m_timer;
    const QImage* m_picture = nullptr;
    std::string m_displayName;
    link::EngineLinkPtr m_link;
    binding::CConnectionTable m_connectionTable;
    bool m_eventsUnfrozen = false;
    bool m_autoConnectDone = false;
    std::vector<link::CBoundItem> m_names;
    ErrorBoxPtr m_errorBox;
    ObjectLookup m_lookup = PlatformObjectLookup();
    binding::CHandleTable m_handles;
    // Keyed by the exact pointer each control was connected with.
    std::map<IDispatch*, platform::com::ComPtr<binding::CCtrl>> m_boundControls;
};

} // namespace varctl::control
