#pragma once

#include "softplc/protocol/Messages.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace softplc::protocol {

// Slot numbers of the engine interfaces' methods, counted after IDispatch.
enum Slot : std::uint8_t {
    SlotReadItems = 0,
    SlotWriteItems = 1,
    SlotAdviseItems = 4,
    SlotCreateItems = 6,
    SlotUnadvise = 7,
    SlotDeactivateAdvise = 8,
    SlotActivateAdvise = 9,
    SlotRemoveItems = 10,
};

// How an argument travels: In only in the call, Out only in the return,
// InOut both ways, Callback as an object reference in the call.
enum class ArgDir : std::uint8_t {
    In,
    Out,
    InOut,
    Callback
};

struct MethodInfo {
    Interface iface;
    std::uint8_t slot;
    std::string_view name;
    std::span<const ArgDir> args;
};

// The methods a client may call, with the direction of every argument. Both
// ends use the same table, so a frame with another argument count is refused.
class MethodTable {
public:
    [[nodiscard]] static const MethodInfo* find(Interface iface, std::uint8_t slot);
    [[nodiscard]] static std::span<const MethodInfo> all();
    // Arguments of OnDataChange for each callback kind.
    [[nodiscard]] static std::size_t pushArgCount(SinkKind kind)
    {
        return kind == SinkKind::DataSink ? 3 : 6;
    }
};

} // namespace softplc::protocol
