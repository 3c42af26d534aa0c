#pragma once

#include "platform/hosting/Interfaces.h"

#include "platform/com/ComObject.h"
#include "platform/com/Events.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QSize;

namespace platform::hosting {

class PropExchange;

// HIMETRIC and pixels at the logical 96 dots per inch that forms use, so that
// a stored extent does not depend on the screen.
Extent extentFromPixels(int width, int height);
QSize pixelsFromExtent(const Extent& extent);

// What every control needs from its host and gives to it: the client site
// with its ambient properties, freeze events, persistence through one
// property-exchange function, the modified flag, property-changed
// notifications, events to connected sinks, design-time drawing and the
// extent. A control with an automation interface derives from
// AutomationControl, which adds IDispatch from a dispatch table.
class Control
    : public platform::com::ComObject<IEmbeddedObject, IControl, IPersistStream, IPersistPropertyBag,
                                      IConnectionPointContainer, ISpecifyPropertyPages, IDrawable> {
public:
    // IEmbeddedObject
    HRESULT SetClientSite(IClientSite* site) override;
    HRESULT GetClientSite(IClientSite** site) override;
    HRESULT GetMiscStatus(std::uint32_t* status) override;
    HRESULT SetExtent(const Extent& extent) override;
    HRESULT GetExtent(Extent* extent) override;
    HRESULT Close() override;

    // IControl
    HRESULT FreezeEvents(EventFreeze freeze) override;
    HRESULT OnAmbientPropertyChange(DISPID id) override;

    // IPersistStream and IPersistPropertyBag
    HRESULT GetClassID(platform::com::Guid* clsid) override;
    HRESULT IsDirty() override;
    HRESULT InitNew() override;
    HRESULT Load(std::span<const std::uint8_t> data) override;
    HRESULT Save(std::vector<std::uint8_t>& data, Dirty dirty) override;
    HRESULT Load(IPropertyBag* bag) override;
    HRESULT Save(IPropertyBag* bag, Dirty dirty) override;

    // IConnectionPointContainer: IPropertyNotifySink, and the event
    // interface when the control has one.
    HRESULT FindConnectionPoint(const platform::com::Guid& iid, IConnectionPoint** point) override;
    HRESULT EnumConnectionPoints(std::vector<platform::com::ComPtr<IConnectionPoint>>& points) override;

    // ISpecifyPropertyPages
    HRESULT GetPages(std::vector<platform::com::Guid>& pages) override;

    // IDrawable
    HRESULT Draw(QPainter& painter, const QRect& bounds) override;

    const platform::com::Guid& classId() const { return m_clsid; }
    const platform::com::Guid& eventInterface() const { return m_eventIid; }
    platform::com::ComPtr<IClientSite> clientSite() const { return m_site; }

    // Ambient properties of the site. Without a site (or an answer) a
    // control runs: user mode Run, empty display name.
    [[nodiscard]] HRESULT ambientProperty(DISPID id, platform::com::Variant& value) const;
    UserMode ambientUserMode() const;
    std::string ambientDisplayName() const;

    bool isModified() const { return m_modified; }
    void setModified() { m_modified = true; }
    void clearModified() { m_modified = false; }

    // IPropertyNotifySink::OnChanged on every sink; DISPID_UNKNOWN (-1) for
    // "every property".
    void boundPropertyChanged(DISPID id);
    // False when a sink objects (OnRequestEdit answered other than S_OK).
    bool boundPropertyRequestEdit(DISPID id);
    // Invokes `id` on every event sink, in advise order. Events fired while
    // the host holds them frozen are dropped: the host is not ready for them.
    void fireEvent(DISPID id, std::vector<platform::com::Variant> args);
    bool eventsFrozen() const { return m_freezeCount > 0; }

    Extent extent() const { return m_extent; }

    // The first exchange steps of every control, in stream order: version
    // (32 bits), then the base part: extent width and height (32 bits each,
    // HIMETRIC) and the stock-property mask (32 bits, always 0). Returns the
    // version that the rest of the exchange follows: the stored one on load,
    // `current` otherwise.
    std::uint32_t exchangeVersionAndBase(PropExchange& px, std::uint32_t current);

protected:
    // `eventIid` null: the control fires no events.
    explicit Control(const platform::com::Guid& clsid,
                     const platform::com::Guid& eventIid = platform::com::Guid{});
    ~Control() override;

    // The persisted properties, in order. Only values: side effects of a
    // load or save belong in afterPropExchange, which runs once the exchange
    // succeeded (never for a failed load, whose changes are undone).
    virtual void doPropExchange(PropExchange& px);
    virtual void afterPropExchange(const PropExchange& px) {}
    // A new control (InitNew): runs the exchange in reset mode.
    virtual void onResetState();
    virtual void onFreezeEvents(EventFreeze freeze) {}
    virtual void onAmbientPropertyChange(DISPID id) {}
    virtual void onClientSiteChanged() {}
    // Design-time picture; the default fills the bounds with white.
    virtual void onDraw(QPainter& painter, const QRect& bounds);
    // Return false to refuse a size the host asks for.
    virtual bool onSetExtent(const Extent& extent) { return true; }
    virtual std::uint32_t miscStatus() const { return MiscStatus::SetClientSiteFirst; }
    virtual std::vector<platform::com::Guid> propertyPages() const { return {}; }

    // Sets the extent without asking onSetExtent (construction, loading).
    void setInitialExtent(const Extent& extent) { m_extent = extent; }
    // Runs doPropExchange in reset mode, then afterPropExchange.
    void resetProperties();

    void finalRelease() override;

private:
    HRESULT runExchange(PropExchange& px);
    HRESULT snapshot(std::vector<std::uint8_t>& data);
    void restore(const std::vector<std::uint8_t>& data);
    template <typename Fn>
    HRESULT loadTransaction(Fn&& load);

    platform::com::Guid m_clsid;
    platform::com::Guid m_eventIid;
    platform::com::ComPtr<IClientSite> m_site;
    Extent m_extent;
    bool m_modified = false;
    int m_freezeCount = 0;
    std::unique_ptr<platform::com::ConnectionPoint> m_notifyPoint;
    std::unique_ptr<platform::com::ConnectionPoint> m_eventPoint;
};

} // namespace platform::hosting
