/*
 * Splits a client's byte stream into tank commands. feed() joins any bytes held from earlier
 * arrivals with the new data and tells parse() how many of them are old. parse() walks the bytes
 * once, collects each complete command, counts each skipped run once, and stores an unfinished
 * tail back in m_pending. flush() re-parses only the held bytes with no old bytes marked, so a
 * command that runs to the end is taken instead of held again.
 */
#include "tanksim/CommandParser.h"

#include <limits>
#include <utility>

namespace tanksim {

namespace {

bool isValveDigit(char c) { return c == '0' || c == '1'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLineEnd(char c) { return c == '\n' || c == '\r'; }

bool startsCommand(const QByteArray& s, qsizetype i)
{
    // A command head is two valve digits and an 'S', so three bytes must be present from i.
    return i + 2 < s.size() && isValveDigit(s[i]) && isValveDigit(s[i + 1]) && s[i + 2] == 'S';
}

// True when s[i..] could still grow into the head of a command.
bool isCommandPrefix(const QByteArray& s, qsizetype i)
{
    // A prefix has to reach the end of the data, so only a tail of one to four bytes can qualify.
    const qsizetype n = s.size() - i;
    if (n <= 0 || n > 4)
        return false;
    if (!isValveDigit(s[i]))
        return false;
    if (n >= 2 && !isValveDigit(s[i + 1]))
        return false;
    if (n >= 3 && s[i + 2] != 'S')
        return false;
    return n < 4 || s[i + 3] == '-';
}

bool parseLevel(const QByteArray& s, qsizetype from, qsizetype to, qint32& level)
{
    bool negative = false;
    if (from < to && s[from] == '-') {
        negative = true;
        ++from;
    }
    if (from >= to)
        return false;
    qint64 v = 0;
    for (qsizetype i = from; i < to; ++i) {
        v = v * 10 + (s[i] - '0');
        // The bound is max + 1 so that "-2147483648" still parses; it also stops the sum long
        // before qint64 could overflow. A positive 2147483648 passes here and is rejected after
        // the sign is applied.
        if (v > qint64(std::numeric_limits<qint32>::max()) + 1)
            return false;
    }
    if (negative)
        v = -v;
    if (v < std::numeric_limits<qint32>::min() || v > std::numeric_limits<qint32>::max())
        return false;
    level = static_cast<qint32>(v);
    return true;
}

} // namespace

CommandParser::Result CommandParser::feed(QByteArrayView data)
{
    // The held bytes are moved out first, so parse() starts with an empty m_pending and sets it
    // only when a new tail must be kept.
    const QByteArray held = std::exchange(m_pending, QByteArray());
    return parse(held + data.toByteArray(), held.size());
}

// With held at 0, a level running to the end is taken as it stands; a head with no digit ("10S")
// is still held by the first end-of-data check.
CommandParser::Result CommandParser::flush() { return parse(std::exchange(m_pending, QByteArray()), 0); }

CommandParser::Result CommandParser::parse(const QByteArray& s, qsizetype held)
{
    Result result;
    bool inGarbage = false;
    // Counts a skipped run once however long it is; a line end or a parsed command starts a new
    // run.
    const auto garbage = [&] {
        if (!inGarbage)
            ++result.ignored;
        inGarbage = true;
    };

    qsizetype i = 0;
    while (i < s.size()) {
        if (isLineEnd(s[i])) {
            inGarbage = false;
            ++i;
            continue;
        }
        if (!startsCommand(s, i)) {
            // The tail may still become a command once more bytes arrive, so it is kept instead of
            // being counted as garbage.
            if (isCommandPrefix(s, i)) {
                m_pending = s.mid(i);
                break;
            }
            garbage();
            ++i;
            continue;
        }
        inGarbage = false;

        const qsizetype levelStart = i + 3;
        qsizetype digitsStart = levelStart;
        if (digitsStart < s.size() && s[digitsStart] == '-')
            ++digitsStart;
        qsizetype end = digitsStart;
        while (end < s.size() && isDigit(s[end]))
            ++end;
        if (end == s.size() && end == digitsStart) {
            m_pending = s.mid(i); // "10S" or "10S-": the level is still to come
            break;
        }
        // Example: "1" was held, then "0S42" arrives; the command starts at 0 < held = 1, so
        // "10S42" is held again. A first arrival of "10S4" has held = 0 and is taken at once.
        if (end == s.size() && i < held) {
            m_pending = s.mid(i); // arriving piecemeal: more digits may follow
            break;
        }
        // The next command may follow with no separator: its valve digits are
        // the last two digits before its "S".
        if (end < s.size() && s[end] == 'S' && end - 2 >= digitsStart && isValveDigit(s[end - 2]) &&
            isValveDigit(s[end - 1])) {
            end -= 2;
        }

        TankCommand c;
        if (!parseLevel(s, levelStart, end, c.level)) {
            garbage();
            // A bad level (no digits, or out of range) is skipped past its digits; moving at least
            // to levelStart keeps the loop advancing.
            i = end > levelStart ? end : levelStart;
            continue;
        }
        c.inlet = s[i] == '1';
        c.outlet = s[i + 1] == '1';
        c.text = s.mid(i, end - i);
        result.commands.push_back(std::move(c));
        i = end;
    }
    return result;
}

} // namespace tanksim
