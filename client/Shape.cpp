/*
 * Draws a black-outlined circle in the fill colour, centred in the widget.
 */
#include "client/Shape.h"

#include <QPainter>

namespace client {

Shape::Shape(QWidget* parent)
    : QWidget(parent)
{}

void Shape::SetFillColor(const QColor& color)
{
    if (color == m_fill)
        return;
    m_fill = color;
    update();
}

void Shape::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(m_fill);
    // For 100x60, side 59 sits at (20.5, 0.5), keeping the half-pixel outline inside.
    const int side = qMin(width(), height()) - 1;
    p.drawEllipse(QRectF((width() - side) / 2.0, (height() - side) / 2.0, side, side));
}

} // namespace client
