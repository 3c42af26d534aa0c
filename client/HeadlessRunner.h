#pragma once

#include <QString>

namespace client {

// Runs the main window without a screen: fully automatic mode, connected to
// the given server, printing every process state it receives on standard
// output with the value of QB0 and the command that led to it, and ending
// after a number of states or when the time for them is up. The window's
// boxes go to standard error.
class HeadlessRunner {
public:
    struct Options {
        QString server = QStringLiteral("127.0.0.1");
        int cycles = 20;
    };

    explicit HeadlessRunner(Options options);

    // Exit code: 0 when at least one state came, 1 when none did.
    int run();

private:
    Options m_options;
};

} // namespace client
