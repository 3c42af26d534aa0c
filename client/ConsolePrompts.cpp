/*
 * Writes each box to standard error, tagged with its title in brackets.
 */
#include "client/ConsolePrompts.h"

#include <cstdio>

namespace client {

ConsolePrompts::ConsolePrompts(QString answer)
    : m_answer(std::move(answer))
    , m_err(stderr)
{}

void ConsolePrompts::messageBox(const QString& text, const QString& title)
{
    m_err << "[" << title << "] " << text << Qt::endl;
}

// The default text is ignored; every call returns the same preset answer.
QString ConsolePrompts::inputBox(const QString& prompt, const QString& title, const QString&)
{
    m_err << "[" << title << "] " << prompt << " -> " << m_answer << Qt::endl;
    return m_answer;
}

} // namespace client
