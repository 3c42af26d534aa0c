#pragma once

#include <QString>
#include <optional>

namespace client {

// The command text for the process server: inlet digit, outlet digit, "S"
// and the level in decimal, with nothing around it.
class Comando {
public:
    enum class Valvola {
        Ingresso, // the first digit
        Uscita    // the second digit
    };

    static QString build(QStringView valvePair, qint32 livello);
    // The valve pair for the controller's output byte: bit 1 drives the
    // inlet, bit 0 the outlet; values outside 0..3 have none.
    static std::optional<QString> valvePairForQb0(qint32 qb0);
    // The text before the first "S" kept, the level replaced.
    static QString withLevel(QStringView comando, qint32 livello);
    // One valve's digit replaced, the rest of the text kept as it is.
    static QString withDigit(QStringView comando, Valvola valvola, QChar digit);
};

} // namespace client
