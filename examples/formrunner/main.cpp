// Opens a form made with Qt Designer and runs it: its controls are made by
// class (register their libraries with regsvr first) and connect
// themselves; its widgets bind through them with no code of their own.
#include "platform/hosting/Form.h"

#include "platform/com/Dispatch.h"
#include "platform/com/HResult.h"
#include "platform/com/Variant.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <string>

namespace {

// Each widget's default property, one line per tick, for runs without a display.
void printValues(const platform::hosting::Form& form)
{
    // Lists only names of widget kind whose default property can be read and turned into a string,
    // as name=value pairs on one space-separated line; anything else is left out silently.
    QStringList parts;
    for (const QString& name : form.names()) {
        if (form.kind(name) != platform::hosting::Form::Kind::Widget)
            continue;
        platform::com::Variant value;
        const auto dispatch = form.dispatch(name);
        // DISPID_VALUE asks the control for its default property; the string conversion is needed
        // before bstr gives text.
        if (!dispatch || FAILED(platform::com::getProperty(dispatch.get(), DISPID_VALUE, value)) ||
            FAILED(value.changeType(VT_BSTR)))
            continue;
        parts << QStringLiteral("%1=%2").arg(name, QString::fromStdString(value.bstr()));
    }
    QTextStream(stdout) << parts.join(QLatin1Char(' ')) << Qt::endl;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("formrunner"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs a Qt Designer form with data controls."));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("form"), QStringLiteral("the .ui file"));
    const QCommandLineOption print(QStringLiteral("print-every"),
                                   QStringLiteral("print the widgets' values every <ms> milliseconds"),
                                   QStringLiteral("ms"));
    const QCommandLineOption quit(QStringLiteral("quit-after"), QStringLiteral("end after <ms> milliseconds"),
                                  QStringLiteral("ms"));
    parser.addOption(print);
    parser.addOption(quit);
    // process handles --help and bad options itself; exactly one positional argument, the .ui
    // file, is required, or the help is printed and the exit code is 2.
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    platform::hosting::Form form;
    const HRESULT h = form.loadUiFile(parser.positionalArguments().front());
    if (FAILED(h)) {
        // The failure is printed with its status as eight hex digits and its text, and the exit
        // code is 1.
        std::fprintf(stderr, "formrunner: cannot open %s: 0x%08x %s\n",
                     qPrintable(parser.positionalArguments().front()), static_cast<unsigned>(h),
                     std::string(platform::com::statusText(h)).c_str());
        return 1;
    }
    form.show();

    // The timer is created in every run but started only when --print-every is given.
    QTimer printer;
    if (parser.isSet(print)) {
        QObject::connect(&printer, &QTimer::timeout, &form, [&form] { printValues(form); });
        // A non-numeric value becomes 0, which fires the timer on every pass of the event loop.
        printer.start(parser.value(print).toInt());
    }
    if (parser.isSet(quit))
        QTimer::singleShot(parser.value(quit).toInt(), &app, &QApplication::quit);
    return app.exec();
}
