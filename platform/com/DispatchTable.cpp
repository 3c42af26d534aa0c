/*
 * Implements dispatch tables, described type information and the late-bound helpers. A
 * DispatchTableBase holds a list of entries: idsOfNames maps names to ids, prepare checks one
 * Invoke request against one entry and builds its converted arguments, and typeInfo turns the
 * entries into FuncDesc and VarDesc records once. Those records feed DescribedTypeInfo, a
 * read-only ITypeInfo reached through makeTypeInfo. The free helpers at the end build DispParams
 * and call IDispatch::Invoke, resolving names through GetIDsOfNames first.
 */
#include "platform/com/DispatchTable.h"

#include <utility>

namespace platform::com {

// Always returns DISP_E_EXCEPTION, so a member can end with `return raiseException(...)`. When
// `excep` is given it is reset first, so help fields from an earlier failure never remain.
HRESULT raiseException(ExcepInfo* excep, HRESULT scode, std::string description, std::string source)
{
    if (excep) {
        *excep = ExcepInfo{};
        excep->scode = scode;
        excep->description = std::move(description);
        excep->source = std::move(source);
    }
    return DISP_E_EXCEPTION;
}

DispatchTableBase::DispatchTableBase(Guid iid, std::string interfaceName)
    : m_iid(iid)
    , m_name(std::move(interfaceName))
{}

// Linear scan in entry order: with duplicate ids the first entry wins. A miss returns the largest
// size_t, which find's bounds check turns into nullptr.
std::size_t DispatchTableBase::indexOf(DISPID id) const
{
    for (std::size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].id == id)
            return i;
    return static_cast<std::size_t>(-1);
}

const DispatchTableBase::Entry* DispatchTableBase::find(DISPID id) const
{
    const std::size_t i = indexOf(id);
    return i < m_entries.size() ? &m_entries[i] : nullptr;
}

// Names match ignoring case. names[0] picks the first entry with that name; each later name is
// searched among that entry's parameters and gets the parameter's position as its id. With
// parameters (x, y), names {"Move", "y"} yield {Move's id, 1}. An unknown parameter name stays
// DISPID_UNKNOWN and makes the result DISP_E_UNKNOWNNAME, while the other ids remain filled in.
HRESULT DispatchTableBase::idsOfNames(const std::string* names, std::uint32_t count, DISPID* ids) const
{
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    for (std::uint32_t i = 0; i < count; ++i)
        ids[i] = DISPID_UNKNOWN;
    const Entry* member = nullptr;
    for (const Entry& e : m_entries) {
        if (equalsIgnoreCase(e.name, names[0])) {
            member = &e;
            break;
        }
    }
    if (!member)
        return DISP_E_UNKNOWNNAME;
    ids[0] = member->id;
    HRESULT result = S_OK;
    for (std::uint32_t i = 1; i < count; ++i) {
        for (std::size_t p = 0; p < member->params.size(); ++p) {
            // There is no break, so if two parameters share a name the later position wins.
            if (equalsIgnoreCase(member->params[p].name, names[i]))
                ids[i] = static_cast<DISPID>(p);
        }
        if (ids[i] == DISPID_UNKNOWN)
            result = DISP_E_UNKNOWNNAME;
    }
    return result;
}

// On success `converted` holds what the member receives: one value for a property put, nothing for
// a get, and one entry per declared parameter for a method. `argError` is written only when an
// argument fails, with its call-order index.
HRESULT DispatchTableBase::prepare(const Entry& e, std::uint16_t flags, DispParams& params,
                                   std::vector<Variant>& converted, std::uint32_t* argError) const
{
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    if (e.kind == Kind::Property) {
        if (put) {
            if (!e.writable)
                return DISP_E_MEMBERNOTFOUND;
            if (params.args.size() != 1)
                return DISP_E_BADPARAMCOUNT;
            Variant value;
            if (e.type == VT_VARIANT) {
                // A VT_VARIANT property takes the argument's dereferenced() form; any other type
                // goes through changeType, and a failure reports argument 0.
                value = params.args.front().dereferenced();
            } else if (HRESULT h = Variant::changeType(value, params.args.front(), e.type); FAILED(h)) {
                if (argError)
                    *argError = 0;
                return h;
            }
            converted.push_back(std::move(value));
            return S_OK;
        }
        // A read needs the get bit and no arguments, and adds nothing to `converted`.
        if (!(flags & DISPATCH_PROPERTYGET))
            return DISP_E_MEMBERNOTFOUND;
        if (!params.args.empty())
            return DISP_E_BADPARAMCOUNT;
        return S_OK;
    }

    // A method called with only get or put bits fails with DISP_E_MEMBERNOTFOUND.
    if (!(flags & DISPATCH_METHOD))
        return DISP_E_MEMBERNOTFOUND;
    if (!params.namedArgs.empty())
        return DISP_E_NONAMEDARGS;
    // Fewer arguments than parameters pass this check, since the loop fills the rest; more are
    // rejected here.
    if (params.args.size() > e.params.size())
        return DISP_E_BADPARAMCOUNT;
    converted.reserve(e.params.size());
    for (std::size_t i = 0; i < e.params.size(); ++i) {
        const ParamDesc& p = e.params[i];
        // Absent trailing arguments and explicit missing ones are handled alike. With parameters
        // (a, b optional) and args {5}, b becomes Variant::missing(); were b required, argError
        // would be 1.
        if (i >= params.args.size() || params.args[i].isMissing()) {
            if (!(p.flags & PARAMFLAG_FOPT)) {
                if (argError)
                    *argError = static_cast<std::uint32_t>(i);
                return DISP_E_PARAMNOTOPTIONAL;
            }
            converted.push_back(Variant::missing());
            continue;
        }
        Variant& arg = params.args[i];
        // By-reference arguments go through unconverted so the member can write outputs back
        // through them, which needs the exact VT including VT_BYREF.
        if (p.type & VT_BYREF) {
            if (arg.vt() != p.type || !arg.byRefPointer()) {
                if (argError)
                    *argError = static_cast<std::uint32_t>(i);
                return DISP_E_TYPEMISMATCH;
            }
            converted.push_back(arg);
            continue;
        }
        // A VT_VARIANT parameter takes the argument as given, by-reference or not, unlike a
        // VT_VARIANT property put.
        if (p.type == VT_VARIANT) {
            converted.push_back(arg);
            continue;
        }
        Variant value;
        if (HRESULT h = Variant::changeType(value, arg, p.type); FAILED(h)) {
            if (argError)
                *argError = static_cast<std::uint32_t>(i);
            return h;
        }
        converted.push_back(std::move(value));
    }
    return S_OK;
}

ComPtr<ITypeInfo> DispatchTableBase::typeInfo() const
{
    // Built on the first call and cached; later calls, from any thread, return the same ITypeInfo.
    std::call_once(*m_typeInfoOnce, [this] {
        std::vector<FuncDesc> funcs;
        std::vector<VarDesc> vars;
        for (const Entry& e : m_entries) {
            if (e.kind == Kind::Method) {
                funcs.push_back({e.id, e.name, InvokeKind::Func, e.type, e.params, e.flags});
                continue;
            }
            // A property described as a variable becomes one VarDesc, read-only when not writable;
            // otherwise it becomes a PropertyGet function and, when writable, a PropertyPut
            // function with one "value" parameter, both under the entry's id.
            if (e.describe == Describe::AsVariable) {
                vars.push_back({e.id, e.name, e.type,
                                static_cast<std::uint16_t>(e.flags | (e.writable ? 0 : VARFLAG_FREADONLY))});
                continue;
            }
            funcs.push_back({e.id, e.name, InvokeKind::PropertyGet, e.type, {}, e.flags});
            if (e.writable)
                funcs.push_back({e.id,
                                 e.name,
                                 InvokeKind::PropertyPut,
                                 VT_EMPTY,
                                 {{"value", e.type, PARAMFLAG_FIN}},
                                 e.flags});
        }
        TypeAttr attr;
        attr.guid = m_iid;
        attr.name = m_name;
        attr.kind = TypeKind::Dispatch;
        m_typeInfo = makeTypeInfo(std::move(attr), std::move(funcs), std::move(vars));
    });
    return m_typeInfo;
}

// --- type information from descriptions ---------------------------------------

namespace {

class DescribedTypeInfo final : public ComObject<ITypeInfo> {
public:
    DescribedTypeInfo(TypeAttr attr, std::vector<FuncDesc> funcs, std::vector<VarDesc> vars)
        : m_attr(std::move(attr))
        , m_funcs(std::move(funcs))
        , m_vars(std::move(vars))
    {
        // The counts come from the lists, so they always agree with the bounds GetFuncDesc and
        // GetVarDesc check.
        m_attr.funcCount = static_cast<std::uint16_t>(m_funcs.size());
        m_attr.varCount = static_cast<std::uint16_t>(m_vars.size());
    }

    HRESULT GetTypeAttr(TypeAttr& out) override
    {
        out = m_attr;
        return S_OK;
    }

    HRESULT GetFuncDesc(std::uint32_t index, FuncDesc& out) override
    {
        if (index >= m_funcs.size())
            return TYPE_E_ELEMENTNOTFOUND;
        out = m_funcs[index];
        return S_OK;
    }

    HRESULT GetVarDesc(std::uint32_t index, VarDesc& out) override
    {
        if (index >= m_vars.size())
            return TYPE_E_ELEMENTNOTFOUND;
        out = m_vars[index];
        return S_OK;
    }

    // Functions are searched before variables and the first memid match wins, so for a property
    // with get and put functions only the get's name is returned.
    HRESULT GetNames(DISPID memid, std::vector<std::string>& names) override
    {
        names.clear();
        for (const FuncDesc& f : m_funcs) {
            if (f.memid != memid)
                continue;
            names.push_back(f.name);
            for (const ParamDesc& p : f.params)
                names.push_back(p.name);
            return S_OK;
        }
        for (const VarDesc& v : m_vars) {
            if (v.memid == memid) {
                names.push_back(v.name);
                return S_OK;
            }
        }
        return TYPE_E_ELEMENTNOTFOUND;
    }

    // Only the member name is resolved, functions before variables; parameter names are not
    // searched, so any count above one gives DISP_E_UNKNOWNNAME even though ids[0] is set.
    HRESULT GetIDsOfNames(const std::string* names, std::uint32_t count, DISPID* ids) override
    {
        if (!names || !ids || count == 0)
            return E_INVALIDARG;
        for (std::uint32_t i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        for (const FuncDesc& f : m_funcs) {
            if (equalsIgnoreCase(f.name, names[0])) {
                ids[0] = f.memid;
                return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        }
        for (const VarDesc& v : m_vars) {
            if (equalsIgnoreCase(v.name, names[0])) {
                ids[0] = v.memid;
                return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT GetDocumentation(DISPID memid, std::string* name, std::string* doc) override
    {
        if (doc)
            doc->clear();
        // DISPID_UNKNOWN asks about the type itself and answers with the type name; `doc` is
        // always left empty.
        if (memid == DISPID_UNKNOWN) {
            if (name)
                *name = m_attr.name;
            return S_OK;
        }
        std::vector<std::string> names;
        if (HRESULT h = GetNames(memid, names); FAILED(h))
            return h;
        if (name)
            *name = names.front();
        return S_OK;
    }

private:
    TypeAttr m_attr;
    std::vector<FuncDesc> m_funcs;
    std::vector<VarDesc> m_vars;
};

} // namespace

ComPtr<ITypeInfo> makeTypeInfo(TypeAttr attr, std::vector<FuncDesc> funcs, std::vector<VarDesc> vars)
{
    return makeObject<DescribedTypeInfo>(std::move(attr), std::move(funcs), std::move(vars));
}

// --- late-bound helpers -------------------------------------------------------

HRESULT dispIdOf(IDispatch* d, const std::string& name, DISPID& id, LCID lcid)
{
    if (!d)
        return E_POINTER;
    return d->GetIDsOfNames(Guid{}, &name, 1, lcid, &id);
}

HRESULT getProperty(IDispatch* d, DISPID id, Variant& out, LCID lcid)
{
    if (!d)
        return E_POINTER;
    DispParams none;
    Variant value;
    // Invoke writes into a local, so a failed call cannot leave a partial value in `out`.
    HRESULT h = d->Invoke(id, lcid, DISPATCH_PROPERTYGET, none, &value, nullptr, nullptr);
    if (SUCCEEDED(h))
        out = std::move(value);
    return h;
}

HRESULT putProperty(IDispatch* d, DISPID id, const Variant& value, LCID lcid)
{
    if (!d)
        return E_POINTER;
    DispParams params;
    // The value becomes the single argument that a dispatch table's property put requires; no
    // named argument is set.
    params.args.push_back(value);
    return d->Invoke(id, lcid, DISPATCH_PROPERTYPUT, params, nullptr, nullptr, nullptr);
}

HRESULT getProperty(IDispatch* d, const std::string& name, Variant& out)
{
    DISPID id = DISPID_UNKNOWN;
    if (HRESULT h = dispIdOf(d, name, id); FAILED(h))
        return h;
    return getProperty(d, id, out);
}

HRESULT putProperty(IDispatch* d, const std::string& name, const Variant& value)
{
    DISPID id = DISPID_UNKNOWN;
    if (HRESULT h = dispIdOf(d, name, id); FAILED(h))
        return h;
    return putProperty(d, id, value);
}

HRESULT callMethod(IDispatch* d, DISPID id, std::vector<Variant> args, Variant* result, ExcepInfo* excep)
{
    if (!d)
        return E_POINTER;
    DispParams params;
    params.args = std::move(args);
    // Always the neutral locale and no argError, so which argument failed is not reported to the
    // caller.
    return d->Invoke(id, LOCALE_NEUTRAL, DISPATCH_METHOD, params, result, excep, nullptr);
}

HRESULT callMethod(IDispatch* d, const std::string& name, std::vector<Variant> args, Variant* result,
                   ExcepInfo* excep)
{
    DISPID id = DISPID_UNKNOWN;
    if (HRESULT h = dispIdOf(d, name, id); FAILED(h))
        return h;
    return callMethod(d, id, std::move(args), result, excep);
}

} // namespace platform::com
