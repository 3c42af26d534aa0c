/*
 * Builds at compile time one flat table of every method of the two engine variable interfaces,
 * taken from the engine's kMethods descriptions, with the wire direction of each argument.
 * directionsOf fills one direction array per interface. append then turns those arrays into
 * MethodInfo entries whose argument spans point into them, and find, all and knows search that
 * single table.
 */
#include "softplc/protocol/MethodTable.h"

#include <algorithm>
#include <array>

namespace softplc::protocol {

namespace {

using varctl::engine::kMaxMethodArgs;
using varctl::engine::kMethods;

constexpr ArgDir wireDirOf(const varctl::engine::ArgDesc& a)
{
    // The callback type is tested before the direction, so a callback argument travels as a
    // reference whatever direction it is declared with.
    if (a.type == varctl::engine::ArgType::Callback)
        return ArgDir::Callback;
    switch (a.dir) {
    case varctl::engine::ArgDir::Out:
        return ArgDir::Out;
    case varctl::engine::ArgDir::InOut:
        return ArgDir::InOut;
    case varctl::engine::ArgDir::In:
        break;
    }
    return ArgDir::In;
}

// The direction of every argument of every method of an interface.
template <typename EngineInterface>
constexpr auto directionsOf()
{
    constexpr const auto& methods = kMethods<EngineInterface>;
    // Each method gets kMaxMethodArgs slots. Slots past argc stay In, the zero value, and lie
    // outside the MethodInfo span.
    std::array<std::array<ArgDir, kMaxMethodArgs>, methods.size()> dirs{};
    for (std::size_t m = 0; m < methods.size(); ++m) {
        for (std::size_t a = 0; a < methods[m].argc; ++a)
            dirs[m][a] = wireDirOf(methods[m].argv[a]);
    }
    return dirs;
}

constexpr auto kV1Dirs = directionsOf<IEngineVariables>();
constexpr auto kV2Dirs = directionsOf<IEngineVariables2>();

template <typename EngineInterface, std::size_t N>
constexpr void append(MethodInfo*& out, const std::array<std::array<ArgDir, kMaxMethodArgs>, N>& dirs)
{
    constexpr const auto& methods = kMethods<EngineInterface>;
    for (std::size_t m = 0; m < N; ++m, ++out)
        *out = {interfaceOf<EngineInterface>(),
                methods[m].slot,
                methods[m].name,
                {dirs[m].data(), methods[m].argc}};
}

// Interface 1 methods come first, then interface 2. Entries with the same slot differ only by
// iface.
constexpr auto kMethodInfos = [] {
    std::array<MethodInfo, kV1Dirs.size() + kV2Dirs.size()> all{};
    MethodInfo* out = all.data();
    append<IEngineVariables>(out, kV1Dirs);
    append<IEngineVariables2>(out, kV2Dirs);
    return all;
}();

} // namespace

const MethodInfo* MethodTable::find(Interface iface, std::uint8_t slot)
{
    // This is a linear search in which the first entry matching both interface and slot wins, with
    // nullptr when none does.
    for (const MethodInfo& m : kMethodInfos) {
        if (m.iface == iface && m.slot == slot)
            return &m;
    }
    return nullptr;
}

std::span<const MethodInfo> MethodTable::all() { return kMethodInfos; }

bool MethodTable::knows(Interface iface)
{
    return std::any_of(kMethodInfos.begin(), kMethodInfos.end(),
                       [iface](const MethodInfo& m) { return m.iface == iface; });
}

} // namespace softplc::protocol
