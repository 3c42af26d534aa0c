#pragma once

#include "platform/com/Dispatch.h"
#include "platform/com/Events.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

class QPainter;
class QRect;
class QWidget;

// The contract between controls, their sites and the form that hosts them.
// A form gives every object it keeps a site; the site is the object's way
// back to the form (container, extender, ambient properties), the object's
// interfaces are the form's way in (persistence, freeze events, drawing).

namespace platform::hosting {

enum class UserMode {
    Design,
    Run
};
enum class EventFreeze {
    Released,
    Frozen
};
enum class Dirty {
    Keep,
    Clear
};

// Size of an object in HIMETRIC units (0.01 mm).
struct Extent {
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend constexpr bool operator==(const Extent&, const Extent&) = default;
};

// Which objects IContainer::EnumObjects returns. Objects made by class are
// embeddings, adapted Qt widgets are "others"; every object of a form is a
// user object.
namespace EnumFlag {
constexpr std::uint32_t Embeddings = 0x1;
constexpr std::uint32_t Links = 0x2;
constexpr std::uint32_t Others = 0x4;
constexpr std::uint32_t OnlyUser = 0x8;
constexpr std::uint32_t OnlyIfRunning = 0x10;
constexpr std::uint32_t All = Embeddings | Links | Others | OnlyUser;
} // namespace EnumFlag

// Status bits an object reports to its host, with the platform's values.
namespace MiscStatus {
constexpr std::uint32_t RecomposeOnResize = 0x1;
constexpr std::uint32_t CantLinkInside = 0x10;
constexpr std::uint32_t InsideOut = 0x80;
constexpr std::uint32_t InvisibleAtRunTime = 0x400;
constexpr std::uint32_t SetClientSiteFirst = 0x20000;
} // namespace MiscStatus

// Extender members. High values so that they never hide a member of the
// control they extend.
constexpr DISPID DISPID_EXTENDER_NAME = static_cast<DISPID>(0x80010000u);
constexpr DISPID DISPID_EXTENDER_INDEX = static_cast<DISPID>(0x80010001u);

// Property page status bits (IPropertyPageSite::OnStatusChange).
namespace PageStatus {
constexpr std::uint32_t Dirty = 0x1;
constexpr std::uint32_t Validate = 0x2;
constexpr std::uint32_t Clean = 0x4;
} // namespace PageStatus

} // namespace platform::hosting

struct IClientSite;

// The form as its objects see it.
struct IContainer : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{DD642957-5413-4BD5-9EED-DA96A01D3F6F}");
    using Base = IUnknown;

    // The form's objects in the order they were added, filtered by
    // platform::hosting::EnumFlag bits; `objects` is replaced.
    virtual HRESULT EnumObjects(std::uint32_t flags,
                                std::vector<platform::com::ComPtr<IUnknown>>& objects) = 0;
};

// An object's place in its form. The site also answers IDispatch for the
// ambient properties (DISPID_AMBIENT_USERMODE, DISPID_AMBIENT_DISPLAYNAME),
// IControlSite for the extender, and IPropertyNotifySink for the changes the
// object reports to its host.
struct IClientSite : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{454D1CCA-D5A4-4B4C-8CC0-AEB3077F55F8}");
    using Base = IUnknown;

    // E_FAIL when the form is gone.
    virtual HRESULT GetContainer(IContainer** container) = 0;
};

struct IControlSite : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{09714C68-CF84-44DE-9376-C770A0007B8E}");
    using Base = IUnknown;

    // The extender: Name and Index as the form knows them, every other member
    // forwarded to the object. E_FAIL when the object has no dispatch.
    virtual HRESULT GetExtendedControl(IDispatch** extender) = 0;
};

// An object that lives in a form: every control and every adapted widget.
struct IEmbeddedObject : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{1C84A1D6-300E-4475-963D-F47923C8A4FC}");
    using Base = IUnknown;

    // Null drops the site.
    virtual HRESULT SetClientSite(IClientSite* site) = 0;
    // S_OK with the site; E_FAIL and null when there is none.
    virtual HRESULT GetClientSite(IClientSite** site) = 0;
    virtual HRESULT GetMiscStatus(std::uint32_t* status) = 0;
    // E_FAIL when the object refuses the size.
    virtual HRESULT SetExtent(const platform::hosting::Extent& extent) = 0;
    virtual HRESULT GetExtent(platform::hosting::Extent* extent) = 0;
    // The host lets the object go: it drops its site and its sinks.
    virtual HRESULT Close() = 0;
};

// Host-to-control notifications.
struct IControl : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{EA32B172-70A6-4C8C-954E-9F519ECB6D7A}");
    using Base = IUnknown;

    // Frozen while the host is not ready for events (loading a form).
    // Freezes nest; each Released undoes one Frozen.
    virtual HRESULT FreezeEvents(platform::hosting::EventFreeze freeze) = 0;
    // An ambient property changed (DISPID_UNKNOWN: several or unknown).
    virtual HRESULT OnAmbientPropertyChange(DISPID id) = 0;
};

// Design-time picture of an object.
struct IDrawable : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{20C0F87D-2122-4473-9162-1D1888E375D7}");
    using Base = IUnknown;

    virtual HRESULT Draw(QPainter& painter, const QRect& bounds) = 0;
};

// Named values, the readable form of an object's persisted state.
struct IPropertyBag : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{EF0E2810-F07E-4A15-B9EC-45E864DBF391}");
    using Base = IUnknown;

    // E_INVALIDARG when the bag has no value of that name.
    virtual HRESULT Read(const std::string& name, platform::com::Variant& value) = 0;
    virtual HRESULT Write(const std::string& name, const platform::com::Variant& value) = 0;
};

// Persistence over a byte stream: the form the host stores.
struct IPersistStream : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{D67DC27A-1007-4591-AB1F-463B92D1255A}");
    using Base = IUnknown;

    virtual HRESULT GetClassID(platform::com::Guid* clsid) = 0;
    // S_OK when changed since the last load, save or reset, else S_FALSE.
    virtual HRESULT IsDirty() = 0;
    // On failure the object keeps the state it had.
    virtual HRESULT Load(std::span<const std::uint8_t> data) = 0;
    // `data` receives the whole stream.
    virtual HRESULT Save(std::vector<std::uint8_t>& data, platform::hosting::Dirty dirty) = 0;
    // A new object: every property takes its default.
    virtual HRESULT InitNew() = 0;
};

struct IPersistPropertyBag : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{56914752-94AB-4805-B93D-8268AA62C270}");
    using Base = IUnknown;

    virtual HRESULT GetClassID(platform::com::Guid* clsid) = 0;
    virtual HRESULT InitNew() = 0;
    // On failure the object keeps the state it had.
    virtual HRESULT Load(IPropertyBag* bag) = 0;
    virtual HRESULT Save(IPropertyBag* bag, platform::hosting::Dirty dirty) = 0;
};

// The property pages that edit an object, in the order they are shown.
struct ISpecifyPropertyPages : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{7873D325-34CE-470A-A537-AADDC3796B85}");
    using Base = IUnknown;

    virtual HRESULT GetPages(std::vector<platform::com::Guid>& pages) = 0;
};

struct IPropertyPageSite;

struct PageInfo {
    std::string title;
    int width = 0; // preferred size in pixels
    int height = 0;
    std::string helpFile;
    std::uint32_t helpContext = 0;
};

// One page of a property frame. The frame creates it by class, gives it a
// site and the objects under edit, then activates it inside a tab.
struct IPropertyPage : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{578331C1-47B0-4F2B-8FEF-215E271753B3}");
    using Base = IUnknown;

    virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
    virtual HRESULT GetPageInfo(PageInfo& info) = 0;
    // The objects under edit (an empty list drops them).
    virtual HRESULT SetObjects(const std::vector<platform::com::ComPtr<IUnknown>>& objects) = 0;
    // Builds the page's widget as a child of `parent` (which owns it).
    virtual HRESULT Activate(QWidget* parent, QWidget** page) = 0;
    // The widget is about to go; the page forgets it.
    virtual HRESULT Deactivate() = 0;
    // S_OK when the page has changes to apply, else S_FALSE.
    virtual HRESULT IsPageDirty() = 0;
    // Writes the changes to the objects; a failure keeps the page dirty.
    virtual HRESULT Apply() = 0;
};

struct IPropertyPageSite : IUnknown {
    static constexpr platform::com::Guid iid =
        platform::com::makeGuid("{2854FB24-1B7F-4A9C-BFE1-BD2CC9CBA51B}");
    using Base = IUnknown;

    // platform::hosting::PageStatus bits.
    virtual HRESULT OnStatusChange(std::uint32_t flags) = 0;
};
