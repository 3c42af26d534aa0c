#pragma once

#include <QWidget>

class QLabel;
class QListWidget;

namespace tanksim {
class TankServer;
}

// Shows the tank, its valves and switches, and the connected clients.
class TankWindow : public QWidget {
    Q_OBJECT
public:
    explicit TankWindow(const tanksim::TankServer& server, QWidget* parent = nullptr);

private:
    void refreshClients();
    void refreshCounters();

    const tanksim::TankServer& m_server;
    QWidget* m_view;
    QListWidget* m_clients;
    QLabel* m_counters;
};
