/*
 * Keeps the valve states and the level; apply() sets them from a client's command and tick() moves
 * the level by the rates, clamped to 0..255.
 */
#include "tanksim/Tank.h"

#include <algorithm>

namespace tanksim {

Tank::Tank(Rates rates)
    : m_rates(rates)
{}

void Tank::apply(const TankCommand& command, qint32& lastLevelField)
{
    m_inlet = command.inlet;
    m_outlet = command.outlet;
    const qint32 field = command.level;
    // The client's field is recorded even when it is out of range, so 999 followed by 999 never
    // forces the level, and 5 followed by 5 forces it only once.
    const bool changed = field != lastLevelField;
    lastLevelField = field;
    if (changed && field >= Bottom && field <= Top)
        m_level = field;
}

void Tank::tick()
{
    int level = m_level;
    if (m_inlet)
        level += m_rates.inflow;
    if (m_outlet)
        level -= m_rates.outflow;
    // Example: level 254, inlet open, inflow 3 gives 257, which is clamped to 255.
    m_level = std::clamp(level, Bottom, Top);
}

} // namespace tanksim
