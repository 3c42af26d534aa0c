/*
 * Implements the engine over two byte images guarded by one image lock. Reads and outside writes
 * use the published image. The cycle thread copies it into a working image, runs the program on
 * that copy without the lock, then publishes the output part. Writes arriving during a scan are
 * also logged and laid over the published outputs afterwards. A control mutex serialises run and
 * stop, a state mutex and condition variable carry the cycle count and stop request, and observers
 * live in a copy-on-write list with its own mutex plus a notify mutex held for each notification
 * round.
 */
#include "softplc/core/Engine.h"

#include "softplc/core/Engine_p.h"
#include "softplc/core/ImageCodec_p.h"
#include "softplc/core/ImageView.h"

#include <algorithm>
#include <cstring>

namespace softplc::core {

Engine::Engine(const EngineConfig& config)
    : d(std::make_unique<EnginePrivate>(config))
{
    // Both images cover the whole layout and start zeroed. runCycle copies between them with
    // published.size(), so they must stay the same size.
    d->published.assign(d->layout.totalBytes(), 0);
    d->working.assign(d->layout.totalBytes(), 0);
    // The rights are copied into atomics so that setAreaAccess can change them while writes check
    // them without the image lock.
    for (std::size_t i = 0; i < kAreaCount; ++i)
        d->areaAccess[i].store(d->config.areaAccess[i]);
    d->engineAccess.store(d->config.engineAccess);
}

Engine::~Engine()
{
    stop();
    if (d->thread.joinable()) {
        // A thread cannot join itself, so on the cycle thread stop() only flagged the loop and the
        // thread is detached instead.
        if (d->onCycleThread())
            d->thread.detach();
        else
            d->thread.join();
    }
}

const EngineConfig& Engine::config() const noexcept { return d->config; }

const ImageLayout& Engine::layout() const noexcept { return d->layout; }

ItemResult Engine::resolve(std::string_view name) const noexcept { return d->layout.resolve(name); }

ReadResult Engine::read(const Item& item) const noexcept
{
    // Items outside the layout are rejected before locking and get a zero byte value with
    // UnknownItem.
    if (!d->inside(item))
        return {Value{std::uint8_t{0}}, ItemError::UnknownItem};
    std::lock_guard lock(d->imageMutex);
    // Reads only the published image, so values a scan is still producing are not visible until
    // the cycle publishes them.
    return {detail::load(d->published.data(), item), ItemError::None};
}

ReadResult Engine::read(std::string_view name) const noexcept
{
    const ItemResult r = resolve(name);
    // Every resolve failure is reported to the caller as UnknownItem.
    if (!r.ok())
        return {Value{std::uint8_t{0}}, ItemError::UnknownItem};
    return read(r.item);
}

void Engine::readBatch(std::span<const Item> items, std::span<ReadResult> results) const noexcept
{
    const std::size_t n = std::min(items.size(), results.size());
    // One lock for the whole batch, so all results come from the same published image.
    std::lock_guard lock(d->imageMutex);
    for (std::size_t i = 0; i < n; ++i) {
        if (!d->inside(items[i]))
            results[i] = {Value{std::uint8_t{0}}, ItemError::UnknownItem};
        else
            results[i] = {detail::load(d->published.data(), items[i]), ItemError::None};
    }
}

namespace {

// Checks and converts one write outside the lock.
ItemError prepare(const EnginePrivate& d, const Item& item, const Value& value, detail::Patch& patch) noexcept
{
    if (!d.inside(item))
        return ItemError::UnknownItem;
    // Rights are read outside the lock with relaxed loads, so a change racing with a write may or
    // may not apply to it.
    if (d.engineAccess.load(std::memory_order_relaxed) != Access::ReadWrite ||
        d.areaAccess[static_cast<std::size_t>(item.area())].load(std::memory_order_relaxed) !=
            Access::ReadWrite)
        return ItemError::NoRights;
    // The conversion to the item's type happens here, outside the lock; any error from encode
    // keeps the patch out of the image.
    return detail::encode(item, value, patch);
}

// Caller holds the image lock.
void commit(EnginePrivate& d, const detail::Patch& patch)
{
    // The patch goes into the published image at once, which is why reads see a write immediately.
    detail::apply(d.published.data(), patch);
    // During a scan the patch is also logged so that runCycle can reapply it over the program's
    // outputs. This push_back is the step that can throw.
    if (d.scanning)
        d.duringScan.push_back(patch);
}

} // namespace

ItemError Engine::write(const Item& item, const Value& value) noexcept
{
    detail::Patch patch;
    const ItemError error = prepare(*d, item, value, patch);
    if (error != ItemError::None)
        return error;
    try {
        std::lock_guard lock(d->imageMutex);
        commit(*d, patch);
    } catch (...) {
        // Only the log of a running scan can fail to grow; the value is in
        // the published image but may be hidden by this scan's outputs.
        return ItemError::None;
    }
    return ItemError::None;
}

ItemError Engine::write(std::string_view name, const Value& value) noexcept
{
    const ItemResult r = resolve(name);
    if (!r.ok())
        return ItemError::UnknownItem;
    return write(r.item, value);
}

void Engine::writeBatch(std::span<const Item> items, std::span<const Value> values,
                        std::span<ItemError> errors) noexcept
{
    // For example, 5 items, 3 values and 4 error slots write only the first 3 items.
    const std::size_t n = std::min({items.size(), values.size(), errors.size()});
    // Converted first, so that the lock is held only for the byte copies.
    std::vector<detail::Patch> patches;
    try {
        // Reserving n up front means the loop below never grows the vector past its capacity.
        patches.reserve(n);
    } catch (...) {
        // Nothing written; the closest item error for a refused batch.
        std::fill_n(errors.begin(), n, ItemError::OutOfRange);
        return;
    }
    // Each item is prepared on its own, so a failed item leaves only its own error and the rest
    // still go through.
    for (std::size_t i = 0; i < n; ++i) {
        detail::Patch patch;
        errors[i] = prepare(*d, items[i], values[i], patch);
        if (errors[i] == ItemError::None)
            patches.push_back(patch);
    }
    // All accepted patches are applied under one lock, so a reader sees either none or all of the
    // batch.
    std::lock_guard lock(d->imageMutex);
    for (const auto& patch : patches) {
        try {
            commit(*d, patch);
        } catch (...) {
            // As in write(): the value is published, only the scan log failed.
        }
    }
}

void Engine::setAreaAccess(Area area, Access access) noexcept
{
    // The Area value is the index; the DataBlock entry governs every data block.
    d->areaAccess[static_cast<std::size_t>(area)].store(access);
}

void Engine::setEngineAccess(Access access) noexcept { d->engineAccess.store(access); }

bool Engine::writable(Area area) const noexcept
{
    return d->engineAccess.load() == Access::ReadWrite &&
           d->areaAccess[static_cast<std::size_t>(area)].load() == Access::ReadWrite;
}

void Engine::setProgram(std::unique_ptr<Program> program)
{
    std::shared_ptr<Program> shared = std::move(program);
    // The program is attached before the lock is taken and before it is swapped in, so a cycle
    // never picks up an unattached program.
    if (shared)
        shared->attach(d->layout);
    // Shared ownership lets runCycle keep a replaced program alive until its current scan ends.
    std::lock_guard lock(d->imageMutex);
    d->program = std::move(shared);
}

bool Engine::loadProgram(std::string_view name)
{
    auto program = createProgram(name);
    if (!program)
        return false;
    setProgram(std::move(program));
    return true;
}

bool Engine::hasProgram() const noexcept
{
    std::lock_guard lock(d->imageMutex);
    return d->program != nullptr;
}

bool Engine::run() noexcept
{
    std::lock_guard control(d->controlMutex);
    // Already running: no second thread is started.
    if (d->runningFlag.load())
        return true;
    // A cycle told to stop from its own thread was not joined then.
    if (d->thread.joinable()) {
        // Called from the cycle thread (for example by an observer after stop) it would have to
        // join itself, so it refuses.
        if (d->onCycleThread())
            return false;
        d->thread.join();
    }
    {
        std::lock_guard lock(d->stateMutex);
        // The stop flag must be cleared before the new loop starts, or it would end after its
        // first cycle.
        d->stopRequested = false;
    }
    try {
        // The flag is set before the thread exists, so running() is true as soon as run() returns;
        // it is reset if thread creation throws.
        d->runningFlag.store(true);
        d->thread = std::thread([p = d.get()] { p->cycleLoop(); });
    } catch (...) {
        d->runningFlag.store(false);
        return false;
    }
    return true;
}

void Engine::stop() noexcept
{
    // On the cycle thread the flags are set but the thread stays joinable; run() and the
    // destructor deal with it later.
    if (d->onCycleThread()) {
        // Cannot join itself: the loop ends after this cycle.
        std::lock_guard lock(d->stateMutex);
        d->stopRequested = true;
        d->runningFlag.store(false);
        d->stateChanged.notify_all();
        return;
    }
    // Taking the control mutex keeps a concurrent run() from starting a thread between the request
    // and the join.
    std::lock_guard control(d->controlMutex);
    {
        std::lock_guard lock(d->stateMutex);
        d->stopRequested = true;
        d->stateChanged.notify_all();
    }
    // The loop checks the stop flag only after notifying observers, so the join waits for the
    // current cycle and its observers.
    if (d->thread.joinable())
        d->thread.join();
    std::lock_guard lock(d->stateMutex);
    // The flag is cleared under the state mutex so that waitForCycle's predicate sees it together
    // with the notification.
    d->runningFlag.store(false);
    d->stateChanged.notify_all();
}

bool Engine::running() const noexcept { return d->runningFlag.load(); }

std::uint64_t Engine::cycleCount() const noexcept { return d->cycles.load(); }

bool Engine::waitForCycle(std::uint64_t after, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->stateMutex);
    // Wakes on a new cycle, a stop request or the engine not running. With after = 5, only a count
    // of 6 or more returns true.
    d->stateChanged.wait_for(lock, timeout, [&] {
        return d->cycles.load() > after || !d->runningFlag.load() || d->stopRequested;
    });
    return d->cycles.load() > after;
}

std::uint64_t Engine::programFaults() const noexcept { return d->faults.load(); }

Engine::ObserverId Engine::addCycleObserver(CycleObserver observer)
{
    std::lock_guard lock(d->observerMutex);
    // Copy-on-write: a notification round holding the old list keeps iterating it unchanged while
    // the new list replaces it.
    auto list = std::make_shared<EnginePrivate::ObserverList>(*d->observers);
    // Ids only increase, so an id is not handed out twice by this engine.
    const ObserverId id = d->nextObserverId++;
    list->emplace_back(id, std::move(observer));
    d->observers = std::move(list);
    return id;
}

void Engine::removeCycleObserver(ObserverId id)
{
    {
        std::lock_guard lock(d->observerMutex);
        auto list = std::make_shared<EnginePrivate::ObserverList>(*d->observers);
        std::erase_if(*list, [id](const auto& entry) { return entry.first == id; });
        d->observers = std::move(list);
    }
    // On the cycle thread the current round already holds notifyMutex, so waiting for it here
    // would lock a mutex this thread holds.
    if (d->onCycleThread())
        return;
    // Wait for a notification round that may still be calling it.
    std::lock_guard wait(d->notifyMutex);
}

void EnginePrivate::cycleLoop()
{
    // Records the cycle thread so that calls can tell whether they run on it; the id is cleared
    // when the loop ends.
    cycleThreadId.store(std::this_thread::get_id());
    // Deadlines advance by cycleTime from the start. With 10 ms, if cycle 2 ends at 25 ms its
    // deadline of 20 has passed, so the next cycle starts at once and the following deadline is
    // 35.
    auto deadline = std::chrono::steady_clock::now();
    for (;;) {
        runCycle();
        const std::uint64_t cycle = cycles.load();
        notifyObservers(cycle);

        deadline += config.cycleTime;
        const auto now = std::chrono::steady_clock::now();
        if (deadline < now)
            deadline = now; // overran: start the next cycle now, do not catch up
        std::unique_lock lock(stateMutex);
        // The predicate makes spurious wakeups harmless; a true result means a stop was requested,
        // and the loop ends after a finished cycle.
        if (stateChanged.wait_until(lock, deadline, [this] { return stopRequested; }))
            break;
    }
    cycleThreadId.store(std::thread::id{});
}

void EnginePrivate::runCycle()
{
    // The program is copied under the lock so that setProgram during the scan cannot destroy the
    // one running.
    std::shared_ptr<Program> current;
    {
        std::lock_guard lock(imageMutex);
        current = program;
        if (current) {
            // Input phase: the whole image, so the program also sees the
            // memory, outputs and data blocks others wrote.
            std::memcpy(working.data(), published.data(), published.size());
            // scanning is set under the same lock as the copy, so any write after the copy is
            // logged and any write before it is already in the working image.
            scanning = true;
        }
    }

    bool publish = false;
    if (current) {
        // The scan runs on the working copy without the image lock, so reads and writes are not
        // blocked by it.
        try {
            ImageView view(layout, working);
            current->scan(view);
            publish = true;
        } catch (...) {
            // A throwing program is counted. publish stays false, so its outputs are discarded.
            faults.fetch_add(1);
        }
    }

    {
        std::lock_guard lock(imageMutex);
        if (current && publish) {
            // Only bytes from outputStart to the end are copied back; bytes below it keep their
            // published values.
            const std::uint32_t start = layout.outputStart();
            std::memcpy(published.data() + start, working.data() + start, published.size() - start);
            // Logged writes are reapplied in arrival order, so a write made during the scan wins
            // over the program's output for the same bytes.
            for (const auto& patch : duringScan)
                detail::apply(published.data(), patch);
        }
        // The log is cleared even without publishing, because those writes are already in the
        // published image.
        duringScan.clear();
        scanning = false;
    }
    {
        std::lock_guard lock(stateMutex);
        // Incremented under the state mutex so that a waiter checking its predicate cannot miss
        // the notification. Cycles without a program or with a fault count too.
        cycles.fetch_add(1);
    }
    stateChanged.notify_all();
}

void EnginePrivate::notifyObservers(std::uint64_t cycle)
{
    // The list is taken inside the round so that removeCycleObserver, which
    // waits for the round, never returns while a removed observer may run.
    std::lock_guard round(notifyMutex);
    std::shared_ptr<const ObserverList> list;
    {
        std::lock_guard lock(observerMutex);
        // Observers run on a snapshot with only notifyMutex held, so they can add or remove
        // observers without deadlock.
        list = observers;
    }
    for (const auto& [id, observer] : *list) {
        try {
            // Empty std::function entries are skipped rather than called.
            if (observer)
                observer(cycle);
        } catch (...) {
            // An observer's failure is its own; the cycle goes on.
        }
    }
}

} // namespace softplc::core
