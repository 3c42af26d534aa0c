#pragma once

#include "varctl/engine/EngineInterfaces.h"

#include "softplc/core/Item.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QTimer;

namespace softplc::core {
class Engine;
}

namespace softplc::service {

using core::Item;
using core::ReadResult;
using core::Value;

using core::Engine;

// Where an advise's values go: the sink of one of the two interfaces.
struct DataSink {
    platform::com::ComPtr<IEngineDataSink> older;
    platform::com::ComPtr<IEngineDataSink2> newer;

    explicit operator bool() const { return older || newer; }
    // OnDataChange in the sink's own form; the sink's status is its own.
    void deliver(const platform::com::Variant& values, const platform::com::Variant& qualities,
                 const platform::com::Variant& clientHandles, const platform::com::Variant& errors) const;
};

// The changes one sample found, as OnDataChange takes them (lower bound 0).
struct DataBatch {
    std::size_t count = 0;
    platform::com::Variant values;        // arr VARIANT
    platform::com::Variant qualities;     // arr I2
    platform::com::Variant clientHandles; // arr I4
    platform::com::Variant errors;        // arr I4, only for the newer sink
};

// One advise: its items with update rates and dead bands, what was last sent
// for each, and a timer on the advising thread that drives the samples.
//
// Rules: an item is sampled when its update rate has passed since its last
// sample (a rate below the engine's cycle time samples every cycle); it is
// sent when it is new to the advise or the advise was just activated, when
// its quality changed, or when its value moved (see movedBeyond). Dead bands
// are absolute, in the item's own units.
//
// Not thread-safe: the owner serialises every call, and calls schedule()
// only on the advising thread.
class Subscription {
public:
    using Clock = std::chrono::steady_clock;

    // Creates the timer on the calling thread; `tick` runs on that thread's
    // event loop whenever a sample is due or was posted.
    Subscription(std::int32_t cookie, DataSink sink, std::chrono::milliseconds minimumRate,
                 std::function<void()> tick);
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    [[nodiscard]] std::int32_t cookie() const noexcept { return m_cookie; }
    [[nodiscard]] const DataSink& sink() const noexcept { return m_sink; }

    // Adds an item, or updates it when the server handle is already there;
    // returns the update rate in effect.
    std::int32_t add(std::int32_t serverHandle, std::int32_t clientHandle, const Item& item,
                     std::int32_t rateMs, float deadBand);
    void remove(std::int32_t serverHandle);
    [[nodiscard]] std::size_t size() const noexcept { return m_entries.size(); }

    [[nodiscard]] bool active() const noexcept { return m_active; }
    // Activation sends every item again with the next sample.
    void setActive(bool active);
    [[nodiscard]] bool delivering() const noexcept { return m_delivering; }
    void setDelivering(bool delivering) noexcept { m_delivering = delivering; }

    // Reads what is due and returns what is to be sent.
    [[nodiscard]] DataBatch sample(const Engine& engine, Clock::time_point now);

    // Arms the timer for the next due item (advising thread only).
    void scheduleNext(Clock::time_point now);
    // Queues a tick on the advising thread's event loop (any thread). Posts
    // before that tick runs share it: a client that adds items one call at
    // a time gets one first sample, not one per call.
    void post();

private:
    struct Entry {
        std::int32_t serverHandle = 0;
        std::int32_t clientHandle = 0;
        Item item;
        Clock::duration rate{};
        float deadBand = 0;
        Clock::time_point due{};
        Value last{};
        std::int16_t lastQuality = 0;
        bool sent = false;
    };

    std::int32_t m_cookie;
    DataSink m_sink;
    Clock::duration m_minimumRate;
    std::function<void()> m_tick;
    // Shared with the queued tick, which may run after this object is gone.
    std::shared_ptr<std::atomic<bool>> m_posted = std::make_shared<std::atomic<bool>>(false);
    QTimer* m_timer = nullptr; // lives on the advising thread, deleted there
    std::vector<Entry> m_entries;
    bool m_active = true;
    bool m_delivering = false;

    // Scratch space reused by every sample.
    std::vector<std::size_t> m_due;
    std::vector<Item> m_dueItems;
    std::vector<ReadResult> m_results;
    std::vector<std::size_t> m_changed;
};

} // namespace softplc::service
