/*
 * Implements a control's container-facing side: client site and ambient properties, extent, event
 * freezing, connection points for property notifications and custom events, persistence, property
 * pages and drawing. Entry points run their work through guarded(), and subclasses hook in through
 * virtuals such as doPropExchange, onSetExtent and onDraw. Persistence goes through one
 * doPropExchange pass: loads snapshot the current state first and restore it on failure, while
 * saves build a buffer or staging bag and copy out only on success. Extent changes set the
 * modified flag; successful loads, InitNew and saves with Dirty::Clear reset it.
 */
#include "platform/hosting/Control.h"

#include "platform/hosting/Guard_p.h"
#include "platform/hosting/PropExchange.h"
#include "platform/hosting/PropertyBag.h"
#include "platform/hosting/StreamReader.h"
#include "platform/hosting/StreamWriter.h"

#include <QPainter>
#include <QRect>
#include <QSize>

#include <cmath>

namespace platform::hosting {

namespace {

// Extents are in hundredths of a millimetre, 2540 per inch, and pixels are taken at 96 per inch.
// For example, 100 px becomes 100*2540/96 = 2645.83, which rounds to 2646.
constexpr double himetricPerInch = 2540.0;
constexpr double logicalDpi = 96.0;

} // namespace

Extent extentFromPixels(int width, int height)
{
    return {static_cast<std::int32_t>(std::lround(width * himetricPerInch / logicalDpi)),
            static_cast<std::int32_t>(std::lround(height * himetricPerInch / logicalDpi))};
}

QSize pixelsFromExtent(const Extent& extent)
{
    // This is the inverse with rounding: 2646*96/2540 = 100.006, which rounds to 100, so that
    // pixel width survives the round trip.
    return {static_cast<int>(std::lround(extent.width * logicalDpi / himetricPerInch)),
            static_cast<int>(std::lround(extent.height * logicalDpi / himetricPerInch))};
}

Control::Control(const platform::com::Guid& clsid, const platform::com::Guid& eventIid)
    : m_clsid(clsid)
    , m_eventIid(eventIid)
    , m_notifyPoint(std::make_unique<platform::com::ConnectionPoint>(this, IPropertyNotifySink::iid))
{
    // The notify point always exists, but the event point exists only for a non-null event
    // interface, which is why later code checks m_eventPoint.
    if (!eventIid.isNull())
        m_eventPoint = std::make_unique<platform::com::ConnectionPoint>(this, eventIid);
}

Control::~Control() = default;

void Control::finalRelease()
{
    // Disconnecting every sink and dropping the site releases the references the control holds on
    // other objects.
    m_notifyPoint->disconnectAll();
    if (m_eventPoint)
        m_eventPoint->disconnectAll();
    m_site = nullptr;
}

// --- site and ambient properties ----------------------------------------------

HRESULT Control::SetClientSite(IClientSite* site)
{
    return guarded([&] {
        m_site = platform::com::ComPtr<IClientSite>(site);
        onClientSiteChanged();
        return S_OK;
    });
}

HRESULT Control::GetClientSite(IClientSite** site)
{
    if (!site)
        return E_POINTER;
    *site = m_site.get();
    // Without a site, *site is left null and E_FAIL is returned. Otherwise the caller receives its
    // own reference.
    if (!*site)
        return E_FAIL;
    (*site)->AddRef();
    return S_OK;
}

HRESULT Control::GetMiscStatus(std::uint32_t* status)
{
    if (!status)
        return E_POINTER;
    return guarded([&] {
        *status = miscStatus();
        return S_OK;
    });
}

HRESULT Control::SetExtent(const Extent& extent)
{
    // Negative sizes are rejected before the subclass sees them. onSetExtent can veto a size, and
    // only a real change marks the control modified.
    if (extent.width < 0 || extent.height < 0)
        return E_INVALIDARG;
    return guarded([&] {
        if (!onSetExtent(extent))
            return E_FAIL;
        if (extent != m_extent) {
            m_extent = extent;
            setModified();
        }
        return S_OK;
    });
}

HRESULT Control::GetExtent(Extent* extent)
{
    if (!extent)
        return E_POINTER;
    *extent = m_extent;
    return S_OK;
}

HRESULT Control::Close()
{
    return guarded([&] {
        m_notifyPoint->disconnectAll();
        if (m_eventPoint)
            m_eventPoint->disconnectAll();
        m_site = nullptr;
        // This runs after m_site is cleared, so the subclass sees that it has no site.
        onClientSiteChanged();
        return S_OK;
    });
}

HRESULT Control::ambientProperty(DISPID id, platform::com::Variant& value) const
{
    if (!m_site)
        return E_FAIL;
    auto ambient = m_site.queryInterface<IDispatch>();
    if (!ambient)
        return E_NOINTERFACE;
    return platform::com::getProperty(ambient.get(), id, value);
}

UserMode Control::ambientUserMode() const
{
    platform::com::Variant v;
    // If there is no site, no ambient dispatch, or no value convertible to a boolean, the control
    // assumes run mode. Only VARIANT_FALSE means design mode.
    if (FAILED(ambientProperty(DISPID_AMBIENT_USERMODE, v)) || FAILED(v.changeType(VT_BOOL)))
        return UserMode::Run;
    return v.boolVal() != VARIANT_FALSE ? UserMode::Run : UserMode::Design;
}

std::string Control::ambientDisplayName() const
{
    platform::com::Variant v;
    if (FAILED(ambientProperty(DISPID_AMBIENT_DISPLAYNAME, v)) || FAILED(v.changeType(VT_BSTR)))
        return {};
    return v.bstr();
}

// --- host notifications --------------------------------------------------------

HRESULT Control::FreezeEvents(EventFreeze freeze)
{
    return guarded([&] {
        // Freezes nest: two Frozen calls need two thaws, and extra thaws stop at zero. The hook
        // sees every call, even one that changes nothing.
        if (freeze == EventFreeze::Frozen)
            ++m_freezeCount;
        else if (m_freezeCount > 0)
            --m_freezeCount;
        onFreezeEvents(freeze);
        return S_OK;
    });
}

HRESULT Control::OnAmbientPropertyChange(DISPID id)
{
    return guarded([&] {
        onAmbientPropertyChange(id);
        return S_OK;
    });
}

void Control::boundPropertyChanged(DISPID id) { m_notifyPoint->notifyChanged(id); }

bool Control::boundPropertyRequestEdit(DISPID id)
{
    bool allowed = true;
    // Sinks are asked in turn until one answers other than S_OK. Later sinks are skipped, and with
    // no sinks the edit is allowed.
    m_notifyPoint->forEach<IPropertyNotifySink>([&](IPropertyNotifySink* sink) {
        if (allowed && sink->OnRequestEdit(id) != S_OK)
            allowed = false;
    });
    return allowed;
}

void Control::fireEvent(DISPID id, std::vector<platform::com::Variant> args)
{
    // Events raised while frozen, or without an event interface, are dropped, not queued.
    if (!m_eventPoint || eventsFrozen())
        return;
    // A sink may release the last outside reference while it handles the event.
    platform::com::ComPtr<IUnknown> keepAlive(unknown());
    m_eventPoint->fire(id, std::move(args));
}

// --- persistence ---------------------------------------------------------------

std::uint32_t Control::exchangeVersionAndBase(PropExchange& px, std::uint32_t current)
{
    std::uint32_t version = current;
    // On save the current version is written. On load it reports the stored one, which is returned
    // so overrides can branch on it.
    px.exchangeVersion("Version", version, current);
    px.exchange("ExtentWidth", m_extent.width);
    px.exchange("ExtentHeight", m_extent.height);
    std::uint32_t stockMask = 0;
    // The stock mask is written as zero, and a loaded value is discarded.
    px.exchange("StockProperties", stockMask);
    return version;
}

void Control::doPropExchange(PropExchange& px) { exchangeVersionAndBase(px, 0x00010000); }

HRESULT Control::runExchange(PropExchange& px)
{
    doPropExchange(px);
    // afterPropExchange runs only when the exchange succeeded.
    if (px.failed())
        return px.status();
    afterPropExchange(px);
    return S_OK;
}

HRESULT Control::snapshot(std::vector<std::uint8_t>& data)
{
    StreamWriter writer;
    PropExchange px(writer);
    // Calls doPropExchange directly, so taking or restoring a snapshot skips afterPropExchange.
    // restore ignores any failure.
    doPropExchange(px);
    if (px.failed())
        return px.status();
    data = writer.take();
    return S_OK;
}

void Control::restore(const std::vector<std::uint8_t>& data)
{
    StreamReader reader(data);
    PropExchange px(reader);
    doPropExchange(px);
}

template <typename Fn>
HRESULT Control::loadTransaction(Fn&& load)
{
    std::vector<std::uint8_t> before;
    // If the snapshot itself fails, the load still runs, but a failed load then cannot be rolled
    // back.
    const bool canRestore = SUCCEEDED(snapshot(before));
    if (const HRESULT h = guarded(load); FAILED(h)) {
        if (canRestore)
            restore(before);
        return h;
    }
    m_modified = false;
    return S_OK;
}

HRESULT Control::Load(std::span<const std::uint8_t> data)
{
    // The outer guard also covers the snapshot and the restore, which run outside the inner
    // guarded(load).
    return guarded([&] {
        return loadTransaction([&] {
            StreamReader reader(data);
            PropExchange px(reader);
            return runExchange(px);
        });
    });
}

HRESULT Control::Load(IPropertyBag* bag)
{
    if (!bag)
        return E_POINTER;
    return guarded([&] {
        return loadTransaction([&] {
            PropExchange px(PropExchange::Mode::Load, bag);
            return runExchange(px);
        });
    });
}

HRESULT Control::Save(std::vector<std::uint8_t>& data, Dirty dirty)
{
    return guarded([&] {
        StreamWriter writer;
        PropExchange px(writer);
        if (HRESULT h = runExchange(px); FAILED(h))
            return h;
        data = writer.take();
        if (dirty == Dirty::Clear)
            m_modified = false;
        return S_OK;
    });
}

HRESULT Control::Save(IPropertyBag* bag, Dirty dirty)
{
    if (!bag)
        return E_POINTER;
    return guarded([&] {
        // Through a bag of our own, so that a failure leaves the caller's untouched.
        auto staging = platform::com::makeObject<PropertyBag>();
        PropExchange px(PropExchange::Mode::Save, staging.get());
        if (HRESULT h = runExchange(px); FAILED(h))
            return h;
        for (const auto& [name, value] : staging->entries()) {
            // If a Write fails partway, the entries written before it stay in the caller's bag,
            // and the modified flag is left as it was.
            if (HRESULT h = bag->Write(name, value); FAILED(h))
                return h;
        }
        if (dirty == Dirty::Clear)
            m_modified = false;
        return S_OK;
    });
}

void Control::resetProperties()
{
    // Reset mode brings properties to their defaults, and a failure is ignored.
    PropExchange px = PropExchange::reset();
    (void)runExchange(px);
}

void Control::onResetState() { resetProperties(); }

HRESULT Control::InitNew()
{
    return guarded([&] {
        onResetState();
        m_modified = false;
        return S_OK;
    });
}

HRESULT Control::GetClassID(platform::com::Guid* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = m_clsid;
    return S_OK;
}

// S_OK means there are unsaved changes.
HRESULT Control::IsDirty() { return m_modified ? S_OK : S_FALSE; }

// --- connection points, pages, drawing ---------------------------------------------

HRESULT Control::FindConnectionPoint(const platform::com::Guid& iid, IConnectionPoint** point)
{
    if (!point)
        return E_POINTER;
    *point = nullptr;
    platform::com::ConnectionPoint* found = nullptr;
    // Only two interfaces are served, and the point found is handed out with a reference the
    // caller owns.
    if (iid == IPropertyNotifySink::iid)
        found = m_notifyPoint.get();
    else if (m_eventPoint && iid == m_eventIid)
        found = m_eventPoint.get();
    if (!found)
        return CONNECT_E_NOCONNECTION;
    found->AddRef();
    *point = found;
    return S_OK;
}

HRESULT Control::EnumConnectionPoints(std::vector<platform::com::ComPtr<IConnectionPoint>>& points)
{
    return guarded([&] {
        points.clear();
        // The event point, when present, comes first, so the notify point is always last.
        if (m_eventPoint)
            points.emplace_back(m_eventPoint.get());
        points.emplace_back(m_notifyPoint.get());
        return S_OK;
    });
}

HRESULT Control::GetPages(std::vector<platform::com::Guid>& pages)
{
    return guarded([&] {
        pages = propertyPages();
        return S_OK;
    });
}

HRESULT Control::Draw(QPainter& painter, const QRect& bounds)
{
    return guarded([&] {
        // Saving and restoring the painter keeps state changes made in onDraw from reaching the
        // caller.
        painter.save();
        onDraw(painter, bounds);
        painter.restore();
        return S_OK;
    });
}

void Control::onDraw(QPainter& painter, const QRect& bounds) { painter.fillRect(bounds, Qt::white); }

} // namespace platform::hosting
