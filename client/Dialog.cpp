/*
 * Builds the help window of the virtual terminal board out of plain labels positioned with
 * Twips::place: an introductory line, four highlighted headings over two groups of rows, and five
 * rows that each pair a process signal with a controller address through a text arrow. Every label
 * has the dialog as parent, which is what lets the constructor find them all at the end and shrink
 * each to its box.
 */
#include "client/Dialog.h"

#include "client/TextFit.h"
#include "client/Twips.h"

#include <QLabel>

namespace client {

namespace {

QLabel* addLabel(QWidget* parent, const QString& text, int left, int top, int width, int height)
{
    auto* label = new QLabel(text, parent);
    Twips::place(label, left, top, width, height);
    return label;
}

// A heading's text takes the palette's Highlight colour, so it stands out from the framed row
// labels beneath it.
void addHeading(QWidget* parent, const QString& text, int left, int top, int width)
{
    QLabel* label = addLabel(parent, text, left, top, width, 285);
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, pal.color(QPalette::Highlight));
    label->setPalette(pal);
}

// The three cells sit at fixed x positions 120, 2160 and 2880, matching the headings' positions,
// so the left and right boxes line up under their headings.
void addRow(QWidget* parent, int top, const QString& left, const QString& arrow, const QString& right)
{
    addLabel(parent, left, 120, top, 1695, 285)->setFrameStyle(QFrame::Box | QFrame::Plain);
    addLabel(parent, arrow, 2160, top, 615, 285)->setAlignment(Qt::AlignCenter);
    addLabel(parent, right, 2880, top, 1935, 285)->setFrameStyle(QFrame::Box | QFrame::Plain);
}

} // namespace

Dialog::Dialog(QWidget* parent)
    : HelpDialog(6030, 3195, 4680, parent)
{
    setObjectName(QStringLiteral("Dialog"));
    setWindowTitle(QStringLiteral("Morsettiera virtuale"));

    QLabel* heading = addLabel(this,
                               QStringLiteral("Assegnazione delle variabili di ingresso e uscita del "
                                              "processo alle uscite e agli ingressi di orvik:"),
                               120, 120, 4095, 495);
    heading->setWordWrap(true);

    addHeading(this, QStringLiteral("uscite di orvik"), 120, 720, 1695);
    addHeading(this, QStringLiteral("ingressi del processo"), 2880, 720, 1935);
    addHeading(this, QStringLiteral("ingressi di orvik"), 120, 1800, 1695);
    addHeading(this, QStringLiteral("uscite del processo"), 2880, 1800, 1935);

    const QString right = QStringLiteral("------->");
    const QString left = QStringLiteral("<--------");
    addRow(this, 1080, QStringLiteral("Valvola di ingresso"), right,
           QStringLiteral("Q0.0 (bit 0 del byte Qb0 )"));
    addRow(this, 1440, QStringLiteral("valvola di uscita"), right,
           QStringLiteral("Q0.1 (bit 1 del byte Qb0 )"));
    addRow(this, 2160, QStringLiteral("finecorsa pieno"), left, QStringLiteral("I0.0 (bit 0 del byte I0 )"));
    addRow(this, 2520, QStringLiteral("finecorsa vuoto"), left, QStringLiteral("I0.1 (bit 1 del byte I0 )"));
    addRow(this, 2880, QStringLiteral("livello"), left, QStringLiteral("I1 (byte)"));

    // Run last, once every label exists, because findChildren sees only the children created so
    // far; the intro and the headings are shrunk as well as the row cells.
    for (QLabel* label : findChildren<QLabel*>())
        TextFit::shrinkToFit(label);
}

} // namespace client
