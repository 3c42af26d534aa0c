/*
 * Turns the command line into a TanksimOptions. parse() scans the arguments left to right; each
 * value option reads its value through readInt(), which advances the index past it. The first
 * error stops the scan and makes the mode Invalid, while a help flag returns at once. helpText()
 * supplies the usage text, filling in the server's default limits.
 */
#include "tanksim/TanksimOptions.h"

namespace {

// Reads the value after option i, checks it against min..max, and on success leaves i on the value
// so the caller's ++i moves past it. Example: "--port 70000" sets error to "--port: 70000 is not a
// number in 0..65535".
bool readInt(const QStringList& args, qsizetype& i, int min, int max, int& out, QString& error)
{
    // The name is copied before i is advanced, so the error text names the option, not its value.
    const QString name = args[i];
    if (i + 1 >= args.size()) {
        error = name + QStringLiteral(" needs a value");
        return false;
    }
    bool ok = false;
    // toInt() sets ok to false for text that is not an integer, and that case gets the same range
    // message.
    const int v = args[++i].toInt(&ok);
    if (!ok || v < min || v > max) {
        error = QStringLiteral("%1: %2 is not a number in %3..%4").arg(name, args[i]).arg(min).arg(max);
        return false;
    }
    out = v;
    return true;
}

} // namespace

TanksimOptions TanksimOptions::parse(const QStringList& arguments)
{
    TanksimOptions o;
    // Index 0 holds the program name.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        int v = 0;
        // Help wins over every later argument, including unknown ones; an error found earlier has
        // already stopped the loop.
        if (a == u"--help" || a == u"-h") {
            o.mode = Mode::Help;
            return o;
        }
        if (a == u"--headless") {
            o.mode = Mode::Headless;
        } else if (a == u"--verbose") {
            o.verbose = true;
        } else if (a == u"--port") {
            // Port 0 is accepted, which lets the server pick a free port.
            if (!readInt(arguments, i, 0, 65535, v, o.error))
                break;
            o.port = static_cast<quint16>(v);
        } else if (a == u"--listen") {
            if (i + 1 >= arguments.size()) {
                o.error = QStringLiteral("--listen needs an address");
                break;
            }
            // The address is taken as text and is not checked here.
            o.address = arguments[++i];
        } else if (a == u"--tick-ms") {
            if (!readInt(arguments, i, 1, 60000, o.tickMs, o.error))
                break;
        } else if (a == u"--max-clients") {
            if (!readInt(arguments, i, 1, 100000, o.maxClients, o.error))
                break;
        } else if (a == u"--quiet-ms") {
            if (!readInt(arguments, i, 1, 60000, o.quietMs, o.error))
                break;
        } else if (a == u"--inflow") {
            if (!readInt(arguments, i, 0, 255, o.rates.inflow, o.error))
                break;
        } else if (a == u"--outflow") {
            if (!readInt(arguments, i, 0, 255, o.rates.outflow, o.error))
                break;
        } else {
            o.error = QStringLiteral("unknown option: ") + a;
            break;
        }
    }
    // An error overrides any mode already chosen, such as Headless.
    if (!o.error.isEmpty())
        o.mode = Mode::Invalid;
    return o;
}

QString TanksimOptions::helpText()
{
    // %1 and %2 are filled with the server's default client limit and quiet time by the arg()
    // calls below.
    return QStringLiteral(R"(Usage: tanksim [--headless] [--port N] [options]

Process server: simulates a tank with an inlet valve, an outlet valve, a full
switch, an empty switch and a level 0..255, and serves it over TCP.

Options:
  --headless        run without a window
  --port N          TCP port to listen on (default 4444; 0 picks a free port)
  --listen ADDRESS  listen on this address only (default: every interface)
  --tick-ms N       simulation step in milliseconds (default 100)
  --inflow N        level gained per step with the inlet open (default 3)
  --outflow N       level lost per step with the outlet open (default 2)
  --max-clients N   clients served at once (default %1); more connections
                    are closed as soon as they come
  --quiet-ms N      how long a command that arrived piecemeal waits for more
                    of its digits (default %2)
  --verbose         print connections and every command on standard output
  -h, --help        show this text

On start it prints "tanksim: listening on port N".

Protocol (text over TCP, several clients at once, one shared tank):
  Command, client to server:  <inlet><outlet>S<level>
      inlet, outlet  one digit each: 1 opens the valve, 0 closes it
      level          decimal, optional minus sign; a value in 0..255 sets
                     the level when it differs from the client's previous
                     level field; 999 (or any other value) sets nothing
      example        10S999 opens the inlet and closes the outlet
  Commands need no terminator: a command ends at a line feed, at the start of
  the next command, or at the end of the data received so far, so a stream may
  hold several ("10S99901S999"). A command that arrived in pieces and ends
  with the data waits the quiet time for more digits first. Anything else is
  skipped and counted.

  Status, server to client, after every command, to the client that sent it:
      <n>S<full>S<empty>S<level> and a line feed
      n      running sequence number
      full   1 when the level is at the top (255), else 0
      empty  1 when the level is at the bottom (0), else 0
      level  0..255
      example  42S0S0S117

The level rises by the inflow and falls by the outflow at every step while
the matching valve is open; it starts at 0 with both valves closed.
)")
        .arg(tanksim::TankServer::DefaultMaxClients)
        .arg(tanksim::TankServer::DefaultQuietMs);
}
