#include "softplc/protocol/MethodTable.h"

#include <array>

namespace softplc::protocol {

namespace {

using enum ArgDir;

constexpr std::array v1Read{In, InOut, In, Out, Out, Out};
constexpr std::array v1Write{In, InOut, In, Out, Out};
constexpr std::array v1Advise{In, InOut, In, Callback, In, In, In, Out, InOut, Out, In};
constexpr std::array v2Read{In, In, In, Out, Out, Out, Out, Out};
constexpr std::array v2Write{In, In, In, Out};
constexpr std::array v2Advise{In, In, In, Callback, In, In, In, Out, InOut, Out, In};
constexpr std::array v2Create{InOut, In, Out, Out, Out};
constexpr std::array oneIn{In};

constexpr Interface V1 = Interface::Variables;
constexpr Interface V2 = Interface::Variables2;

const std::array<MethodInfo, 15> kMethods{{
    {V1, SlotReadItems, "ReadItems", v1Read},
    {V1, SlotWriteItems, "WriteItems", v1Write},
    {V1, SlotAdviseItems, "AdviseItems", v1Advise},
    {V1, SlotUnadvise, "Unadvise", oneIn},
    {V1, SlotDeactivateAdvise, "DeactivateAdvise", oneIn},
    {V1, SlotActivateAdvise, "ActivateAdvise", oneIn},
    {V1, SlotRemoveItems, "RemoveItems", oneIn},
    {V2, SlotReadItems, "ReadItems", v2Read},
    {V2, SlotWriteItems, "WriteItems", v2Write},
    {V2, SlotAdviseItems, "AdviseItems", v2Advise},
    {V2, SlotCreateItems, "CreateItems", v2Create},
    {V2, SlotUnadvise, "Unadvise", oneIn},
    {V2, SlotDeactivateAdvise, "DeactivateAdvise", oneIn},
    {V2, SlotActivateAdvise, "ActivateAdvise", oneIn},
    {V2, SlotRemoveItems, "RemoveItems", oneIn},
}};

} // namespace

const MethodInfo* MethodTable::find(Interface iface, std::uint8_t slot)
{
    for (const MethodInfo& m : kMethods) {
        if (m.iface == iface && m.slot == slot)
            return &m;
    }
    return nullptr;
}

std::span<const MethodInfo> MethodTable::all() { return kMethods; }

} // namespace softplc::protocol
