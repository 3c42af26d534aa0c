#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QImage;
class QLabel;

namespace varctl::control {

// The data control's error window: a modeless, topmost dialog with the
// error icon, the message and an OK button, laid out in dialog units as the
// control's resources describe it. OK, Escape and the close box all close
// it; `closed` then runs once, and the owner lets the object go with
// deleteLater().
class CErrorBox final : public QDialog {
    Q_OBJECT

public:
    CErrorBox(const std::string& title, const std::string& text, std::function<void()> closed);
    ~CErrorBox() override;

    std::string Text() const;
    std::string Title() const;

    // A later report only brings the open window to the front.
    void BringToFront();

    // Dialog units of the template, for its layout.
    static constexpr int TemplateWidth = 236;
    static constexpr int TemplateHeight = 76;

protected:
    void done(int result) override;

private:
    QLabel* m_text = nullptr;
    std::function<void()> m_closed;
};

// The red disc with a white cross that the window shows, at `size` pixels.
QImage ErrorIcon(int size);

} // namespace varctl::control
