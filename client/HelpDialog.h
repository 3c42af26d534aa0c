#pragma once

#include <QDialog>

class QPushButton;

namespace client {

// Common frame of the two help windows: fixed border, no minimise or
// maximise box, an "OK" that hides the window and an "Annulla" that does
// nothing. Both are hidden, never destroyed, so they can be shown again.
class HelpDialog : public QDialog {
    Q_OBJECT
public:
    // Client size and the two buttons' left edge, in twips.
    HelpDialog(int widthTwips, int heightTwips, int buttonsLeftTwips, QWidget* parent);

    // Shows the window modeless at its place on the screen.
    void showModeless();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPushButton* m_ok;
    QPushButton* m_annulla;
};

} // namespace client
