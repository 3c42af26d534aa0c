#pragma once

#include "tanksim/TankCommand.h"

namespace tanksim {

// The simulated tank: a level 0..255 moved by two valves once per tick, a
// full switch at the top and an empty switch at the bottom.
class Tank {
public:
    static constexpr int Bottom = 0;
    static constexpr int Top = 255;
    // A level field that asks for no change.
    static constexpr qint32 NoLevel = 999;

    struct Rates {
        int inflow = 3;  // per tick with the inlet open
        int outflow = 2; // per tick with the outlet open
    };

    Tank() = default;
    explicit Tank(Rates rates);

    // Sets the valves and forces the level when the command's level field
    // differs from the client's previous one and lies in 0..255, so that a
    // client resending the same command does not hold the level still.
    // `lastLevelField` is the client's previous field and is updated.
    void apply(const TankCommand& command, qint32& lastLevelField);

    void tick();

    int level() const { return m_level; }
    bool inletOpen() const { return m_inlet; }
    bool outletOpen() const { return m_outlet; }
    bool full() const { return m_level >= Top; }
    bool empty() const { return m_level <= Bottom; }
    Rates rates() const { return m_rates; }

private:
    Rates m_rates;
    int m_level = Bottom;
    bool m_inlet = false;
    bool m_outlet = false;
};

} // namespace tanksim
