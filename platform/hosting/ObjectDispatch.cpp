/*
 * Exposes a QObject as an automation object by walking its meta-object once in the constructor
 * into a table of members: class properties in rising meta-object index, then dynamic properties
 * in the order first seen. Invoke resolves a DISPID through find and routes to get or put, while
 * GetIDsOfNames resolves names and takes in dynamic properties that were set after construction.
 * NOTIFY signals reach the connection point's sinks through NotifyRelay objects owned by m_relays.
 * The type information is built on first request and dropped whenever a dynamic member is added.
 * Once the QPointer clears, most calls answer RPC_E_DISCONNECTED.
 */
#include "platform/hosting/ObjectDispatch.h"

#include "platform/hosting/Control.h"
#include "platform/hosting/Guard_p.h"
#include "platform/hosting/ObjectDispatch_p.h"
#include "platform/hosting/VariantConversion.h"

#include "platform/com/SafeArray.h"
#include "platform/com/Text.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <QWidget>

#include <algorithm>

namespace platform::hosting {

namespace {

// Used by put to skip the read-back comparison for VT_R4 and VT_R8 members.
bool isFloating(VARTYPE vt) { return vt == VT_R4 || vt == VT_R8; }

} // namespace

ObjectDispatch::ObjectDispatch(QObject* object)
    : m_object(object)
    , m_notifyPoint(this, IPropertyNotifySink::iid)
    , m_relays(std::make_unique<QObject>())
{
    // With no object the member table stays empty and m_classMembers stays 0. connectNotifySignals
    // is not called, because it dereferences m_object.
    if (!object)
        return;
    const QMetaObject* meta = object->metaObject();
    // Holds -1 when the class has no USER property, so no index matches it and m_user stays -1.
    const int user = meta->userProperty().isValid() ? meta->userProperty().propertyIndex() : -1;
    for (int i = 0; i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        // Write-only properties cannot serve a get, so they get no member at all.
        if (!p.isReadable())
            continue;
        Member m;
        m.propertyIndex = i;
        m.name = p.name();
        m.isEnum = p.isEnumType();
        // Types with no Variant form give VT_EMPTY and are skipped. This leaves gaps between
        // meta-object indices and table positions, which is why find searches instead of indexing.
        m.type = m.isEnum ? VARTYPE{VT_I4} : varTypeOf(p.metaType());
        if (m.type == VT_EMPTY)
            continue;
        m.writable = p.isWritable();
        // For example, meta index 4 gets DISPID 5. The USER property gets DISPID_VALUE instead,
        // but its propertyIndex is still stored, so find also answers index + 1 for it.
        m.id = i == user ? static_cast<DISPID>(DISPID_VALUE) : static_cast<DISPID>(i + 1);
        if (p.hasNotifySignal())
            m.flags |= FUNCFLAG_FBINDABLE;
        if (i == user)
            m.flags |= FUNCFLAG_FDEFAULTBIND;
        if (m.name == "objectName")
            m.flags |= FUNCFLAG_FNONBROWSABLE;
        // Stores the position in m_members rather than the meta index, since skipped properties
        // make the two differ.
        if (i == user)
            m_user = static_cast<std::ptrdiff_t>(m_members.size());
        m_members.push_back(std::move(m));
    }
    // Members before this boundary are sorted by propertyIndex, because the loop pushes them in
    // rising i. find's lower_bound depends on that order, so dynamic members must only ever be
    // appended after it.
    m_classMembers = m_members.size();
    for (const QByteArray& name : object->dynamicPropertyNames())
        addDynamic(name);
    // Must run after the table is complete, since it walks m_members.
    connectNotifySignals();
}

void ObjectDispatch::addDynamic(const QByteArray& name)
{
    // Qt's own dynamic properties (_q_...) are not the object's.
    if (name.startsWith("_q_"))
        return;
    Member m;
    m.name = name.toStdString();
    m.type = VT_VARIANT;
    m.writable = true;
    // The DISPID counts the dynamic members already taken in: the first gets 0x10000 and the
    // second 0x10001. Skipped _q_ names use up no DISPID.
    m.id = DynamicDispIdBase +
           static_cast<DISPID>(std::count_if(m_members.begin(), m_members.end(),
                                             [](const Member& d) { return d.propertyIndex < 0; }));
    m_members.push_back(std::move(m));
    m_typeInfo = nullptr; // described again with the new member
}

const ObjectDispatch::Member* ObjectDispatch::findDynamic(const std::string& name)
{
    // Reads the object's live names, so a property set after construction is found. Only the first
    // case-insensitive match is tried.
    for (const QByteArray& dynamic : m_object->dynamicPropertyNames()) {
        if (!platform::com::equalsIgnoreCase(dynamic.toStdString(), name))
            continue;
        const bool known = std::any_of(m_members.begin(), m_members.end(), [&](const Member& m) {
            return m.propertyIndex < 0 && m.name == dynamic.toStdString();
        });
        if (!known)
            addDynamic(dynamic);
        auto it = std::find_if(m_members.begin(), m_members.end(), [&](const Member& m) {
            return m.propertyIndex < 0 && m.name == dynamic.toStdString();
        });
        // Null when addDynamic refused the name because of its _q_ prefix.
        return it == m_members.end() ? nullptr : &*it;
    }
    return nullptr;
}

ObjectDispatch::~ObjectDispatch()
{
    // Relays first: no notification may reach a half-destroyed adapter.
    m_relays.reset();
    // Sinks are released only after the relays can no longer call propertyChanged.
    m_notifyPoint.disconnectAll();
}

void ObjectDispatch::connectNotifySignals()
{
    const QMetaObject* meta = m_object->metaObject();
    // The slot takes no arguments, so Qt lets it connect to a NOTIFY signal of any signature.
    const QMetaMethod slot = detail::NotifyRelay::staticMetaObject.method(
        detail::NotifyRelay::staticMetaObject.indexOfSlot("notify()"));
    for (const Member& m : m_members) {
        // Dynamic members have no meta-property and so no NOTIFY signal.
        if (m.propertyIndex < 0)
            continue;
        const QMetaProperty p = meta->property(m.propertyIndex);
        if (!p.hasNotifySignal())
            continue;
        const DISPID id = m.id;
        // The relay carries the member's DISPID, which is DISPID_VALUE for the USER property.
        // Relays are children of m_relays, so they live as long as the adapter, not as long as the
        // QObject.
        auto* relay = new detail::NotifyRelay([this, id] { propertyChanged(id); }, m_relays.get());
        QObject::connect(m_object.data(), p.notifySignal(), relay, slot);
    }
}

void ObjectDispatch::propertyChanged(DISPID id)
{
    // With no sinks there is nothing to notify, so the reference count is left untouched.
    if (!m_notifyPoint.hasSinks())
        return;
    // Holds a reference on the adapter while the sinks run, in case a sink releases the last
    // outside reference during OnChanged.
    platform::com::ComPtr<IUnknown> keepAlive(unknown());
    m_notifyPoint.notifyChanged(id);
}

const ObjectDispatch::Member* ObjectDispatch::find(DISPID id) const
{
    // Called for every value a binding puts: no walk through every property.
    if (id == DISPID_VALUE)
        return m_user < 0 ? nullptr : &m_members[static_cast<std::size_t>(m_user)];
    const auto classEnd = m_members.begin() + static_cast<std::ptrdiff_t>(m_classMembers);
    // Positive DISPIDs map to meta index id - 1 by binary search: DISPID 5 looks for propertyIndex
    // 4 and misses when that property was skipped.
    if (id > 0) {
        const auto it =
            std::lower_bound(m_members.begin(), classEnd, id - 1,
                             [](const Member& m, DISPID index) { return m.propertyIndex < index; });
        if (it != classEnd && it->propertyIndex == id - 1)
            return &*it;
    }
    // Any DISPID that is not a class property falls through to a linear scan of the dynamic
    // members. A negative DISPID never matches, because dynamic DISPIDs start at 0x10000.
    const auto dynamic =
        std::find_if(classEnd, m_members.end(), [id](const Member& m) { return m.id == id; });
    return dynamic == m_members.end() ? nullptr : &*dynamic;
}

DISPID ObjectDispatch::dispIdOfProperty(int propertyIndex) const
{
    // A linear scan. For the USER property it returns DISPID_VALUE, not index + 1.
    auto it = std::find_if(m_members.begin(), m_members.end(),
                           [propertyIndex](const Member& m) { return m.propertyIndex == propertyIndex; });
    return it == m_members.end() ? DISPID_UNKNOWN : it->id;
}

// --- IDispatch -------------------------------------------------------------------

HRESULT ObjectDispatch::GetTypeInfoCount(std::uint32_t* count)
{
    if (!count)
        return E_POINTER;
    *count = m_object ? 1 : 0;
    return S_OK;
}

HRESULT ObjectDispatch::GetTypeInfo(std::uint32_t index, LCID, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (!m_object)
        return RPC_E_DISCONNECTED;
    if (index != 0)
        return DISP_E_BADINDEX;
    return guarded([&] {
        // Built from the members known at this moment. addDynamic clears the cache, so a later
        // request also describes dynamic properties found since.
        if (!m_typeInfo) {
            std::vector<FuncDesc> funcs;
            for (const Member& m : m_members) {
                funcs.push_back({m.id, m.name, InvokeKind::PropertyGet, m.type, {}, m.flags});
                // A writable member adds a property-put with the same DISPID and flags, taking one
                // in-parameter named value of the member's type.
                if (m.writable)
                    funcs.push_back({m.id,
                                     m.name,
                                     InvokeKind::PropertyPut,
                                     VT_EMPTY,
                                     {{"value", m.type, PARAMFLAG_FIN}},
                                     m.flags});
            }
            TypeAttr attr;
            attr.guid = typeGuid;
            attr.name = m_object->metaObject()->className();
            attr.kind = TypeKind::Dispatch;
            m_typeInfo = platform::com::makeTypeInfo(std::move(attr), std::move(funcs), {});
        }
        *info = platform::com::ComPtr<ITypeInfo>(m_typeInfo).detach();
    });
}

HRESULT ObjectDispatch::GetIDsOfNames(const platform::com::Guid&, const std::string* names,
                                      std::uint32_t count, LCID, DISPID* ids)
{
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    // ids are set to DISPID_UNKNOWN before any early return, so the caller always finds defined
    // output.
    for (std::uint32_t i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    if (!m_object)
        return RPC_E_DISCONNECTED;
    // Class members are matched case-insensitively. Dynamic members are not searched here but
    // through findDynamic, which checks the object's live names.
    auto it = std::find_if(m_members.begin(), m_members.end(), [&](const Member& m) {
        return m.propertyIndex >= 0 && platform::com::equalsIgnoreCase(m.name, names[0]);
    });
    const Member* found = it == m_members.end() ? findDynamic(names[0]) : &*it;
    if (!found)
        return DISP_E_UNKNOWNNAME;
    ids[0] = found->id;
    // Properties take no named parameters.
    return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT ObjectDispatch::get(const Member& m, platform::com::Variant& out) const
{
    if (m.propertyIndex < 0) {
        const QVariant value = m_object->property(m.name.c_str());
        if (!value.isValid())
            return DISP_E_MEMBERNOTFOUND; // removed since
        // A string list becomes a one-dimensional VT_BSTR array of its texts, and every other type
        // goes through toComVariant.
        if (value.metaType() != QMetaType::fromType<QStringList>())
            return toComVariant(value, out);
        const QStringList texts = value.toStringList();
        platform::com::SafeArray array =
            platform::com::SafeArray::vector(VT_BSTR, static_cast<std::uint32_t>(texts.size()));
        for (qsizetype i = 0; i < texts.size(); ++i)
            array.elements()[static_cast<std::size_t>(i)] = platform::com::Variant(texts[i].toStdString());
        out = platform::com::Variant(std::move(array));
        return S_OK;
    }
    const QMetaProperty p = m_object->metaObject()->property(m.propertyIndex);
    const QVariant value = p.read(m_object.data());
    // An enum is read back as its integer, so a value of 2 returns VT_I4 2.
    if (m.isEnum) {
        bool ok = false;
        const int v = value.toInt(&ok);
        if (!ok)
            return DISP_E_TYPEMISMATCH;
        out = platform::com::Variant(static_cast<std::int32_t>(v));
        return S_OK;
    }
    return toComVariant(value, out);
}

HRESULT ObjectDispatch::put(const Member& m, const platform::com::Variant& value, std::uint32_t* argError)
{
    if (m.propertyIndex < 0) {
        // The type it has when that type takes the value, else the value's own.
        const QVariant before = m_object->property(m.name.c_str());
        QVariant wanted;
        // The put falls back to the value's own form when the property has no value yet, when its
        // type has no Variant form, or when the value does not convert to that type.
        if (!before.isValid() || varTypeOf(before.metaType()) == VT_EMPTY ||
            FAILED(toQVariant(value, before.metaType(), wanted))) {
            if (HRESULT h = toQVariant(value, QMetaType::fromType<QVariant>(), wanted); FAILED(h)) {
                // Index 0 because a put carries a single argument.
                if (argError)
                    *argError = 0;
                return h == DISP_E_BADVARTYPE ? DISP_E_TYPEMISMATCH : h;
            }
        }
        m_object->setProperty(m.name.c_str(), wanted);
        return S_OK;
    }
    const QMetaProperty p = m_object->metaObject()->property(m.propertyIndex);
    QVariant wanted;
    // Enum members were exposed as VT_I4, so they are converted to int, not to the enum's
    // metatype.
    HRESULT h = m.isEnum ? toQVariant(value, QMetaType::fromType<int>(), wanted)
                         : toQVariant(value, p.metaType(), wanted);
    if (FAILED(h)) {
        if (argError)
            *argError = 0;
        return h == DISP_E_BADVARTYPE ? DISP_E_TYPEMISMATCH : h;
    }
    QObject* object = m_object.data();
    const QVariant before = p.read(object);
    if (!p.write(object, wanted))
        return E_FAIL;
    // These types are accepted as written, with no read-back.
    if (m.type == VT_VARIANT || isFloating(m.type))
        return S_OK;
    QVariant after = p.read(object);
    bool kept = false;
    // Enums are compared as ints, because the value read back carries the enum type while wanted
    // holds an int. For example, a spin box with maximum 99 given 150 reads back 99, so the old
    // value is restored and the call returns E_FAIL.
    if (m.isEnum) {
        kept = after.toInt() == wanted.toInt();
    } else {
        kept = after == wanted;
    }
    if (kept)
        return S_OK;
    // The object did not take the value as given (clamped, cut short):
    // refuse it and put the previous value back.
    (void)p.write(object, before);
    return E_FAIL;
}

HRESULT ObjectDispatch::Invoke(DISPID member, LCID, std::uint16_t flags, DispParams& params,
                               platform::com::Variant* result, ExcepInfo*, std::uint32_t* argError)
{
    if (!m_object)
        return RPC_E_DISCONNECTED;
    const Member* m = find(member);
    if (!m)
        return DISP_E_MEMBERNOTFOUND;
    return guarded([&] {
        // Put flags are tested first, so a call that sets both get and put flags is treated as a
        // put.
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
            if (!m->writable)
                return DISP_E_MEMBERNOTFOUND;
            // The put takes the single argument as the new value. Any other count is refused
            // before conversion.
            if (params.args.size() != 1)
                return DISP_E_BADPARAMCOUNT;
            return put(*m, params.args.back(), argError);
        }
        if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)))
            return DISP_E_MEMBERNOTFOUND;
        // A get or method call takes no arguments. A null result simply discards the value read.
        if (!params.args.empty())
            return DISP_E_BADPARAMCOUNT;
        platform::com::Variant value;
        if (HRESULT h = get(*m, value); FAILED(h))
            return h;
        if (result)
            *result = std::move(value);
        return S_OK;
    });
}

// --- connection points -----------------------------------------------------------

HRESULT ObjectDispatch::FindConnectionPoint(const platform::com::Guid& iid, IConnectionPoint** point)
{
    if (!point)
        return E_POINTER;
    *point = nullptr;
    // Only the property-notify sink interface has a connection point.
    if (iid != IPropertyNotifySink::iid)
        return CONNECT_E_NOCONNECTION;
    m_notifyPoint.AddRef();
    *point = &m_notifyPoint;
    return S_OK;
}

HRESULT ObjectDispatch::EnumConnectionPoints(std::vector<platform::com::ComPtr<IConnectionPoint>>& points)
{
    return guarded([&] {
        points.clear();
        // Replaces the caller's list with the one point.
        points.emplace_back(&m_notifyPoint);
    });
}

// --- IEmbeddedObject -------------------------------------------------------------

HRESULT ObjectDispatch::SetClientSite(IClientSite* site)
{
    // A null site drops the stored site. There is no disconnect check, so this works after the
    // object is gone.
    m_site = platform::com::ComPtr<IClientSite>(site);
    return S_OK;
}

HRESULT ObjectDispatch::GetClientSite(IClientSite** site)
{
    if (!site)
        return E_POINTER;
    *site = m_site.get();
    if (!*site)
        return E_FAIL;
    (*site)->AddRef();
    return S_OK;
}

HRESULT ObjectDispatch::GetMiscStatus(std::uint32_t* status)
{
    // Reports no status bits.
    if (!status)
        return E_POINTER;
    *status = 0;
    return S_OK;
}

HRESULT ObjectDispatch::SetExtent(const Extent& extent)
{
    auto* widget = qobject_cast<QWidget*>(m_object.data());
    if (!widget)
        return m_object ? E_NOTIMPL : RPC_E_DISCONNECTED;
    // Zero is accepted; negative sizes are refused before the widget is touched.
    if (extent.width < 0 || extent.height < 0)
        return E_INVALIDARG;
    widget->resize(pixelsFromExtent(extent));
    return S_OK;
}

HRESULT ObjectDispatch::GetExtent(Extent* extent)
{
    if (!extent)
        return E_POINTER;
    auto* widget = qobject_cast<QWidget*>(m_object.data());
    if (!widget)
        return m_object ? E_NOTIMPL : RPC_E_DISCONNECTED;
    *extent = extentFromPixels(widget->width(), widget->height());
    return S_OK;
}

HRESULT ObjectDispatch::Close()
{
    // The object itself stays reachable: Invoke keeps working after Close.
    m_notifyPoint.disconnectAll();
    m_site = nullptr;
    return S_OK;
}

} // namespace platform::hosting
