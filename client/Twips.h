#pragma once

#include <QRect>

class QWidget;

namespace client {

// Layout unit of the forms: 1440 twips per inch, mapped to pixels at the
// screen's logical DPI.
class Twips {
public:
    static constexpr int PerInch = 1440;

    static int toPixels(int twips, int dpi);
    static QRect rect(int left, int top, int width, int height, int dpiX, int dpiY);
    // Sets the widget's geometry inside its parent at the widget's own DPI.
    static void place(QWidget* widget, int left, int top, int width, int height);
    // A size at the widget's DPI.
    static QSize size(const QWidget* widget, int width, int height);
};

} // namespace client
