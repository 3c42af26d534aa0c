/*
 * Reads the options, then either runs HeadlessRunner on an offscreen platform or shows Form1 when
 * a display is configured; help and option errors end the program before any QApplication exists.
 */
#include "client/Form1.h"
#include "client/HeadlessRunner.h"
#include "client/StandardTexts.h"

#include <QApplication>
#include <cstdio>

using namespace client;

namespace {

constexpr const char* Usage = "Usage: client                       operator window\n"
                              "       client --headless [--server ADDRESS] [--cycles N]\n"
                              "\n"
                              "  --headless        no window: fully automatic mode, connects to ADDRESS\n"
                              "                    (default 127.0.0.1) on port 4444 and prints each process\n"
                              "                    state it receives; ends after N states (default 20) or\n"
                              "                    when the time for them is up\n"
                              "  -h, --help        show this text\n";

struct Arguments {
    bool headless = false;
    bool help = false;
    HeadlessRunner::Options options;
    QString error;
};

// Options are read left to right: later values override earlier ones and only the last error is
// kept; --server or --cycles with no value after it counts as an unknown option.
Arguments parse(int argc, char** argv)
{
    Arguments a;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == u"-h" || arg == u"--help") {
            a.help = true;
        } else if (arg == u"--headless") {
            a.headless = true;
        } else if (arg == u"--server" && i + 1 < argc) {
            a.options.server = QString::fromLocal8Bit(argv[++i]);
        } else if (arg == u"--cycles" && i + 1 < argc) {
            bool ok = false;
            a.options.cycles = QString::fromLocal8Bit(argv[++i]).toInt(&ok);
            // 0 and 1000000 are both accepted; anything else, or text that is not a number, is an
            // error.
            if (!ok || a.options.cycles < 0 || a.options.cycles > 1000000)
                a.error = QStringLiteral("--cycles needs a number 0..1000000");
        } else {
            a.error = QStringLiteral("unknown or incomplete option: ") + arg;
        }
    }
    return a;
}

bool hasDisplay()
{
    // A non-empty QT_QPA_PLATFORM alone is enough, even without DISPLAY or WAYLAND_DISPLAY.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
}

} // namespace

int main(int argc, char** argv)
{
    const Arguments args = parse(argc, argv);
    if (args.help) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (!args.error.isEmpty()) {
        // Option errors and a missing display exit with 2, help with 0.
        std::fprintf(stderr, "client: %s\n\n%s", qPrintable(args.error), Usage);
        return 2;
    }
    if (args.headless) {
        // This must come before the QApplication is built; a platform already chosen in the
        // environment is left as set.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        // Its result is ignored: without the translation Qt's texts stay in English.
        StandardTexts::installItalian(app);
        return HeadlessRunner(args.options).run();
    }
    if (!hasDisplay()) {
        std::fputs("client: no display (DISPLAY or WAYLAND_DISPLAY); use --headless\n", stderr);
        return 2;
    }
    QApplication app(argc, argv);
    StandardTexts::installItalian(app);
    Form1 form;
    form.show();
    return app.exec();
}
