#pragma once

#include "softplc/core/Engine.h"
#include "softplc/core/ImageCodec_p.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace softplc::core {

struct EnginePrivate {
    explicit EnginePrivate(const EngineConfig& c)
        : config(c.normalized())
        , layout(config)
    {}

    void cycleLoop();
    void runCycle();
    void notifyObservers(std::uint64_t cycle);
    [[nodiscard]] bool inside(const Item& item) const noexcept
    {
        return item.valid() && std::size_t{item.imageOffset()} + item.width() <= published.size();
    }
    [[nodiscard]] bool onCycleThread() const noexcept
    {
        return std::this_thread::get_id() == cycleThreadId.load();
    }

    const EngineConfig config;
    const ImageLayout layout;

    // The published image and what goes with it.
    mutable std::mutex imageMutex;
    std::vector<std::uint8_t> published;
    std::shared_ptr<Program> program;
    bool scanning = false;                 // a program runs on `working`
    std::vector<detail::Patch> duringScan; // writes to lay over the scan's outputs

    // Touched only by the cycle thread (and while it is not running).
    std::vector<std::uint8_t> working;

    std::array<std::atomic<Access>, kAreaCount> areaAccess{};
    std::atomic<Access> engineAccess{Access::ReadWrite};

    // Run state and cycle count.
    std::mutex controlMutex; // serialises run() and stop()
    mutable std::mutex stateMutex;
    mutable std::condition_variable stateChanged;
    bool stopRequested = false;
    std::atomic<bool> runningFlag{false};
    std::atomic<std::uint64_t> cycles{0};
    std::atomic<std::uint64_t> faults{0};
    std::thread thread;
    std::atomic<std::thread::id> cycleThreadId{};

    // Observers: a list replaced as a whole so the cycle can walk it unlocked.
    using ObserverList = std::vector<std::pair<Engine::ObserverId, Engine::CycleObserver>>;
    std::mutex observerMutex;
    std::shared_ptr<const ObserverList> observers = std::make_shared<ObserverList>();
    Engine::ObserverId nextObserverId = 1;
    std::mutex notifyMutex; // held by the cycle thread while it calls observers
};

} // namespace softplc::core
