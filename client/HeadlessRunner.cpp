/*
 * Runs a Form1 with console prompts in fully automatic mode and counts its processStateReceived
 * signals inside a local event loop. The loop ends when the count reaches the cycles asked for or
 * when a single-shot deadline fires. The mode is set before the connection is started, and the
 * disconnect follows the loop however it ended.
 */
#include "client/HeadlessRunner.h"

#include "client/ConsolePrompts.h"
#include "client/Form1.h"

#include <QEventLoop>
#include <QTextStream>
#include <QTimer>
#include <cstdio>

namespace client {

namespace {

// Time for one automatic cycle, and for the connection to come up.
constexpr int CycleMs = 500;
// With the default 20 cycles the deadline is 20 × 500 + 5000 = 15000 ms.
constexpr int SlackMs = 5000;

} // namespace

HeadlessRunner::HeadlessRunner(Options options)
    : m_options(std::move(options))
{}

int HeadlessRunner::run()
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    Form1 form(std::make_unique<ConsolePrompts>(m_options.server));
    out << "client: modalità completamente automatica, server " << m_options.server << ":"
        << Form1::PortaServer << ", " << m_options.cycles << " stati" << Qt::endl;

    QEventLoop loop;
    int received = 0;
    // The lambda captures by reference: received, out, form and loop all live in run() and outlast
    // the loop.
    QObject::connect(&form, &Form1::processStateReceived, &loop, [&](const StatoProcesso& stato) {
        ++received;
        out << "stato " << received << ": " << Form1::testoStato(stato) << Qt::endl;
        // What the controller asked for before this state: the answer to it.
        const StatoFinestra& s = form.stato();
        out << "  QB0 vale: "
            << (s.valore_qb0.isEmpty() ? QStringLiteral("(non letto)") : Form1::testoValore(s.valore_qb0))
            << ", comando " << s.comando << Qt::endl;
        if (received >= m_options.cycles)
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(m_options.cycles * CycleMs + SlackMs);

    form.completamente_automatico_Click();
    form.connetti_Click();
    // With zero or negative cycles the loop is skipped and the run returns 0 at once.
    if (m_options.cycles > 0)
        loop.exec();
    form.disconnetti_Click();

    // Any count above zero, even one below cycles (ended by the deadline), exits with 0.
    if (received == 0 && m_options.cycles > 0) {
        err << "client: nessuno stato ricevuto dal server " << m_options.server << Qt::endl;
        return 1;
    }
    return 0;
}

} // namespace client
