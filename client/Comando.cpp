/*
 * Builds and edits the plain command strings of two valve digits, "S" and a decimal level, without
 * checking their shape.
 */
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
    // Example: qb0 2 gives "10", inlet digit 1 and outlet digit 0; qb0 1 gives "01".
    return QString(QChar(qb0 & 2 ? '1' : '0')) + QChar(qb0 & 1 ? '1' : '0');
}

QString Comando::withLevel(QStringView comando, qint32 livello)
{
    const qsizetype s = comando.indexOf(u'S');
    // With no "S" the whole text is kept: "10" with level 5 gives "10S5".
    return build(s < 0 ? comando : comando.left(s), livello);
}

QString Comando::withDigit(QStringView comando, Valvola valvola, QChar digit)
{
    if (valvola == Valvola::Ingresso)
        return digit + comando.mid(1).toString();
    return comando.left(1).toString() + digit + comando.mid(2).toString();
}

} // namespace client
