#pragma once

#include "client/HelpDialog.h"

namespace client {

// Help window "indirizzi orvik": the chart of the controller's addresses.
class Dialog1 : public HelpDialog {
    Q_OBJECT
public:
    explicit Dialog1(QWidget* parent);
};

} // namespace client
