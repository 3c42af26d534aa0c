// Advises of the variable service: first samples, update rates, dead bands,
// quality changes, activation, unadvise, item and client lifetimes, and the
// thread and event loop deliveries come through.

#include "tests/softplc/EngineTestSupport.h"

#include "softplc/core/Engine.h"
#include "softplc/service/VariableService.h"
#include "softplc/core/ImageView.h"
#include "softplc/core/Program.h"
#include "varctl/engine/ItemCodes.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <map>

namespace softplc::service {

using namespace softplc::core;
namespace {

using namespace softplc::test;
using namespace std::chrono_literals;

// Counts MW100 and MW102 up by one every cycle.
class Counter final : public Program {
public:
    // Resolves both names once, so scan needs no name lookups; until attach runs, m_items is empty
    // and scan changes nothing.
    void attach(const ImageLayout& layout) override
    {
        m_items = {layout.resolve("MW100").item, layout.resolve("MW102").item};
    }
    void scan(ImageView& image) override
    {
        for (const Item& item : m_items) {
            // std::get throws std::bad_variant_access if the value read is not an int16, so both
            // items must be word items.
            const auto now = std::get<std::int16_t>(image.read(item).value);
            (void)image.write(item, Value{static_cast<std::int16_t>(now == 30000 ? 0 : now + 1)});
        }
    }

private:
    std::vector<Item> m_items;
};

// A 2 ms cycle is the fastest update rate in these tests: an advise rate of 0 comes back as 2, and
// the sleeps and waits below are sized against it.
std::shared_ptr<Engine> fastEngine()
{
    EngineConfig config;
    config.cycleTime = 2ms;
    return std::make_shared<Engine>(config);
}

// Collects what one advising call returns. result starts as E_FAIL so a call that never ran reads
// as failed. cookie goes in as well as out: 0 asks for a new advise, and an existing cookie adds
// the items to that advise.
struct Advised {
    HRESULT result = E_FAIL;
    std::int32_t cookie = 0;
    platform::com::Variant serverHandles, errors, rates;
};

// Each test gets its own engine and service. The destructor stops the engine so no program keeps
// cycling after the test.
class Advise : public ::testing::Test {
protected:
    ~Advise() override { engine->stop(); }

    // Both accessors return the same service object, seen through the older or the newer
    // interface.
    IEngineVariables* older() const { return service.get(); }
    IEngineVariables2* newer() const { return service.get(); }

    // The older form: items by name.
    Advised adviseByName(IUnknown* sink, const platform::com::Variant& names,
                         const platform::com::Variant& clientHandles, const platform::com::Variant& rates,
                         const platform::com::Variant& deadBands, std::int32_t cookie = 0) const
    {
        Advised a;
        a.cookie = cookie;
        // Zero handles ask the service to create one item per name; after the call, the created
        // handles are in this array.
        a.serverHandles = zeros(countOf(names));
        platform::com::SafeArray byRef = *names.array();
        // The older form takes the names as a by-reference BSTR array, together with an in/out
        // handle array.
        a.result = older()->AdviseItems(platform::com::Variant::byRefArray(&byRef, VT_BSTR), &a.serverHandles,
                                        clientHandles, sink, 0, deadBands, rates, &a.rates, &a.cookie,
                                        &a.errors, platform::com::Variant());
        return a;
    }

    // The newer form: items created first, then advised by handle.
    Advised adviseByHandle(IUnknown* sink, const platform::com::Variant& names,
                           const platform::com::Variant& clientHandles, const platform::com::Variant& rates,
                           const platform::com::Variant& deadBands, std::int32_t cookie = 0) const
    {
        Advised a;
        a.cookie = cookie;
        platform::com::Variant handles = zeros(countOf(names)), nameArg = names, unused1, unused2,
                               createErrors;
        // EXPECT rather than ASSERT, so the advise below still runs and reports its own result.
        EXPECT_EQ(newer()->CreateItems(&handles, &nameArg, &unused1, &unused2, &createErrors), S_OK);
        a.serverHandles = handles;
        // Names are passed as missing: the newer form advises only by the handles that CreateItems
        // filled in.
        a.result = newer()->AdviseItems(platform::com::Variant::missing(), handles, clientHandles, sink, 0,
                                        deadBands, rates, &a.rates, &a.cookie, &a.errors,
                                        platform::com::Variant::missing());
        return a;
    }

    void writeAll(std::initializer_list<const char*> names,
                  std::initializer_list<platform::com::Variant> values) const
    {
        platform::com::Variant errors;
        // Every write goes by name with handles missing. The call must succeed and each per-item
        // error must be 0, or the helper stops at the first failure.
        ASSERT_EQ(
            newer()->WriteItems(bstrs(names), platform::com::Variant::missing(), variants(values), &errors),
            S_OK);
        for (std::int32_t i = 0; i < static_cast<std::int32_t>(names.size()); ++i)
            ASSERT_EQ(intAt(errors, i), 0);
    }

    void runCounter() const
    {
        // From here on, MW100 and MW102 change on every 2 ms cycle, which gives the advises a
        // steady stream of changes.
        engine->setProgram(std::make_unique<Counter>());
        ASSERT_TRUE(engine->run());
    }

    std::shared_ptr<Engine> engine = fastEngine();
    platform::com::ComPtr<VariableService> service = platform::com::makeObject<VariableService>(engine);
};

// The samples of the first call after `from` that holds `clientHandle`
// with `value`, by client handle; empty when none came.
std::map<std::int32_t, Sample> callWith(const Recorder& r, std::size_t from, std::int32_t clientHandle,
                                        const platform::com::Variant& value)
{
    for (std::size_t c = from; c < r.calls.size(); ++c) {
        std::map<std::int32_t, Sample> byHandle;
        for (const Sample& s : r.calls[c].samples)
            byHandle[s.clientHandle] = s;
        const auto it = byHandle.find(clientHandle);
        // The call is chosen by the value sent for clientHandle, so a test can write a marker and
        // find the sample taken after that write.
        if (it != byHandle.end() && it->second.value == value)
            return byHandle;
    }
    return {};
}

TEST_F(Advise, FirstSampleSendsEveryItemAfterTheCallReturns)
{
    auto sink = platform::com::makeObject<OlderSink>();
    // MW2 is preset so the first sample must show -2 and not the default 0.
    ASSERT_TRUE(engine->write("MW2", Value{std::int16_t{-2}}) == ItemError::None);
    // Four entries: two valid items, an unknown name and an empty name. The rates are 0 and 50.
    const Advised a = adviseByName(sink->unknown(), bstrs({"MB0", "MW2", "nonsense", ""}),
                                   longs({1, 2, 3, 0}), longs({0, 50, 0, 0}), floats({0, 0, 0, 0}));
    ASSERT_EQ(a.result, S_OK);
    EXPECT_NE(a.cookie, 0);
    // Values are not delivered during AdviseItems; the first sample comes later, as a separate
    // call.
    EXPECT_TRUE(sink->recorder.calls.empty()) << "no value inside the advising call";

    EXPECT_NE(intAt(a.serverHandles, 0), 0);
    EXPECT_NE(intAt(a.serverHandles, 1), 0);
    EXPECT_EQ(intAt(a.errors, 2), OPC_E_UNKNOWNITEMID);
    EXPECT_EQ(intAt(a.serverHandles, 2), 0);
    EXPECT_EQ(intAt(a.errors, 3), 0) << "an entry left out is no error";
    EXPECT_EQ(intAt(a.serverHandles, 3), 0);
    // A rate of 0 is raised to the 2 ms cycle time.
    EXPECT_EQ(intAt(a.rates, 0), 2) << "below the cycle time an item is sampled every cycle";
    EXPECT_EQ(intAt(a.rates, 1), 50);
    // Only the two valid names make items; neither the unknown name nor the empty entry keeps one.
    EXPECT_EQ(service->itemCount(), 2u);

    ASSERT_TRUE(waitFor([&] { return !sink->recorder.calls.empty(); }));
    const Recorder::Call& first = sink->recorder.calls.front();
    // The first call comes on the thread that advised, which is this test's thread.
    EXPECT_EQ(first.thread, std::this_thread::get_id());
    EXPECT_EQ(first.qualityType, VT_ARRAY | VT_I2);
    ASSERT_EQ(first.samples.size(), 2u);
    EXPECT_EQ(first.samples[0].clientHandle, 1);
    // MB0 was never written, so its first value is the default 0.
    EXPECT_EQ(first.samples[0].value, platform::com::Variant(std::uint8_t{0}));
    EXPECT_EQ(first.samples[1].clientHandle, 2);
    EXPECT_EQ(first.samples[1].value, platform::com::Variant(std::int16_t{-2}));
    for (const Sample& s : first.samples)
        EXPECT_EQ(s.quality, QUALITY_NOT_CONNECTED) << "the engine is stopped";
}

TEST_F(Advise, NewerFormAddsItemsUnderOneCookie)
{
    auto sink = platform::com::makeObject<NewerSink>();
    const Advised a = adviseByHandle(sink->unknown(), bstrs({"MB0", "MB1"}), longs({10, 11}), longs({0, 0}),
                                     floats({0, 0}));
    ASSERT_EQ(a.result, S_OK);
    ASSERT_TRUE(waitFor([&] { return sink->recorder.sampleCount() == 2; }));
    // The two reserved arguments of the newer callback arrive as VT_EMPTY.
    EXPECT_EQ(sink->reservedTypes, std::make_pair(VARTYPE(VT_EMPTY), VARTYPE(VT_EMPTY)));
    for (const Sample& s : sink->recorder.calls[0].samples) {
        EXPECT_EQ(s.error, 0);
        EXPECT_EQ(s.quality, QUALITY_NOT_CONNECTED);
    }

    // More items under the same cookie, without a callback this time; an
    // entry without handles is left out, a client handle without a server
    // handle or an unknown handle is an error.
    Advised more;
    // MB2 gets its handle first, so it can be added to the existing advise by handle.
    platform::com::Variant handles = zeros(1), names = bstrs({"MB2"}), u1, u2, e;
    ASSERT_EQ(newer()->CreateItems(&handles, &names, &u1, &u2, &e), S_OK);
    more.cookie = a.cookie;
    const std::size_t before = sink->recorder.calls.size();
    // Entries: a valid handle for client handle 12; server and client handle both 0, which is left
    // out; server 0 with client 13 and the unknown handle 999, which are errors. The sink is null
    // because the cookie already names an advise.
    ASSERT_EQ(newer()->AdviseItems(platform::com::Variant::missing(), longs({intAt(handles, 0), 0, 0, 999}),
                                   longs({12, 0, 13, 14}), nullptr, 0, floats({0, 0, 0, 0}),
                                   longs({0, 0, 0, 0}), &more.rates, &more.cookie, &more.errors,
                                   platform::com::Variant::missing()),
              S_OK);
    // Adding items to an existing advise keeps its cookie.
    EXPECT_EQ(more.cookie, a.cookie);
    EXPECT_EQ(intAt(more.errors, 0), 0);
    EXPECT_EQ(intAt(more.errors, 1), 0);
    EXPECT_EQ(intAt(more.errors, 2), OPC_E_INVALIDHANDLE);
    EXPECT_EQ(intAt(more.errors, 3), OPC_E_INVALIDHANDLE);
    ASSERT_TRUE(waitFor([&] { return sink->recorder.calls.size() > before; }));
    const auto& added = sink->recorder.calls[before].samples;
    ASSERT_EQ(added.size(), 1u) << "only the new item: the others did not change";
    EXPECT_EQ(added[0].clientHandle, 12);
    // The added item joined the existing advise; no second advise was made.
    EXPECT_EQ(service->adviseCount(), 1u);
}

// A client that adds its items one call at a time (one per bound widget)
// gets one first sample of all of them, not one sample per call: with a
// sink slower than the update rate and values that keep changing, queued
// samples per call would each deliver everything again.
TEST_F(Advise, ItemsAddedCallByCallShareOneFirstSample)
{
    // Twenty items, MW0 to MW38, each added by its own advising call.
    constexpr int kItems = 20;
    const auto nameOf = [](int i) { return "MW" + std::to_string(2 * i); };
    auto sink = platform::com::makeObject<NewerSink>();
    std::int16_t next = 0;
    // Each callback writes a new value to every item and then sleeps, so every later sample finds
    // all items changed. If each advising call had queued its own sample, each of those samples
    // would send all twenty items again.
    sink->onCall = [&] {
        ++next;
        for (int i = 0; i < kItems; ++i)
            (void)engine->write(nameOf(i), Value{next});
        QThread::msleep(3); // longer than the fastest update rate (one 2 ms cycle)
    };
    std::int32_t cookie = 0;
    for (int i = 0; i < kItems; ++i) {
        // Only the first call passes the sink. Each later call passes the cookie from the previous
        // one, so all items end up in one advise.
        const Advised a = adviseByHandle(i == 0 ? sink->unknown() : nullptr, bstrs({nameOf(i).c_str()}),
                                         longs({i + 1}), longs({0}), floats({0}), cookie);
        ASSERT_EQ(a.result, S_OK);
        cookie = a.cookie;
    }
    EXPECT_TRUE(sink->recorder.calls.empty()) << "no value inside the advising calls";
    // One pass of the event loop delivers whatever was queued by the twenty advising calls.
    QCoreApplication::processEvents();
    ASSERT_FALSE(sink->recorder.calls.empty());
    EXPECT_EQ(sink->recorder.calls[0].samples.size(), std::size_t{kItems});
    EXPECT_LE(sink->recorder.calls.size(), 2u) << "one queued sample per advising call";
}

TEST_F(Advise, DeadBandFiltersNumbersWhileBitsSendOnAnyChange)
{
    auto sink = platform::com::makeObject<OlderSink>();
    // 1 word (band 5), 2 bit (band 5), 3 real (band 0.5), 4 marker (band 0):
    // all sampled together, so the marker's change shows that a sample
    // of the others was taken.
    const Advised a = adviseByName(sink->unknown(), bstrs({"MW10", "M30.0", "MD40:REAL", "MB20"}),
                                   longs({1, 2, 3, 4}), longs({5, 5, 5, 5}), floats({5, 5, 0.5f, 0}));
    ASSERT_EQ(a.result, S_OK);
    // Wait for the first sample of all four items; the dead bands are measured from these values.
    ASSERT_TRUE(waitFor([&] { return sink->recorder.sampleCount() == 4; }));

    struct Step {
        std::int16_t word;
        std::uint8_t bit;
        float real;
        std::vector<std::int32_t> sent;
    };
    // The band is measured from the last value sent, not from the last value written. In the third
    // row the word 10 is 7 away from the 3 written first, but only 4 from the 6 last sent, so it
    // is held back.
    const Step steps[] = {
        {3, 1, 0.4f, {2, 4}},     // word moved 3, real 0.4: within their bands
        {6, 1, 0.6f, {1, 3, 4}},  // word 6 from 0, real 0.6 from 0; the bit did not change
        {10, 0, 1.0f, {2, 4}},    // word 4 from 6, real 0.4 from 0.6
        {0, 0, -0.6f, {1, 3, 4}}, // word 0 from 6, real -0.6 from 0.6
    };
    // The marker takes a new value, 1 to 4, with each step, so callWith can find the call made
    // after this step's write.
    std::uint8_t marker = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::to_string(marker + 1));
        // Calls that arrived before this write are not searched.
        const std::size_t from = sink->recorder.calls.size();
        ++marker;
        writeAll({"MW10", "M30.0", "MD40:REAL", "MB20"},
                 {platform::com::Variant(step.word), platform::com::Variant(step.bit),
                  platform::com::Variant(step.real), platform::com::Variant(marker)});
        // got holds the samples of the call that carries this step's marker, keyed by client
        // handle.
        std::map<std::int32_t, Sample> got;
        ASSERT_TRUE(waitFor([&] {
            got = callWith(sink->recorder, from, 4, platform::com::Variant(marker));
            return !got.empty();
        }));
        std::vector<std::int32_t> sent;
        // The map keeps client handles in ascending order, the same order as the sent lists.
        for (const auto& [handle, sample] : got)
            sent.push_back(handle);
        EXPECT_EQ(sent, step.sent);
    }
}

TEST_F(Advise, QualityChangeIsAlwaysSent)
{
    auto sink = platform::com::makeObject<NewerSink>();
    // A dead band of 1000 and unchanged values mean only a quality change can cause a second
    // sample.
    ASSERT_EQ(adviseByHandle(sink->unknown(), bstrs({"MB0", "MW2"}), longs({1, 2}), longs({0, 0}),
                             floats({1000, 1000}))
                  .result,
              S_OK);
    ASSERT_TRUE(waitFor([&] { return sink->recorder.sampleCount() == 2; }));

    // Starting the engine changes the quality of both items, so both are sent although their
    // values are unchanged.
    ASSERT_TRUE(engine->run());
    ASSERT_TRUE(waitFor([&] { return sink->recorder.sampleCount() == 4; }));
    for (const Sample& s : sink->recorder.calls.back().samples)
        EXPECT_EQ(s.quality, QUALITY_GOOD);

    // Stopping changes the quality back to not connected, which again sends both items.
    engine->stop();
    ASSERT_TRUE(waitFor([&] { return sink->recorder.sampleCount() == 6; }));
    for (const Sample& s : sink->recorder.calls.back().samples)
        EXPECT_EQ(s.quality, QUALITY_NOT_CONNECTED);
}

TEST_F(Advise, EachItemIsSampledAtItsUpdateRate)
{
    auto sink = platform::com::makeObject<OlderSink>();
    // Item 1 is sampled every 10 ms and item 2 every 150 ms; both change on every cycle once the
    // counter runs.
    const Advised a = adviseByName(sink->unknown(), bstrs({"MW100", "MW102"}), longs({1, 2}),
                                   longs({10, 150}), floats({0, 0}));
    ASSERT_EQ(a.result, S_OK);
    runCounter();
    // Four slow samples span at least three 150 ms periods, which gives the fast item room to show
    // its rate.
    ASSERT_TRUE(waitFor([&] { return sink->recorder.of(2).size() >= 4; }));
    engine->stop();

    // Samples are due one rate after the previous due time: a late one may
    // be followed closely by the next, but over any stretch an item gets at
    // most one sample per rate (plus the one that opens the stretch).
    const auto atMostOnePerRate = [](const std::vector<Sample>& samples, std::chrono::milliseconds rate) {
        // For example, four samples over 450 ms give a stretch of 451 ms: 3 ≤ 451/150 + 1, which
        // passes.
        const auto stretch = samples.back().when - samples.front().when + 1ms;
        return static_cast<long>(samples.size()) - 1 <= stretch / rate + 1;
    };
    const auto fast = sink->recorder.of(1);
    const auto slow = sink->recorder.of(2);
    EXPECT_TRUE(atMostOnePerRate(slow, 150ms)) << slow.size();
    EXPECT_TRUE(atMostOnePerRate(fast, 10ms)) << fast.size();
    // At rates of 10 ms and 150 ms, twice as many fast samples is a loose lower bound.
    EXPECT_GT(fast.size(), 2 * slow.size());
}

TEST_F(Advise, DeactivateStopsDeliveryAndActivateSendsEverythingAgain)
{
    auto paused = platform::com::makeObject<OlderSink>();
    auto running = platform::com::makeObject<OlderSink>();
    const Advised p = adviseByName(paused->unknown(), bstrs({"MW100", "MB22"}), longs({1, 2}), longs({0, 0}),
                                   floats({0, 0}));
    const Advised r = adviseByName(running->unknown(), bstrs({"MW100"}), longs({1}), longs({0}), floats({0}));
    ASSERT_EQ(p.result, S_OK);
    ASSERT_EQ(r.result, S_OK);
    EXPECT_NE(p.cookie, r.cookie);
    // Both advises have delivered their first sample before one of them is paused.
    ASSERT_TRUE(
        waitFor([&] { return paused->recorder.calls.size() == 1 && running->recorder.calls.size() == 1; }));

    EXPECT_EQ(older()->DeactivateAdvise(p.cookie), S_OK);
    // Deactivating an advise that is already inactive also succeeds.
    EXPECT_EQ(older()->DeactivateAdvise(p.cookie), S_OK);
    runCounter();
    ASSERT_TRUE(waitFor([&] { return running->recorder.calls.size() >= 8; }));
    // While the running advise gets at least eight calls, the paused one gets none beyond its
    // first sample.
    EXPECT_EQ(paused->recorder.calls.size(), 1u);

    const std::size_t before = paused->recorder.calls.size();
    // Activation resends every item of the advise, including MB22, which has kept its value of 0.
    EXPECT_EQ(newer()->ActivateAdvise(p.cookie), S_OK);
    ASSERT_TRUE(waitFor([&] { return paused->recorder.calls.size() > before; }));
    const auto& again = paused->recorder.calls[before].samples;
    ASSERT_EQ(again.size(), 2u) << "both items, also the one that did not change";
    EXPECT_EQ(again[1].clientHandle, 2);
    EXPECT_EQ(again[1].value, platform::com::Variant(std::uint8_t{0}));
    // Activating an advise that is already active also succeeds.
    EXPECT_EQ(newer()->ActivateAdvise(p.cookie), S_OK);
}

TEST_F(Advise, UnadviseReleasesTheSinkAndKeepsTheItems)
{
    auto gone = platform::com::makeObject<OlderSink>();
    auto staying = platform::com::makeObject<OlderSink>();
    const Advised g = adviseByName(gone->unknown(), bstrs({"MW100"}), longs({1}), longs({0}), floats({0}));
    const Advised s = adviseByName(staying->unknown(), bstrs({"MW100"}), longs({1}), longs({0}), floats({0}));
    ASSERT_TRUE(waitFor([&] { return gone->recorder.calls.size() == 1; }));
    // While it is advised, the service holds its own reference to the sink.
    EXPECT_GT(gone->refCount(), 1u);

    EXPECT_EQ(older()->Unadvise(g.cookie), S_OK);
    // Unadvise releases the service's reference; only the test's own reference is left.
    EXPECT_EQ(gone->refCount(), 1u);
    // Each advise made one MW100 item, and Unadvise does not remove either of them.
    EXPECT_EQ(service->itemCount(), 2u);
    // The cookie is no longer known after the first Unadvise.
    EXPECT_EQ(older()->Unadvise(g.cookie), E_INVALIDARG);

    runCounter();
    const std::size_t seen = staying->recorder.calls.size();
    ASSERT_TRUE(waitFor([&] { return staying->recorder.calls.size() >= seen + 5; }));
    EXPECT_EQ(gone->recorder.calls.size(), 1u);
    // The gone advise's item is removed by its server handle, which leaves only the staying
    // advise's item.
    EXPECT_EQ(older()->RemoveItems(g.serverHandles), S_OK);
    EXPECT_EQ(service->itemCount(), 1u);
}

TEST_F(Advise, RemovedItemsLeaveTheirAdvise)
{
    auto sink = platform::com::makeObject<NewerSink>();
    const Advised a = adviseByHandle(sink->unknown(), bstrs({"MW100", "MW102"}), longs({1, 2}), longs({0, 0}),
                                     floats({0, 0}));
    runCounter();
    ASSERT_TRUE(waitFor([&] { return sink->recorder.of(1).size() >= 2; }));
    // Only the first item is removed; the advise stays because MW102 is still in it.
    EXPECT_EQ(newer()->RemoveItems(longs({intAt(a.serverHandles, 0)})), S_OK);
    const std::size_t removedSeen = sink->recorder.of(1).size();
    const std::size_t keptSeen = sink->recorder.of(2).size();
    ASSERT_TRUE(waitFor([&] { return sink->recorder.of(2).size() >= keptSeen + 5; }));
    // The removed item gets no further samples while the kept item gets at least five more.
    EXPECT_EQ(sink->recorder.of(1).size(), removedSeen);
    EXPECT_EQ(service->adviseCount(), 1u);
}

TEST_F(Advise, ReleasingTheClientReleasesItsSinksAndStopsItsTimers)
{
    auto sink = platform::com::makeObject<OlderSink>();
    ASSERT_EQ(adviseByName(sink->unknown(), bstrs({"MW100"}), longs({1}), longs({0}), floats({0})).result,
              S_OK);
    runCounter();
    ASSERT_TRUE(waitFor([&] { return sink->recorder.calls.size() >= 2; }));
    // Dropping the fixture's reference releases the service, which must release the sink and stop
    // sampling.
    service = nullptr;
    EXPECT_EQ(sink->refCount(), 1u);
    const std::size_t seen = sink->recorder.calls.size();
    // QTest::qWait processes events for 30 ms, about fifteen cycles, giving any timer left behind
    // a chance to deliver.
    QTest::qWait(30);
    EXPECT_EQ(sink->recorder.calls.size(), seen);
}

TEST_F(Advise, SinkMayCallTheServiceFromOnDataChange)
{
    auto sink = platform::com::makeObject<OlderSink>();
    const Advised a = adviseByName(sink->unknown(), bstrs({"MB5"}), longs({1}), longs({0}), floats({0}));
    std::int32_t calls = 0;
    // Each callback writes the call count to MB5 by handle, with an empty name. The third callback
    // unadvises from inside its own call.
    sink->onCall = [&] {
        ++calls;
        platform::com::Variant errors, qualities;
        platform::com::Variant handles = longs({intAt(a.serverHandles, 0)});
        EXPECT_EQ(older()->WriteItems(bstrs({""}), &handles,
                                      variants({platform::com::Variant(std::int32_t{calls})}), &errors,
                                      &qualities),
                  S_OK);
        if (calls == 3) {
            EXPECT_EQ(older()->Unadvise(a.cookie), S_OK);
        }
    };
    // Each write is the change that the next sample sends.
    ASSERT_TRUE(waitFor([&] { return calls == 3; }));
    // The wait gives a fourth call time to show up if the unadvise had not taken effect.
    QTest::qWait(20);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(sink->recorder.of(1).back().value, platform::com::Variant(std::uint8_t{2}));
    // The service released the sink even though the unadvise ran inside the sink's own callback.
    EXPECT_EQ(sink->refCount(), 1u);
}

TEST_F(Advise, NoDeliveryNestsInsideASinkThatRunsAnEventLoop)
{
    auto sink = platform::com::makeObject<NewerSink>();
    ASSERT_EQ(adviseByHandle(sink->unknown(), bstrs({"MW100"}), longs({1}), longs({0}), floats({0})).result,
              S_OK);
    // The callback runs an event loop for 15 ms, longer than several cycles; a delivery started
    // during that loop would count as nested.
    sink->onCall = [] { QTest::qWait(15); };
    runCounter();
    ASSERT_TRUE(waitFor([&] { return sink->recorder.calls.size() >= 4; }));
    EXPECT_EQ(sink->recorder.nestedCalls, 0);
}

TEST_F(Advise, ValuesComeOnTheThreadThatAdvised)
{
    // The sink is called on the worker only; it keeps its findings in atomics.
    struct ThreadSink final : platform::com::ComObject<varctl::engine::EngineDataSinkDual> {
        // Only atomics are written here, because this method runs on the worker thread while the
        // test thread reads them.
        HRESULT OnDataChange(const platform::com::Variant&, const platform::com::Variant&,
                             const platform::com::Variant&) override
        {
            if (std::this_thread::get_id() != expected)
                wrongThread = true;
            ++calls;
            return S_OK;
        }
        std::thread::id expected;
        std::atomic<int> calls{0};
        std::atomic<bool> wrongThread{false};
    };
    auto sink = platform::com::makeObject<ThreadSink>();

    QThread worker;
    // QThread::start runs an event loop on the worker by default, which is what the advise needs
    // to receive values.
    worker.start();
    QObject context;
    // Moving the context to the worker makes the lambda below run on the worker thread.
    context.moveToThread(&worker);
    Advised a;
    // BlockingQueuedConnection waits until the lambda has finished, so a is filled before it is
    // read here.
    QMetaObject::invokeMethod(
        &context,
        [&] {
            sink->expected = std::this_thread::get_id();
            a = adviseByName(sink->unknown(), bstrs({"MW100"}), longs({1}), longs({0}), floats({0}));
        },
        Qt::BlockingQueuedConnection);
    ASSERT_EQ(a.result, S_OK);
    runCounter();
    EXPECT_TRUE(waitFor([&] { return sink->calls >= 3; }));
    EXPECT_FALSE(sink->wrongThread);
    // The advise is ended before the worker's event loop is quit.
    EXPECT_EQ(older()->Unadvise(a.cookie), S_OK);
    worker.quit();
    worker.wait();

    // A thread without an event loop could never receive its values.
    HRESULT result = S_OK;
    // A plain std::thread has no Qt event loop, so the service refuses the advise with
    // E_UNEXPECTED.
    std::thread bare([&] {
        result = adviseByName(sink->unknown(), bstrs({"MW100"}), longs({1}), longs({0}), floats({0})).result;
    });
    bare.join();
    EXPECT_EQ(result, E_UNEXPECTED);
}

TEST_F(Advise, TankProgramDrivesTheOutputByteSeenThroughTheService)
{
    // The tank program is loaded by name and run before advising, so QB0's samples have good
    // quality.
    ASSERT_TRUE(engine->loadProgram("tank"));
    ASSERT_TRUE(engine->run());
    auto sink = platform::com::makeObject<OlderSink>();
    ASSERT_EQ(adviseByName(sink->unknown(), bstrs({"QB0"}), longs({7}), longs({0}), floats({0})).result,
              S_OK);
    // lastQB0 gives an empty variant until QB0's first sample has arrived.
    const auto lastQB0 = [&] {
        const auto samples = sink->recorder.of(7);
        return samples.empty() ? platform::com::Variant() : samples.back().value;
    };

    // Inputs I0.0 = 0, I0.1 = 1 and IB1 = 0 should bring QB0 to 2. Only the latest sample is
    // compared, so values in between do not matter.
    writeAll({"I0.0", "I0.1", "I1"},
             {platform::com::Variant(std::uint8_t{0}), platform::com::Variant(std::uint8_t{1}),
              platform::com::Variant(std::uint8_t{0})});
    EXPECT_TRUE(waitFor([&] { return lastQB0() == platform::com::Variant(std::uint8_t{2}); })) << "filling";
    writeAll({"I0.0", "I0.1", "I1"},
             {platform::com::Variant(std::uint8_t{1}), platform::com::Variant(std::uint8_t{0}),
              platform::com::Variant(std::uint8_t{255})});
    EXPECT_TRUE(waitFor([&] { return lastQB0() == platform::com::Variant(std::uint8_t{1}); })) << "draining";
    // The quality is good because the engine runs.
    EXPECT_EQ(sink->recorder.of(7).back().quality, QUALITY_GOOD);
}

} // namespace
} // namespace softplc::service
