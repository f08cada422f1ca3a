/*
 * Tests a timer on a virtual clock that the tests move by hand, so a deadline can be met to the
 * millisecond without waiting. Each step advances the clock and then runs the event loop, in which
 * due timeouts fire. The last test leaves out the fixture and runs on real time.
 */
#include "app/controllayer/ClockTimer.h"

#include "platform/win32/KxClock.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

constexpr std::uint64_t kMs = 1000000;

class ClockTimerTest : public ::testing::Test {
protected:
    // The switch is static, so it is turned back afterwards for tests that need real time.
    ClockTimerTest() { KxClock::setVirtual(true); }
    ~ClockTimerTest() override { KxClock::setVirtual(false); }

    // Moves the clock and lets the event loop fire what is due.
    static void pass(std::uint64_t milliseconds) {
        KxClock::advance(milliseconds * kMs);
        QCoreApplication::processEvents();
    }
};

TEST_F(ClockTimerTest, RepeatingTimerFiresOncePerInterval) {
    ClockTimer timer;
    int fired = 0;
    QObject::connect(&timer, &ClockTimer::timeout, [&] { ++fired; });
    timer.start(50);
    pass(49);
    EXPECT_EQ(fired, 0);
    // The clock now stands at 1000 ms, which is 20 intervals of 50; the overdue ones all fire in
    // this one pass.
    pass(951);
    EXPECT_EQ(fired, 20);
    // Another 1000 ms in steps shorter than the interval must give 20 more.
    for (int i = 0; i < 100; ++i) {
        pass(10);
    }
    EXPECT_EQ(fired, 40);
    timer.stop();
    pass(1000);
    EXPECT_EQ(fired, 40);
    EXPECT_FALSE(timer.isActive());
}

TEST_F(ClockTimerTest, ASlotSlowerThanTheIntervalLetsEachPassEnd) {
    ClockTimer timer;
    int fired = 0;
    // Each slot takes two intervals of the clock: a pass that chased the clock would never end.
    QObject::connect(&timer, &ClockTimer::timeout, [&] {
        ++fired;
        KxClock::advance(100 * kMs);
    });
    timer.start(50);
    pass(50);
    EXPECT_EQ(fired, 1);
    // The first slot left the clock at 150 ms, so the deadlines at 100 and 150 are due: two more
    // calls. Those move the clock again, but what falls due meanwhile waits for the next pass.
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 3);
    timer.stop();
}

TEST_F(ClockTimerTest, SingleShotRestartedBeforeItExpiresFiresOnceAtTheNewDeadline) {
    ClockTimer timer;
    timer.setSingleShot(true);
    int fired = 0;
    QObject::connect(&timer, &ClockTimer::timeout, [&] { ++fired; });
    timer.start(100);
    pass(60);
    timer.start(100);
    // The restart at 60 ms moved the deadline to 160. The clock is now at 120, past the old
    // deadline of 100.
    pass(60);
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(timer.isActive());
    pass(39);
    EXPECT_EQ(fired, 0);
    pass(1);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(timer.isActive());
    pass(1000);
    EXPECT_EQ(fired, 1);
}

TEST_F(ClockTimerTest, ElapsedCountsFromTheLastStart) {
    ClockTimer stopwatch;
    EXPECT_EQ(stopwatch.elapsed(), -1);
    stopwatch.setSingleShot(true);
    stopwatch.start(2000);
    pass(250);
    EXPECT_EQ(stopwatch.elapsed(), 250);
    // Starting again without an interval sets the count back, so the 250 ms before it are gone.
    stopwatch.start();
    pass(30);
    EXPECT_EQ(stopwatch.elapsed(), 30);
}

TEST_F(ClockTimerTest, ASlotMayStopOrRestartTheTimer) {
    ClockTimer timer;
    int fired = 0;
    QObject::connect(&timer, &ClockTimer::timeout, [&] {
        if (++fired == 3) {
            timer.stop();
        }
    });
    timer.start(10);
    // A hundred intervals are due in this pass; the stop in the third call must drop the other 97.
    pass(1000);
    EXPECT_EQ(fired, 3);
}

TEST(ClockTimerRealTimeTest, FiresOnTheEventLoop) {
    ClockTimer timer;
    timer.setSingleShot(true);
    int fired = 0;
    QObject::connect(&timer, &ClockTimer::timeout, [&] { ++fired; });
    timer.start(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(fired, 1);
}

} // namespace
