// The variable service against the engine it serves: ReadItems of 1 and of
// 1,000 items in the forms the two links use, with the outputs of the last
// call and with new ones as the links pass them, next to a plain read of the
// same items from the memory image; 1,000-item reads of lists in turn (up to
// 32,000 names) next to resolving every name anew; and
// values delivered per second to one sink with 10,000 items that change
// every cycle.

#include "bench/WordCounter.h"

#include "softplc/core/Engine.h"
#include "softplc/core/ImageView.h"
#include "softplc/core/Program.h"
#include "softplc/service/VariableService.h"

#include "platform/com/SafeArray.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace softplc::core;
using namespace softplc::service;

std::vector<std::string> itemNames(int count)
{
    const char* kinds[] = {"MB", "MW", "MD", "M"};
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const int offset = (i * 4) % 1000;
        std::string name = kinds[i % 4] + std::to_string(offset);
        if (i % 4 == 3)
            name += "." + std::to_string(i % 8);
        names.push_back(name);
    }
    return names;
}

platform::com::Variant namesArray(const std::vector<std::string>& names)
{
    platform::com::SafeArray a =
        platform::com::SafeArray::vector(VT_BSTR, static_cast<std::uint32_t>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i)
        *a.at(static_cast<std::int32_t>(i)) = platform::com::Variant(names[i]);
    return platform::com::Variant(std::move(a));
}

// Baseline: the engine's own read of pre-resolved items from its image.
void BM_ImageRead(benchmark::State& state)
{
    Engine engine;
    std::vector<Item> items;
    for (const auto& name : itemNames(static_cast<int>(state.range(0))))
        items.push_back(engine.resolve(name).item);
    std::vector<ReadResult> results(items.size());
    for (auto _ : state) {
        engine.readBatch(items, results);
        benchmark::DoNotOptimize(results.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ImageRead)->Arg(1)->Arg(1000);

// Whether a read gets the output VARIANTs of the previous call again (a
// client that reads in a loop and lends their arrays back) or new ones, as
// both links pass them.
enum class Outputs {
    Reused,
    Fresh
};

// Runs `read(values, errors, qualities)` once per iteration.
template <typename Read>
void readLoop(benchmark::State& state, Outputs outputs, std::int64_t items, Read read)
{
    platform::com::Variant values, errors, qualities;
    for (auto _ : state) {
        if (outputs == Outputs::Fresh) {
            values.clear();
            errors.clear();
            qualities.clear();
        }
        const HRESULT h = read(values, errors, qualities);
        benchmark::DoNotOptimize(h);
    }
    state.SetItemsProcessed(state.iterations() * items);
}

// The newer link's read: by name, nothing kept.
void readByName(benchmark::State& state, Outputs outputs)
{
    const auto engine = std::make_shared<Engine>();
    auto service = platform::com::makeObject<VariableService>(engine);
    IEngineVariables2* v = service.get();
    const platform::com::Variant names = namesArray(itemNames(static_cast<int>(state.range(0))));
    const platform::com::Variant missing = platform::com::Variant::missing();
    platform::com::Variant r1, r2;
    readLoop(state, outputs, state.range(0), [&](auto& values, auto& errors, auto& qualities) {
        return v->ReadItems(names, missing, 0, &values, &errors, &qualities, &r1, &r2);
    });
}

void BM_ReadItemsByName(benchmark::State& state) { readByName(state, Outputs::Reused); }
BENCHMARK(BM_ReadItemsByName)->Arg(1)->Arg(1000);

void BM_ReadItemsByNameFreshOutputs(benchmark::State& state) { readByName(state, Outputs::Fresh); }
BENCHMARK(BM_ReadItemsByNameFreshOutputs)->Arg(1)->Arg(1000);

// The older link's read: by name into new items, then those items removed.
void readTemporary(benchmark::State& state, Outputs outputs)
{
    const auto engine = std::make_shared<Engine>();
    auto service = platform::com::makeObject<VariableService>(engine);
    IEngineVariables* v = service.get();
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const platform::com::Variant names = namesArray(itemNames(static_cast<int>(n)));
    readLoop(state, outputs, state.range(0), [&](auto& values, auto& errors, auto& qualities) {
        platform::com::Variant handles(platform::com::SafeArray::vector(VT_I4, n));
        const HRESULT h = v->ReadItems(names, &handles, 0, &values, &errors, &qualities);
        (void)v->RemoveItems(handles);
        return h;
    });
}

void BM_ReadItemsTemporary(benchmark::State& state) { readTemporary(state, Outputs::Reused); }
BENCHMARK(BM_ReadItemsTemporary)->Arg(1)->Arg(1000);

void BM_ReadItemsTemporaryFreshOutputs(benchmark::State& state) { readTemporary(state, Outputs::Fresh); }
BENCHMARK(BM_ReadItemsTemporaryFreshOutputs)->Arg(1)->Arg(1000);

// Items kept by a client and read by handle.
void readByHandle(benchmark::State& state, Outputs outputs)
{
    const auto engine = std::make_shared<Engine>();
    auto service = platform::com::makeObject<VariableService>(engine);
    IEngineVariables* v = service.get();
    const auto n = static_cast<std::uint32_t>(state.range(0));
    const platform::com::Variant names = namesArray(itemNames(static_cast<int>(n)));
    platform::com::Variant handles(platform::com::SafeArray::vector(VT_I4, n));
    {
        platform::com::Variant values, errors, qualities;
        (void)v->ReadItems(names, &handles, 0, &values, &errors, &qualities);
    }
    readLoop(state, outputs, state.range(0), [&](auto& values, auto& errors, auto& qualities) {
        return v->ReadItems(names, &handles, 0, &values, &errors, &qualities);
    });
}

void BM_ReadItemsByHandle(benchmark::State& state) { readByHandle(state, Outputs::Reused); }
BENCHMARK(BM_ReadItemsByHandle)->Arg(1)->Arg(1000);

void BM_ReadItemsByHandleFreshOutputs(benchmark::State& state) { readByHandle(state, Outputs::Fresh); }
BENCHMARK(BM_ReadItemsByHandleFreshOutputs)->Arg(1)->Arg(1000);

// --- lists in turn ----------------------------------------------------------------

constexpr int kListItems = 1000;

// An engine with room for 32 lists of 1,000 different words.
EngineConfig listsConfig()
{
    EngineConfig config;
    config.dataBlocks.assign(64, 1024);
    return config;
}

// `lists` lists of 1,000 words, no name in two of them.
std::vector<std::vector<std::string>> listsInTurn(int lists)
{
    std::vector<std::vector<std::string>> out(static_cast<std::size_t>(lists));
    for (int g = 0; g < lists * kListItems; ++g)
        out[static_cast<std::size_t>(g / kListItems)].push_back("DB" + std::to_string(1 + g / 512) + ".DBW" +
                                                                std::to_string(2 * (g % 512)));
    return out;
}

// Baseline: every name resolved anew and read from the image, as a read
// without any cache of names costs at least.
void BM_ImageResolveAndRead(benchmark::State& state)
{
    const Engine engine(listsConfig());
    const auto lists = listsInTurn(static_cast<int>(state.range(0)));
    std::vector<Item> items(kListItems);
    std::vector<ReadResult> results(kListItems);
    std::size_t k = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < items.size(); ++i)
            items[i] = engine.resolve(lists[k][i]).item;
        engine.readBatch(items, results);
        benchmark::DoNotOptimize(results.data());
        k = k + 1 == lists.size() ? 0 : k + 1;
    }
    state.SetItemsProcessed(state.iterations() * kListItems);
}
BENCHMARK(BM_ImageResolveAndRead)->ArgName("lists")->Arg(2)->Arg(17);

// The newer link's read of lists of 1,000 names in turn, new outputs each
// call: the cost must not depend on how many lists there are (1 to 32
// lists, up to 32,000 names).
void BM_ReadItemsByNameListsInTurn(benchmark::State& state)
{
    const auto engine = std::make_shared<Engine>(listsConfig());
    auto service = platform::com::makeObject<VariableService>(engine);
    IEngineVariables2* v = service.get();
    std::vector<platform::com::Variant> lists;
    for (const auto& names : listsInTurn(static_cast<int>(state.range(0))))
        lists.push_back(namesArray(names));
    const platform::com::Variant missing = platform::com::Variant::missing();
    // Once through every list, as a caller that has been running a while.
    platform::com::Variant r1, r2;
    for (const auto& names : lists) {
        platform::com::Variant values, errors, qualities;
        (void)v->ReadItems(names, missing, 0, &values, &errors, &qualities, &r1, &r2);
    }
    std::size_t k = 0;
    readLoop(state, Outputs::Fresh, kListItems, [&](auto& values, auto& errors, auto& qualities) {
        const HRESULT h = v->ReadItems(lists[k], missing, 0, &values, &errors, &qualities, &r1, &r2);
        k = k + 1 == lists.size() ? 0 : k + 1;
        return h;
    });
}
BENCHMARK(BM_ReadItemsByNameListsInTurn)->ArgName("lists")->Arg(1)->Arg(2)->Arg(16)->Arg(17)->Arg(32);

constexpr int kChangingItems = 10000;

class CountingSink final : public platform::com::ComObject<varctl::engine::EngineDataSinkDual> {
public:
    HRESULT OnDataChange(const platform::com::Variant& values, const platform::com::Variant&,
                         const platform::com::Variant&) override
    {
        if (const platform::com::SafeArray* a = values.array())
            delivered += a->count();
        return S_OK;
    }
    std::uint64_t delivered = 0;
};

// Baseline: one sample of the same 10,000 items straight from the image.
void BM_ImageReadChangingItems(benchmark::State& state)
{
    EngineConfig config;
    config.memoryBytes = 2 * kChangingItems;
    Engine engine(config);
    std::vector<Item> items;
    for (int i = 0; i < kChangingItems; ++i)
        items.push_back(engine.resolve(bench::counterWord(i)).item);
    std::vector<ReadResult> results(items.size());
    for (auto _ : state) {
        engine.readBatch(items, results);
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * kChangingItems);
}
BENCHMARK(BM_ImageReadChangingItems);

// Values that reach one sink through its event loop; items/s is the rate.
void BM_DeliveredValues(benchmark::State& state)
{
    EngineConfig config;
    config.memoryBytes = 2 * kChangingItems;
    config.cycleTime = std::chrono::milliseconds(1);
    const auto engine = std::make_shared<Engine>(config);
    engine->setProgram(std::make_unique<bench::WordCounter>(kChangingItems));
    if (!engine->run()) {
        state.SkipWithError("engine does not run");
        return;
    }
    auto service = platform::com::makeObject<VariableService>(engine);
    auto sink = platform::com::makeObject<CountingSink>();
    IEngineVariables* v = service.get();

    std::vector<std::string> names;
    for (int i = 0; i < kChangingItems; ++i)
        names.push_back(bench::counterWord(i));
    platform::com::SafeArray clients = platform::com::SafeArray::vector(VT_I4, kChangingItems);
    for (int i = 0; i < kChangingItems; ++i)
        *clients.at(i) = platform::com::Variant(std::int32_t{i + 1});
    platform::com::Variant serverHandles(platform::com::SafeArray::vector(VT_I4, kChangingItems));
    platform::com::Variant revised, errors;
    std::int32_t cookie = 0;
    const HRESULT h = v->AdviseItems(
        namesArray(names), &serverHandles, platform::com::Variant(std::move(clients)), sink->unknown(), 0,
        platform::com::Variant(platform::com::SafeArray::vector(VT_R4, kChangingItems)),
        platform::com::Variant(platform::com::SafeArray::vector(VT_I4, kChangingItems)), &revised, &cookie,
        &errors, platform::com::Variant());
    if (FAILED(h)) {
        state.SkipWithError("advise failed");
        return;
    }

    std::uint64_t counted = 0;
    for (auto _ : state) {
        const std::uint64_t target = sink->delivered + kChangingItems;
        while (sink->delivered < target)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        counted += kChangingItems;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(counted));
    (void)v->Unadvise(cookie);
    engine->stop();
}
BENCHMARK(BM_DeliveredValues)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
