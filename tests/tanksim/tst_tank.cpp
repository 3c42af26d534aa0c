/*
 * Unit tests for Tank and StatusText. Each test drives a tank whose inflow and outflow rates are
 * both 10, using apply() and tick(), and then checks the level, the full and empty flags and the
 * valve states. The fixture keeps lastField between sends, so a level field forces the level only
 * when it differs from the field that was sent before it.
 */
#include "tanksim/StatusText.h"
#include "tanksim/Tank.h"

#include <gtest/gtest.h>

using tanksim::Tank;
using tanksim::TankCommand;

namespace {

// The fourth member of TankCommand is left value-initialised because none of these tests use it.
TankCommand command(bool inlet, bool outlet, qint32 level) { return TankCommand{inlet, outlet, level, {}}; }

// A tank with both rates at 10, and the level field a client last sent.
class TankTest : public testing::Test {
protected:
    // apply() is given lastField by reference and leaves it equal to the field just sent, as the
    // range test checks. The next send therefore compares against this one.
    void send(bool inlet, bool outlet, qint32 level) { tank.apply(command(inlet, outlet, level), lastField); }
    void ticks(int n)
    {
        for (int i = 0; i < n; ++i)
            tank.tick();
    }

    Tank tank{Tank::Rates{10, 10}};
    // Starting at NoLevel means the first in-range field a test sends counts as a change and
    // forces the level.
    qint32 lastField = Tank::NoLevel;
};

TEST_F(TankTest, StartsEmptyWithValvesClosed)
{
    EXPECT_EQ(tank.level(), 0);
    EXPECT_TRUE(tank.empty());
    EXPECT_FALSE(tank.full());
    EXPECT_FALSE(tank.inletOpen());
    EXPECT_FALSE(tank.outletOpen());
    ticks(5);
    EXPECT_EQ(tank.level(), 0);
}

TEST_F(TankTest, FillsToTheTopAndStops)
{
    // The field 999 is out of range, so the level stays at 0. Three ticks at 10 give 30. A further
    // 100 ticks would reach 1030, but the level stops at 255.
    send(true, false, 999);
    ticks(3);
    EXPECT_EQ(tank.level(), 30);
    EXPECT_FALSE(tank.empty());
    ticks(100);
    EXPECT_EQ(tank.level(), 255);
    EXPECT_TRUE(tank.full());
}

TEST_F(TankTest, DrainsToTheBottomAndStops)
{
    // The field 100 forces the level to 100, and three ticks of draining at 10 leave 70.
    send(false, true, 100);
    ticks(3);
    EXPECT_EQ(tank.level(), 70);
    ticks(100);
    EXPECT_EQ(tank.level(), 0);
    EXPECT_TRUE(tank.empty());
}

TEST_F(TankTest, BothValvesOpenBalance)
{
    // Inflow and outflow are both 10, so each tick nets 0 and the forced level of 50 holds.
    send(true, true, 50);
    ticks(4);
    EXPECT_EQ(tank.level(), 50);
}

TEST_F(TankTest, LevelFieldForcesOnlyWhenItChanges)
{
    send(false, false, 120);
    EXPECT_EQ(tank.level(), 120);
    send(true, false, 120);
    ticks(2);
    // Forced to 120, then two ticks of filling give 140. Sending 120 again matches lastField, so
    // the level stays at 140.
    send(true, false, 120); // the same field again holds nothing
    EXPECT_EQ(tank.level(), 140);
    send(true, false, 999);
    // After 999, lastField is 999, so 120 differs from it and forces the level again.
    send(true, false, 120); // a field that comes back is a change
    EXPECT_EQ(tank.level(), 120);
}

TEST_F(TankTest, LevelFieldOutsideTheRangeForcesNothing)
{
    send(false, false, 77);
    // Each of these values leaves the level at 77, yet still becomes lastField.
    for (qint32 field : {999, -1, 256, 1000, 2147483647}) {
        send(false, false, field);
        EXPECT_EQ(tank.level(), 77) << field;
        EXPECT_EQ(lastField, field);
    }
    // Both 255 and 0 are inside the range and force the level; they are its two ends.
    send(false, false, 255);
    EXPECT_TRUE(tank.full());
    send(false, false, 0);
    EXPECT_TRUE(tank.empty());
}

TEST_F(TankTest, StatusTextReportsSwitchesAndLevel)
{
    // The line reads sequence, full, empty and level, separated by 'S' and ended by a newline. A
    // fresh tank reports empty=1 and level 0.
    EXPECT_EQ(tanksim::StatusText::format(1, tank).toStdString(), "1S0S1S0\n");
    send(false, false, 57);
    EXPECT_EQ(tanksim::StatusText::format(42, tank).toStdString(), "42S0S0S57\n");
    send(false, false, 255);
    EXPECT_EQ(tanksim::StatusText::format(43, tank).toStdString(), "43S1S0S255\n");
}

} // namespace
