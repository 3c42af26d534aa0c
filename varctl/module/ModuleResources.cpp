#include "varctl/module/ModuleResources.h"

#include <QPainter>
#include <QPolygonF>

namespace varctl::module {

namespace {

// A controller module (grey box with a green status lamp) under a down and an
// up arrow, scaled to the picture's size.
QPixmap drawModulePicture(int width, int height)
{
    QPixmap picture(width, height);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(width / 16.0, height / 15.0);
    p.setPen(QPen(Qt::black, 0.6));
    p.setBrush(QColor(192, 192, 192));
    p.drawRect(QRectF(2.5, 8.5, 11, 6));
    p.setBrush(QColor(0, 160, 0));
    p.drawRect(QRectF(4, 10.5, 2, 2));
    p.setBrush(QColor(0, 0, 160));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(4.3, 0.5, 1.4, 3.5));
    p.drawPolygon(QPolygonF({QPointF(3, 4), QPointF(7, 4), QPointF(5, 7.5)}));
    p.drawPolygon(QPolygonF({QPointF(9, 4), QPointF(13, 4), QPointF(11, 0.5)}));
    p.drawRect(QRectF(10.3, 4, 1.4, 3.5));
    return picture;
}

} // namespace

QPixmap LibraryIcon() { return drawModulePicture(32, 32); }

QPixmap ToolboxBitmap() { return drawModulePicture(16, 15); }

} // namespace varctl::module
