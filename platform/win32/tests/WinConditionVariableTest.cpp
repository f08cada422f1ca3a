/*
 * Puts Win32 condition variables through wakes, time-outs and misuse on a virtual clock, so waits
 * of seconds cost no real time and elapsed time can be compared exactly. The fixture shares one
 * section and one condition variable with its sleeper threads, which record in m_woke how their
 * sleep ended. A Sleep(1) on the test thread acts as the barrier: it returns once the other
 * threads are blocked or done, so the order of sleepers and the list read back are settled.
 */
#include "platform/win32/WinConditionVariable.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// KxClock::now() counts nanoseconds, so 2500 ms is 2500 * kMs = 2,500,000,000.
constexpr std::uint64_t kMs = 1000000;

class ConditionVariables : public ::testing::Test {
protected:
    void SetUp() override {
        KxClock::setVirtual(true);
        InitializeCriticalSection(&m_section);
        InitializeConditionVariable(&m_condition);
    }
    void TearDown() override {
        DeleteCriticalSection(&m_section);
        KxClock::setVirtual(false);
    }

    // Starts a sleeper and returns once it sleeps: virtual time moves only when every thread
    // known to the clock waits.
    HANDLE startSleeper(int index) {
        // Pushed before the thread exists, because the sleeper takes the last entry as its own. No
        // lock is needed: earlier sleepers have read theirs before they blocked.
        m_indices.push_back(index);
        HANDLE thread = CreateThread(nullptr, 0, sleepOnce, this, 0, nullptr);
        Sleep(1);
        return thread;
    }

    static DWORD sleepOnce(LPVOID parameter) {
        auto* self = static_cast<ConditionVariables*>(parameter);
        EnterCriticalSection(&self->m_section);
        int index = self->m_indices.back();
        // The section is held again when this returns, which guards the push below. A failed sleep
        // is recorded as a negative index, so indices start at 1.
        BOOL woken = SleepConditionVariableCS(&self->m_condition, &self->m_section, INFINITE);
        self->m_woke.push_back(woken ? index : -index);
        LeaveCriticalSection(&self->m_section);
        return 0;
    }

    // Lets every woken sleeper finish, then reads what they recorded.
    std::vector<int> woke() {
        Sleep(1);
        EnterCriticalSection(&m_section);
        std::vector<int> copy = m_woke;
        LeaveCriticalSection(&m_section);
        return copy;
    }

    CRITICAL_SECTION m_section;
    CONDITION_VARIABLE m_condition;
    std::vector<int> m_indices;
    std::vector<int> m_woke;
};

TEST_F(ConditionVariables, WakeTakesTheOldestSleeperAndWakeAllTheRest) {
    HANDLE threads[] = {startSleeper(1), startSleeper(2), startSleeper(3)};
    WakeConditionVariable(&m_condition);
    EXPECT_EQ(woke(), (std::vector<int>{1}));
    WakeConditionVariable(&m_condition);
    EXPECT_EQ(woke(), (std::vector<int>{1, 2}));
    HANDLE late = startSleeper(4);
    WakeAllConditionVariable(&m_condition);
    EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(late, INFINITE), WAIT_OBJECT_0);
    std::vector<int> all = woke();
    // Two single wakes fixed the first two places, but sleepers 3 and 4 race for the section after
    // the wake-all, so {1, 2, 4, 3} is just as good.
    std::sort(all.begin() + 2, all.end());
    EXPECT_EQ(all, (std::vector<int>{1, 2, 3, 4}));
    for (HANDLE thread : {threads[0], threads[1], threads[2], late}) {
        CloseHandle(thread);
    }
}

TEST_F(ConditionVariables, AWakeWithNobodySleepingIsNotKept) {
    WakeConditionVariable(&m_condition);
    WakeAllConditionVariable(&m_condition);
    HANDLE thread = startSleeper(1);
    // A kept wake would have ended the endless sleep by now and left an entry in m_woke.
    Sleep(1000);
    EXPECT_TRUE(woke().empty());
    WakeConditionVariable(&m_condition);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(woke(), (std::vector<int>{1}));
    CloseHandle(thread);
}

DWORD tryEnter(LPVOID parameter) {
    auto* section = static_cast<CRITICAL_SECTION*>(parameter);
    if (!TryEnterCriticalSection(section)) {
        return 0;
    }
    LeaveCriticalSection(section);
    return 1;
}

// A critical section lets its owner enter again, so only another thread can tell whether it is
// free. The answer comes back as the exit code.
DWORD tryEnterFromAnotherThread(CRITICAL_SECTION* section) {
    HANDLE thread = CreateThread(nullptr, 0, tryEnter, section, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    DWORD entered = 0;
    GetExitCodeThread(thread, &entered);
    CloseHandle(thread);
    return entered;
}

TEST_F(ConditionVariables, ATimeOutReturnsWithTheSectionHeldAsDeepAsBefore) {
    EnterCriticalSection(&m_section);
    // Entered twice, so the sleep must give up both levels and restore both. After one leave the
    // depth is still 1 and another thread is kept out.
    EnterCriticalSection(&m_section);
    std::uint64_t start = KxClock::now();
    SetLastError(0);
    EXPECT_FALSE(SleepConditionVariableCS(&m_condition, &m_section, 2500));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    EXPECT_EQ(KxClock::now() - start, 2500 * kMs);
    EXPECT_EQ(m_condition.Ptr, nullptr);

    LeaveCriticalSection(&m_section);
    EXPECT_EQ(tryEnterFromAnotherThread(&m_section), 0u);
    LeaveCriticalSection(&m_section);
    EXPECT_EQ(tryEnterFromAnotherThread(&m_section), 1u);
}

TEST_F(ConditionVariables, WhileItSleepsTheSectionIsFree) {
    HANDLE thread = startSleeper(1);
    EXPECT_EQ(tryEnterFromAnotherThread(&m_section), 1u);
    WakeAllConditionVariable(&m_condition);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
}

TEST_F(ConditionVariables, SleepingWithoutTheSectionFailsAtOnce) {
    std::uint64_t start = KxClock::now();
    // With INFINITE, a call that blocked would hang here instead of failing.
    EXPECT_FALSE(SleepConditionVariableCS(&m_condition, &m_section, INFINITE));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
    EXPECT_EQ(KxClock::now(), start);
    EXPECT_EQ(m_condition.Ptr, nullptr);
}

} // namespace
