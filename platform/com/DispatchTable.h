#pragma once

#include "platform/com/Dispatch.h"
#include "platform/com/Text.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform::com {

// One call of a method: arguments already converted to their declared types
// (BYREF parameters passed as the caller gave them, so that the method can
// store its outputs through them), the result, and where to describe an
// exception.
struct Invocation {
    std::span<Variant> args;
    Variant result;
    ExcepInfo* excep = nullptr;
};

// Returns DISP_E_EXCEPTION after filling `excep` (when the caller gave one).
HRESULT raiseException(ExcepInfo* excep, HRESULT scode, std::string description, std::string source = {});

// Non-template part of a dispatch table: member lookup, argument checks and
// type information.
class DispatchTableBase {
public:
    enum class Kind {
        Method,
        Property
    };
    enum class Describe {
        AsFunctions,
        AsVariable
    };

    struct Entry {
        DISPID id = 0;
        std::string name;
        Kind kind = Kind::Method;
        VARTYPE type = VT_EMPTY; // property type, or method result (VT_EMPTY: none)
        std::vector<ParamDesc> params;
        std::uint16_t flags = 0;
        bool writable = false;
        Describe describe = Describe::AsFunctions;
    };

    DispatchTableBase(Guid iid, std::string interfaceName);

    const Guid& iid() const { return m_iid; }
    const std::string& interfaceName() const { return m_name; }
    const Entry* find(DISPID id) const;
    const std::vector<Entry>& entries() const { return m_entries; }

    HRESULT idsOfNames(const std::string* names, std::uint32_t count, DISPID* ids) const;
    ComPtr<ITypeInfo> typeInfo() const;

protected:
    // Checks flags and converts arguments; `converted` receives the argument
    // list the handler sees.
    HRESULT prepare(const Entry& e, std::uint16_t flags, DispParams& params, std::vector<Variant>& converted,
                    std::uint32_t* argError) const;
    std::size_t indexOf(DISPID id) const;

    std::vector<Entry> m_entries;

private:
    Guid m_iid;
    std::string m_name;
    std::unique_ptr<std::once_flag> m_typeInfoOnce = std::make_unique<std::once_flag>();
    mutable ComPtr<ITypeInfo> m_typeInfo;
};

// A class declares its dispatch interface once, as a table of members with
// handlers, and gets GetIDsOfNames, Invoke and type information from it.
//
//   static const DispatchTable<Foo>& dispatchTable() {
//       static const auto table = DispatchTable<Foo>(IID_IFoo, "IFoo")
//           .property(1, "Name", VT_BSTR, &Foo::getName, &Foo::putName)
//           .method(2, "Run", VT_I4, {{"Count", VT_I4}}, &Foo::run);
//       return table;
//   }
template <typename T>
class DispatchTable : public DispatchTableBase {
public:
    using Getter = std::function<HRESULT(T&, Variant&)>;
    using Setter = std::function<HRESULT(T&, const Variant&)>;
    using Method = std::function<HRESULT(T&, Invocation&)>;

    DispatchTable(Guid iid, std::string interfaceName)
        : DispatchTableBase(iid, std::move(interfaceName))
    {}

    DispatchTable&& property(DISPID id, std::string name, VARTYPE type, Getter get, Setter put = {},
                             std::uint16_t flags = 0, Describe describe = Describe::AsFunctions) &&
    {
        Entry e;
        e.id = id;
        e.name = std::move(name);
        e.kind = Kind::Property;
        e.type = type;
        e.flags = flags;
        e.writable = static_cast<bool>(put);
        e.describe = describe;
        m_entries.push_back(std::move(e));
        m_getters.push_back(std::move(get));
        m_setters.push_back(std::move(put));
        m_methods.emplace_back();
        return std::move(*this);
    }

    DispatchTable&& method(DISPID id, std::string name, VARTYPE resultType, std::vector<ParamDesc> params,
                           Method call, std::uint16_t flags = 0) &&
    {
        Entry e;
        e.id = id;
        e.name = std::move(name);
        e.kind = Kind::Method;
        e.type = resultType;
        e.params = std::move(params);
        e.flags = flags;
        m_entries.push_back(std::move(e));
        m_getters.emplace_back();
        m_setters.emplace_back();
        m_methods.push_back(std::move(call));
        return std::move(*this);
    }

    HRESULT invoke(T& self, DISPID id, std::uint16_t flags, DispParams& params, Variant* result,
                   ExcepInfo* excep, std::uint32_t* argError) const
    {
        const std::size_t i = indexOf(id);
        if (i == npos)
            return DISP_E_MEMBERNOTFOUND;
        const Entry& e = m_entries[i];
        std::vector<Variant> args;
        if (HRESULT h = prepare(e, flags, params, args, argError); FAILED(h))
            return h;
        try {
            if (e.kind == Kind::Property) {
                if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
                    return m_setters[i](self, args.front());
                Variant value;
                HRESULT h = m_getters[i](self, value);
                if (SUCCEEDED(h) && result)
                    *result = std::move(value);
                return h;
            }
            Invocation call{args, Variant(), excep};
            HRESULT h = m_methods[i](self, call);
            if (SUCCEEDED(h) && result)
                *result = std::move(call.result);
            return h;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const std::exception& ex) {
            return raiseException(excep, E_FAIL, ex.what(), interfaceName());
        } catch (...) {
            return raiseException(excep, E_UNEXPECTED, "Unexpected failure", interfaceName());
        }
    }

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    std::vector<Getter> m_getters;
    std::vector<Setter> m_setters;
    std::vector<Method> m_methods;
};

// IDispatch for a class with a static dispatchTable(); `Interface` is the
// class's dual or dispatch interface.
template <typename Derived, typename Interface = IDispatch>
class Dispatchable : public Interface {
public:
    HRESULT GetTypeInfoCount(std::uint32_t* count) override
    {
        if (!count)
            return E_POINTER;
        *count = 1;
        return S_OK;
    }

    HRESULT GetTypeInfo(std::uint32_t index, LCID, ITypeInfo** info) override
    {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        if (index != 0)
            return DISP_E_BADINDEX;
        *info = Derived::dispatchTable().typeInfo().detach();
        return *info ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT GetIDsOfNames(const Guid&, const std::string* names, std::uint32_t count, LCID,
                          DISPID* ids) override
    {
        return Derived::dispatchTable().idsOfNames(names, count, ids);
    }

    HRESULT Invoke(DISPID member, LCID, std::uint16_t flags, DispParams& params, Variant* result,
                   ExcepInfo* excep, std::uint32_t* argError) override
    {
        return Derived::dispatchTable().invoke(static_cast<Derived&>(*this), member, flags, params, result,
                                               excep, argError);
    }
};

} // namespace platform::com
