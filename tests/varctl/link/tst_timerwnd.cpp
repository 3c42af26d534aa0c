// The auto-connect timer: one start after its elapse, none once some
// control saw freeze events, none after it was deleted, none when it cannot
// run; the owner may discard it from inside its own start.
#include "tests/varctl/link/RecordingOwner.h"

#include "varctl/link/TimerWnd.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QtCore/qtestsupport_core.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace varctl::link::test {
namespace {

class TimerWnd : public testing::Test {
protected:
    void TearDown() override { SetFreezeSeen(false); }

    RecordingOwner owner;
};

TEST_F(TimerWnd, startsTheConnectionOnceAfterItsElapse)
{
    auto timer = std::make_unique<CTimerWnd>();
    EXPECT_EQ(timer->objectName(), QStringLiteral("QzDataTimerWindow"));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(timer->Arm(&owner, 100));
    EXPECT_EQ(owner.autoConnects, 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return owner.autoConnects > 0; }, 5000));
    EXPECT_GE(clock.elapsed(), 90);
    QTest::qWait(300);
    EXPECT_EQ(owner.autoConnects, 1) << "one shot";
}

TEST_F(TimerWnd, startsNothingOnceFreezeEventsWereSeen)
{
    auto timer = std::make_unique<CTimerWnd>();
    ASSERT_TRUE(timer->Arm(&owner, 30));
    SetFreezeSeen(true); // by any control of the library, before the tick
    QTest::qWait(200);
    EXPECT_EQ(owner.autoConnects, 0);
}

TEST_F(TimerWnd, deletedBeforeItFiresStartsNothing)
{
    auto timer = std::make_unique<CTimerWnd>();
    ASSERT_TRUE(timer->Arm(&owner, 30));
    timer.reset();
    QTest::qWait(200);
    EXPECT_EQ(owner.autoConnects, 0);
}

TEST_F(TimerWnd, theOwnerMayDiscardItFromItsStart)
{
    auto timer = std::make_unique<CTimerWnd>();
    QPointer<CTimerWnd> watch(timer.get());
    owner.onAutoConnect = [&] { timer.release()->deleteLater(); };
    ASSERT_TRUE(timer->Arm(&owner, 10));
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.isNull(); }, 5000));
    EXPECT_EQ(owner.autoConnects, 1);
}

TEST_F(TimerWnd, aTimerThatCannotRunIsRefused)
{
    CTimerWnd timer;
    EXPECT_FALSE(timer.Arm(&owner, -1));

    bool armed = true;
    std::thread([&] {
        // No event loop on this thread: the timer could never fire.
        CTimerWnd elsewhere;
        armed = elsewhere.Arm(&owner, 10);
    }).join();
    EXPECT_FALSE(armed);
    QTest::qWait(100);
    EXPECT_EQ(owner.autoConnects, 0);
}

} // namespace
} // namespace varctl::link::test
