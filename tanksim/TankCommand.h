#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tanksim {

// One command of a client: the two valve digits and the level field.
struct TankCommand {
    bool inlet = false;
    bool outlet = false;
    qint32 level = 999;
    QByteArray text; // as received, for logs and the window

    friend bool operator==(const TankCommand&, const TankCommand&) = default;
};

} // namespace tanksim
