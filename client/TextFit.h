#pragma once

class QLabel;

namespace client {

// Makes a label's text fit the label's fixed size by lowering its font size,
// so that a text laid out for a narrower typeface is not cut off.
class TextFit {
public:
    static constexpr int SmallestPixelSize = 7;

    static void shrinkToFit(QLabel* label);
};

} // namespace client
