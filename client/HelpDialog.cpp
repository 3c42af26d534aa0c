/*
 * A fixed-size, non-modal help dialog laid out in twips, with OK and Annulla buttons stacked at a
 * given left edge. OK only hides the dialog, so showModeless can show the same window again.
 * Escape is swallowed.
 */
#include "client/HelpDialog.h"

#include "client/Twips.h"

#include <QKeyEvent>
#include <QPushButton>

namespace client {

// The flags leave a title bar and a close button only.
HelpDialog::HelpDialog(int widthTwips, int heightTwips, int buttonsLeftTwips, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_ok(new QPushButton(QStringLiteral("OK"), this))
    , m_annulla(new QPushButton(QStringLiteral("Annulla"), this))
{
    setModal(false);
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    setFixedSize(Twips::size(this, widthTwips, heightTwips));
    m_ok->setObjectName(QStringLiteral("OKButton"));
    m_annulla->setObjectName(QStringLiteral("CancelButton"));
    // Both buttons are 1215 × 375 twips at the same left edge, one 120 twips from the top and the
    // other at 600.
    Twips::place(m_ok, buttonsLeftTwips, 120, 1215, 375);
    Twips::place(m_annulla, buttonsLeftTwips, 600, 1215, 375);
    connect(m_ok, &QPushButton::clicked, this, &QWidget::hide);
}

void HelpDialog::showModeless()
{
    // Placed only when hidden, so a dialog the operator moved stays where it is while it is open.
    if (!isVisible()) {
        // Twips::size converts the offset 2760, 3750 twips to pixels, and the result is used as a
        // position.
        const QSize at = Twips::size(this, 2760, 3750);
        move(at.width(), at.height());
    }
    show();
    raise();
    activateWindow();
}

void HelpDialog::keyPressEvent(QKeyEvent* event)
{
    // Escape would close the window, which only "OK" does.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // Every other key keeps QDialog's handling.
    QDialog::keyPressEvent(event);
}

} // namespace client
