/*
 * Tests TankProgram, which drives the two low bits of QB0 from two level switches. I0.1 (empty)
 * starts filling and writes 2, and I0.0 (full) starts draining and writes 1. Each phase holds
 * after its switch opens until the other switch closes. The sequence tests call attach and scan
 * directly on an ImageView over their own buffer. TankEngine runs the program in an Engine's cycle
 * thread and waits for QB0 to follow inputs written from outside.
 */
#include "softplc/core/Engine.h"
#include "softplc/core/ImageView.h"
#include "softplc/core/TankProgram.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace softplc::core {
namespace {

using namespace std::chrono_literals;

// One scan: the switch states to apply and the QB0 expected afterwards.
struct Step {
    bool full;  // I0.0
    bool empty; // I0.1
    std::uint8_t qb0;
};

struct SequenceCase {
    const char* label;
    std::vector<Step> steps;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.label; }

class TankSequence : public testing::TestWithParam<SequenceCase> {};

// One scan per step, on an image of our own: the program's logic alone.
TEST_P(TankSequence, DrivesTheValves)
{
    // The view writes into bytes, sized by totalBytes so that every resolved item lies inside it;
    // no Engine or thread is involved.
    const ImageLayout layout{EngineConfig{}};
    std::vector<std::uint8_t> bytes(layout.totalBytes(), 0);
    ImageView image(layout, bytes);
    TankProgram program;
    program.attach(layout);
    const Item full = layout.resolve("I0.0").item;
    const Item empty = layout.resolve("I0.1").item;
    const Item qb0 = layout.resolve("QB0").item;

    int n = 0;
    for (const Step& step : GetParam().steps) {
        image.setBit(full, step.full);
        image.setBit(empty, step.empty);
        program.scan(image);
        EXPECT_EQ(image.read(qb0).value, Value{step.qb0}) << "step " << n;
        ++n;
    }
}

// With neither switch closed from the start, QB0 stays 0. Closing full while empty is still closed
// switches filling to draining.
INSTANTIATE_TEST_SUITE_P(
    Tank, TankSequence,
    testing::Values(
        SequenceCase{"idle until a switch is seen", {{false, false, 0}, {false, false, 0}}},
        SequenceCase{"fills from empty until full, then drains",
                     {{false, true, 2},
                      {false, false, 2},
                      {false, false, 2},
                      {true, false, 1},
                      {false, false, 1},
                      {false, true, 2}}},
        SequenceCase{"drains from full until empty", {{true, false, 1}, {false, false, 1}, {false, true, 2}}},
        SequenceCase{"both switches drain", {{false, true, 2}, {true, true, 1}, {false, false, 1}}}));

TEST(TankProgram, LeavesOtherOutputBitsAlone)
{
    const ImageLayout layout{EngineConfig{}};
    std::vector<std::uint8_t> bytes(layout.totalBytes(), 0);
    ImageView image(layout, bytes);
    TankProgram program;
    program.attach(layout);
    const Item qb0 = layout.resolve("QB0").item;
    // 0xF3 is 1111 0011. After a filling scan it reads 0xF2, so bit 1 is set, bit 0 is cleared and
    // the upper six bits are kept.
    ASSERT_EQ(image.write(qb0, Value{0xF3}), ItemError::None);
    ASSERT_EQ(image.write(layout.resolve("I0.1").item, Value{1}), ItemError::None);
    program.scan(image);
    EXPECT_EQ(image.read(qb0).value, Value{std::uint8_t{0xF2}});
    EXPECT_EQ(program.phase(), TankProgram::Phase::Filling);
}

TEST(TankProgram, ByNameIsCaseInsensitive)
{
    // Names match in any case but must match whole, and an empty name gives nullptr.
    EXPECT_NE(createProgram("tank"), nullptr);
    EXPECT_NE(createProgram("TANK"), nullptr);
    EXPECT_EQ(createProgram("tanks"), nullptr);
    EXPECT_EQ(createProgram(""), nullptr);
    Engine engine;
    // A failed load leaves the engine without a program.
    EXPECT_FALSE(engine.loadProgram("nope"));
    EXPECT_FALSE(engine.hasProgram());
}

// The real cycle thread: the operator program's writes to I0.0/I0.1 drive QB0.
class TankEngine : public testing::Test {
protected:
    void SetUp() override
    {
        EngineConfig config;
        config.cycleTime = 1ms;
        engine = std::make_unique<Engine>(config);
        ASSERT_TRUE(engine->loadProgram("tank"));
        ASSERT_TRUE(engine->run());
    }
    void TearDown() override { engine->stop(); }

    bool qb0Becomes(std::uint8_t expected)
    {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (engine->read("QB0").value != Value{expected}) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // QB0 after a few more complete cycles.
    Value qb0AfterCycles()
    {
        const auto now = engine->cycleCount();
        // EXPECT rather than ASSERT because googletest's ASSERT macros need a void function. Three
        // cycles let any pending change show before QB0 is read.
        EXPECT_TRUE(engine->waitForCycle(now + 3, 5s));
        return engine->read("QB0").value;
    }

    std::unique_ptr<Engine> engine;
};

TEST_F(TankEngine, FillsAndDrainsAcrossCycles)
{
    // With no switch closed the program stays idle.
    EXPECT_EQ(qb0AfterCycles(), Value{std::uint8_t{0}});

    ASSERT_EQ(engine->write("I0.1", Value{1}), ItemError::None);
    EXPECT_TRUE(qb0Becomes(2));
    ASSERT_EQ(engine->write("I0.1", Value{0}), ItemError::None);
    // Opening the empty switch does not end filling.
    EXPECT_EQ(qb0AfterCycles(), Value{std::uint8_t{2}});

    ASSERT_EQ(engine->write("I0.0", Value{1}), ItemError::None);
    EXPECT_TRUE(qb0Becomes(1));
    ASSERT_EQ(engine->write("I0.0", Value{0}), ItemError::None);
    EXPECT_EQ(qb0AfterCycles(), Value{std::uint8_t{1}});

    // The level byte is plain data beside the program.
    ASSERT_EQ(engine->write("I1", Value{128}), ItemError::None);
    EXPECT_EQ(engine->read("I1").value, Value{std::uint8_t{128}});

    // Closing empty again switches from draining back to filling.
    ASSERT_EQ(engine->write("I0.1", Value{1}), ItemError::None);
    EXPECT_TRUE(qb0Becomes(2));
}

TEST_F(TankEngine, StoppedEngineKeepsItsOutputs)
{
    ASSERT_EQ(engine->write("I0.0", Value{1}), ItemError::None);
    ASSERT_TRUE(qb0Becomes(1));
    engine->stop();
    EXPECT_FALSE(engine->running());
    ASSERT_EQ(engine->write("I0.0", Value{0}), ItemError::None);
    ASSERT_EQ(engine->write("I0.1", Value{1}), ItemError::None);
    std::this_thread::sleep_for(10ms);
    // A stopped engine runs no scan, so QB0 keeps the draining value though the inputs now call
    // for filling. After run, the next scans see I0.1 and switch to 2.
    EXPECT_EQ(engine->read("QB0").value, Value{std::uint8_t{1}});

    ASSERT_TRUE(engine->run());
    EXPECT_TRUE(qb0Becomes(2));
}

} // namespace
} // namespace softplc::core
