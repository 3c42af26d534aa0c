#include "client/Comando.h"

namespace client {

QString Comando::build(QStringView valvePair, qint32 livello)
{
    return valvePair.toString() + u'S' + QString::number(livello);
}

std::optional<QString> Comando::valvePairForQb0(qint32 qb0)
{
    if (qb0 < 0 || qb0 > 3)
        return std::nullopt;
    return QString(QChar(qb0 & 2 ? '1' : '0')) + QChar(qb0 & 1 ? '1' : '0');
}

} // namespace client
