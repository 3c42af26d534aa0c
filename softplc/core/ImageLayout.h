#pragma once

#include "softplc/core/EngineConfig.h"
#include "softplc/core/Item.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace softplc::core {

// Where each area lives in an engine's flat image. The input side (I, PI)
// comes first so that a scan can publish everything else in one copy.
class ImageLayout {
public:
    explicit ImageLayout(const EngineConfig& config);

    [[nodiscard]] ItemResult resolve(std::string_view name) const noexcept;
    [[nodiscard]] ItemResult resolve(const Address& address) const noexcept;

    [[nodiscard]] std::uint32_t totalBytes() const noexcept { return m_total; }
    // First byte written back by a scan: everything from here is program output.
    [[nodiscard]] std::uint32_t outputStart() const noexcept { return m_outputStart; }
    // Bytes of an area (0 for an unknown data block).
    [[nodiscard]] std::uint32_t areaBytes(Area area, std::uint16_t dataBlock = 0) const noexcept;
    [[nodiscard]] std::size_t dataBlockCount() const noexcept { return m_dataBlocks.size(); }

private:
    struct Range {
        std::uint32_t base = 0;
        std::uint32_t bytes = 0;
    };
    [[nodiscard]] Range range(Area area, std::uint16_t dataBlock) const noexcept;

    std::array<Range, kAreaCount> m_areas{};
    std::vector<Range> m_dataBlocks;
    std::uint32_t m_outputStart = 0;
    std::uint32_t m_total = 0;
    EngineConfig m_config;
};

} // namespace softplc::core
