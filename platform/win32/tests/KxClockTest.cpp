/*
 * Runs threads against the platform clock, mostly in virtual mode, and checks two things: how
 * often a waiting thread is woken, and how far time moves while threads sleep, run or block
 * elsewhere. Thread procedures return their wake-up count as the exit code, which the test reads
 * once the thread has ended. Elapsed times are compared exactly, because virtual time stands still
 * while a thread known to the clock is running. The last test instead calls the clock's readers
 * with the wait lock held, in real and in virtual mode.
 */
#include "platform/win32/KxClock.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The clock counts nanoseconds, so a Sleep(100) shows up as 100 * kMs = 100,000,000.
constexpr std::uint64_t kMs = 1000000;

// The mode belongs to the clock, not to a test, so it is put back after each one, even when an
// expectation failed.
class ClockWaits : public ::testing::Test {
protected:
    void SetUp() override { KxClock::setVirtual(true); }
    void TearDown() override { KxClock::setVirtual(false); }
};

// Lives on the test's stack and is lent to the thread, so the test must wait for the thread before
// returning.
struct Waiting {
    HANDLE event;
    int times;
};

// Waits on the event the given number of times; the exit code is how often it was woken.
DWORD waitAndCountWakeUps(LPVOID parameter) {
    auto* waiting = static_cast<Waiting*>(parameter);
    // Only the difference is returned, so wake-ups from before the first wait do not count.
    std::uint64_t before = KxClock::wakeUps();
    for (int i = 0; i < waiting->times; ++i) {
        WaitForSingleObject(waiting->event, INFINITE);
    }
    return static_cast<DWORD>(KxClock::wakeUps() - before);
}

// Gives STILL_ACTIVE for a thread that is still running, so callers wait for the thread first.
DWORD exitCodeOf(HANDLE thread) {
    DWORD code = STILL_ACTIVE;
    GetExitCodeThread(thread, &code);
    return code;
}

TEST_F(ClockWaits, AWaiterIsWokenOnlyByTheObjectItWaitsOn) {
    Waiting mine{CreateEventW(nullptr, FALSE, FALSE, nullptr), 1};
    Waiting other{CreateEventW(nullptr, FALSE, FALSE, nullptr), 20};
    HANDLE quiet = CreateThread(nullptr, 0, waitAndCountWakeUps, &mine, 0, nullptr);
    HANDLE busy = CreateThread(nullptr, 0, waitAndCountWakeUps, &other, 0, nullptr);
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    for (int i = 0; i < other.times; ++i) {
        // Virtual time moves only once both threads sleep: the other one has then taken the event.
        Sleep(10);
        // The event resets itself on each successful wait. Two sets without a wait between them
        // would merge into one, and the busy thread would never finish its 20 waits.
        SetEvent(other.event);
        // Neither thread waits on the section or the mutex, so using them must not add to either
        // count.
        EnterCriticalSection(&section);
        LeaveCriticalSection(&section);
        WaitForSingleObject(mutex, INFINITE);
        ReleaseMutex(mutex);
    }
    EXPECT_EQ(WaitForSingleObject(busy, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(exitCodeOf(busy), static_cast<DWORD>(other.times));
    // A zero timeout only asks whether the quiet thread has ended; it must still be asleep after
    // 20 rounds of other activity.
    EXPECT_EQ(WaitForSingleObject(quiet, 0), WAIT_TIMEOUT);
    SetEvent(mine.event);
    EXPECT_EQ(WaitForSingleObject(quiet, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(exitCodeOf(quiet), 1u);
    for (HANDLE handle : {quiet, busy, mine.event, other.event, mutex}) {
        CloseHandle(handle);
    }
    DeleteCriticalSection(&section);
}

struct Contender {
    CRITICAL_SECTION* section;
    int* entries;
};

DWORD enterOnce(LPVOID parameter) {
    auto* contender = static_cast<Contender*>(parameter);
    std::uint64_t before = KxClock::wakeUps();
    EnterCriticalSection(contender->section);
    // The section guards this plain int; the test reads it only after all five threads have ended.
    ++*contender->entries;
    LeaveCriticalSection(contender->section);
    return static_cast<DWORD>(KxClock::wakeUps() - before);
}

TEST_F(ClockWaits, LeavingACriticalSectionWakesOneWaiter) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    int entries = 0;
    Contender contender{&section, &entries};
    // Held before the threads start, so that each of them has to sleep on the section.
    EnterCriticalSection(&section);
    HANDLE threads[5];
    for (HANDLE& thread : threads) {
        thread = CreateThread(nullptr, 0, enterOnce, &contender, 0, nullptr);
    }
    // Every contender now sleeps on the section.
    Sleep(1);
    // One leave starts a chain: each contender wakes the next when it leaves. If a leave woke all
    // the sleepers, the losers would sleep again and count more than one wake-up.
    LeaveCriticalSection(&section);
    EXPECT_EQ(WaitForMultipleObjects(5, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(entries, 5);
    for (HANDLE thread : threads) {
        EXPECT_EQ(exitCodeOf(thread), 1u);
        CloseHandle(thread);
    }
    DeleteCriticalSection(&section);
}

TEST_F(ClockWaits, AThreadThePlatformDidNotStartCountsFromItsFirstWait) {
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::uint64_t start = KxClock::now();
    std::uint64_t afterSleep = 0;
    std::uint64_t beforeDone = 0;
    std::thread foreign([&] {
        // This zero-timeout wait makes the thread known to the clock before the main thread is let
        // past the started event.
        WaitForSingleObject(started, 0);
        SetEvent(started);
        Sleep(100);
        afterSleep = KxClock::now();
        for (int i = 0; i < 100; ++i) {
            std::this_thread::yield();
        }
        beforeDone = KxClock::now();
        SetEvent(done);
    });
    EXPECT_EQ(WaitForSingleObject(started, INFINITE), WAIT_OBJECT_0);
    // The foreign thread holds time still while it runs after its sleep, as a known one does.
    EXPECT_EQ(WaitForSingleObject(done, 150), WAIT_OBJECT_0);
    // The wait allowed 150 ms, but the clock must stop at 100, with nothing added by the yields.
    EXPECT_EQ(KxClock::now() - start, 100 * kMs);
    foreign.join();
    EXPECT_EQ(afterSleep - start, 100 * kMs);
    EXPECT_EQ(beforeDone, afterSleep);
    // Once it has ended, it no longer holds time.
    ResetEvent(done);
    // If the ended thread still counted as running, virtual time could not reach this timeout. The
    // total becomes 100 + 50 = 150 ms.
    EXPECT_EQ(WaitForSingleObject(done, 50), WAIT_TIMEOUT);
    EXPECT_EQ(KxClock::now() - start, 150 * kMs);
    CloseHandle(started);
    CloseHandle(done);
}

TEST_F(ClockWaits, ADetachedThreadBlockedOutsideThePlatformLetsTimeMove) {
    HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE detached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::uint64_t start = KxClock::now();
    std::uint64_t slept = 0;
    std::thread foreign([&] {
        Sleep(20);
        slept = KxClock::now();
        // The clock cannot see a wait on a standard condition variable; a thread still counted as
        // running there would hold virtual time back.
        KxClock::detachThread();
        SetEvent(detached);
        std::unique_lock<std::mutex> lock(mutex);
        released.wait(lock, [&] { return release; });
        // Still unknown: its own waits no longer hold time back.
        lock.unlock();
        EXPECT_EQ(WaitForSingleObject(never, 30), WAIT_TIMEOUT);
        SetEvent(detached);
    });
    EXPECT_EQ(WaitForSingleObject(detached, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(never, 500), WAIT_TIMEOUT);
    // 20 ms of the foreign thread's sleep plus the full 500 ms timeout; the foreign thread is
    // blocked throughout the latter.
    EXPECT_EQ(KxClock::now() - start, 520 * kMs);
    // Must come before the release: the event is manual-reset, so the next wait would otherwise
    // return at once, at 520 ms instead of 550.
    ResetEvent(detached);
    {
        std::lock_guard<std::mutex> lock(mutex);
        release = true;
    }
    released.notify_one();
    EXPECT_EQ(WaitForSingleObject(detached, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(KxClock::now() - start, 550 * kMs);
    foreign.join();
    EXPECT_EQ(slept - start, 20 * kMs);
    CloseHandle(never);
    CloseHandle(detached);
}

// Every reader of the clock, with the wait lock held.
void readEverythingUnderTheWaitLock() {
    // Held until the function returns, so every call below runs under it.
    KxWaitLock lock;
    std::uint64_t now = KxClock::now();
    // At least, not exactly, since real time may pass between the two calls.
    EXPECT_GE(KxClock::deadlineAfterMs(10), now + 10 * kMs);
    EXPECT_EQ(KxClock::deadlineAfterMs(INFINITE), KxClock::kNoDeadline);
    KxClock::setSystemTime(KxClock::systemTime());
    EXPECT_GE(GetTickCount64(), now / kMs);
    LARGE_INTEGER counter{};
    EXPECT_TRUE(QueryPerformanceCounter(&counter));
    FILETIME fileTime{};
    GetSystemTimeAsFileTime(&fileTime);
    SYSTEMTIME systemTime{};
    GetSystemTime(&systemTime);
    GetLocalTime(&systemTime);
    KxClock::isVirtual();
}

// Does without the fixture because it needs real mode first; it then switches by hand and restores
// real mode for later tests.
TEST(ClockReads, AreSafeUnderTheWaitLockInBothModes) {
    readEverythingUnderTheWaitLock();
    KxClock::setVirtual(true);
    readEverythingUnderTheWaitLock();
    KxClock::setVirtual(false);
}

} // namespace
