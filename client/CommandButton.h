#pragma once

#include <QPushButton>

namespace client {

// A push button whose caption wraps onto more lines when it is wider than
// the button, as the form's narrow buttons need.
class CommandButton : public QPushButton {
    Q_OBJECT
public:
    CommandButton(const QString& caption, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace client
