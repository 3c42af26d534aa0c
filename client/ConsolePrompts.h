#pragma once

#include "client/Prompts.h"

#include <QTextStream>

namespace client {

// Prompts for a run without a screen: message boxes are written to the
// error stream, input boxes are answered with a preset text.
class ConsolePrompts final : public Prompts {
public:
    explicit ConsolePrompts(QString answer);

    void messageBox(const QString& text, const QString& title) override;
    QString inputBox(const QString& prompt, const QString& title, const QString& defaultText) override;

private:
    QString m_answer;
    QTextStream m_err;
};

} // namespace client
