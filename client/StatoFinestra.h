#pragma once

#include "client/StatoProcesso.h"

#include "platform/com/Variant.h"

#include <QLatin1String>
#include <QString>

namespace client {

// The texts of the operating modes and of the connection state. They are
// compared as texts and never shown.
namespace Modalita {
inline constexpr QLatin1String completamente_manuale("completamente_manuale");
inline constexpr QLatin1String read_write_manuale("read_write_manuale");
inline constexpr QLatin1String completamente_automatico("completamente_automatico");
} // namespace Modalita

namespace StatoConnessione {
inline constexpr QLatin1String connesso("connesso");
inline constexpr QLatin1String non_connesso("non_connesso");
} // namespace StatoConnessione

// Everything the main window remembers for the lifetime of the program.
struct StatoFinestra {
    QString stato_connessione = StatoConnessione::non_connesso;
    QString modalita = Modalita::completamente_manuale;
    QString comando = QStringLiteral("00S999");
    qint32 livello_comando = 999;
    StatoProcesso stato_processo;
    QString indirizzo_server;
    QString nome_variabile;
    qint32 valore_scrittura = 0;
    platform::com::Variant variabile_letta;
    platform::com::Variant valore_qb0;
};

} // namespace client
