/*
 * Starts the tank simulator by parsing the command line and ending at once for help (exit 0) or a
 * bad line (exit 2). A windowed run with no display falls back to headless, and only a windowed
 * run gets a QApplication and a TankWindow over the server. Otherwise a TankServer is built from
 * the options and set listening, with exit 2 for an unusable address and exit 1 when listening
 * fails. After that the event loop runs until the application quits.
 */
#include "tanksim/TankWindow.h"
#include "tanksim/TanksimOptions.h"

#include "tanksim/TankServer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHostAddress>
#include <QTextStream>
#include <csignal>
#include <cstdio>
#include <memory>

namespace {

QStringList rawArguments(int argc, char** argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list << QString::fromLocal8Bit(argv[i]);
    return list;
}

bool hasDisplay()
{
    // Any one of the three variables counts as a display, so a platform named in QT_QPA_PLATFORM
    // is enough even without an X11 or Wayland display.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

void print(FILE* stream, const QString& text)
{
    // Flushing after every text makes each line leave the process at once, even when the stream is
    // a pipe that would otherwise buffer it.
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv)
{
    TanksimOptions options = TanksimOptions::parse(rawArguments(argc, argv));
    switch (options.mode) {
    case TanksimOptions::Mode::Help:
        print(stdout, TanksimOptions::helpText());
        return 0;
    case TanksimOptions::Mode::Invalid:
        print(stderr, QStringLiteral("tanksim: %1 (see --help)\n").arg(options.error));
        return 2;
    case TanksimOptions::Mode::Windowed:
        if (!hasDisplay()) {
            print(stderr, QStringLiteral("tanksim: no display, running headless\n"));
            options.mode = TanksimOptions::Mode::Headless;
        }
        break;
    case TanksimOptions::Mode::Headless:
        break;
    }

    const bool headless = options.mode == TanksimOptions::Mode::Headless;
    // The application object must exist before the server and window are built; QApplication is
    // made only when a window will be shown, and a headless run gets a plain QCoreApplication.
    std::unique_ptr<QCoreApplication> app = headless ? std::make_unique<QCoreApplication>(argc, argv)
                                                     : std::make_unique<QApplication>(argc, argv);
    // A client that goes away while an answer is written must not end the server.
    std::signal(SIGPIPE, SIG_IGN);

    tanksim::TankServer server(options.rates);
    server.setTickInterval(options.tickMs);
    server.setMaxClients(options.maxClients);
    server.setQuietInterval(options.quietMs);
    QObject::connect(&server, &tanksim::TankServer::acceptFailed, [](const QString& reason) {
        print(stderr, QStringLiteral("tanksim: cannot accept connections (%1); trying again\n").arg(reason));
    });
    // An empty address listens on every interface; any other text is parsed, and one that is not
    // an address gives a null QHostAddress, which ends the run with exit 2 just below.
    const QHostAddress address =
        options.address.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(options.address);
    if (address.isNull()) {
        print(stderr, QStringLiteral("tanksim: not an address: %1\n").arg(options.address));
        return 2;
    }
    if (!server.listen(address, options.port)) {
        print(stderr, QStringLiteral("tanksim: cannot listen on port %1: %2\n")
                          .arg(options.port)
                          .arg(server.errorString()));
        return 1;
    }
    // Prints the port the server reports rather than the one asked for.
    print(stdout, QStringLiteral("tanksim: listening on port %1\n").arg(server.port()));

    if (options.verbose) {
        QObject::connect(&server, &tanksim::TankServer::clientConnected, [](const QString& peer) {
            print(stdout, QStringLiteral("connected %1\n").arg(peer));
        });
        QObject::connect(&server, &tanksim::TankServer::clientDisconnected, [](const QString& peer) {
            print(stdout, QStringLiteral("disconnected %1\n").arg(peer));
        });
        QObject::connect(&server, &tanksim::TankServer::clientRefused, [](const QString& peer) {
            print(stdout, QStringLiteral("refused %1\n").arg(peer));
        });
        QObject::connect(
            &server, &tanksim::TankServer::commandReceived, [](const QString& peer, const QByteArray& text) {
                print(stdout, QStringLiteral("command %1 %2\n").arg(peer, QString::fromLatin1(text)));
            });
    }

    // Declared after app and server, so it is destroyed before both when main returns.
    std::unique_ptr<TankWindow> window;
    if (!headless) {
        window = std::make_unique<TankWindow>(server);
        window->show();
    }
    return app->exec();
}
