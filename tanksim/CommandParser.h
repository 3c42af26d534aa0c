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
// A command that began in an earlier arrival and runs to the end of the data
// is held instead, since its level may still be growing one byte at a time;
// flush() takes it on its own once the client has gone quiet. Anything else
// is skipped; each skipped run counts once as ignored.
class CommandParser {
public:
    struct Result {
        std::vector<TankCommand> commands;
        int ignored = 0;
    };

    [[nodiscard]] Result feed(QByteArrayView data);
    // Takes a held command as it stands. The start of a command without any
    // level digit ("10S") stays held.
    [[nodiscard]] Result flush();

    // What is held: the start of a command still waiting for its level
    // ("1", "10", "10S", "10S-"), or a command whose level may go on ("10S4").
    QByteArray pending() const { return m_pending; }

private:
    // `held` leading bytes of `s` came in earlier arrivals.
    [[nodiscard]] Result parse(const QByteArray& s, qsizetype held);

    QByteArray m_pending;
};

} // namespace tanksim
