/*
 * Builds the status line by plain concatenation, for example sequence 42, neither switch on and
 * level 117 giving "42S0S0S117" and a line feed.
 */
#include "tanksim/StatusText.h"

#include "tanksim/Tank.h"

namespace tanksim {

QByteArray StatusText::format(quint64 sequence, const Tank& tank)
{
    return QByteArray::number(sequence) + 'S' + QByteArray::number(tank.full() ? 1 : 0) + 'S' +
           QByteArray::number(tank.empty() ? 1 : 0) + 'S' + QByteArray::number(tank.level()) + '\n';
}

} // namespace tanksim
