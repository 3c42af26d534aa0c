#pragma once

#include "varctl/engine/EngineMethods.h"

#include "platform/com/DispatchTable.h"

#include <string>
#include <tuple>
#include <vector>

// The dispatch side of the engine interfaces. An implementation derives from
// the ...Dual class instead of the bare interface and gets GetIDsOfNames,
// Invoke and type information whose members call its vtable methods, plus
// E_NOTIMPL for the reserved slots. Members and their parameters come from
// the tables in EngineMethods.h.

namespace varctl::engine {

namespace detail {

// Out arguments arrive as VT_BYREF|VT_VARIANT; a left-out one is nullptr.
inline platform::com::Variant* outArg(platform::com::Variant& arg)
{
    return arg.vt() == (VT_BYREF | VT_VARIANT) ? arg.ref<platform::com::Variant>() : nullptr;
}

inline std::int32_t* longRefArg(platform::com::Variant& arg)
{
    return arg.vt() == (VT_BYREF | VT_I4) ? arg.ref<std::int32_t>() : nullptr;
}

// The callback: an object, an object by reference, or nothing.
inline IUnknown* unknownArg(const platform::com::Variant& arg)
{
    const platform::com::Variant& v = arg.target();
    switch (v.vt()) {
    case VT_UNKNOWN:
    case VT_DISPATCH:
        return v.unknown();
    case VT_BYREF | VT_UNKNOWN:
    case VT_BYREF | VT_DISPATCH:
        return v.byRefPointer() ? *v.ref<IUnknown*>() : nullptr;
    default:
        return nullptr;
    }
}

// Argument i of a dispatch call in the type the declaration takes.
template <ArgType Type>
decltype(auto) dispatchArg(platform::com::Variant& arg)
{
    if constexpr (Type == ArgType::Value)
        return static_cast<const platform::com::Variant&>(arg);
    else if constexpr (Type == ArgType::ValueRef)
        return outArg(arg);
    else if constexpr (Type == ArgType::Long)
        return longArg(arg);
    else if constexpr (Type == ArgType::LongRef)
        return longRefArg(arg);
    else
        return unknownArg(arg);
}

inline std::vector<ParamDesc> paramsOf(const MethodDesc& method)
{
    std::vector<ParamDesc> params;
    for (const ArgDesc& a : method.args())
        params.push_back({std::string(a.name), a.varType(), a.paramFlags()});
    return params;
}

// Adds one member per row of the interface's table, each calling the vtable
// method of its row.
template <typename T, typename Row, typename... Rows>
platform::com::DispatchTable<T>&& addMethods(platform::com::DispatchTable<T>&& table, const Row& row,
                                             const Rows&... rows)
{
    auto&& next = std::move(table).method(
        row.dispId(), std::string(row.name), VT_EMPTY, paramsOf(row),
        [](T& self, platform::com::Invocation& call) {
            return callWith<Row::function>(self, [&](auto i) -> decltype(auto) {
                constexpr std::size_t at = decltype(i)::value;
                return dispatchArg<describe<Row::function>().argv[at].type>(call.args[at]);
            });
        });
    if constexpr (sizeof...(Rows) == 0)
        return std::move(next);
    else
        return addMethods<T>(std::move(next), rows...);
}

template <typename Interface, typename T>
platform::com::DispatchTable<T> dispatchTableOf(std::string interfaceName)
{
    return std::apply(
        [&](const auto&... rows) {
            return platform::com::DispatchTable<T>(addMethods<T>(
                platform::com::DispatchTable<T>(Interface::iid, std::move(interfaceName)), rows...));
        },
        EngineMethods<Interface>::table);
}

} // namespace detail

class EngineVariablesDual : public platform::com::Dispatchable<EngineVariablesDual, IEngineVariables> {
public:
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }
    HRESULT Reserved6() override { return E_NOTIMPL; }

    static const platform::com::DispatchTable<EngineVariablesDual>& dispatchTable()
    {
        static const auto table =
            detail::dispatchTableOf<IEngineVariables, EngineVariablesDual>("IEngineVariables");
        return table;
    }
};

class EngineVariables2Dual : public platform::com::Dispatchable<EngineVariables2Dual, IEngineVariables2> {
public:
    HRESULT Reserved2() override { return E_NOTIMPL; }
    HRESULT Reserved3() override { return E_NOTIMPL; }
    HRESULT Reserved5() override { return E_NOTIMPL; }

    static const platform::com::DispatchTable<EngineVariables2Dual>& dispatchTable()
    {
        static const auto table =
            detail::dispatchTableOf<IEngineVariables2, EngineVariables2Dual>("IEngineVariables2");
        return table;
    }
};

class EngineDataSinkDual : public platform::com::Dispatchable<EngineDataSinkDual, IEngineDataSink> {
public:
    static const platform::com::DispatchTable<EngineDataSinkDual>& dispatchTable()
    {
        static const auto table =
            detail::dispatchTableOf<IEngineDataSink, EngineDataSinkDual>("IEngineDataSink");
        return table;
    }
};

class EngineDataSink2Dual : public platform::com::Dispatchable<EngineDataSink2Dual, IEngineDataSink2> {
public:
    static const platform::com::DispatchTable<EngineDataSink2Dual>& dispatchTable()
    {
        static const auto table =
            detail::dispatchTableOf<IEngineDataSink2, EngineDataSink2Dual>("IEngineDataSink2");
        return table;
    }
};

} // namespace varctl::engine
