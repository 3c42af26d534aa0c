#pragma once

#include "softplc/protocol/Limits.h"
#include "softplc/protocol/Messages.h"

#include "varctl/engine/EngineMethods.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>

namespace softplc::protocol {

// Slot numbers of the engine interfaces' methods, counted after IDispatch;
// a method sits at the same slot in both interfaces.
enum Slot : std::uint8_t {
    SlotReadItems = varctl::engine::describe<&IEngineVariables2::ReadItems>().slot,
    SlotWriteItems = varctl::engine::describe<&IEngineVariables2::WriteItems>().slot,
    SlotAdviseItems = varctl::engine::describe<&IEngineVariables2::AdviseItems>().slot,
    SlotCreateItems = varctl::engine::describe<&IEngineVariables2::CreateItems>().slot,
    SlotUnadvise = varctl::engine::describe<&IEngineVariables2::Unadvise>().slot,
    SlotDeactivateAdvise = varctl::engine::describe<&IEngineVariables2::DeactivateAdvise>().slot,
    SlotActivateAdvise = varctl::engine::describe<&IEngineVariables2::ActivateAdvise>().slot,
    SlotRemoveItems = varctl::engine::describe<&IEngineVariables2::RemoveItems>().slot,
};

// How an argument travels: In only in the call, Out only in the return,
// InOut both ways, Callback as an object reference in the call.
enum class ArgDir : std::uint8_t {
    In,
    Out,
    InOut,
    Callback
};

// The wire's number of each engine interface.
template <typename EngineInterface>
constexpr Interface interfaceOf()
{
    if constexpr (std::is_same_v<EngineInterface, IEngineVariables>)
        return Interface::Variables;
    else {
        static_assert(std::is_same_v<EngineInterface, IEngineVariables2>, "not an interface of the protocol");
        return Interface::Variables2;
    }
}

struct MethodInfo {
    Interface iface = Interface::Variables2;
    std::uint8_t slot = 0;
    std::string_view name;
    std::span<const ArgDir> args;

    // The position of the callback argument, or Call::kNoCallback.
    [[nodiscard]] constexpr std::uint8_t callbackArg() const
    {
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == ArgDir::Callback)
                return static_cast<std::uint8_t>(i);
        }
        return Call::kNoCallback;
    }
};

// The methods a client may call, with the direction of every argument, as
// the engine's method tables describe them. Both ends use the same table, so
// a frame with another argument count is refused.
class MethodTable {
public:
    [[nodiscard]] static const MethodInfo* find(Interface iface, std::uint8_t slot);
    [[nodiscard]] static std::span<const MethodInfo> all();
    // Whether calls may name this interface at all.
    [[nodiscard]] static bool knows(Interface iface);
    // The entry of the engine method `Fn` (e.g. &IEngineVariables2::ReadItems).
    template <auto Fn>
    [[nodiscard]] static const MethodInfo& of()
    {
        using EngineInterface = typename varctl::engine::Method<Fn>::Interface;
        return *find(interfaceOf<EngineInterface>(), varctl::engine::describe<Fn>().slot);
    }
    // Arguments of OnDataChange for each callback kind.
    [[nodiscard]] static constexpr std::size_t pushArgCount(SinkKind kind)
    {
        return kind == SinkKind::DataSink ? varctl::engine::describe<&IEngineDataSink::OnDataChange>().argc
                                          : varctl::engine::describe<&IEngineDataSink2::OnDataChange>().argc;
    }
};

static_assert(varctl::engine::kMaxMethodArgs <= kMaxArgs,
              "an engine method has more arguments than a frame carries");

} // namespace softplc::protocol
