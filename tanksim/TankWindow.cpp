/*
 * Shows the server's tank and its clients. TankView repaints from the server's tank on each
 * tankChanged, drawing the body filled in proportion to the level, the two pipes with their
 * valves, and the two switches. TankWindow rebuilds the client list on clientsChanged and updates
 * the command counters on either signal. It reads the server only through const accessors.
 */
#include "tanksim/TankWindow.h"

#include "tanksim/TankServer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// Draws the tank with its pipes, valves and limit switches.
class TankView : public QWidget {
public:
    explicit TankView(const tanksim::TankServer& server, QWidget* parent)
        : QWidget(parent)
        , m_server(server)
    {
        setMinimumSize(280, 340);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        const tanksim::Tank& tank = m_server.tank();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillRect(rect(), palette().window());

        // 60-pixel margins on the top, bottom and left, and 80 on the right, leave room for the
        // pipes and for the switch labels.
        const QRect body(60, 60, width() - 140, height() - 120);
        // Example: a body 220 pixels high at level 117 gives 220 * 117 / 255 = 100 pixels in
        // integer arithmetic; level 0 gives 0.
        const int fill = body.height() * tank.level() / tanksim::Tank::Top;
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(70, 130, 220));
        // QRect::bottom() is top + height - 1, so the + 1 makes the fill end on the body's last
        // row; a fill of 0 draws nothing.
        p.drawRect(body.left(), body.bottom() - fill + 1, body.width(), fill);
        p.setPen(QPen(Qt::black, 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(body);

        // Inlet pipe at the top left, outlet pipe at the bottom right.
        const QRect inletPipe(10, 30, body.left() + 20 - 10, 12);
        const QRect outletPipe(body.right() - 20, body.bottom() + 16, width() - body.right() + 10, 12);
        p.setBrush(Qt::lightGray);
        p.drawRect(inletPipe);
        // Vertical inlet pipe from the horizontal run down to the top of the body.
        p.drawRect(body.left() + 14, 30, 12, body.top() - 30);
        p.drawRect(outletPipe);
        // Short outlet stub from the bottom of the body down to the horizontal outlet pipe.
        p.drawRect(body.right() - 20, body.bottom(), 12, 16);
        const QPoint inlet(30, 36);
        const QPoint outlet(width() - 30, body.bottom() + 22);
        drawValve(p, inlet, tank.inletOpen());
        drawValve(p, outlet, tank.outletOpen());
        p.drawText(QRect(inlet.x() - 20, 4, 200, 18), Qt::AlignLeft | Qt::AlignVCenter,
                   tank.inletOpen() ? QStringLiteral("ingresso aperto") : QStringLiteral("ingresso chiuso"));
        p.drawText(QRect(outlet.x() - 190, outlet.y() + 12, 200, 18), Qt::AlignRight | Qt::AlignVCenter,
                   tank.outletOpen() ? QStringLiteral("uscita aperta") : QStringLiteral("uscita chiusa"));

        drawSwitch(p, QPoint(body.right() + 20, body.top() + 8), tank.full(), QStringLiteral("pieno"));
        drawSwitch(p, QPoint(body.right() + 20, body.bottom() - 8), tank.empty(), QStringLiteral("vuoto"));

        p.setPen(Qt::black);
        p.drawText(body, Qt::AlignCenter, QStringLiteral("livello %1").arg(tank.level()));
    }

private:
    static void drawValve(QPainter& p, QPoint c, bool open)
    {
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(open ? QColor(0, 192, 0) : QColor(200, 0, 0));
        // The corners are listed crosswise, so the polygon crosses itself and draws the two
        // triangles of a valve symbol.
        const QPolygon bowtie(
            {c + QPoint(-10, -8), c + QPoint(10, 8), c + QPoint(10, -8), c + QPoint(-10, 8)});
        p.drawPolygon(bowtie);
    }

    static void drawSwitch(QPainter& p, QPoint c, bool on, const QString& name)
    {
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(on ? QColor(255, 200, 0) : Qt::white);
        p.drawEllipse(c, 7, 7);
        p.drawText(c + QPoint(12, 5), name);
    }

    const tanksim::TankServer& m_server;
};

} // namespace

TankWindow::TankWindow(const tanksim::TankServer& server, QWidget* parent)
    : QWidget(parent)
    , m_server(server)
    , m_view(new TankView(server, this))
    , m_clients(new QListWidget(this))
    , m_counters(new QLabel(this))
{
    // The port is read once here, so a server must already be listening when the window is built.
    setWindowTitle(QStringLiteral("tanksim - porta %1").arg(server.port()));
    m_clients->setMinimumWidth(180);
    m_clients->setMaximumWidth(260);
    auto* side = new QVBoxLayout;
    side->addWidget(new QLabel(QStringLiteral("Client connessi:"), this));
    side->addWidget(m_clients);
    side->addWidget(m_counters);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(m_view, 1);
    layout->addLayout(side);

    // QWidget::update has overloads, so qOverload picks the one with no arguments for the
    // connection.
    connect(&server, &tanksim::TankServer::tankChanged, m_view, qOverload<>(&QWidget::update));
    connect(&server, &tanksim::TankServer::tankChanged, this, &TankWindow::refreshCounters);
    connect(&server, &tanksim::TankServer::clientsChanged, this, &TankWindow::refreshClients);
    // The first fill comes before any signal, so clients that connected earlier are shown at once.
    refreshClients();
    refreshCounters();
}

void TankWindow::refreshClients()
{
    // The list is rebuilt from scratch each time; it has one line per client, with no order kept
    // between refreshes.
    m_clients->clear();
    for (const auto& client : m_server.clients()) {
        QString line = client.peer;
        if (!client.lastCommand.isEmpty())
            line += QStringLiteral("  ") + QString::fromLatin1(client.lastCommand);
        m_clients->addItem(line);
    }
    // Counters are refreshed here as well, because clientsChanged also follows each batch of
    // applied commands.
    refreshCounters();
}

void TankWindow::refreshCounters()
{
    m_counters->setText(QStringLiteral("comandi: %1\nignorati: %2")
                            .arg(m_server.commandCount())
                            .arg(m_server.ignoredCount()));
}
