/*
 * Draws the controller's address reference chart into a fixed-size RGB image: a centred title, a
 * header row of three column captions, one outlined block per memory area with a tinted name bar
 * and one line per address form, and a paragraph of notes at the bottom. The area table is built
 * once, on first use, in a function-local static. Drawing moves one vertical cursor y down the
 * image, so each block starts where the previous one ended plus a gap.
 */
#include "client/AddressChart.h"

#include <QFont>
#include <QPainter>
#include <array>
#include <vector>

namespace client {

namespace {

// One address form, written with international and with German mnemonics, plus the data types it
// holds; these fill the three columns.
struct Form {
    const char* international;
    const char* german;
    const char* types;
};

struct Area {
    const char* name;
    const char* mnemonics;
    std::vector<Form> forms;
};

const std::array<Area, 6>& areas()
{
    // Built on the first call only; the order of the entries is the top-to-bottom order of the
    // blocks.
    static const std::array<Area, 6> list{{
        {"Uscite di periferia",
         "PQ / PA",
         {{"PQB n", "PAB n", "BYTE, CHAR"},
          {"PQW n", "PAW n", "WORD, INT"},
          {"PQD n", "PAD n", "DWORD, DINT, REAL"}}},
        {"Ingressi di periferia",
         "PI / PE",
         {{"PIB n", "PEB n", "BYTE, CHAR"},
          {"PIW n", "PEW n", "WORD, INT"},
          {"PID n", "PED n", "DWORD, DINT, REAL"}}},
        {"Uscite",
         "Q / A",
         {{"Q n.b", "A n.b", "BOOL"},
          {"QB n  (Q n)", "AB n  (A n)", "BYTE, CHAR"},
          {"QW n", "AW n", "WORD, INT"},
          {"QD n", "AD n", "DWORD, DINT, REAL"}}},
        {"Ingressi",
         "I / E",
         {{"I n.b", "E n.b", "BOOL"},
          {"IB n  (I n)", "EB n  (E n)", "BYTE, CHAR"},
          {"IW n", "EW n", "WORD, INT"},
          {"ID n", "ED n", "DWORD, DINT, REAL"}}},
        {"Merker",
         "M / M",
         {{"M n.b", "M n.b", "BOOL"},
          {"MB n", "MB n", "BYTE, CHAR"},
          {"MW n", "MW n", "WORD, INT"},
          {"MD n", "MD n", "DWORD, DINT, REAL"}}},
        {"Blocchi dati",
         "DB / DB",
         {{"DBk.DBX n.b", "DBk.DBX n.b", "BOOL"},
          {"DBk.DBB n", "DBk.DBB n", "BYTE, CHAR"},
          {"DBk.DBW n", "DBk.DBW n", "WORD, INT"},
          {"DBk.DBD n", "DBk.DBD n", "DWORD, DINT, REAL"}}},
    }};
    return list;
}

// Column x positions are 10, 128 and 246 pixels; the third column gets the rest of the width, 412
// - 246 - 6 = 160 pixels.
constexpr int Margin = 6;
constexpr int Col1 = Margin + 4; // international
constexpr int Col2 = Col1 + 118; // German
constexpr int Col3 = Col2 + 118; // data types
constexpr int Row = 17;

} // namespace

QImage AddressChart::render()
{
    QImage image(Width, Height, QImage::Format_RGB888);
    image.fill(QColor(255, 255, 240));
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);

    QFont title(QStringLiteral("Sans"));
    title.setPixelSize(15);
    title.setBold(true);
    QFont bold(QStringLiteral("Sans"));
    bold.setPixelSize(12);
    bold.setBold(true);
    QFont plain(QStringLiteral("Sans"));
    plain.setPixelSize(12);
    QFont small(QStringLiteral("Sans"));
    small.setPixelSize(10);

    // Traced: the title starts at 6, the header baseline is at 42, the rule at 49 and the first
    // area at 53.
    int y = Margin;
    p.setFont(title);
    p.setPen(QColor(0, 0, 128));
    p.drawText(QRect(Margin, y, Width - 2 * Margin, 20), Qt::AlignHCenter | Qt::AlignVCenter,
               QStringLiteral("Indirizzi di orvik"));
    y += 24;

    p.setFont(bold);
    p.setPen(Qt::black);
    p.drawText(Col1, y + 12, QStringLiteral("internazionale"));
    p.drawText(Col2, y + 12, QStringLiteral("tedesco"));
    p.drawText(Col3, y + 12, QStringLiteral("tipi di dati"));
    y += Row + 2;
    p.drawLine(Margin, y, Width - Margin, y);
    y += 4;

    for (const Area& area : areas()) {
        // The name bar, one row per form and 4 pixels of padding: a three-form area is 17 + 51 + 4
        // = 72 pixels high, a four-form area 89.
        const int height = Row + Row * int(area.forms.size()) + 4;
        p.fillRect(QRect(Margin, y, Width - 2 * Margin, Row), QColor(200, 215, 240));
        p.setPen(Qt::black);
        // Qt strokes a rectangle one pixel larger than its size, so the width is cut by one to end
        // on the same column as the name bar.
        p.drawRect(QRect(Margin, y, Width - 2 * Margin - 1, height));
        p.setFont(bold);
        p.drawText(QRect(Col1, y, Width - 2 * Margin, Row), Qt::AlignVCenter,
                   QString::fromUtf8(area.name) + QStringLiteral("   ") + QString::fromUtf8(area.mnemonics));
        int line = y + Row;
        p.setFont(plain);
        for (const Form& form : area.forms) {
            p.drawText(QRect(Col1, line, Col2 - Col1, Row), Qt::AlignVCenter,
                       QString::fromUtf8(form.international));
            p.drawText(QRect(Col2, line, Col3 - Col2, Row), Qt::AlignVCenter, QString::fromUtf8(form.german));
            p.drawText(QRect(Col3, line, Width - Col3 - Margin, Row), Qt::AlignVCenter,
                       QString::fromUtf8(form.types));
            line += Row;
        }
        // With two three-form and four four-form areas the cursor ends at 53 + 2 * 80 + 4 * 97 =
        // 601, leaving 662 - 601 - 6 = 55 pixels for the notes.
        y += height + 8;
    }

    p.setFont(small);
    p.setPen(QColor(60, 60, 60));
    const QString notes =
        QStringLiteral("n = indirizzo del byte, b = bit 0..7, k = numero del blocco dati\n"
                       "Un indirizzo senza dimensione e senza bit indica un byte: I1 = IB1\n"
                       "Le maiuscole e le minuscole sono equivalenti: i0.0 = I0.0\n"
                       "Esempi: I0.0, I0.1, I1, QB0, MW10, DB1.DBX0.0, DB1.DBW4");
    p.drawText(QRect(Margin, y, Width - 2 * Margin, Height - y - Margin), Qt::AlignLeft | Qt::AlignTop,
               notes);
    return image;
}

} // namespace client
