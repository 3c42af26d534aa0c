#pragma once

#include "platform/hosting/Interfaces.h"

#include "platform/com/ComObject.h"
#include "platform/com/Events.h"

#include <QPointer>

#include <memory>
#include <string>
#include <vector>

class QObject;

namespace platform::hosting {

// Any QObject as an automation object, through its meta-object:
// - every readable Q_PROPERTY whose type has a Variant form (numbers, bool,
//   text, enums as VT_I4, QVariant) is a property with DISPID index + 1,
//   where index is the property's meta-object index, so DISPIDs stay the
//   same for every object of a class;
// - the USER property answers DISPID 0 (GetIDsOfNames gives 0 for its name,
//   its type information carries 0 and default-bind; index + 1 still works
//   as an alias for it);
// - type information: a property-get function for each property and a
//   property-put when it is writable; bindable when it has a NOTIFY signal;
//   objectName is non-browsable (the extender's Name stands for it);
// - a NOTIFY signal calls IPropertyNotifySink::OnChanged on the sinks of the
//   adapter's connection point;
// - dynamic properties (QObject::setProperty, a form file's or Qt
//   Designer's dynamic properties) are properties too, as VT_VARIANT values
//   (a string list as an array of texts), with DISPIDs from
//   DynamicDispIdBase up in the order they were first seen; one set after
//   the adapter was made is found by name. A put keeps the property's Qt
//   type when the value converts to it;
// - a put converts the value to the property's type; a value that does not
//   convert fails with DISP_E_TYPEMISMATCH (or DISP_E_OVERFLOW); a write the
//   object refuses (QMetaProperty::write fails, or the object keeps another
//   value than the one put, as a spin box clamping to its range) fails with
//   E_FAIL and the previous value is put back. Floating-point values are not
//   compared after the write: widgets round them to their own precision.
// Once the QObject is destroyed every call fails with RPC_E_DISCONNECTED.
class ObjectDispatch final
    : public platform::com::ComObject<IDispatch, IConnectionPointContainer, IEmbeddedObject> {
public:
    // TypeAttr guid of every adapted object's type information.
    static constexpr platform::com::Guid typeGuid =
        platform::com::makeGuid("{B993B5D4-8654-49A1-8199-91B71F48A406}");
    // Far above any declared property's index + 1.
    static constexpr DISPID DynamicDispIdBase = 0x10000;

    explicit ObjectDispatch(QObject* object);
    ~ObjectDispatch() override;

    QObject* object() const { return m_object.data(); }
    // DISPID of a property by meta-object index; DISPID_UNKNOWN when the
    // property is not exposed.
    DISPID dispIdOfProperty(int propertyIndex) const;

    // IDispatch
    HRESULT GetTypeInfoCount(std::uint32_t* count) override;
    HRESULT GetTypeInfo(std::uint32_t index, LCID lcid, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const platform::com::Guid& riid, const std::string* names, std::uint32_t count,
                          LCID lcid, DISPID* ids) override;
    HRESULT Invoke(DISPID member, LCID lcid, std::uint16_t flags, DispParams& params,
                   platform::com::Variant* result, ExcepInfo* excep, std::uint32_t* argError) override;

    // IConnectionPointContainer: IPropertyNotifySink only.
    HRESULT FindConnectionPoint(const platform::com::Guid& iid, IConnectionPoint** point) override;
    HRESULT EnumConnectionPoints(std::vector<platform::com::ComPtr<IConnectionPoint>>& points) override;

    // IEmbeddedObject: the site the form gives the object; the extent is the
    // widget's size.
    HRESULT SetClientSite(IClientSite* site) override;
    HRESULT GetClientSite(IClientSite** site) override;
    HRESULT GetMiscStatus(std::uint32_t* status) override;
    HRESULT SetExtent(const Extent& extent) override;
    HRESULT GetExtent(Extent* extent) override;
    HRESULT Close() override;

private:
    struct Member {
        DISPID id = 0;
        int propertyIndex = -1; // -1: a dynamic property
        std::string name;
        VARTYPE type = VT_EMPTY;
        bool isEnum = false;
        bool writable = false;
        std::uint16_t flags = 0;
    };

    const Member* find(DISPID id) const;
    // The dynamic property of that name (any case), taken in when new.
    const Member* findDynamic(const std::string& name);
    void addDynamic(const QByteArray& name);
    HRESULT get(const Member& m, platform::com::Variant& out) const;
    HRESULT put(const Member& m, const platform::com::Variant& value, std::uint32_t* argError);
    void connectNotifySignals();
    void propertyChanged(DISPID id);

    QPointer<QObject> m_object;
    // Properties of the class first, in property order; dynamic ones after.
    std::vector<Member> m_members;
    std::size_t m_classMembers = 0;
    std::ptrdiff_t m_user = -1; // the user property's member, found by DISPID_VALUE
    platform::com::ConnectionPoint m_notifyPoint;
    platform::com::ComPtr<IClientSite> m_site;
    mutable platform::com::ComPtr<ITypeInfo> m_typeInfo;
    std::unique_ptr<QObject> m_relays;
};

} // namespace platform::hosting
