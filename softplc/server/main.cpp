// softplcd: one soft-controller engine served to local and remote clients.
#include "softplc/server/Daemon.h"
#include "softplc/server/LogCategories.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <malloc.h>
#include <cstdio>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    (void)!::write(signalPipe[1], &byte, 1);
}

} // namespace

int main(int argc, char** argv)
{
    // Value arrays of thousands of items are made and freed at every sample;
    // keeping them off mmap spares a page fault per page each time.
    ::mallopt(M_MMAP_THRESHOLD, 64 * 1024 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024 * 1024);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("softplcd"));

    softplc::server::DaemonOptions options;
    QString error;
    QString help;
    if (!softplc::server::DaemonOptions::parse(app.arguments(), options, error, help)) {
        if (!help.isEmpty()) {
            std::fputs(qPrintable(help), stdout);
            return 0;
        }
        std::fprintf(stderr, "softplcd: %s\n", qPrintable(error));
        return 2;
    }

    // SIGTERM and SIGINT end the event loop, so that everything is shut down
    // in order and the socket file is removed.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, &app, [] {
        char buf[16];
        (void)!::read(signalPipe[0], buf, sizeof buf);
        qCInfo(lcDaemon) << "stopping";
        QCoreApplication::quit();
    });
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    ::sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    softplc::server::Daemon daemon(options);
    if (!daemon.start(error)) {
        std::fprintf(stderr, "softplcd: %s\n", qPrintable(error));
        return 1;
    }
    // Machine-readable lines for whoever started us.
    std::printf("listening unix %s\n", qPrintable(daemon.socketPath()));
    if (options.tcp)
        std::printf("listening tcp %s:%u\n", qPrintable(options.tcpAddress.toString()), daemon.tcpPort());
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
