#pragma once

#include <QColor>
#include <QWidget>

namespace client {

// A circle filled opaquely with one colour.
class Shape : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor FillColor READ FillColor WRITE SetFillColor)
public:
    explicit Shape(QWidget* parent = nullptr);

    QColor FillColor() const { return m_fill; }
    void SetFillColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill = Qt::white;
};

} // namespace client
