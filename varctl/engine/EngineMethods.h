#pragma once

#include "varctl/engine/EngineInterfaces.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

// One description per method of the engine interfaces: its slot and, for
// each argument, its name, how the declaration passes it and which way its
// value goes. The dispatch tables, the daemon's protocol, the daemon's calls
// into the service and the link's proxy all take their argument lists from
// here; the declarations in EngineInterfaces.h are checked against it when
// this header compiles.

namespace varctl::engine {

// How the declaration passes an argument.
enum class ArgType : std::uint8_t {
    Value,    // const Variant&
    ValueRef, // Variant*, nullptr when left out
    Long,     // std::int32_t
    LongRef,  // std::int32_t*
    Callback, // IUnknown*: the sink object, or none
};

// Which way the argument's value goes between caller and engine.
enum class ArgDir : std::uint8_t {
    In,
    Out,
    InOut
};

enum class ArgUse : std::uint8_t {
    Required,
    Optional
};

struct ArgDesc {
    std::string_view name;
    ArgType type = ArgType::Value;
    ArgDir dir = ArgDir::In;
    ArgUse use = ArgUse::Required;

    // The argument as the dispatch side declares it.
    [[nodiscard]] constexpr VARTYPE varType() const
    {
        switch (type) {
        case ArgType::ValueRef:
            return VT_BYREF | VT_VARIANT;
        case ArgType::Long:
            return VT_I4;
        case ArgType::LongRef:
            return VT_BYREF | VT_I4;
        case ArgType::Value:
        case ArgType::Callback:
            break;
        }
        return VT_VARIANT;
    }

    // A by-reference argument is declared out-capable even where the engine
    // only reads it.
    [[nodiscard]] constexpr std::uint16_t paramFlags() const
    {
        std::uint16_t flags = 0;
        if (dir != ArgDir::Out)
            flags |= PARAMFLAG_FIN;
        if (type == ArgType::ValueRef || type == ArgType::LongRef)
            flags |= PARAMFLAG_FOUT;
        if (use == ArgUse::Optional)
            flags |= PARAMFLAG_FOPT;
        return flags;
    }
};

// The kinds of argument the tables use.
namespace arg {

constexpr ArgDesc in(std::string_view name) { return {name, ArgType::Value, ArgDir::In, ArgUse::Required}; }

constexpr ArgDesc optionalIn(std::string_view name)
{
    return {name, ArgType::Value, ArgDir::In, ArgUse::Optional};
}

// Passed by reference, but only read.
constexpr ArgDesc inByRef(std::string_view name)
{
    return {name, ArgType::ValueRef, ArgDir::In, ArgUse::Optional};
}

constexpr ArgDesc inOut(std::string_view name)
{
    return {name, ArgType::ValueRef, ArgDir::InOut, ArgUse::Optional};
}

constexpr ArgDesc out(std::string_view name)
{
    return {name, ArgType::ValueRef, ArgDir::Out, ArgUse::Optional};
}

constexpr ArgDesc flags(std::string_view name) { return {name, ArgType::Long, ArgDir::In, ArgUse::Optional}; }

constexpr ArgDesc cookie() { return {"Cookie", ArgType::Long, ArgDir::In, ArgUse::Required}; }

constexpr ArgDesc cookieRef() { return {"Cookie", ArgType::LongRef, ArgDir::InOut, ArgUse::Required}; }

constexpr ArgDesc callback() { return {"Callback", ArgType::Callback, ArgDir::In, ArgUse::Optional}; }

} // namespace arg

inline constexpr std::size_t kMaxMethodArgs = 11;

struct MethodDesc {
    std::string_view name;
    std::uint8_t slot = 0; // in the vtable, counted after IDispatch's methods
    std::uint8_t argc = 0;
    std::array<ArgDesc, kMaxMethodArgs> argv{};

    consteval MethodDesc(std::string_view methodName, std::uint8_t methodSlot,
                         std::initializer_list<ArgDesc> list)
        : name(methodName)
        , slot(methodSlot)
        , argc(static_cast<std::uint8_t>(list.size()))
    {
        if (list.size() > kMaxMethodArgs)
            throw "a method with more than kMaxMethodArgs arguments";
        std::size_t i = 0;
        for (const ArgDesc& a : list)
            argv[i++] = a;
    }

    [[nodiscard]] constexpr std::span<const ArgDesc> args() const { return {argv.data(), argc}; }
    // Member identifier on the dispatch side.
    [[nodiscard]] constexpr DISPID dispId() const { return slot + 1; }

    // The position of an argument by its name; a name the method does not
    // have does not compile.
    [[nodiscard]] consteval std::size_t arg(std::string_view argName) const
    {
        for (std::size_t i = 0; i < argc; ++i) {
            if (argv[i].name == argName)
                return i;
        }
        throw "the method has no argument of that name";
    }

    [[nodiscard]] constexpr bool has(std::string_view argName) const
    {
        for (std::size_t i = 0; i < argc; ++i) {
            if (argv[i].name == argName)
                return true;
        }
        return false;
    }
};

namespace detail {

template <typename P>
consteval ArgType argTypeOf()
{
    using platform::com::Variant;
    if constexpr (std::is_same_v<P, const Variant&>)
        return ArgType::Value;
    else if constexpr (std::is_same_v<P, Variant*>)
        return ArgType::ValueRef;
    else if constexpr (std::is_same_v<P, std::int32_t>)
        return ArgType::Long;
    else if constexpr (std::is_same_v<P, std::int32_t*>)
        return ArgType::LongRef;
    else {
        static_assert(std::is_same_v<P, IUnknown*>, "an argument type the engine interfaces do not use");
        return ArgType::Callback;
    }
}

// What the C++ declaration of a method says.
template <typename F>
struct Declaration;

template <typename I, typename... P>
struct Declaration<HRESULT (I::*)(P...)> {
    using Interface = I;
    static constexpr std::array<ArgType, sizeof...(P)> types{argTypeOf<P>()...};
};

} // namespace detail

// A method's description, bound to its declaration `Fn`.
template <auto Fn>
struct Method : MethodDesc {
    using Interface = typename detail::Declaration<decltype(Fn)>::Interface;
    static constexpr auto function = Fn;

    consteval Method(std::string_view methodName, std::uint8_t methodSlot,
                     std::initializer_list<ArgDesc> list)
        : MethodDesc(methodName, methodSlot, list)
    {}

    [[nodiscard]] constexpr bool matchesDeclaration() const
    {
        constexpr const auto& types = detail::Declaration<decltype(Fn)>::types;
        if (types.size() != argc)
            return false;
        for (std::size_t i = 0; i < types.size(); ++i) {
            if (types[i] != argv[i].type)
                return false;
        }
        return true;
    }
};

// The table of each interface, in vtable order: `table` is a tuple of Method.
template <typename Interface>
struct EngineMethods;

namespace detail {

// AdviseItems of both variable interfaces, which differ only in how names
// and server handles pass.
template <typename I>
consteval auto adviseItems(ArgDesc names, ArgDesc serverHandles)
{
    return Method<&I::AdviseItems>{"AdviseItems",
                                   4,
                                   {names, serverHandles, arg::in("ClientHandles"), arg::callback(),
                                    arg::flags("Flags"), arg::optionalIn("DeadBands"),
                                    arg::optionalIn("UpdateRates"), arg::out("RevisedRates"),
                                    arg::cookieRef(), arg::out("Errors"), arg::optionalIn("Reserved")}};
}

// Members with the same form in both variable interfaces.
template <typename I>
consteval auto adviseControl()
{
    return std::tuple{
        Method<&I::Unadvise>{"Unadvise", 7, {arg::cookie()}},
        Method<&I::DeactivateAdvise>{"DeactivateAdvise", 8, {arg::cookie()}},
        Method<&I::ActivateAdvise>{"ActivateAdvise", 9, {arg::cookie()}},
        Method<&I::RemoveItems>{"RemoveItems", 10, {arg::in("Handles")}},
    };
}

} // namespace detail

template <>
struct EngineMethods<IEngineVariables> {
    using I = IEngineVariables;
    static constexpr auto table = std::tuple_cat(
        std::tuple{
            Method<&I::ReadItems>{"ReadItems",
                                  0,
                                  {arg::in("Names"), arg::inOut("Handles"), arg::flags("Flags"),
                                   arg::out("Values"), arg::out("Errors"), arg::out("Qualities")}},
            Method<&I::WriteItems>{"WriteItems",
                                   1,
                                   {arg::in("Names"), arg::inOut("Handles"), arg::in("Values"),
                                    arg::out("Errors"), arg::out("Qualities")}},
            detail::adviseItems<I>(arg::in("Names"), arg::inOut("ServerHandles")),
        },
        detail::adviseControl<I>());
};

template <>
struct EngineMethods<IEngineVariables2> {
    using I = IEngineVariables2;
    static constexpr auto table = std::tuple_cat(
        std::tuple{
            Method<&I::ReadItems>{"ReadItems",
                                  0,
                                  {arg::in("Names"), arg::optionalIn("Handles"), arg::flags("Flags"),
                                   arg::out("Values"), arg::out("Errors"), arg::out("Qualities"),
                                   arg::out("Reserved1"), arg::out("Reserved2")}},
            Method<&I::WriteItems>{"WriteItems",
                                   1,
                                   {arg::optionalIn("Names"), arg::optionalIn("Handles"), arg::in("Values"),
                                    arg::out("Errors")}},
            detail::adviseItems<I>(arg::optionalIn("Names"), arg::in("ServerHandles")),
            Method<&I::CreateItems>{"CreateItems",
                                    6,
                                    {arg::inOut("Handles"), arg::inByRef("Names"), arg::out("CanonicalNames"),
                                     arg::out("ValueTypes"), arg::out("Errors")}},
        },
        detail::adviseControl<I>());
};

template <>
struct EngineMethods<IEngineDataSink> {
    using I = IEngineDataSink;
    static constexpr std::tuple table{
        Method<&I::OnDataChange>{
            "OnDataChange", 0, {arg::in("Values"), arg::in("Qualities"), arg::in("ClientHandles")}},
    };
};

template <>
struct EngineMethods<IEngineDataSink2> {
    using I = IEngineDataSink2;
    static constexpr std::tuple table{
        Method<&I::OnDataChange>{"OnDataChange",
                                 0,
                                 {arg::in("Values"), arg::optionalIn("Reserved1"), arg::in("ClientHandles"),
                                  arg::optionalIn("Qualities"), arg::optionalIn("Reserved2"),
                                  arg::optionalIn("Errors")}},
    };
};

// The description of the method `Fn` (e.g. &IEngineVariables2::ReadItems).
template <auto Fn>
consteval const MethodDesc& describe()
{
    using Interface = typename detail::Declaration<decltype(Fn)>::Interface;
    return std::get<Method<Fn>>(EngineMethods<Interface>::table);
}

// The position of an argument of `Fn` by its name, at compile time.
template <auto Fn>
consteval std::size_t argIndex(std::string_view name)
{
    return describe<Fn>().arg(name);
}

// The descriptions of an interface's methods, in vtable order.
template <typename Interface>
inline constexpr auto
    kMethods = std::apply([](const auto&... m) { return std::array<MethodDesc, sizeof...(m)>{m...}; },
                          EngineMethods<Interface>::table);

// An integer argument as the methods take it: its value when VT_I4, else 0.
inline std::int32_t longArg(const platform::com::Variant& arg) { return arg.vt() == VT_I4 ? arg.i4() : 0; }

// Calls `f(method)` for each Method of the interface, in vtable order.
template <typename Interface, typename F>
constexpr void forEachMethod(F&& f)
{
    std::apply([&](const auto&... m) { (f(m), ...); }, EngineMethods<Interface>::table);
}

// Calls `f(method)` for the Method at `slot`; false when the interface has
// no method there.
template <typename Interface, typename F>
constexpr bool visitMethod(std::uint8_t slot, F&& f)
{
    return std::apply([&](const auto&... m) { return ((m.slot == slot && (f(m), true)) || ...); },
                      EngineMethods<Interface>::table);
}

// Calls `Fn` on `self` with argument i given as `convert(std::integral_constant<std::size_t, i>())`,
// which must yield the declared type.
template <auto Fn, typename Self, typename Convert>
HRESULT callWith(Self& self, Convert&& convert)
{
    return [&]<std::size_t... I>(std::index_sequence<I...>)
    {
        return (self.*Fn)(convert(std::integral_constant<std::size_t, I>())...);
    }
    (std::make_index_sequence<describe<Fn>().argc>());
}

namespace detail {

template <typename Interface>
consteval bool declaredAsDescribed()
{
    return std::apply([](const auto&... m) { return (m.matchesDeclaration() && ...); },
                      EngineMethods<Interface>::table);
}

// Slots and argument names are unique, at most one argument is the callback.
template <typename Interface>
consteval bool wellFormed()
{
    const auto& methods = kMethods<Interface>;
    for (std::size_t i = 0; i < methods.size(); ++i) {
        std::size_t callbacks = 0;
        for (std::size_t j = 0; j < methods.size(); ++j) {
            if (i != j && methods[i].slot == methods[j].slot)
                return false;
        }
        for (const ArgDesc& a : methods[i].args()) {
            callbacks += a.type == ArgType::Callback ? 1 : 0;
            std::size_t same = 0;
            for (const ArgDesc& b : methods[i].args())
                same += a.name == b.name ? 1 : 0;
            if (same != 1)
                return false;
        }
        if (callbacks > 1)
            return false;
    }
    return true;
}

// A method of the same name sits at the same slot in both variable
// interfaces, so one slot number and one DISPID serve both.
consteval bool sameSlotsInBoth()
{
    for (const MethodDesc& a : kMethods<IEngineVariables>) {
        for (const MethodDesc& b : kMethods<IEngineVariables2>) {
            if (a.name == b.name && a.slot != b.slot)
                return false;
        }
    }
    return true;
}

} // namespace detail

static_assert(detail::declaredAsDescribed<IEngineVariables>(),
              "IEngineVariables is declared otherwise than its table says");
static_assert(detail::declaredAsDescribed<IEngineVariables2>(),
              "IEngineVariables2 is declared otherwise than its table says");
static_assert(detail::declaredAsDescribed<IEngineDataSink>(),
              "IEngineDataSink is declared otherwise than its table says");
static_assert(detail::declaredAsDescribed<IEngineDataSink2>(),
              "IEngineDataSink2 is declared otherwise than its table says");
static_assert(detail::wellFormed<IEngineVariables>() && detail::wellFormed<IEngineVariables2>() &&
                  detail::wellFormed<IEngineDataSink>() && detail::wellFormed<IEngineDataSink2>(),
              "a table repeats a slot or an argument name, or has two callbacks");
static_assert(detail::sameSlotsInBoth(), "a method sits at different slots in the two interfaces");

// Member identifiers of the dispatch side.
inline constexpr DISPID DispIdReadItems = describe<&IEngineVariables2::ReadItems>().dispId();
inline constexpr DISPID DispIdWriteItems = describe<&IEngineVariables2::WriteItems>().dispId();
inline constexpr DISPID DispIdAdviseItems = describe<&IEngineVariables2::AdviseItems>().dispId();
inline constexpr DISPID DispIdCreateItems = describe<&IEngineVariables2::CreateItems>().dispId();
inline constexpr DISPID DispIdUnadvise = describe<&IEngineVariables2::Unadvise>().dispId();
inline constexpr DISPID DispIdDeactivateAdvise = describe<&IEngineVariables2::DeactivateAdvise>().dispId();
inline constexpr DISPID DispIdActivateAdvise = describe<&IEngineVariables2::ActivateAdvise>().dispId();
inline constexpr DISPID DispIdRemoveItems = describe<&IEngineVariables2::RemoveItems>().dispId();
inline constexpr DISPID DispIdOnDataChange = describe<&IEngineDataSink2::OnDataChange>().dispId();

} // namespace varctl::engine
