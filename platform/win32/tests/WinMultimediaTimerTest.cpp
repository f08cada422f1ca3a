/*
 * Drives the periodic multimedia timer on virtual time, so the moment of a callback can be
 * compared exactly instead of within a tolerance. The fixture's start arms a timer with the
 * fixture itself as user data; tick then runs on the timer's thread, notes the elapsed
 * milliseconds under m_section and hands the call number to the test's own function. The test
 * thread reads the times through calls, which copies them under the same section. Each fixture
 * test kills its timer before it ends, because TearDown deletes the section that tick enters. The
 * last test needs no running timer and checks limits and refused arguments.
 */
#include "platform/win32/WinMultimediaTimer.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

constexpr std::uint64_t kMs = 1000000;

class MultimediaTimers : public ::testing::Test {
protected:
    void SetUp() override {
        KxClock::setVirtual(true);
        InitializeCriticalSection(&m_section);
    }
    void TearDown() override {
        DeleteCriticalSection(&m_section);
        KxClock::setVirtual(false);
    }

    // Runs onCall on the timer's thread with the number of the call, from 1.
    UINT start(UINT period, std::function<void(int)> onCall) {
        // The function and the start time are stored before the timer is armed, because tick reads
        // both on another thread.
        m_onCall = std::move(onCall);
        m_start = KxClock::now();
        m_id = timeSetEvent(period, 1, tick, reinterpret_cast<DWORD_PTR>(this),
                            TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
        return m_id;
    }

    static void tick(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
        auto* self = reinterpret_cast<MultimediaTimers*>(user);
        EXPECT_EQ(id, self->m_id);
        EnterCriticalSection(&self->m_section);
        // The clock counts nanoseconds, so a call 45000000 after the start is noted as 45.
        self->m_calls.push_back((KxClock::now() - self->m_start) / kMs);
        int call = static_cast<int>(self->m_calls.size());
        LeaveCriticalSection(&self->m_section);
        // Runs outside the section: the tests' functions sleep, block and kill the timer, and
        // holding the section meanwhile would block calls.
        self->m_onCall(call);
    }

    std::vector<std::uint64_t> calls() {
        EnterCriticalSection(&m_section);
        std::vector<std::uint64_t> copy = m_calls;
        LeaveCriticalSection(&m_section);
        return copy;
    }

    CRITICAL_SECTION m_section;
    std::function<void(int)> m_onCall;
    std::uint64_t m_start = 0;
    UINT m_id = 0;
    std::vector<std::uint64_t> m_calls;
};

TEST_F(MultimediaTimers, CallsComeOnePeriodApartWithoutDriftAndStopFromInside) {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    UINT id = start(10, [&](int call) {
        if (call == 2) {
            Sleep(25);
        }
        if (call == 6) {
            // A kill from inside the callback must not wait for that same callback, although the
            // timer was set to kill synchronously; waiting here would never end.
            EXPECT_EQ(timeKillEvent(m_id), TIMERR_NOERROR);
            SetEvent(done);
        }
    });
    ASSERT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(done, INFINITE), WAIT_OBJECT_0);
    // The late second call pushes the third and fourth to its end, not the ones after them.
    Sleep(100);
    // The second call sleeps from 20 to 45, so those due at 30 and 40 both run at 45. Due times
    // count from the start and not from the previous call, which puts the next ones back at 50 and
    // 60.
    EXPECT_EQ(calls(), (std::vector<std::uint64_t>{10, 20, 45, 45, 50, 60}));
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
    CloseHandle(done);
}

struct Killer {
    UINT id;
    MMRESULT result;
};

DWORD killTimer(LPVOID parameter) {
    auto* killer = static_cast<Killer*>(parameter);
    killer->result = timeKillEvent(killer->id);
    return 0;
}

TEST_F(MultimediaTimers, AKillWaitsForTheCallbackRunningOnTheTimerThread) {
    HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    UINT id = start(1, [&](int) {
        SetEvent(entered);
        WaitForSingleObject(release, INFINITE);
    });
    ASSERT_NE(id, 0u);
    EXPECT_EQ(WaitForSingleObject(entered, INFINITE), WAIT_OBJECT_0);
    // The result starts as an error, so the check for TIMERR_NOERROR passes only if the kill
    // really returned it.
    Killer killer{id, MMSYSERR_INVALPARAM};
    HANDLE thread = CreateThread(nullptr, 0, killTimer, &killer, 0, nullptr);
    // The killing thread is still blocked after 1000 virtual milliseconds, since the callback
    // waits for release. Many periods of 1 ms pass meanwhile, yet the count below stays 1: overdue
    // calls are dropped by the kill.
    EXPECT_EQ(WaitForSingleObject(thread, 1000), WAIT_TIMEOUT);
    SetEvent(release);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(killer.result, TIMERR_NOERROR);
    std::size_t count = calls().size();
    Sleep(100);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(calls().size(), count);
    CloseHandle(thread);
    CloseHandle(entered);
    CloseHandle(release);
}

TEST_F(MultimediaTimers, AKillFromAnotherThreadBetweenCallsEndsThem) {
    UINT id = start(3, [](int) {});
    ASSERT_NE(id, 0u);
    // Ten milliseconds hold the calls at 3, 6 and 9; the next would be due at 12, after the kill.
    Sleep(10);
    EXPECT_EQ(timeKillEvent(id), TIMERR_NOERROR);
    Sleep(100);
    EXPECT_EQ(calls(), (std::vector<std::uint64_t>{3, 6, 9}));
}

// A valid callback, so that the refusals below come from the other arguments.
void noCall(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}

TEST(MultimediaTimerSetup, CapsPeriodsAndArguments) {
    TIMECAPS caps{};
    EXPECT_EQ(timeGetDevCaps(&caps, sizeof(caps)), TIMERR_NOERROR);
    EXPECT_EQ(caps.wPeriodMin, 1u);
    EXPECT_EQ(caps.wPeriodMax, 1000000u);
    EXPECT_EQ(timeGetDevCaps(nullptr, sizeof(caps)), TIMERR_NOCANDO);
    EXPECT_EQ(timeGetDevCaps(&caps, 4), TIMERR_NOCANDO);

    // Begins and ends are counted per period: after two begins of 7, two ends succeed and a third
    // is refused, as is an end before any begin.
    EXPECT_EQ(timeEndPeriod(7), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(7), TIMERR_NOERROR);
    EXPECT_EQ(timeBeginPeriod(7), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(7), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(7), TIMERR_NOERROR);
    EXPECT_EQ(timeEndPeriod(7), TIMERR_NOCANDO);
    EXPECT_EQ(timeBeginPeriod(0), TIMERR_NOCANDO);

    const UINT periodic = TIME_PERIODIC | TIME_KILL_SYNCHRONOUS;
    // An id of 0 means no timer was made. Periods 0 and 1000001 lie just outside the range of 1 to
    // 1000000, and without TIME_PERIODIC the call is refused too.
    EXPECT_EQ(timeSetEvent(0, 1, noCall, 0, periodic), 0u);
    EXPECT_EQ(timeSetEvent(1000001, 1, noCall, 0, periodic), 0u);
    EXPECT_EQ(timeSetEvent(10, 1, nullptr, 0, periodic), 0u);
    EXPECT_EQ(timeSetEvent(10, 1, noCall, 0, TIME_KILL_SYNCHRONOUS), 0u);
    EXPECT_EQ(timeKillEvent(0), MMSYSERR_INVALPARAM);
}

} // namespace
