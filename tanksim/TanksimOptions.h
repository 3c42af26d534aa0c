/*
 * The settings tanksim's command line asks for: a run mode, where to listen, the tick, client
 * limits and tank rates, each with a default for an option not given.
 */
#pragma once

#include "tanksim/Tank.h"
#include "tanksim/TankServer.h"

#include <QString>
#include <QStringList>

// What the command line of tanksim asks for.
class TanksimOptions {
public:
    enum class Mode {
        Windowed,
        Headless,
        Help,
        Invalid
    };

    static TanksimOptions parse(const QStringList& arguments);
    static QString helpText();

    Mode mode = Mode::Windowed;
    quint16 port = 4444;
    QString address; // empty: every interface
    int tickMs = 100;
    int maxClients = tanksim::TankServer::DefaultMaxClients;
    int quietMs = tanksim::TankServer::DefaultQuietMs;
    tanksim::Tank::Rates rates;
    bool verbose = false;
    // Printed by main after the program name when the mode is Invalid.
    QString error;
};
