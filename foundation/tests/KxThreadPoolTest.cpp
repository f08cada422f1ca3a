/*
 * Exercises a thread pool and the lock, mutex, semaphore and event wrappers on a virtual clock. A
 * test passes a small struct to a thread function through a void pointer, holds the thread at an
 * event or lock, and checks what join reports before and after letting it go. The struct must
 * outlive the thread, so a test joins before it returns or makes the struct static. The pool's id
 * counter survives its teardown, so new ids are compared with earlier ones, not with fixed
 * numbers.
 */
#include "foundation/KxThreadPool.h"
#include "foundation/KxEvent.h"
#include "foundation/KxLock.h"
#include "foundation/KxMutex.h"
#include "foundation/KxSemaphore.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinTime.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Every test runs on virtual time: time-outs of seconds pass at once and in a fixed order.
class KxThreadPoolTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so virtual time is in force before instance()
    // runs below.
    KxVirtualTimeScope m_virtualTime;

    // Not owned, and stale once a test calls destroyInstance(): fetch the instance again after
    // that.
    KxThreadPool* m_pool = KxThreadPool::instance();
};

struct Gate {
    KxEvent go;
    std::int32_t result = 0;
};

// The event is manual-reset, so one open gate lets several threads through. The result is stored
// before the thread starts and needs no lock.
std::int32_t waitForGate(void* argument) {
    auto* gate = static_cast<Gate*>(argument);
    gate->go.wait(-1);
    return gate->result;
}

class Entry : public KxThreadPool::IThreadEntry {
public:
    std::int32_t run(void* argument) override {
        m_seen = argument;
        return 77;
    }
    // Written on the new thread and read by the test after join, which orders the two accesses.
    void* m_seen = nullptr;
};

// The ids of a process count up by one from 1, whichever test started threads before.
TEST_F(KxThreadPoolTest, IdsCountUpByOneAndJoinGivesTheResultOnce) {
    Gate gate;
    gate.result = 5;
    gate.go.set();
    unsigned first = 0;
    ASSERT_TRUE(m_pool->startThread(waitForGate, &gate, &first));
    EXPECT_GE(first, 1u);
    EXPECT_EQ(m_pool->join(first, -1), 5);
    // A join that succeeds uses up the id, so a second one fails just as for an unknown id.
    EXPECT_EQ(m_pool->join(first, -1), KxERRFAIL);

    Entry entry;
    int marker = 0;
    unsigned second = 0;
    ASSERT_TRUE(m_pool->startThread(&entry, &marker, &second));
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(m_pool->join(second, 1000), 77);
    EXPECT_EQ(entry.m_seen, &marker);
    // The id pointer may be null, but the thread still takes an id, first + 2, which is joined
    // below.
    ASSERT_TRUE(m_pool->startThread(waitForGate, &gate, nullptr));
    unsigned fourth = 0;
    ASSERT_TRUE(m_pool->startThread(waitForGate, &gate, &fourth));
    EXPECT_EQ(fourth, first + 3);
    EXPECT_EQ(m_pool->join(first + 2, -1), 5);
    EXPECT_EQ(m_pool->join(fourth, -1), 5);
}

TEST_F(KxThreadPoolTest, JoinTimesOutWhileTheThreadRunsAndWorksLater) {
    Gate gate;
    gate.result = -7;
    unsigned id = 0;
    ASSERT_TRUE(m_pool->startThread(waitForGate, &gate, &id));
    EXPECT_EQ(m_pool->join(id, 0), KxERR_THREAD_JOIN_TIMEOUT);
    std::uint64_t start = KxClock::now();
    EXPECT_EQ(m_pool->join(id, 30000), KxERR_THREAD_JOIN_TIMEOUT);
    // The clock counts nanoseconds: 30000 ms is 30,000,000,000 ns. A join that times out leaves
    // the thread joinable, so the last join still gets its result.
    EXPECT_EQ(KxClock::now() - start, std::uint64_t{30000} * 1000000);
    gate.go.set();
    // A negative result of the thread passes through unchanged.
    EXPECT_EQ(m_pool->join(id, -1), -7);
    EXPECT_EQ(m_pool->join(12345, 0), KxERRFAIL);
}

struct Joiner {
    KxThreadPool* pool;
    unsigned id;
};

std::int32_t joinOther(void* argument) {
    auto* joiner = static_cast<Joiner*>(argument);
    // The inner join's status becomes this thread's own result, so the test reads it through an
    // outer join.
    return joiner->pool->join(joiner->id, 5000);
}

TEST_F(KxThreadPoolTest, ASecondJoinWhileOneWaitsIsRefused) {
    Gate gate;
    unsigned id = 0;
    ASSERT_TRUE(m_pool->startThread(waitForGate, &gate, &id));
    Joiner joiner{m_pool, id};
    unsigned joinerId = 0;
    ASSERT_TRUE(m_pool->startThread(joinOther, &joiner, &joinerId));
    // Let the joiner start waiting: time moves only when it waits.
    KxSleep(1);
    EXPECT_EQ(m_pool->join(id, 0), KxERR_THREAD_JOIN_PENDING);
    // The gate is still shut, so the inner join runs out its 5000 ms and its code arrives here as
    // the joiner's result. That ends the pending join, and the thread can be joined again below.
    EXPECT_EQ(m_pool->join(joinerId, -1), KxERR_THREAD_JOIN_TIMEOUT);
    gate.go.set();
    EXPECT_EQ(m_pool->join(id, -1), 0);
}

struct Worker {
    KxThreadPool* pool;
    // Holds the thread back until startThread has stored id, which the thread reads without a
    // lock.
    KxEvent started;
    unsigned id = 0;
    std::atomic<int> rounds{0};
};

std::int32_t workUntilCancelled(void* argument) {
    auto* worker = static_cast<Worker*>(argument);
    worker->started.wait(-1);
    while (!worker->pool->isCancelRequested(worker->id)) {
        ++worker->rounds;
        KxSleep(10);
    }
    return worker->rounds;
}

TEST_F(KxThreadPoolTest, CancelIsAFlagTheThreadPolls) {
    Worker worker;
    worker.pool = m_pool;
    ASSERT_TRUE(m_pool->startThread(workUntilCancelled, &worker, &worker.id));
    EXPECT_FALSE(m_pool->isCancelRequested(worker.id));
    worker.started.set();
    // Rounds start at 0, 10, ... 90 ms, which makes ten within 95 ms. The thread then sleeps until
    // 100 ms, sees the flag and returns 10.
    EXPECT_EQ(m_pool->join(worker.id, 95), KxERR_THREAD_JOIN_TIMEOUT);
    m_pool->requestCancel(worker.id);
    EXPECT_TRUE(m_pool->isCancelRequested(worker.id));
    EXPECT_EQ(m_pool->join(worker.id, 1000), 10);
    // The join has dropped the record and its flag with it; an unknown id likewise reads as not
    // cancelled.
    EXPECT_FALSE(m_pool->isCancelRequested(worker.id));
    m_pool->requestCancel(999);
    EXPECT_FALSE(m_pool->isCancelRequested(999));
}

struct Late {
    KxEvent go;
};

std::int32_t finishLate(void* argument) {
    auto* late = static_cast<Late*>(argument);
    late->go.wait(-1);
    return 3;
}

TEST_F(KxThreadPoolTest, TeardownLeavesARunningThreadItsRecord) {
    // The thread outlives the pool and writes its result and done event afterwards.
    static Late late;
    // A static event keeps its state if the test is repeated in one process, so shut it first.
    late.go.reset();
    unsigned id = 0;
    ASSERT_TRUE(m_pool->startThread(finishLate, &late, &id));
    EXPECT_EQ(m_pool->join(id, 100), KxERR_THREAD_JOIN_TIMEOUT);
    KxThreadPool::destroyInstance();
    late.go.set();
    // Virtual time moves only once the thread has finished its trampoline.
    KxSleep(10);
    KxThreadPool* fresh = KxThreadPool::instance();
    EXPECT_EQ(fresh->join(id, 0), KxERRFAIL);
    unsigned next = 0;
    // The event is still set from above, so this thread finishes without waiting.
    ASSERT_TRUE(fresh->startThread(finishLate, &late, &next));
    EXPECT_EQ(next, id + 1);
    EXPECT_EQ(fresh->join(next, -1), 3);
}

std::int32_t reportMainThread(void*) {
    return KxIsMainThread() ? 1 : 0;
}

TEST_F(KxThreadPoolTest, MainThreadIsTheOneThatMarkedItself) {
    KxSetMainThread();
    EXPECT_TRUE(KxIsMainThread());
    unsigned id = 0;
    ASSERT_TRUE(m_pool->startThread(reportMainThread, nullptr, &id));
    EXPECT_EQ(m_pool->join(id, -1), 0);
}

TEST_F(KxThreadPoolTest, TimeOfDayFromTheSystemTime) {
    std::uint64_t saved = KxClock::systemTime();
    // The first term is the Unix epoch in 100 ns ticks. The 15,000,000 ticks added are 1.5 s,
    // hence 1 second and 500000 microseconds.
    KxClock::setSystemTime(116444736000000000ULL + 15000000ULL);
    KxTimeVal time{};
    EXPECT_EQ(KxGetTimeOfDay(&time), 0);
    EXPECT_EQ(time.tv_sec, 1);
    EXPECT_EQ(time.tv_usec, 500000);
    EXPECT_EQ(KxGetTimeOfDay(nullptr), 0);
    KxClock::setSystemTime(saved);
}

struct Contender {
    KxLock* lock;
    KxMutex* mutex;
    bool mutexTaken;
};

std::int32_t contend(void* argument) {
    auto* contender = static_cast<Contender*>(argument);
    // Tried before the blocking lock below, so the test can read the outcome while this thread is
    // stuck there.
    contender->mutexTaken = contender->mutex->tryLock();
    if (contender->mutexTaken) {
        contender->mutex->unlock();
    }
    contender->lock->lock();
    contender->lock->unlock();
    return 0;
}

TEST_F(KxThreadPoolTest, LocksAndMutexesAreRecursiveAndExclusive) {
    KxLock lock;
    KxMutex mutex;
    lock.lock();
    lock.lock();
    EXPECT_TRUE(mutex.tryLock());
    mutex.lock();
    // Starts as true, so finding false later proves that the thread ran and was refused.
    Contender contender{&lock, &mutex, true};
    unsigned id = 0;
    ASSERT_TRUE(m_pool->startThread(contend, &contender, &id));
    EXPECT_EQ(m_pool->join(id, 50), KxERR_THREAD_JOIN_TIMEOUT);
    EXPECT_FALSE(contender.mutexTaken);
    // One of two holds is released, so the lock still belongs to this thread.
    lock.unlock();
    EXPECT_EQ(m_pool->join(id, 50), KxERR_THREAD_JOIN_TIMEOUT);
    lock.unlock();
    EXPECT_EQ(m_pool->join(id, -1), 0);
    mutex.unlock();
    mutex.unlock();
    contender.mutexTaken = false;
    ASSERT_TRUE(m_pool->startThread(contend, &contender, &id));
    EXPECT_EQ(m_pool->join(id, -1), 0);
    EXPECT_TRUE(contender.mutexTaken);
}

TEST_F(KxThreadPoolTest, SemaphoresMadeInSuccessionAreIndependent) {
    KxSemaphore first;
    KxSemaphore second;
    EXPECT_FALSE(first.release());
    EXPECT_FALSE(first.wait(0));
    // A fresh counter value: the first name is free and costs no time.
    Sleep(1);
    const std::uint64_t before = KxClock::now();
    ASSERT_TRUE(first.init(1));
    EXPECT_EQ(KxClock::now(), before);
    EXPECT_FALSE(first.init(1));
    // Time stands still, so the second one's first name is taken: it waits for the next.
    ASSERT_TRUE(second.init(0));
    EXPECT_EQ(KxClock::now() - before, std::uint64_t{1000000});
    EXPECT_FALSE(second.wait(1000));
    EXPECT_TRUE(first.wait(0));
    EXPECT_FALSE(first.wait(0));
    EXPECT_TRUE(second.release());
    EXPECT_TRUE(second.release());
    EXPECT_FALSE(first.wait(0));
    EXPECT_TRUE(second.wait(-1));
    EXPECT_TRUE(second.wait(0));
}

TEST_F(KxThreadPoolTest, ASemaphoreNeverOpensOneThatHoldsItsName) {
    // Time stands still while this thread runs, so the counter gives init the same name.
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    char name[32];
    std::snprintf(name, sizeof name, "Local\\%x-%x", static_cast<unsigned>(counter.QuadPart >> 32),
                  static_cast<unsigned>(counter.QuadPart));
    std::u16string wide(name, name + std::strlen(name));
    // Starts full at 5 of 5, so a later change to its count shows.
    HANDLE taken = CreateSemaphoreW(nullptr, 5, 5, wide.c_str());
    ASSERT_NE(taken, nullptr);

    KxSemaphore semaphore;
    ASSERT_TRUE(semaphore.init(0));
    // Had init opened the existing semaphore, this wait would have succeeded on its count of 5.
    EXPECT_FALSE(semaphore.wait(0));
    EXPECT_TRUE(semaphore.release());
    EXPECT_EQ(WaitForSingleObject(taken, 0), WAIT_OBJECT_0);
    LONG previous = 0;
    EXPECT_TRUE(ReleaseSemaphore(taken, 1, &previous));
    // The wait took the count from 5 to 4, and 4 is what the release found, so nothing done
    // through the wrapper reached it.
    EXPECT_EQ(previous, 4);
    CloseHandle(taken);
}

TEST_F(KxThreadPoolTest, EventsAreManualResetAndCreatedClear) {
    KxEvent event;
    EXPECT_FALSE(event.wait(0));
    event.set();
    EXPECT_TRUE(event.wait(0));
    // A second wait succeeds because the first did not clear the event.
    EXPECT_TRUE(event.wait(10));
    event.reset();
    EXPECT_FALSE(event.wait(10000));
}

} // namespace
