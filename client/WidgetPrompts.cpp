#include "client/WidgetPrompts.h"

#include <QInputDialog>
#include <QMessageBox>

namespace client {

WidgetPrompts::WidgetPrompts(QWidget* parent)
    : m_parent(parent)
{}

void WidgetPrompts::messageBox(const QString& text, const QString& title)
{
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, m_parent);
    box.exec();
}

QString WidgetPrompts::inputBox(const QString& prompt, const QString& title, const QString& defaultText)
{
    QInputDialog dialog(m_parent);
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setWindowTitle(title);
    dialog.setLabelText(prompt);
    dialog.setTextValue(defaultText);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.textValue();
}

} // namespace client
