#pragma once

#include "softplc/core/Address.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

namespace softplc::core {

enum class Access : std::uint8_t {
    ReadWrite,
    ReadOnly
};

// Sizes, cycle time and write rights of an engine. Inputs are writable by
// default: the process side (the operator program) writes them.
struct EngineConfig {
    // Limits that keep the whole image addressable by 32-bit offsets.
    static constexpr std::uint32_t kMaxAreaBytes = 65536;
    static constexpr std::size_t kMaxDataBlocks = 4096;

    std::uint32_t inputBytes = 1024;
    std::uint32_t outputBytes = 1024;
    std::uint32_t memoryBytes = 1024;
    std::uint32_t peripheralInputBytes = 1024;
    std::uint32_t peripheralOutputBytes = 1024;
    // Sizes of DB1, DB2, ... in order.
    std::vector<std::uint32_t> dataBlocks = std::vector<std::uint32_t>(16, 1024);

    std::chrono::microseconds cycleTime{10000};

    // Per area (indexed by Area); the data block entry covers every DB.
    std::array<Access, kAreaCount> areaAccess{};
    // ReadOnly makes the whole engine read-only, whatever the areas say.
    Access engineAccess = Access::ReadWrite;

    // Bytes of an area; 0 for a data block that is not configured.
    [[nodiscard]] std::uint32_t areaBytes(Area area, std::uint16_t dataBlock = 0) const noexcept;

    [[nodiscard]] bool writable(Area area) const noexcept
    {
        return engineAccess == Access::ReadWrite &&
               areaAccess[static_cast<std::size_t>(area)] == Access::ReadWrite;
    }

    // The same configuration with every size clamped to the limits and a
    // cycle time of at least 100 microseconds.
    [[nodiscard]] EngineConfig normalized() const;
};

} // namespace softplc::core
