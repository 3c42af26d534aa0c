#pragma once

#include "client/StatoProcesso.h"

#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace client {

// Turns the data of the process link into process states.
//
// Until the peer sends a line feed, every arrival is one status text. Once it
// has sent one, arrivals are buffered and split at line feeds, so texts that
// arrive split or joined are still read one by one. An arrival without a line
// feed that is only the start of a text is held for one more arrival, in case
// the line feed that finishes it comes next. Malformed texts are dropped and
// counted; they never change the state.
class StatusReader {
public:
    // The longest unfinished text kept while waiting for its line feed.
    static constexpr qsizetype MaxPending = 4096;

    [[nodiscard]] std::vector<StatoProcesso> feed(const QString& data);
    void reset();
    int rejected() const { return m_rejected; }

    // Fields 2, 3 and 4 of one status text, split at "S"; field 1 and any
    // after the fourth are not read. No value when a field is missing or not
    // a 32-bit integer.
    static std::optional<StatoProcesso> parse(QStringView text);

private:
    void readLines(std::vector<StatoProcesso>& out);
    void drop();

    QString m_pending;
    bool m_framed = false;
    int m_rejected = 0;
};

} // namespace client
