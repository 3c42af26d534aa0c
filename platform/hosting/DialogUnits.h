#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QRect>
#include <QString>

namespace platform::hosting {

// Dialog units of a font, as dialog templates are laid out: a horizontal
// unit is a quarter of the average character width, a vertical unit an
// eighth of the character height.
class DialogUnits {
public:
    explicit DialogUnits(const QFont& font)
    {
        const QFontMetrics m(font);
        const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        m_baseX = (m.horizontalAdvance(alphabet) / 26 + 1) / 2;
        m_baseY = m.height();
    }
    int x(int units) const { return units * m_baseX / 4; }
    int y(int units) const { return units * m_baseY / 8; }
    QRect rect(int left, int top, int width, int height) const
    {
        return {x(left), y(top), x(width), y(height)};
    }

private:
    int m_baseX = 6;
    int m_baseY = 13;
};

} // namespace platform::hosting
