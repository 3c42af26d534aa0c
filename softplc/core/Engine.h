#pragma once

#include "softplc/core/EngineConfig.h"
#include "softplc/core/ImageLayout.h"
#include "softplc/core/Item.h"
#include "softplc/core/ItemError.h"
#include "softplc/core/Program.h"
#include "softplc/core/Value.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace softplc::core {

struct EnginePrivate;

// A soft controller: the memory image and, while running, a scan cycle on its
// own thread (inputs copied -> program -> outputs published).
//
// Consistency: every read sees the last published image and every write is
// visible to reads at once; a batch is read or written under one lock, so it
// is never torn. The program works on a private copy: writes that arrive
// during a scan reach it at the next cycle's input phase, and are laid again
// over the program's outputs when they are published, so no write is lost.
// Without a program the engine is a plain variable store; reads and writes
// work whether it runs or not (running() only tells the quality to report).
//
// All members are thread-safe unless noted.
class Engine {
public:
    using ObserverId = std::uint64_t;
    // Called on the cycle thread after each cycle, without any engine lock
    // held: it may read and write the engine. Keep it short, it delays the
    // next cycle.
    using CycleObserver = std::function<void(std::uint64_t cycle)>;

    explicit Engine(const EngineConfig& config = {});
    // Stops the cycle. Must not run on the cycle thread (from an observer).
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The configuration in effect (sizes clamped to the limits).
    [[nodiscard]] const EngineConfig& config() const noexcept;
    [[nodiscard]] const ImageLayout& layout() const noexcept;

    [[nodiscard]] ItemResult resolve(std::string_view name) const noexcept;

    [[nodiscard]] ReadResult read(const Item& item) const noexcept;
    [[nodiscard]] ReadResult read(std::string_view name) const noexcept;
    // results[i] belongs to items[i]; results beyond items are left alone,
    // items beyond results are not read.
    void readBatch(std::span<const Item> items, std::span<ReadResult> results) const noexcept;

    // Converts the value to the item's type; out of range, no rights or an
    // unknown item leave the image untouched.
    [[nodiscard]] ItemError write(const Item& item, const Value& value) noexcept;
    [[nodiscard]] ItemError write(std::string_view name, const Value& value) noexcept;
    // Writes min(items, values, errors) items under one lock; errors[i] per item.
    void writeBatch(std::span<const Item> items, std::span<const Value> values,
                    std::span<ItemError> errors) noexcept;

    void setAreaAccess(Area area, Access access) noexcept;
    void setEngineAccess(Access access) noexcept;
    [[nodiscard]] bool writable(Area area) const noexcept;

    // Installs (or with nullptr removes) the program; takes effect at the
    // next cycle. The program is attached to this engine's layout first.
    void setProgram(std::unique_ptr<Program> program);
    // A built-in program by name; false (and nothing changed) when unknown.
    [[nodiscard]] bool loadProgram(std::string_view name);
    [[nodiscard]] bool hasProgram() const noexcept;

    // Starts the cycle thread; true when running afterwards.
    [[nodiscard]] bool run() noexcept;
    // Stops the cycle and waits for it to end (from the cycle thread itself it
    // only asks the cycle to end).
    void stop() noexcept;
    [[nodiscard]] bool running() const noexcept;

    // Cycles completed since construction.
    [[nodiscard]] std::uint64_t cycleCount() const noexcept;
    // Waits until the cycle count exceeds `after`; false on time-out or when
    // the engine is not running.
    [[nodiscard]] bool waitForCycle(std::uint64_t after, std::chrono::milliseconds timeout) const;
    // Scans whose program threw; their results were not published.
    [[nodiscard]] std::uint64_t programFaults() const noexcept;

    [[nodiscard]] ObserverId addCycleObserver(CycleObserver observer);
    // After it returns the observer is not running and will not be called
    // again (unless called from the observer itself, which cannot wait).
    void removeCycleObserver(ObserverId id);

private:
    std::unique_ptr<EnginePrivate> d;
};

} // namespace softplc::core
