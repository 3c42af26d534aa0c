#pragma once

#include "client/Prompts.h"

#include <QPointer>
#include <QWidget>

namespace client {

// Prompts as modal Qt dialogs over a parent window, wide enough for their
// titles, with Italian buttons.
class WidgetPrompts final : public Prompts {
public:
    explicit WidgetPrompts(QWidget* parent);

    void messageBox(const QString& text, const QString& title) override;
    QString inputBox(const QString& prompt, const QString& title, const QString& defaultText) override;

    // The narrowest box that shows `title` whole in its title bar.
    static int titleWidth(const QString& title);

private:
    QPointer<QWidget> m_parent;
};

} // namespace client
