#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tanksim {

class Tank;

// The answer to every command: "<n>S<full>S<empty>S<level>" and a line feed,
// n being the server's running sequence number.
class StatusText {
public:
    static QByteArray format(quint64 sequence, const Tank& tank);
};

} // namespace tanksim
