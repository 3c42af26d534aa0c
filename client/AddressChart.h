#pragma once

#include <QImage>

namespace client {

// The reference chart of the controller's addresses shown by the help
// window "indirizzi orvik": for each memory area the address forms in the
// international and the German mnemonics, and the data types valid for each.
class AddressChart {
public:
    static constexpr int Width = 412;
    static constexpr int Height = 662;

    // A 24-bit picture of Width x Height pixels.
    static QImage render();
};

} // namespace client
