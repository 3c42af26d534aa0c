/*
 * Lowers the parent's font (or the label's own) one pixel at a time until the text, laid out with
 * the label's alignment and wrapping, fits the contents box less twice the margin.
 */
#include "client/TextFit.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>

namespace client {

void TextFit::shrinkToFit(QLabel* label)
{
    QFont font = label->parentWidget() ? label->parentWidget()->font() : label->font();
    const QRect box = label->contentsRect().adjusted(0, 0, -label->margin() * 2, -label->margin() * 2);
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : Qt::TextSingleLine);
    // If no size fits, SmallestPixelSize is kept.
    for (int size = QFontInfo(font).pixelSize(); size >= SmallestPixelSize; --size) {
        font.setPixelSize(size);
        const QRect needed = QFontMetrics(font).boundingRect(box, flags, label->text());
        if (needed.width() <= box.width() && needed.height() <= box.height())
            break;
    }
    label->setFont(font);
}

} // namespace client
