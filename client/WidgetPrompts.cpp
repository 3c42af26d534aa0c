#include "client/WidgetPrompts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace client {

namespace {

// Room beside the title for the window's icon and buttons.
constexpr int TitleBarExtra = 140;

} // namespace

WidgetPrompts::WidgetPrompts(QWidget* parent)
    : m_parent(parent)
{}

int WidgetPrompts::titleWidth(const QString& title)
{
    // The font Qt sizes message boxes by; title bars often show it bold.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(title) + TitleBarExtra;
}

void WidgetPrompts::messageBox(const QString& text, const QString& title)
{
    // A message box makes room for its title itself.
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
    // Italian even where Qt's translation is missing.
    dialog.setOkButtonText(QStringLiteral("OK"));
    dialog.setCancelButtonText(QStringLiteral("Annulla"));
    // Window managers cut a title that is wider than its window. The input
    // dialog's layout sets its own minimum size, so the width goes on the field.
    if (auto* field = dialog.findChild<QLineEdit*>())
        field->setMinimumWidth(titleWidth(title));
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.textValue();
}

} // namespace client
