/*
 * Looks up configured area sizes, and produces a copy of the configuration clamped to the engine's
 * limits.
 */
#include "softplc/core/EngineConfig.h"

#include <algorithm>

namespace softplc::core {

std::uint32_t EngineConfig::areaBytes(Area area, std::uint16_t dataBlock) const noexcept
{
    switch (area) {
    case Area::Input:
        return inputBytes;
    case Area::Output:
        return outputBytes;
    case Area::Memory:
        return memoryBytes;
    case Area::PeripheralInput:
        return peripheralInputBytes;
    case Area::PeripheralOutput:
        return peripheralOutputBytes;
    case Area::DataBlock:
        // Data blocks are numbered from 1, so DB3 is dataBlocks[2]. DB0 or a number past the list
        // gives 0, which puts every item in it out of range.
        if (dataBlock == 0 || dataBlock > dataBlocks.size())
            return 0;
        return dataBlocks[dataBlock - 1];
    }
    return 0;
}

EngineConfig EngineConfig::normalized() const
{
    EngineConfig c = *this;
    const auto clamp = [](std::uint32_t& bytes) { bytes = std::min(bytes, kMaxAreaBytes); };
    clamp(c.inputBytes);
    clamp(c.outputBytes);
    clamp(c.memoryBytes);
    clamp(c.peripheralInputBytes);
    clamp(c.peripheralOutputBytes);
    // Blocks beyond the limit are dropped, not kept at a smaller size.
    if (c.dataBlocks.size() > kMaxDataBlocks)
        c.dataBlocks.resize(kMaxDataBlocks);
    for (auto& bytes : c.dataBlocks)
        clamp(bytes);
    // A cycle time of 50 microseconds becomes 100; longer times are kept.
    c.cycleTime = std::max(c.cycleTime, std::chrono::microseconds{100});
    return c;
}

} // namespace softplc::core
