#pragma once

#include "client/HelpDialog.h"

namespace client {

// Help window "Morsettiera virtuale": which process signals go to which
// controller inputs and outputs.
class Dialog : public HelpDialog {
    Q_OBJECT
public:
    explicit Dialog(QWidget* parent);
};

} // namespace client
