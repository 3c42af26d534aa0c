#pragma once

#include "softplc/core/Item.h"
#include "softplc/core/Program.h"

#include <cstdint>

namespace softplc::core {

// Fills the tank after the empty switch (I0.1) was seen and drains it after the
// full switch (I0.0) was seen: inlet Q0.1, outlet Q0.0, so QB0 is 2 while
// filling and 1 while draining. Until either switch has been seen both valves
// stay shut (QB0 0). With both switches on at once it drains, the safe side
// against overflow. The other bits of QB0 are left alone.
class TankProgram final : public Program {
public:
    enum class Phase : std::uint8_t {
        Idle,
        Filling,
        Draining
    };

    void attach(const ImageLayout& layout) override;
    void scan(ImageView& image) override;

    [[nodiscard]] Phase phase() const noexcept { return m_phase; }

private:
    Item m_full;   // I0.0
    Item m_empty;  // I0.1
    Item m_outlet; // Q0.0
    Item m_inlet;  // Q0.1
    Phase m_phase = Phase::Idle;
};

} // namespace softplc::core
