#pragma once

#include <QString>
#include <optional>

namespace client {

// The command text for the process server: inlet digit, outlet digit, "S"
// and the level in decimal, with nothing around it.
class Comando {
public:
    static QString build(QStringView valvePair, qint32 livello);
    // The valve pair for the controller's output byte: bit 1 drives the
    // inlet, bit 0 the outlet; values outside 0..3 have none.
    static std::optional<QString> valvePairForQb0(qint32 qb0);
};

} // namespace client
