/*
 * Converts twips to pixels by rounding, using either the given DPI values or a widget's own
 * logical DPI for each axis.
 */
#include "client/Twips.h"

#include <QWidget>
#include <QtMath>

namespace client {

// At 96 DPI, 1440 twips gives 96 pixels, and 100 twips gives 6.67, rounded to 7.
int Twips::toPixels(int twips, int dpi) { return qRound(double(twips) * dpi / PerInch); }

QRect Twips::rect(int left, int top, int width, int height, int dpiX, int dpiY)
{
    return QRect(toPixels(left, dpiX), toPixels(top, dpiY), toPixels(width, dpiX), toPixels(height, dpiY));
}

void Twips::place(QWidget* widget, int left, int top, int width, int height)
{
    widget->setGeometry(rect(left, top, width, height, widget->logicalDpiX(), widget->logicalDpiY()));
}

QSize Twips::size(const QWidget* widget, int width, int height)
{
    return QSize(toPixels(width, widget->logicalDpiX()), toPixels(height, widget->logicalDpiY()));
}

} // namespace client
