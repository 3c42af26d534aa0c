#pragma once

class QImage;

namespace varctl::control {

// The data control's picture at design time, 24 x 26 pixels in the classic
// 16 colours: a down arrow and an up arrow above a controller module.
const QImage& DesignPicture();

} // namespace varctl::control
