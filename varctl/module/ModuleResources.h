#pragma once

#include <QPixmap>

namespace varctl::module {

// The library's pictures, drawn rather than loaded: icon 1 (32 x 32, the
// About box) and bitmap 1 (16 x 15, the toolbox picture a form designer
// shows for the control).
QPixmap LibraryIcon();
QPixmap ToolboxBitmap();

} // namespace varctl::module
