/*
 * Paints the button in two steps: the style draws the bare button with its caption removed, then
 * the caption is drawn again, centred and word-wrapped, inside the button's content rectangle.
 */
#include "client/CommandButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace client {

CommandButton::CommandButton(const QString& caption, QWidget* parent)
    : QPushButton(caption, parent)
{}

void CommandButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    // Cleared so the style does not also draw the caption on one unwrapped line.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    area.adjust(1, 0, -1, 0);
    style()->drawItemText(&painter, area, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic,
                          option.palette, isEnabled(), caption, QPalette::ButtonText);
}

} // namespace client
