// Item reads against the cost of touching the image byte directly.

#include "softplc/core/Engine.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using softplc::core::Engine;
using softplc::core::Item;
using softplc::core::ReadResult;
using softplc::core::Value;

// Baseline: a plain copy of one image byte, no lock, no decoding.
void BM_MemcpyImageByte(benchmark::State& state)
{
    // A 21 KiB zeroed buffer with one non-zero byte at offset 4096, the byte the loop copies.
    std::vector<std::uint8_t> image(21 * 1024, 0);
    image[4096] = 7;
    std::size_t offset = 4096;
    for (auto _ : state) {
        // Hiding the offset from the optimiser keeps the copy a real load rather than a constant
        // it could fold.
        benchmark::DoNotOptimize(offset);
        std::uint8_t b;
        std::memcpy(&b, image.data() + offset, 1);
        benchmark::DoNotOptimize(b);
    }
}
BENCHMARK(BM_MemcpyImageByte);

void BM_ReadPreparsedItem(benchmark::State& state)
{
    Engine engine;
    // The name is resolved once, outside the timed loop, so each iteration measures only the read
    // of a ready item.
    const Item item = engine.resolve("QB0").item;
    (void)engine.write(item, Value{2});
    for (auto _ : state) {
        ReadResult r = engine.read(item);
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ReadPreparsedItem);

void BM_ReadWordPreparsedWhileCycling(benchmark::State& state)
{
    // Unlike BM_ReadPreparsedItem, the reads here run while the loaded program's scan cycles are
    // running on the engine.
    Engine engine;
    (void)engine.loadProgram("tank");
    (void)engine.run();
    const Item item = engine.resolve("DB1.DBW4").item;
    for (auto _ : state) {
        ReadResult r = engine.read(item);
        benchmark::DoNotOptimize(r);
    }
    // The cycle is stopped before the engine goes out of scope.
    engine.stop();
}
BENCHMARK(BM_ReadWordPreparsedWhileCycling);

void BM_ReadByName(benchmark::State& state)
{
    Engine engine;
    for (auto _ : state) {
        // The full name, type suffix included, goes through the name-based read on every
        // iteration, unlike the prepared items above.
        ReadResult r = engine.read("DB1.DBX0.0:BOOL");
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_ReadByName);

void BM_WritePreparsedItem(benchmark::State& state)
{
    Engine engine;
    const Item item = engine.resolve("MW10").item;
    int i = 0;
    for (auto _ : state) {
        // Masking with 0x3FFF keeps every written value in 0..16383; for example, i = 16384 writes
        // 0.
        auto e = engine.write(item, Value{i++ & 0x3FFF});
        benchmark::DoNotOptimize(e);
    }
}
BENCHMARK(BM_WritePreparsedItem);

std::vector<Item> thousandItems(const Engine& engine)
{
    const char* sizes[] = {"DBB", "DBW", "DBD", "DBX"};
    std::vector<Item> items;
    for (int i = 0; i < 1000; ++i) {
        // Block 1 + i % 16, width by i % 4, offset i (always below 1,000). For example, i = 5
        // gives DB6.DBW5 and i = 7 gives DB8.DBX7.
        std::string name = "DB" + std::to_string(1 + i % 16) + "." + sizes[i % 4] + std::to_string(i % 1000);
        // Every fourth name is a bit item, so it gets a bit number, as in DB8.DBX7.3.
        if (i % 4 == 3)
            name += ".3";
        items.push_back(engine.resolve(name).item);
    }
    return items;
}

// Baseline: 1,000 one-byte copies out of a plain buffer.
void BM_MemcpyThousandBytes(benchmark::State& state)
{
    std::vector<std::uint8_t> image(21 * 1024, 1);
    std::vector<std::uint32_t> offsets;
    for (std::uint32_t i = 0; i < 1000; ++i)
        offsets.push_back(5120 + (i % 16) * 1024 + i % 1000);
    std::vector<std::uint8_t> out(1000);
    for (auto _ : state) {
        for (std::size_t i = 0; i < offsets.size(); ++i)
            std::memcpy(&out[i], image.data() + offsets[i], 1);
        benchmark::DoNotOptimize(out.data());
        // Forces the copies into out to happen, so the loop is not dropped as dead stores.
        benchmark::ClobberMemory();
    }
    // Reports bytes per second, with each iteration counting 1,000 reads.
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_MemcpyThousandBytes);

void BM_ReadBatchThousand(benchmark::State& state)
{
    Engine engine;
    const std::vector<Item> items = thousandItems(engine);
    std::vector<ReadResult> results(items.size());
    for (auto _ : state) {
        // One batch call for all 1,000 items, set against BM_ReadThousandOneByOne's 1,000 separate
        // reads of the same items.
        engine.readBatch(items, results);
        benchmark::DoNotOptimize(results.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadBatchThousand);

void BM_ReadThousandOneByOne(benchmark::State& state)
{
    Engine engine;
    const std::vector<Item> items = thousandItems(engine);
    std::vector<ReadResult> results(items.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < items.size(); ++i)
            results[i] = engine.read(items[i]);
        benchmark::DoNotOptimize(results.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadThousandOneByOne);

} // namespace
