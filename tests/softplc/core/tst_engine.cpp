/*
 * Exercises Engine, which holds a process image and resolves address names to Items through its
 * layout. It reads and writes those Items singly or in batches and enforces per-area and
 * engine-wide write rights. It can also run a cycle thread that calls a Program's scan and then
 * the registered cycle observers. The tests cover value conversion and byte order, bit isolation,
 * and how every lookup failure surfaces as UnknownItem. They also cover run/stop control, observer
 * order and removal, program faults, and concurrent access while the cycle runs.
 */
#include "softplc/core/Engine.h"
#include "softplc/core/ImageView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace softplc::core {
namespace {

using namespace std::chrono_literals;

// Bytes of the image under an item, read one by one as bytes.
std::vector<std::uint8_t> rawBytes(const Engine& engine, const Item& item)
{
    std::vector<std::uint8_t> bytes;
    // The item's address becomes a byte read at the same offset, so a bit item yields its
    // containing byte and a word yields its bytes in image order. std::get throws if a read fails,
    // which fails the test.
    Address a = item.address();
    const unsigned width = item.width();
    a.size = Size::Byte;
    a.type = ValueType::Byte;
    a.bit = 0;
    for (unsigned i = 0; i < width; ++i) {
        const ItemResult r = engine.layout().resolve(a);
        bytes.push_back(std::get<std::uint8_t>(engine.read(r.item).value));
        ++a.offset;
    }
    return bytes;
}

// readBack and raw are checked only when error is None; for a refused write the test compares the
// image before and after instead.
struct WriteCase {
    const char* name;
    Value written;
    ItemError error;
    Value readBack;                // on success
    std::vector<std::uint8_t> raw; // on success: image bytes, big-endian
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name << " <- " << toDouble(c.written); }

class WriteAndRead : public testing::TestWithParam<WriteCase> {};

TEST_P(WriteAndRead, StoresBigEndianAndReadsAsTheItemType)
{
    const WriteCase& c = GetParam();
    Engine engine;
    const ItemResult item = engine.resolve(c.name);
    ASSERT_TRUE(item.ok());
    // Snapshot taken before the write so that a refused write can be shown to leave every byte
    // under the item unchanged.
    const auto before = rawBytes(engine, item.item);

    EXPECT_EQ(engine.write(item.item, c.written), c.error);
    if (c.error != ItemError::None) {
        EXPECT_EQ(rawBytes(engine, item.item), before) << "a failed write changed the image";
        return;
    }
    const ReadResult r = engine.read(item.item);
    ASSERT_TRUE(r.ok());
    // Comparing the alternative index first gives a plain message when the right number comes back
    // in the wrong C++ type.
    EXPECT_EQ(r.value.index(), c.readBack.index());
    EXPECT_EQ(r.value, c.readBack);
    EXPECT_EQ(rawBytes(engine, item.item), c.raw);
    // Reading by name gives the same as by item.
    EXPECT_EQ(engine.read(c.name).value, r.value);
}

using B = std::vector<std::uint8_t>;
constexpr auto Ok = ItemError::None;
constexpr auto Range = ItemError::OutOfRange;

// Bits take only 0 or 1 and read back as uint8_t unless typed :BOOL, and bytes take 0 to 255.
// Plain words and double words are signed, so MW10 refuses 40000 and MD4 refuses 0x80000000, while
// :WORD and :DWORD refuse -1. Storage is big-endian, so -2 in MW10 becomes FF FE. REAL is IEEE
// single precision: 1.0 becomes 3F 80 00 00 and 1e40 is refused. PIW2 turns 2.6 into 3 rather than
// refusing it.
INSTANTIATE_TEST_SUITE_P(
    EveryType, WriteAndRead,
    testing::Values(WriteCase{"I0.1", Value{1}, Ok, Value{std::uint8_t{1}}, B{0x02}},
                    WriteCase{"Q0.7", Value{true}, Ok, Value{std::uint8_t{1}}, B{0x80}},
                    WriteCase{"M3.0", Value{2}, Range, {}, {}},
                    WriteCase{"DB1.DBX0.0:BOOL", Value{1}, Ok, Value{true}, B{0x01}},
                    WriteCase{"I1", Value{200}, Ok, Value{std::uint8_t{200}}, B{200}},
                    WriteCase{"QB0", Value{256}, Range, {}, {}}, WriteCase{"MB4", Value{-1}, Range, {}, {}},
                    WriteCase{"MW10", Value{0x1234}, Ok, Value{std::int16_t{0x1234}}, B{0x12, 0x34}},
                    WriteCase{"MW10", Value{-2}, Ok, Value{std::int16_t{-2}}, B{0xFF, 0xFE}},
                    WriteCase{"MW10", Value{40000}, Range, {}, {}},
                    WriteCase{"MW20:WORD", Value{40000}, Ok, Value{std::uint16_t{40000}}, B{0x9C, 0x40}},
                    WriteCase{"MW20:WORD", Value{-1}, Range, {}, {}},
                    WriteCase{"DB1.DBW4:INT", Value{-32768}, Ok, Value{std::int16_t{-32768}}, B{0x80, 0x00}},
                    WriteCase{"MD4", Value{0x01020304}, Ok, Value{std::int32_t{0x01020304}}, B{1, 2, 3, 4}},
                    WriteCase{"MD4", Value{std::uint32_t{0x80000000u}}, Range, {}, {}},
                    WriteCase{"MD4:DWORD", Value{std::uint32_t{0xFFFFFFFEu}}, Ok,
                              Value{std::uint32_t{0xFFFFFFFEu}}, B{0xFF, 0xFF, 0xFF, 0xFE}},
                    WriteCase{"PQD8:DINT", Value{-1}, Ok, Value{std::int32_t{-1}}, B{0xFF, 0xFF, 0xFF, 0xFF}},
                    WriteCase{"MD8:REAL", Value{1.0}, Ok, Value{1.0f}, B{0x3F, 0x80, 0x00, 0x00}},
                    WriteCase{"DB2.DBD0:REAL", Value{-2.5f}, Ok, Value{-2.5f}, B{0xC0, 0x20, 0x00, 0x00}},
                    WriteCase{"MD8:REAL", Value{1e40}, Range, {}, {}},
                    WriteCase{"PIW2", Value{2.6}, Ok, Value{std::int16_t{3}}, B{0x00, 0x03}}));

// 0xA5 is 1010 0101. Setting bit 1 gives 0xA7, clearing bit 0 gives 0xA6, and clearing bit 7
// through a :BOOL item gives 0x26; each write touches only its own bit.
TEST(Engine, BitWritesLeaveNeighbourBitsAlone)
{
    Engine engine;
    ASSERT_EQ(engine.write("MB7", Value{0xA5}), ItemError::None);
    ASSERT_EQ(engine.write("M7.1", Value{1}), ItemError::None);
    EXPECT_EQ(engine.read("MB7").value, Value{std::uint8_t{0xA7}});
    ASSERT_EQ(engine.write("M7.0", Value{0}), ItemError::None);
    EXPECT_EQ(engine.read("MB7").value, Value{std::uint8_t{0xA6}});
    ASSERT_EQ(engine.write("M7.7:BOOL", Value{false}), ItemError::None);
    EXPECT_EQ(engine.read("MB7").value, Value{std::uint8_t{0x26}});
    // Neighbouring bytes untouched.
    EXPECT_EQ(engine.read("MB6").value, Value{std::uint8_t{0}});
    EXPECT_EQ(engine.read("MB8").value, Value{std::uint8_t{0}});
}

TEST(Engine, UnknownItemsReadAndWriteAsUnknown)
{
    Engine engine;
    // Empty text, an unknown area, an offset past the image, a missing block, a bad bit and a type
    // mismatch all come back as UnknownItem here, not as the parser's specific error.
    for (const char* name : {"", "XB0", "MB1024", "DB17.DBB0", "I0.8", "MW10:REAL"}) {
        EXPECT_EQ(engine.read(name).error, ItemError::UnknownItem) << name;
        EXPECT_EQ(engine.write(name, Value{0}), ItemError::UnknownItem) << name;
    }
    // A default Item, as left by a failed resolve, is refused the same way.
    EXPECT_EQ(engine.read(Item{}).error, ItemError::UnknownItem);
    EXPECT_EQ(engine.write(Item{}, Value{0}), ItemError::UnknownItem);
}

TEST(Engine, ItemOfALargerImageIsUnknownHere)
{
    EngineConfig big;
    big.dataBlocks = std::vector<std::uint32_t>(64, 4096);
    const Engine large(big);
    EngineConfig tiny;
    tiny.dataBlocks = {};
    tiny.memoryBytes = 8;
    Engine small(tiny);
    // An Item keeps its resolved address, and each engine checks it against its own layout: DB64
    // exists in the large engine, but the small one has no blocks.
    const ItemResult far = large.resolve("DB64.DBD4000");
    ASSERT_TRUE(far.ok());
    EXPECT_EQ(small.read(far.item).error, ItemError::UnknownItem);
    EXPECT_EQ(small.write(far.item, Value{1}), ItemError::UnknownItem);
}

TEST(Engine, ReadOnlyAreasAndEngineRefuseWrites)
{
    Engine engine;
    ASSERT_EQ(engine.write("QB0", Value{3}), ItemError::None);
    // Rights can change after construction. QB0 was set to 3 first so that the read below shows
    // the refused writes had no effect.
    engine.setAreaAccess(Area::Output, Access::ReadOnly);
    EXPECT_FALSE(engine.writable(Area::Output));
    EXPECT_EQ(engine.write("QB0", Value{1}), ItemError::NoRights);
    EXPECT_EQ(engine.write("Q0.0", Value{0}), ItemError::NoRights);
    EXPECT_EQ(engine.read("QB0").value, Value{std::uint8_t{3}});
    // Inputs stay writable for the process side.
    EXPECT_EQ(engine.write("I0.0", Value{1}), ItemError::None);

    // Rights come before the range check: the caller learns it may not write.
    EXPECT_EQ(engine.write("QB0", Value{1000}), ItemError::NoRights);

    EngineConfig config;
    // Engine-wide read-only refuses writes to every area, inputs and data blocks included, yet
    // reads still succeed.
    config.engineAccess = Access::ReadOnly;
    Engine locked(config);
    EXPECT_EQ(locked.write("I0.0", Value{1}), ItemError::NoRights);
    EXPECT_EQ(locked.write("DB1.DBW0", Value{1}), ItemError::NoRights);
    EXPECT_TRUE(locked.read("DB1.DBW0").ok());

    EngineConfig dbReadOnly;
    // areaAccess is indexed by the Area value cast to size_t. Only data blocks are locked here, so
    // memory stays writable.
    dbReadOnly.areaAccess[static_cast<std::size_t>(Area::DataBlock)] = Access::ReadOnly;
    Engine e2(dbReadOnly);
    EXPECT_EQ(e2.write("DB3.DBB0", Value{1}), ItemError::NoRights);
    EXPECT_EQ(e2.write("MB0", Value{1}), ItemError::None);
}

TEST(Engine, BatchReadAndWriteReportPerItem)
{
    Engine engine;
    std::vector<Item> items;
    for (const char* name : {"MW0", "QB1", "M2.3", "MD4:REAL"})
        items.push_back(engine.resolve(name).item);
    items.push_back(Item{}); // a name that did not resolve

    // values pairs with items by position, and errors is sized to give each write a slot. QB1
    // refuses 300, 0.25 is exact in a float, and the unresolved item reports UnknownItem without
    // stopping the others.
    const std::vector<Value> values{Value{-5}, Value{300}, Value{1}, Value{0.25}, Value{1}};
    std::vector<ItemError> errors(values.size());
    engine.writeBatch(items, values, errors);
    EXPECT_EQ(errors, (std::vector<ItemError>{ItemError::None, ItemError::OutOfRange, ItemError::None,
                                              ItemError::None, ItemError::UnknownItem}));

    std::vector<ReadResult> results(items.size());
    engine.readBatch(items, results);
    EXPECT_EQ(results[0].value, Value{std::int16_t{-5}});
    EXPECT_EQ(results[1].value, Value{std::uint8_t{0}}); // refused write left it alone
    EXPECT_EQ(results[2].value, Value{std::uint8_t{1}});
    EXPECT_EQ(results[3].value, Value{0.25f});
    EXPECT_EQ(results[4].error, ItemError::UnknownItem);

    // Short output spans are not overrun.
    std::vector<ReadResult> two(2);
    // Only the first two items are read into the two slots; slot 1 holds QB1, still 0.
    engine.readBatch(items, two);
    EXPECT_EQ(two[1].value, Value{std::uint8_t{0}});
}

TEST(Engine, PlainStoreWorksWhileStopped)
{
    Engine engine;
    EXPECT_FALSE(engine.running());
    EXPECT_FALSE(engine.hasProgram());
    ASSERT_EQ(engine.write("DB1.DBD0", Value{123456}), ItemError::None);
    EXPECT_EQ(engine.read("DB1.DBD0").value, Value{std::int32_t{123456}});
    EXPECT_EQ(engine.cycleCount(), 0u);
    // Without run no cycle happens, so this times out after 10 ms and returns false even though
    // the target is 0.
    EXPECT_FALSE(engine.waitForCycle(0, 10ms));
}

// A 1 ms cycle keeps the threaded tests short.
EngineConfig fastCycle()
{
    EngineConfig config;
    config.cycleTime = 1ms;
    return config;
}

TEST(Engine, RunAndStopSwitchTheCycle)
{
    Engine engine(fastCycle());
    ASSERT_TRUE(engine.run());
    EXPECT_TRUE(engine.running());
    EXPECT_TRUE(engine.run()); // already running
    // Waiting for two cycles past the current count proves the thread is scanning.
    ASSERT_TRUE(engine.waitForCycle(engine.cycleCount() + 2, 5s));

    engine.stop();
    EXPECT_FALSE(engine.running());
    const auto frozen = engine.cycleCount();
    // At a 1 ms cycle, 20 ms would allow many cycles, so an unchanged count shows the thread
    // really halted.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(engine.cycleCount(), frozen);
    engine.stop(); // stopping twice is harmless

    // A value written while stopped survives the restart, so starting the cycle does not reset
    // memory.
    ASSERT_EQ(engine.write("MB0", Value{9}), ItemError::None);
    ASSERT_TRUE(engine.run());
    ASSERT_TRUE(engine.waitForCycle(frozen, 5s));
    EXPECT_EQ(engine.read("MB0").value, Value{std::uint8_t{9}});
}

TEST(Engine, ObserversRunAfterEachCycleUntilRemoved)
{
    Engine engine(fastCycle());
    std::atomic<std::uint64_t> last{0};
    std::atomic<int> calls{0};
    std::atomic<bool> ordered{true};
    // Records whether cycle numbers arrive strictly increasing. The callback is called from a
    // thread other than the test's, so every value it shares with the test is atomic.
    const auto id = engine.addCycleObserver([&](std::uint64_t cycle) {
        if (cycle <= last.load())
            ordered = false;
        last = cycle;
        // Observers may use the engine; the image lock is not held.
        (void)engine.write("MW0", Value{static_cast<int>(cycle % 1000)});
        ++calls;
    });
    ASSERT_TRUE(engine.run());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (calls.load() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_GE(calls.load(), 5);
    EXPECT_TRUE(ordered.load());

    engine.removeCycleObserver(id);
    const int after = calls.load();
    // Three more cycles without a call show that removal holds for all later cycles.
    ASSERT_TRUE(engine.waitForCycle(engine.cycleCount() + 3, 5s));
    EXPECT_EQ(calls.load(), after);
    engine.stop();
}

TEST(Engine, ObserverMayRemoveItselfAndStopTheEngine)
{
    Engine engine(fastCycle());
    std::atomic<int> calls{0};
    Engine::ObserverId id = 0;
    std::atomic<bool> idSet{false};
    // id is captured by reference and assigned only after addCycleObserver returns, so the
    // callback does nothing until idSet says it holds the real value.
    id = engine.addCycleObserver([&](std::uint64_t) {
        if (!idSet.load())
            return;
        ++calls;
        // Removing itself and stopping the engine from inside the callback must neither block nor
        // lead to a second call; calls must end at exactly 1.
        engine.removeCycleObserver(id);
        engine.stop();
    });
    idSet = true;
    ASSERT_TRUE(engine.run());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (engine.running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(engine.running());
    EXPECT_EQ(calls.load(), 1);
    // It can be started again from outside.
    ASSERT_TRUE(engine.run());
    // A fresh run completes cycles again, so the stop made from inside the callback left nothing
    // stuck.
    ASSERT_TRUE(engine.waitForCycle(engine.cycleCount(), 5s));
    engine.stop();
}

// Copies MB0 to QB0 and counts scans in MD4; throws when asked through M1.0.
class EchoProgram : public Program {
public:
    // The four Items are resolved once from the layout so that scan works on Items only.
    void attach(const ImageLayout& layout) override
    {
        m_in = layout.resolve("MB0").item;
        m_out = layout.resolve("QB0").item;
        m_count = layout.resolve("MD4").item;
        m_fail = layout.resolve("M1.0").item;
    }
    // m_scans grows even in scans that throw. Since their writes are not published, MD4 freezes
    // while M1.0 is set and jumps past the frozen value once it is cleared.
    void scan(ImageView& image) override
    {
        (void)image.write(m_out, image.read(m_in).value);
        (void)image.write(m_count, Value{++m_scans});
        if (image.bit(m_fail))
            throw std::runtime_error("asked to fail");
    }

private:
    Item m_in, m_out, m_count, m_fail;
    std::int32_t m_scans = 0;
};

// Polls every millisecond for up to five seconds and returns false on timeout, so the caller's
// EXPECT fails instead of hanging.
bool waitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(Engine, ProgramSeesWritesAndPublishesOutputs)
{
    Engine engine(fastCycle());
    engine.setProgram(std::make_unique<EchoProgram>());
    EXPECT_TRUE(engine.hasProgram());
    ASSERT_TRUE(engine.run());
    ASSERT_EQ(engine.write("MB0", Value{42}), ItemError::None);
    EXPECT_TRUE(waitFor([&] { return engine.read("QB0").value == Value{std::uint8_t{42}}; }));
    // Publishing the outputs does not undo what others wrote.
    EXPECT_EQ(engine.read("MB0").value, Value{std::uint8_t{42}});

    // A throwing scan publishes nothing and the cycle goes on.
    ASSERT_EQ(engine.write("M1.0", Value{1}), ItemError::None);
    // Waiting for two faults ensures the MD4 read below is taken after failing scans have begun,
    // so it is the value those scans no longer change.
    EXPECT_TRUE(waitFor([&] { return engine.programFaults() >= 2; }));
    const auto countWhileFailing = engine.read("MD4").value;
    ASSERT_TRUE(engine.waitForCycle(engine.cycleCount() + 2, 5s));
    EXPECT_EQ(engine.read("MD4").value, countWhileFailing);
    ASSERT_EQ(engine.write("M1.0", Value{0}), ItemError::None);
    EXPECT_TRUE(waitFor([&] { return engine.read("MD4").value != countWhileFailing; }));

    // The program can be removed while the cycle is still running.
    engine.setProgram(nullptr);
    EXPECT_FALSE(engine.hasProgram());
    engine.stop();
}

// Each writer owns one word and one bit of a shared byte and checks that what
// it wrote is what it reads, however often the cycle publishes in between;
// a reader checks that no double word is ever seen half written.
TEST(Engine, ConcurrentWritersWhileCycling)
{
    EngineConfig config;
    config.cycleTime = std::chrono::microseconds{200};
    Engine engine(config);
    ASSERT_TRUE(engine.loadProgram("tank"));
    ASSERT_TRUE(engine.run());

    std::atomic<bool> failed{false};
    std::atomic<bool> done{false};
    const auto writer = [&](const char* word, const char* bit, const char* dword, std::uint8_t fill) {
        const Item w = engine.resolve(word).item;
        const Item b = engine.resolve(bit).item;
        const Item d = engine.resolve(dword).item;
        for (int i = 0; i < 20000 && !failed; ++i) {
            // The fill byte repeated four times, e.g. 0x11 giving 0x11111111, is inverted on odd
            // passes to 0xEEEEEEEE. Every value stored has four equal bytes, so a torn read of the
            // shared MD100 shows up as unequal bytes.
            const auto pattern = static_cast<std::uint32_t>(fill) * 0x01010101u;
            // i % 30000 keeps the value inside the signed 16-bit range of a plain W item.
            if (engine.write(w, Value{i % 30000}) != ItemError::None ||
                engine.write(b, Value{i & 1}) != ItemError::None ||
                engine.write(d, Value{pattern ^ static_cast<std::uint32_t>(i % 2 ? 0xFFFFFFFFu : 0u)}) !=
                    ItemError::None)
                failed = true;
            // Reading back three times gives the cycle chances to publish in between. Each word
            // and bit has one writer, so any difference means something overwrote it. M50.0 and
            // M50.1 share a byte, so this also catches one bit write clobbering the other.
            for (int k = 0; k < 3; ++k) {
                if (engine.read(w).value != Value{static_cast<std::int16_t>(i % 30000)} ||
                    engine.read(b).value != Value{static_cast<std::uint8_t>(i & 1)})
                    failed = true;
            }
        }
    };
    std::thread reader([&] {
        const Item d = engine.resolve("MD100:DWORD").item;
        while (!done && !failed) {
            // A :DWORD item reads as uint32_t, so std::get names that alternative.
            const auto v = std::get<std::uint32_t>(engine.read(d).value);
            const std::uint8_t b0 = v & 0xFF;
            if (((v >> 8) & 0xFF) != b0 || ((v >> 16) & 0xFF) != b0 || (v >> 24) != b0)
                failed = true;
        }
    });
    std::thread a(writer, "DB1.DBW0", "M50.0", "MD100:DWORD", std::uint8_t{0x11});
    std::thread b(writer, "DB1.DBW2", "M50.1", "MD100:DWORD", std::uint8_t{0x22});
    a.join();
    b.join();
    done = true;
    reader.join();
    EXPECT_FALSE(failed.load());
    EXPECT_GT(engine.cycleCount(), 0u);
    engine.stop();
}

} // namespace
} // namespace softplc::core
