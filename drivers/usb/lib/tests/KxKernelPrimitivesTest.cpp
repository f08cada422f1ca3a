/*
 * Checks the event, the timer and the floating-point guard against a virtual clock and a captured
 * debug output. Waiting on an event that is never set moves the clock forward, which lets the
 * timer expire without real delay. The guard test provokes floating-point exceptions on purpose
 * and reads what the guard traced.
 */
#include "drivers/usb/lib/KxFpuGuard.h"
#include "drivers/usb/lib/KxKernelEvent.h"
#include "drivers/usb/lib/KxTimer.h"
#include "drivers/usb/lib/tests/KxDriverLibFixture.h"
#include "platform/win32/WinDebug.h"

#include <cfenv>
#include <string>
#include <vector>

namespace {

using KxKernelPrimitivesTest = KxDriverLibTest;

TEST_F(KxKernelPrimitivesTest, AnEventWaitIsTrueForATimeOutToo) {
    KxKernelEvent event;
    ASSERT_TRUE(event.Initialize());
    EXPECT_FALSE(event.IsSet());
    const std::uint64_t before = KxClock::now();
    EXPECT_TRUE(event.Wait(25));
    // The clock counts nanoseconds, so 25 ms is 25000000.
    EXPECT_EQ(25000000u, KxClock::now() - before);
    event.Set();
    EXPECT_TRUE(event.Wait(25));
    EXPECT_EQ(25000000u, KxClock::now() - before); // signalled: no time passes
    event.Clear();
    EXPECT_FALSE(event.IsSet());
}

TEST_F(KxKernelPrimitivesTest, ATimerAnswersWhetherItWasPending) {
    KxTimer timer;
    ASSERT_TRUE(timer.Initialize());
    EXPECT_FALSE(timer.Set(10));
    EXPECT_TRUE(timer.Set(10)); // already pending
    EXPECT_FALSE(timer.IsSignalled());
    EXPECT_TRUE(timer.Cancel());
    EXPECT_FALSE(timer.Cancel());
    EXPECT_FALSE(timer.Set(10));
    KxKernelEvent never;
    never.Initialize();
    // One millisecond past the timer's 10, so it has expired by the time the wait ends.
    never.Wait(11);
    EXPECT_TRUE(timer.IsSignalled());
    EXPECT_FALSE(timer.Cancel()); // fired: no longer pending
}

TEST_F(KxKernelPrimitivesTest, TheFpuGuardTracesADivisionByZeroAndPutsTheStateBack) {
    std::vector<std::string> lines;
    WinDebugOutputHook previous =
        WinSetDebugOutputHook([&lines](const std::string& line) { lines.push_back(line); });
    // The flags must be clear before Save, or the check after Restore could not tell a restored
    // state from a left-over one.
    std::feclearexcept(FE_ALL_EXCEPT);
    KxFpuGuard unsaved;
    unsaved.Restore(); // nothing saved: nothing done
    EXPECT_TRUE(lines.empty());

    KxFpuGuard guard;
    ASSERT_EQ(STATUS_SUCCESS, guard.Save());
    // Volatile keeps the compiler from folding the division, which must run to raise the flag.
    volatile float zero = 0.0f;
    volatile float quotient = 1.0f / zero;
    (void)quotient;
    guard.Restore();
    WinSetDebugOutputHook(previous);
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("KxFpuGuard::Restore()"));
    EXPECT_NE(std::string::npos, lines[0].find("divide by zero"));
    EXPECT_EQ(std::string::npos, lines[0].find("overflow"));
    // The mask keeps the lowest five exception flags, of which 0x04 is division by zero; the
    // precision flag, 0x20, is left out.
    EXPECT_EQ(0x04, guard.StatusWord() & 0x1F);
    EXPECT_EQ(0, std::fetestexcept(FE_DIVBYZERO)); // the state of the save is back

    // Precision alone is not traced.
    lines.clear();
    previous = WinSetDebugOutputHook([&lines](const std::string& line) { lines.push_back(line); });
    guard.Save();
    volatile float third = 1.0f / 3.0f;
    (void)third;
    volatile float inexact = zero + third * 3.0f + 1e-9f;
    (void)inexact;
    guard.Restore();
    WinSetDebugOutputHook(previous);
    EXPECT_TRUE(lines.empty());
}

} // namespace
