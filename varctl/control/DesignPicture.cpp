/*
 * Paints the design-time picture on the first call and keeps it in a function-local static, so
 * every caller shares that one image.
 */
#include "varctl/control/DesignPicture.h"

#include <QImage>
#include <QPainter>
#include <QPolygon>

namespace varctl::control {

namespace {

QImage Draw()
{
    QImage image(24, 26, QImage::Format_RGB32);
    image.fill(QColor(192, 192, 192));
    QPainter p(&image);
    // Antialiasing is off so the small rectangles and arrow triangles land on whole pixels in flat
    // colours.
    p.setRenderHint(QPainter::Antialiasing, false);

    // Values going to the engine and coming back.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 128));
    p.drawRect(5, 1, 3, 6);
    p.drawPolygon(QPolygon({QPoint(2, 7), QPoint(10, 7), QPoint(6, 11)}));
    p.setBrush(QColor(0, 128, 0));
    p.drawRect(16, 5, 3, 6);
    p.drawPolygon(QPolygon({QPoint(13, 5), QPoint(21, 5), QPoint(17, 1)}));

    // The controller module: housing, status lamps and terminal row.
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(128, 128, 128));
    p.drawRect(1, 13, 21, 11);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255));
    p.drawRect(3, 15, 17, 3);
    p.setBrush(QColor(0, 255, 0));
    p.drawRect(4, 20, 2, 2);
    p.setBrush(QColor(255, 0, 0));
    p.drawRect(8, 20, 2, 2);
    p.setBrush(QColor(255, 255, 0));
    p.drawRect(12, 20, 2, 2);
    p.setBrush(QColor(0, 0, 0));
    // Six one-pixel terminal dots, at x = 4, 7, 10, 13, 16 and 19, across the white strip drawn
    // above.
    for (int x = 4; x < 20; x += 3)
        p.drawRect(x, 16, 1, 1);
    return image;
}

} // namespace

const QImage& DesignPicture()
{
    static const QImage picture = Draw();
    return picture;
}

} // namespace varctl::control
