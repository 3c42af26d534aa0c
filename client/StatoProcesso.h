#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace client {

// Process state from the last status text of the process server.
struct StatoProcesso {
    qint32 finecorsa_pieno = 0;
    qint32 finecorsa_vuoto = 0;
    qint32 livello = 0;

    friend bool operator==(const StatoProcesso&, const StatoProcesso&) = default;
};

} // namespace client

Q_DECLARE_METATYPE(client::StatoProcesso)
