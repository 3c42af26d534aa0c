#pragma once

#include "client/StatoProcesso.h"

#include <QObject>
#include <QString>
#include <QStringView>
#include <QTimer>
#include <chrono>
#include <optional>
#include <vector>

namespace client {

// Turns the data of the process link into process states, one statusRead
// per status text.
//
// Until the peer sends a line feed, every arrival is one status text. Once it
// has sent one, arrivals are buffered and split at line feeds, so texts that
// arrive split or joined are still read one by one. A text held without its
// line feed is taken on its own once the link has been quiet for the quiet
// time, so that it is never glued to the next one; an arrival within the
// quiet time still completes it. Before the first line feed, an arrival that
// is only the start of a text is held for one more arrival, in case the line
// feed that finishes it comes next. Malformed texts are dropped and counted;
// they never change the state.
class StatusReader : public QObject {
    Q_OBJECT
public:
    // The longest unfinished text kept while waiting for its line feed.
    static constexpr qsizetype MaxPending = 4096;
    static constexpr std::chrono::milliseconds DefaultQuietTime{50};

    explicit StatusReader(QObject* parent = nullptr);

    void feed(const QString& data);
    void reset();
    int rejected() const { return m_rejected; }
    void setQuietTime(std::chrono::milliseconds quietTime);

    // Fields 2, 3 and 4 of one status text, split at "S"; field 1 and any
    // after the fourth are not read. No value when a field is missing or not
    // a 32-bit integer.
    static std::optional<StatoProcesso> parse(QStringView text);

signals:
    void statusRead(const client::StatoProcesso& stato);

private:
    void readLines(std::vector<StatoProcesso>& out);
    // The quiet time has passed: what is held is taken as it stands.
    void takeHeld();
    void take(QStringView text, std::vector<StatoProcesso>& out);
    void drop();

    QString m_pending;
    bool m_framed = false;
    int m_rejected = 0;
    QTimer m_quiet;
};

} // namespace client
