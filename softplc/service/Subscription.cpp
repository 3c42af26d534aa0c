/*
 * Keeps the items of one advise, decides at each timer tick which of them are due and which
 * changed, and packs the changed ones into arrays for the advise's sink. The owner calls sample to
 * get a DataBatch, delivers it, then calls scheduleNext, which arms a single-shot timer for the
 * earliest due item. post queues an extra tick through the same timer object, with a shared flag
 * folding repeated posts into one. Each entry carries its own due time, last value and quality
 * sent, and a sent flag. Scratch vectors are reused across samples so that each tick does not
 * reallocate them.
 */
#include "softplc/service/Subscription.h"

#include "softplc/service/ValueConversion.h"

#include "softplc/core/Engine.h"

#include "platform/com/SafeArray.h"

#include <QTimer>

#include <algorithm>

namespace softplc::service {

namespace {

// Qt's precise timers may wake a little early; an item this close to its due
// time is sampled now rather than a timer round later.
constexpr auto kEarlyTolerance = std::chrono::microseconds(500);

} // namespace

void DataSink::deliver(const platform::com::Variant& values, const platform::com::Variant& qualities,
                       const platform::com::Variant& clientHandles,
                       const platform::com::Variant& errors) const
{
    // The newer sink takes precedence when both are set. Its call carries the errors array and
    // passes empty VARIANTs in the two positions this code does not fill. The status either call
    // returns is discarded.
    if (newer) {
        (void)newer->OnDataChange(values, platform::com::Variant(), clientHandles, qualities,
                                  platform::com::Variant(), errors);
        return;
    }
    if (older)
        (void)older->OnDataChange(values, qualities, clientHandles);
}

// The minimum rate is raised to at least 1 ms, so every entry's rate is positive and each new due
// time lies after the previous one.
Subscription::Subscription(std::int32_t cookie, DataSink sink, std::chrono::milliseconds minimumRate,
                           std::function<void()> tick)
    : m_cookie(cookie)
    , m_sink(std::move(sink))
    , m_minimumRate(std::max(minimumRate, std::chrono::milliseconds(1)))
    , m_tick(std::move(tick))
    , m_timer(new QTimer)
{
    // Single-shot because scheduleNext re-arms it after each sample with the wait to the next due
    // item.
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    // The timer may outlive this object until its thread deletes it: the
    // connection holds its own copy of the tick, which finds the advise by
    // cookie and does nothing once it is gone.
    QObject::connect(m_timer, &QTimer::timeout, m_timer, m_tick);
}

Subscription::~Subscription() { m_timer->deleteLater(); }

std::int32_t Subscription::add(std::int32_t serverHandle, std::int32_t clientHandle, const Item& item,
                               std::int32_t rateMs, float deadBand)
{
    // Negative rates count as 0, and every rate is raised to the minimum. With a 10 ms minimum, a
    // requested 0 or -5 becomes 10 ms.
    const Clock::duration rate =
        std::max<Clock::duration>(std::chrono::milliseconds(std::max(rateMs, 0)), m_minimumRate);
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [serverHandle](const Entry& e) { return e.serverHandle == serverHandle; });
    // Reusing the entry keeps server handles unique within the advise. Resetting sent makes the
    // updated item go out with the next sample.
    Entry& entry = it != m_entries.end() ? *it : m_entries.emplace_back();
    entry.serverHandle = serverHandle;
    entry.clientHandle = clientHandle;
    entry.item = item;
    entry.rate = rate;
    entry.deadBand = deadBand;
    entry.sent = false;
    // The rate is held in clock ticks, so it is rounded up to whole milliseconds for the caller.
    return static_cast<std::int32_t>(std::chrono::ceil<std::chrono::milliseconds>(rate).count());
}

void Subscription::remove(std::int32_t serverHandle)
{
    std::erase_if(m_entries, [serverHandle](const Entry& e) { return e.serverHandle == serverHandle; });
}

void Subscription::setActive(bool active)
{
    // Only a change from inactive to active clears the sent flags; activating an active advise
    // leaves them as they are.
    if (active && !m_active) {
        for (Entry& e : m_entries)
            e.sent = false;
    }
    m_active = active;
}

DataBatch Subscription::sample(const Engine& engine, Clock::time_point now)
{
    const std::int16_t quality = qualityOf(engine);

    m_due.clear();
    m_dueItems.clear();
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        const Entry& e = m_entries[i];
        // Unsent entries are always due. An entry due at 10.0 ms that is sampled at 9.6 ms also
        // counts as due, because it falls within the 0.5 ms tolerance.
        if (!e.sent || e.due <= now + kEarlyTolerance) {
            m_due.push_back(i);
            m_dueItems.push_back(e.item);
        }
    }
    // m_results is sized to m_dueItems so that readBatch gives one result per due item, with index
    // k matching m_due[k].
    m_results.resize(m_dueItems.size());
    engine.readBatch(m_dueItems, m_results);

    m_changed.clear();
    for (std::size_t k = 0; k < m_due.size(); ++k) {
        Entry& e = m_entries[m_due[k]];
        const ReadResult& r = m_results[k];
        // A failed read gets bad quality but leaves last unchanged, so the next good read is
        // compared against the last good value.
        const std::int16_t q = r.ok() ? quality : kQualityBad;
        const bool send = !e.sent || q != e.lastQuality ||
                          (r.ok() && movedBeyond(e.last, r.value, e.item.type(), e.deadBand));
        // Next due one rate after the previous due time; a late sample does
        // not make the following ones come faster.
        e.due = e.sent ? e.due + e.rate : now + e.rate;
        // Example with a 100 ms rate: an entry due at 1000 ms and sampled at 1050 ms is next due
        // at 1100 ms. Sampled at 1250 ms instead, 1100 ms is already past, so the schedule
        // restarts at 1350 ms rather than firing at once to catch up.
        if (e.due <= now)
            e.due = now + e.rate;
        if (!send)
            continue;
        m_changed.push_back(k);
        if (r.ok())
            e.last = r.value;
        e.lastQuality = q;
        e.sent = true;
    }

    DataBatch batch;
    const auto n = static_cast<std::uint32_t>(m_changed.size());
    // With nothing changed, the batch has count 0 and no arrays, and the caller then only
    // reschedules.
    if (n == 0)
        return batch;
    platform::com::SafeArray values = platform::com::SafeArray::vector(VT_VARIANT, n);
    platform::com::SafeArray qualities = platform::com::SafeArray::vector(VT_I2, n);
    platform::com::SafeArray handles = platform::com::SafeArray::vector(VT_I4, n);
    for (std::uint32_t j = 0; j < n; ++j) {
        const std::size_t k = m_changed[j];
        const Entry& e = m_entries[m_due[k]];
        const ReadResult& r = m_results[k];
        const auto index = static_cast<std::int32_t>(j);
        // A failed read leaves its value element as the new array's default VARIANT, with bad
        // quality beside it.
        if (r.ok())
            *values.at(index) = toVariant(r.value);
        *qualities.at(index) = platform::com::Variant(e.lastQuality);
        *handles.at(index) = platform::com::Variant(e.clientHandle);
    }
    batch.count = n;
    batch.values = platform::com::Variant(std::move(values));
    batch.qualities = platform::com::Variant(std::move(qualities));
    batch.clientHandles = platform::com::Variant(std::move(handles));
    // The errors array is created only for the newer sink, because the older OnDataChange takes no
    // errors.
    if (m_sink.newer)
        batch.errors = platform::com::Variant(platform::com::SafeArray::vector(VT_I4, n));
    return batch;
}

void Subscription::scheduleNext(Clock::time_point now)
{
    if (m_entries.empty() || !m_active) {
        m_timer->stop();
        return;
    }
    // An unsent entry counts as due now, so a freshly added item gives a zero wait. Otherwise a
    // due time 2.3 ms away gives a 3 ms wait after rounding up.
    Clock::time_point next = Clock::time_point::max();
    for (const Entry& e : m_entries)
        next = std::min(next, e.sent ? e.due : now);
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(next - now, Clock::duration::zero()));
    m_timer->start(wait);
}

void Subscription::post()
{
    // exchange returns the previous flag, so a second post before the queued lambda runs returns
    // here. The lambda clears the flag before calling tick, so a post made during that tick queues
    // a new one.
    if (m_posted->exchange(true))
        return;
    QMetaObject::invokeMethod(
        m_timer,
        [posted = m_posted, tick = m_tick] {
            posted->store(false);
            tick();
        },
        Qt::QueuedConnection);
}

} // namespace softplc::service
