/*
 * Tests events, mutexes, semaphores, critical sections, condition variables, threads and the
 * clocks they wait by. Tests on the VirtualTime fixture run on a clock that stands still while a
 * thread can run and otherwise jumps to the nearest deadline, so waits of seconds pass at once and
 * elapsed times are exact. The RealTime tests use the real clock and many rounds to bring out
 * races. Thread functions get a pointer to a struct on the stack of the test, so a test has to
 * wait for its threads to be done with that struct before it returns.
 */
#include "platform/win32/WinSync.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinConditionVariable.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// Clock units in a millisecond: KxClock counts nanoseconds.
constexpr std::uint64_t kMs = 1000000;

class VirtualTime : public ::testing::Test {
protected:
    // Built before the test body and destroyed after it, so virtual time lasts for one test; the
    // RealTime tests rely on the clock being real again.
    KxVirtualTimeScope m_virtualTime;
};

// A manual event stays set through waits until it is reset, whereas the automatic one, created
// set, is used up by the first wait. After closing, a handle is refused by both setting and
// waiting.
TEST_F(VirtualTime, ManualAndAutoResetEvents) {
    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(manual));
    EXPECT_TRUE(CloseHandle(automatic));
    EXPECT_FALSE(SetEvent(manual));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

TEST_F(VirtualTime, ATimeOutOfSecondsPassesAtOnceAndExactly) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::uint64_t start = KxClock::now();
    ULONGLONG ticks = GetTickCount64();
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    EXPECT_EQ(WaitForSingleObject(event, 5000), WAIT_TIMEOUT);
    Sleep(1500);
    // The wait of 5000 and the sleep of 1500 add up to exactly 6500 ms, and the tick count and the
    // performance counter must agree with the clock.
    EXPECT_EQ(KxClock::now() - start, 6500 * kMs);
    EXPECT_EQ(GetTickCount64() - ticks, 6500u);
    LARGE_INTEGER later{};
    QueryPerformanceCounter(&later);
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    // Multiplied before dividing, so a frequency that is not a multiple of 1000 loses no precision
    // on the way.
    EXPECT_EQ(later.QuadPart - counter.QuadPart, 6500 * frequency.QuadPart / 1000);
    EXPECT_TRUE(CloseHandle(event));
}

struct Sleeper {
    DWORD milliseconds;
    CRITICAL_SECTION* section;
    std::vector<DWORD>* woke;
};

// The shared list is changed inside the section because three threads append to it. The sleep time
// doubles as exit code, which ties each handle to its sleeper.
DWORD sleepThenRecord(LPVOID parameter) {
    auto* sleeper = static_cast<Sleeper*>(parameter);
    Sleep(sleeper->milliseconds);
    EnterCriticalSection(sleeper->section);
    sleeper->woke->push_back(sleeper->milliseconds);
    LeaveCriticalSection(sleeper->section);
    return sleeper->milliseconds;
}

// The threads start in the order 3000, 1000, 2000 but must wake by deadline. Time stands still
// while this thread creates them, so the sleeps count from one start and the whole takes 3000 ms
// and not the sum of 6000.
TEST_F(VirtualTime, SleepingThreadsWakeInDeadlineOrder) {
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    std::vector<DWORD> woke;
    Sleeper sleepers[] = {{3000, &section, &woke}, {1000, &section, &woke}, {2000, &section, &woke}};
    HANDLE threads[3];
    std::uint64_t start = KxClock::now();
    for (int i = 0; i < 3; ++i) {
        threads[i] = CreateThread(nullptr, 0, sleepThenRecord, &sleepers[i], 0, nullptr);
        ASSERT_NE(threads[i], nullptr);
    }
    // Waits for all three threads, after which the list can be read without the section.
    EXPECT_EQ(WaitForMultipleObjects(3, threads, TRUE, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(KxClock::now() - start, 3000 * kMs);
    EXPECT_EQ(woke, (std::vector<DWORD>{1000, 2000, 3000}));
    for (int i = 0; i < 3; ++i) {
        DWORD code = 0;
        EXPECT_TRUE(GetExitCodeThread(threads[i], &code));
        EXPECT_EQ(code, sleepers[i].milliseconds);
        EXPECT_TRUE(CloseHandle(threads[i]));
    }
    DeleteCriticalSection(&section);
}

struct Stepper {
    HANDLE done;
    int steps;
};

// Lets time pass in steps of 100 ms before it signals, so the clock has to stop at several
// deadlines on the way.
DWORD stepThenSignal(LPVOID parameter) {
    auto* stepper = static_cast<Stepper*>(parameter);
    for (int i = 0; i < stepper->steps; ++i) {
        Sleep(100);
    }
    SetEvent(stepper->done);
    return 0;
}

// The waiting thread has a deadline at 10000, the stepper a nearer one each time. The clock must
// go from one nearest deadline to the next, so five steps end the wait at 500.
TEST_F(VirtualTime, TimeDoesNotJumpPastAThreadThatCanStillRun) {
    Stepper stepper{CreateEventW(nullptr, TRUE, FALSE, nullptr), 5};
    std::uint64_t start = KxClock::now();
    HANDLE thread = CreateThread(nullptr, 0, stepThenSignal, &stepper, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(stepper.done, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(KxClock::now() - start, 500 * kMs);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(stepper.done);
}

TEST_F(VirtualTime, ATestAdvancesTimeByHandWhileItRuns) {
    Stepper stepper{CreateEventW(nullptr, TRUE, FALSE, nullptr), 1};
    HANDLE thread = CreateThread(nullptr, 0, stepThenSignal, &stepper, 0, nullptr);
    // This thread runs, so time stands still and the sleeper cannot finish.
    for (int i = 0; i < 100; ++i) {
        // A sleep of 0 gives the other thread a chance to run without letting time pass.
        Sleep(0);
    }
    EXPECT_EQ(WaitForSingleObject(stepper.done, 0), WAIT_TIMEOUT);
    // Covers the sleeper's 100 ms by hand. Should the thread not have reached its sleep yet, the
    // endless wait below lets time move on for it.
    KxClock::advance(100 * kMs);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(stepper.done);
}

// Both events reset automatically, so a later wait shows whether an earlier one took them.
TEST_F(VirtualTime, WaitForAnyOrAllTakesOnlyWhatItReturns) {
    HANDLE first = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE second = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE both[] = {first, second};
    EXPECT_TRUE(SetEvent(second));
    // The result is WAIT_OBJECT_0 plus the index of the event that ended the wait, here 1. That
    // event is now used up, so the same wait times out next.
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 50), WAIT_TIMEOUT);

    EXPECT_TRUE(SetEvent(first));
    // With only one of the two set, a wait for all times out and must leave that one set; the next
    // line takes it.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 50), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(SetEvent(first));
    EXPECT_TRUE(SetEvent(second));
    // A wait for all takes both together, which is why a wait for any finds nothing afterwards.
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_TIMEOUT);

    HANDLE bad[] = {first, nullptr};
    // One null handle fails the whole wait even though the other is valid, and so does a count of
    // zero.
    EXPECT_EQ(WaitForMultipleObjects(2, bad, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, both, FALSE, 0), WAIT_FAILED);
    CloseHandle(first);
    CloseHandle(second);
}

// What another thread finds when it tries a mutex and a section; the first two members are its
// input, the rest its results.
struct Probe {
    HANDLE mutex;
    CRITICAL_SECTION* section;
    DWORD mutexWait;
    BOOL sectionTaken;
    BOOL released;
};

DWORD probeFromAnotherThread(LPVOID parameter) {
    auto* probe = static_cast<Probe*>(parameter);
    probe->mutexWait = WaitForSingleObject(probe->mutex, 10);
    // Tried whether or not the wait got the mutex: an owner gives it back here, and any other
    // thread must be refused.
    probe->released = ReleaseMutex(probe->mutex);
    probe->sectionTaken = TryEnterCriticalSection(probe->section);
    if (probe->sectionTaken) {
        LeaveCriticalSection(probe->section);
    }
    return 0;
}

// Needs a thread of its own because the owner could enter again and would learn nothing. The
// endless wait keeps the local probe alive while that thread writes to it and makes the results
// complete before they are returned.
Probe probeOnce(HANDLE mutex, CRITICAL_SECTION* section) {
    Probe probe{mutex, section, 0, FALSE, TRUE};
    HANDLE thread = CreateThread(nullptr, 0, probeFromAnotherThread, &probe, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return probe;
}

// The mutex is created owned and then waited for, the section is entered and then tried, so this
// thread holds each twice and must give each back twice.
TEST_F(VirtualTime, MutexesAndCriticalSectionsAreRecursiveForTheirOwner) {
    HANDLE mutex = CreateMutexW(nullptr, TRUE, nullptr);
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    EnterCriticalSection(&section);
    EXPECT_TRUE(TryEnterCriticalSection(&section));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);

    Probe held = probeOnce(mutex, &section);
    EXPECT_EQ(held.mutexWait, WAIT_TIMEOUT);
    EXPECT_FALSE(held.released);
    EXPECT_FALSE(held.sectionTaken);

    // One release per take: still held after the first.
    EXPECT_TRUE(ReleaseMutex(mutex));
    LeaveCriticalSection(&section);
    // After one of two releases the section must still keep the other thread out.
    EXPECT_FALSE(probeOnce(mutex, &section).sectionTaken);
    EXPECT_TRUE(ReleaseMutex(mutex));
    LeaveCriticalSection(&section);
    // A third release has no matching take and fails, since the thread no longer owns the mutex.
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

    Probe free = probeOnce(mutex, &section);
    EXPECT_EQ(free.mutexWait, WAIT_OBJECT_0);
    EXPECT_TRUE(free.released);
    EXPECT_TRUE(free.sectionTaken);
    DeleteCriticalSection(&section);
    CloseHandle(mutex);
}

TEST_F(VirtualTime, SemaphoresCountUpToTheirMaximumAndNamesShareOne) {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 1, 2, u"Local\\kx-test");
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    HANDLE again = CreateSemaphoreW(nullptr, 0, 5, u"Local\\kx-test");
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // Two handles, one semaphore: the second creation opens the existing one, and its own count of
    // 0 and maximum of 5 have no effect.
    ASSERT_NE(again, semaphore);
    // The name belongs to a semaphore, so an event cannot be created under it.
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"Local\\kx-test"), nullptr);

    // Takes the single count through the second handle, which leaves none for the first.
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    LONG previous = -1;
    // Raises the count from 0 to its maximum of 2 and reports the count before. One more would
    // exceed the maximum and is refused; the two waits below then succeed and the third does not.
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    CloseHandle(semaphore);
    CloseHandle(again);

    // A starting count above the maximum is refused.
    EXPECT_EQ(CreateSemaphoreW(nullptr, 3, 2, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The events and the result of one waitForGo thread; finishing may be null when nobody needs to
// know that the function is about to return.
struct Worker {
    HANDLE go;
    HANDLE finishing;
    DWORD threadId;
};

DWORD waitForGo(LPVOID parameter) {
    auto* worker = static_cast<Worker*>(parameter);
    worker->threadId = GetCurrentThreadId();
    WaitForSingleObject(worker->go, INFINITE);
    if (worker->finishing) {
        // The last use of the worker in this function: after it, the test may close the events and
        // leave the worker's scope.
        SetEvent(worker->finishing);
    }
    return 42;
}

TEST_F(VirtualTime, ThreadsReportTheirIdAndExitCode) {
    Worker worker{CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr, 0};
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, waitForGo, &worker, 0, &id);
    EXPECT_TRUE(SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST));
    // The thread waits without a deadline, so virtual time runs to the end of this wait and the
    // thread is still active.
    EXPECT_EQ(WaitForSingleObject(thread, 1000), WAIT_TIMEOUT);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    SetEvent(worker.go);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 42u);
    // The id given to the creator is the one the thread sees for itself.
    EXPECT_EQ(worker.threadId, id);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_NE(id, 0u);
    CloseHandle(thread);
    CloseHandle(worker.go);
}

// Terminating does not stop the function; it marks the thread as ended with the given code while
// waitForGo still waits.
TEST_F(VirtualTime, TerminateAbandonsTheThreadWhichReturnsLaterByItself) {
    Worker worker{CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr),
                  0};
    HANDLE thread = CreateThread(nullptr, 0, waitForGo, &worker, 0, nullptr);
    EXPECT_TRUE(TerminateThread(thread, 9));
    // Signalled at once, before the function has returned, and the exit code is the 9 given above
    // and not the 42 it would return.
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 9u);
    EXPECT_TRUE(CloseHandle(thread));

    SetEvent(worker.go);
    // The abandoned function still uses worker, which lives on this stack, so the test waits for
    // its last signal before closing the events.
    EXPECT_EQ(WaitForSingleObject(worker.finishing, INFINITE), WAIT_OBJECT_0);
    CloseHandle(worker.go);
    CloseHandle(worker.finishing);
}

DWORD blockForever(LPVOID parameter) {
    // The parameter points to the handle, so the handle variable must live as long as the thread
    // may read it; the test makes it static for that.
    WaitForSingleObject(*static_cast<HANDLE*>(parameter), INFINITE);
    return 0;
}

TEST_F(VirtualTime, AnAbandonedThreadStillRunsAtTeardown) {
    // The thread and its event outlive the test; the process ends with the thread blocked.
    static HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(nullptr, 0, blockForever, &never, 0, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 200), WAIT_TIMEOUT);
    EXPECT_TRUE(TerminateThread(thread, 1));
    EXPECT_TRUE(CloseHandle(thread));
    // Virtual time still moves: the abandoned thread waits without a deadline.
    std::uint64_t start = KxClock::now();
    // A thread blocked for ever must not hold the clock back, so this sleep takes exactly its 50
    // ms.
    Sleep(50);
    EXPECT_EQ(KxClock::now() - start, 50 * kMs);
}

TEST(RealTime, ShortWaitsAndSleepsUseTheMonotonicClock) {
    // Guards the premise: on a virtual clock left over from another test the waits below would
    // prove nothing.
    ASSERT_FALSE(KxClock::isVirtual());
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::uint64_t start = KxClock::now();
    EXPECT_EQ(WaitForSingleObject(event, 5), WAIT_TIMEOUT);
    Sleep(5);
    // At least 10 ms for the two waits of 5, with no upper limit because a real system may wake a
    // thread late.
    EXPECT_GE(KxClock::now() - start, 10 * kMs);
    CloseHandle(event);
}

// Many threads at once on one critical section, nested and tried, on a condition variable over
// it, and passing auto-reset events back and forth: nothing counted twice or lost, no wake-up
// lost (a lost one would leave a thread waiting for ever), and everything free at the end.
TEST(RealTime, ContendedSectionsConditionsAndEventsLoseNothing) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    CONDITION_VARIABLE ready;
    InitializeConditionVariable(&ready);
    long counted = 0;
    long queued = 0;
    long taken = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // In every third round the thread tries the section without blocking and, if that
                // fails, goes on to the blocking way below. Either way a round adds exactly one,
                // so four threads of 20000 rounds must count 80000.
                if (i % 3 == 0 && TryEnterCriticalSection(&section)) {
                    ++counted;
                    LeaveCriticalSection(&section);
                    continue;
                }
                EnterCriticalSection(&section);
                // Entered a second time on purpose: the count is changed while held twice, and
                // both leaves are needed to let others in.
                EnterCriticalSection(&section);
                ++counted;
                LeaveCriticalSection(&section);
                LeaveCriticalSection(&section);
            }
        });
    }
    // A consumer waiting on the condition beside them.
    threads.emplace_back([&] {
        EnterCriticalSection(&section);
        while (taken < kRounds) {
            // The count is checked before sleeping because a wake-up with nobody waiting is not
            // stored, and again afterwards because a condition variable may wake without cause.
            // The sleep gives up the section and holds it again on return, so queued is read under
            // the section.
            while (queued == 0) {
                SleepConditionVariableCS(&ready, &section, INFINITE);
            }
            --queued;
            ++taken;
        }
        LeaveCriticalSection(&section);
    });
    for (int i = 0; i < kRounds; ++i) {
        EnterCriticalSection(&section);
        // Changed under the section, so the consumer cannot miss it between finding zero and going
        // to sleep.
        ++queued;
        WakeConditionVariable(&ready);
        LeaveCriticalSection(&section);
    }
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    long pongs = 0;
    std::thread partner([&] {
        for (int i = 0; i < kRounds; ++i) {
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ping, INFINITE));
            // A plain counter: one thread changes it, and it is read after the join.
            ++pongs;
            SetEvent(pong);
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        // The two threads move in lockstep, one ping for one pong, so a lost signal would leave
        // both waiting.
        SetEvent(ping);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pong, INFINITE));
    }
    partner.join();
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(kThreads * kRounds, counted);
    EXPECT_EQ(kRounds, taken);
    EXPECT_EQ(kRounds, pongs);
    // Both events must be unset at the end: every signal was used up by exactly one wait.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(ping, 0));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(pong, 0));
    ASSERT_TRUE(TryEnterCriticalSection(&section));
    LeaveCriticalSection(&section);
    DeleteCriticalSection(&section);
    CloseHandle(ping);
    CloseHandle(pong);
}

// A section handed on the moment it is left: the next owner takes it, leaves and deletes it at
// once, so a leave that touched the section after freeing it would touch freed memory. The taker
// blocks in EnterCriticalSection (the leave then wakes it) or spins on TryEnterCriticalSection
// (the leave is the uncontended one), and the holder leaves after a varying pause, so both kinds
// of leave meet a taker arriving early and late. What the holder wrote just before leaving must
// reach the taker through the section alone. Each section lives on the heap for the sanitizers.
TEST(RealTime, ASectionDeletedByItsNextOwnerRightAfterALeave) {
    constexpr int kRounds = 20000;
    struct Handed {
        CRITICAL_SECTION section;
        // Starts at a value no round has, so a write that did not reach the taker counts as a
        // mismatch.
        int round = -1;
    };
    // Passes one section at a time; whoever takes the pointer out also takes over deleting it.
    std::atomic<Handed*> slot{nullptr};
    int mismatches = 0;
    std::thread taker([&] {
        for (int i = 0; i < kRounds; ++i) {
            Handed* handed = nullptr;
            while ((handed = slot.exchange(nullptr, std::memory_order_acquire)) == nullptr) {
                std::this_thread::yield();
            }
            // Even rounds block in the section, odd rounds spin on trying it.
            if (i % 2 == 0) {
                EnterCriticalSection(&handed->section);
            } else {
                while (!TryEnterCriticalSection(&handed->section)) {
                }
            }
            mismatches += handed->round == i ? 0 : 1;
            LeaveCriticalSection(&handed->section);
            DeleteCriticalSection(&handed->section);
            delete handed;
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        auto* handed = new Handed;
        InitializeCriticalSection(&handed->section);
        // Entered before the pointer is published, so the taker cannot get the section ahead of
        // the holder.
        EnterCriticalSection(&handed->section);
        slot.store(handed, std::memory_order_release);
        // Off the slot: the taker is on its way in.
        while (slot.load(std::memory_order_acquire) != nullptr) {
        }
        // Written after the pointer has left the slot, so the slot's memory order does not cover
        // it; the section has to carry it to the taker.
        handed->round = i;
        // The pause grows from 0 to 300 turns in steps of 50 and starts again every seventh round.
        // The fence emits no instruction but keeps the compiler from removing the loop.
        for (int spin = 0; spin < (i % 7) * 50; ++spin) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
        }
        // From here on the taker may have freed the memory, so handed must not be used again in
        // this round.
        LeaveCriticalSection(&handed->section);
    }
    taker.join();
    EXPECT_EQ(0, mismatches);
}

TEST_F(VirtualTime, SystemTimeFollowsTheClockFromAChosenPoint) {
    // The system time is shared by the process, so the old value is put back at the end.
    std::uint64_t saved = KxClock::systemTime();
    // 1970-01-01 00:00:01.5 UTC.
    KxClock::setSystemTime(116444736000000000ULL + 15000000ULL);
    SYSTEMTIME time{};
    GetSystemTime(&time);
    EXPECT_EQ(time.wYear, 1970);
    EXPECT_EQ(time.wMonth, 1);
    EXPECT_EQ(time.wDay, 1);
    // Days of the week count from Sunday as 0, and 1 January 1970 was a Thursday.
    EXPECT_EQ(time.wDayOfWeek, 4);
    EXPECT_EQ(time.wSecond, 1);
    EXPECT_EQ(time.wMilliseconds, 500);
    Sleep(2500);
    FILETIME fileTime{};
    GetSystemTimeAsFileTime(&fileTime);
    // The file time comes in two halves; the upper one is widened before the shift, which would
    // otherwise exceed its 32 bits.
    std::uint64_t value =
        (static_cast<std::uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
    // In units of 100 ns, the 1.5 seconds set above and the 2.5 slept make 4 seconds, or 40000000.
    EXPECT_EQ(value, 116444736000000000ULL + 40000000ULL);
    KxClock::setSystemTime(saved);
}

} // namespace
