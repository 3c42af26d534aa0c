/*
 * Splits link data into status texts and parses each into a StatoProcesso. For each arrival, feed
 * either takes the arrival whole or frames it by lines in m_pending. The single-shot quiet timer,
 * restarted whenever text stays held, calls takeHeld for the leftover. Both paths collect states
 * first and emit them only after the reader's state is final.
 */
#include "client/StatusReader.h"

#include <QList>

#include <utility>

namespace client {

namespace {

// Trims spaces, then reads base 10: " 12 " gives 12, while "" or "1x" give no value.
std::optional<qint32> field(QStringView text)
{
    bool ok = false;
    const qint32 v = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

// True when `text` may still become a status text by growing at its end.
bool isStartOfText(QStringView text)
{
    const QList<QStringView> fields = text.split(u'S');
    if (fields.size() >= 4)
        return false;
    // Only the middle pieces are checked, since the last may still grow: "00S12S3" passes,
    // "00SxS3" does not.
    for (qsizetype i = 1; i + 1 < fields.size(); ++i) {
        if (!field(fields[i]))
            return false;
    }
    return true;
}

} // namespace

StatusReader::StatusReader(QObject* parent)
    : QObject(parent)
{
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(DefaultQuietTime);
    connect(&m_quiet, &QTimer::timeout, this, &StatusReader::takeHeld);
}

void StatusReader::setQuietTime(std::chrono::milliseconds quietTime) { m_quiet.setInterval(quietTime); }

std::optional<StatoProcesso> StatusReader::parse(QStringView text)
{
    const QList<QStringView> fields = text.split(u'S');
    if (fields.size() < 4)
        return std::nullopt;
    const auto pieno = field(fields[1]);
    const auto vuoto = field(fields[2]);
    const auto livello = field(fields[3]);
    if (!pieno || !vuoto || !livello)
        return std::nullopt;
    return StatoProcesso{*pieno, *vuoto, *livello};
}

void StatusReader::feed(const QString& data)
{
    if (data.isEmpty())
        return;
    // States go out only once the reader is settled: a receiver may feed or
    // reset it again from inside its slot.
    std::vector<StatoProcesso> read;
    // Without framing, a held start is discarded first, and the arrival is then taken whole, held
    // as a possible start, or rejected.
    if (!m_framed && !data.contains(u'\n')) {
        drop(); // what was held did not get its line feed
        if (auto s = parse(data))
            read.push_back(*s);
        else if (data.size() <= MaxPending && isStartOfText(data))
            m_pending = data;
        else
            ++m_rejected;
    } else {
        // Framing stays on until reset; a held start is completed by this arrival.
        m_framed = true;
        m_pending += data;
        readLines(read);
    }
    if (m_pending.isEmpty())
        m_quiet.stop();
    else
        m_quiet.start();
    for (const StatoProcesso& stato : read)
        emit statusRead(stato);
}

void StatusReader::readLines(std::vector<StatoProcesso>& out)
{
    qsizetype start = 0;
    // Empty lines, including a bare "\r\n", are skipped without counting as rejected.
    for (qsizetype lf = m_pending.indexOf(u'\n'); lf >= 0; lf = m_pending.indexOf(u'\n', start)) {
        QStringView line = QStringView(m_pending).mid(start, lf - start);
        start = lf + 1;
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!line.isEmpty())
            take(line, out);
    }
    // Only the unfinished tail after the last line feed stays; beyond MaxPending it is dropped and
    // counted.
    m_pending.remove(0, start);
    if (m_pending.size() > MaxPending)
        drop();
}

void StatusReader::takeHeld()
{
    std::vector<StatoProcesso> read;
    // m_pending is emptied before parsing, so a slot that feeds again starts from an empty buffer.
    const QString held = std::exchange(m_pending, QString());
    if (!held.isEmpty())
        take(held, read);
    for (const StatoProcesso& stato : read)
        emit statusRead(stato);
}

void StatusReader::take(QStringView text, std::vector<StatoProcesso>& out)
{
    if (auto s = parse(text))
        out.push_back(*s);
    else
        ++m_rejected;
}

void StatusReader::drop()
{
    if (m_pending.isEmpty())
        return;
    m_pending.clear();
    ++m_rejected;
}

void StatusReader::reset()
{
    m_pending.clear();
    m_framed = false;
    m_quiet.stop();
}

} // namespace client
