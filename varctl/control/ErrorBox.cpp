/*
 * Builds the error dialog and its icon in code. The icon is painted at any requested size, and the
 * widgets are placed in dialog units derived from the dialog's font, so the layout scales with
 * that font. Every way of closing goes through done(), which runs the owner's callback at most
 * once.
 */
#include "varctl/control/ErrorBox.h"

#include "platform/hosting/DialogUnits.h"

#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>

#include <utility>

namespace varctl::control {

namespace {

using platform::hosting::DialogUnits;

// Control identifiers of the template.
constexpr int IconId = 213;
constexpr int TextId = 233;

} // namespace

QImage ErrorIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Pen and margin scale with size. At 32 pixels the disc is inset 2 pixels with a 2.5-pixel
    // outline, and the cross is 4 pixels wide from 10.24 to 21.76.
    p.setPen(QPen(QColor(128, 0, 0), size / 16.0 + 0.5));
    p.setBrush(QColor(255, 0, 0));
    const qreal margin = size / 16.0;
    p.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
    p.setPen(QPen(Qt::white, size / 8.0, Qt::SolidLine, Qt::SquareCap));
    const qreal a = size * 0.32;
    const qreal b = size - a;
    p.drawLine(QPointF(a, a), QPointF(b, b));
    p.drawLine(QPointF(a, b), QPointF(b, a));
    return image;
}

CErrorBox::CErrorBox(const std::string& title, const std::string& text, std::function<void()> closed)
    : m_closed(std::move(closed))
{
    setObjectName(QStringLiteral("CErrorBox"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setModal(false);
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPointSize(8);
    setFont(font);
    // Dialog units are measured from the font set just above, so that font must be in place before
    // any size below is computed.
    const DialogUnits du(this->font());
    setFixedSize(du.x(TemplateWidth), du.y(TemplateHeight));

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon%1").arg(IconId));
    icon->setPixmap(QPixmap::fromImage(ErrorIcon(32)));
    // Position is in dialog units, but the size stays at 32 pixels to match the pixmap.
    icon->setGeometry(du.x(7), du.y(19), 32, 32);

    m_text = new QLabel(this);
    m_text->setObjectName(QStringLiteral("text%1").arg(TextId));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setGeometry(du.rect(35, 17, 186, 30));
    m_text->setText(QString::fromStdString(text));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    ok->setGeometry(du.rect(92, 55, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setWindowTitle(QString::fromStdString(title));
}

CErrorBox::~CErrorBox() = default;

std::string CErrorBox::Text() const { return m_text->text().toStdString(); }

std::string CErrorBox::Title() const { return windowTitle().toStdString(); }

void CErrorBox::BringToFront()
{
    show();
    raise();
    activateWindow();
}

void CErrorBox::done(int result)
{
    QDialog::done(result);
    // The callback is taken out before it runs, so a second done() or a close that re-enters finds
    // it empty.
    if (auto closed = std::exchange(m_closed, nullptr))
        closed();
}

} // namespace varctl::control
