#pragma once

#include "tanksim/TankCommand.h"

#include <QByteArray>
#include <QByteArrayView>
#include <vector>

namespace tanksim {

// Splits a client's byte stream into commands "<inlet><outlet>S<level>".
// Commands carry no terminator, so a level ends at a line feed, at anything
// that is not a digit, at the start of the next command (two valve digits
// right before the next "S"), or at the end of the data received so far.
// Anything else is skipped; each skipped run counts once as ignored.
class CommandParser {
public:
    struct Result {
        std::vector<TankCommand> commands;
        int ignored = 0;
    };

    [[nodiscard]] Result feed(QByteArrayView data);

    // The start of a command still waiting for its level ("1", "10", "10S", "10S-").
    QByteArray pending() const { return m_pending; }

private:
    QByteArray m_pending;
};

} // namespace tanksim
