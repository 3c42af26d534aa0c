#include "client/Dialog1.h"

#include "client/AddressChart.h"

#include <QLabel>
#include <QPixmap>

namespace client {

Dialog1::Dialog1(QWidget* parent)
    : HelpDialog(7515, 10050, 6240, parent)
{
    setObjectName(QStringLiteral("Dialog1"));
    setWindowTitle(QStringLiteral("Nome della finestra di dialogo"));
    // The chart is a picture in pixels, whatever the DPI.
    auto* picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("Picture"));
    picture->setPixmap(QPixmap::fromImage(AddressChart::render()));
    picture->setGeometry(0, 0, AddressChart::Width, AddressChart::Height);
    picture->lower();
}

} // namespace client
