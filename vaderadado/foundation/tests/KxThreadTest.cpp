/*
 * Checks how threads are started, waited for, abandoned and forgotten, both through
 * KxThreadManager directly and through the KxThread wrapper. A start registers a record under an
 * id, and a successful wait hands back the function's own return value and releases that record.
 * The thread functions return distinct values, 7 and 11, so a result shows whose it is. Tests hold
 * a thread in place with an unset Event and let it go with set(). The last test covers Event and
 * CriticalSection on their own.
 */
#include "vaderadado/foundation/KxThread.h"
#include "vaderadado/foundation/CriticalSection.h"
#include "vaderadado/foundation/Event.h"
#include "vaderadado/foundation/KxThreadManager.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinSync.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace kxdrv;

namespace {

// Every test runs on virtual time: a time-out passes as soon as every thread waits.
class KxThreadTest : public ::testing::Test {
protected:
    // Built before each test body and destroyed after it, so the threads, events and sleeps of a
    // test all fall within its life.
    KxVirtualTimeScope m_virtualTime;
};

std::uint32_t returnSeven(void*) {
    return 7;
}

// Blocks until its event is set, then returns 11.
std::uint32_t blockOnEvent(void* argument) {
    static_cast<Event*>(argument)->wait(0xFFFFFFFF);
    return 11;
}

struct Waiter {
    std::uint32_t id;
    // Written on the waiting thread and read on the test's thread, hence atomic. It starts as
    // KX_OK, so a later 11 can only come from the wait.
    std::atomic<KxResult> result{KX_OK};
};

// Runs as a managed thread itself, so a test can have one wait in progress while it tries another.
// The Waiter must outlive this thread.
std::uint32_t waitFor(void* argument) {
    auto* waiter = static_cast<Waiter*>(argument);
    waiter->result = KxThreadManager::instance().wait(waiter->id, 1000);
    return 0;
}

// Whole milliseconds, rounded down: 200,900,000 ns gives 200.
std::uint64_t millisecondsOf(std::uint64_t nanoseconds) {
    return nanoseconds / 1000000;
}

} // namespace

TEST_F(KxThreadTest, StopReturnsTheThreadsResult) {
    KxThread idle(returnSeven, nullptr);
    EXPECT_EQ(idle.stop(), KX_OK) << "never started";
    EXPECT_FALSE(idle.isRunning());

    KxThread thread(returnSeven, nullptr);
    ASSERT_EQ(thread.start(), KX_OK);
    // Copied now because stop() sets threadId() back to 0, and the last check still needs the id.
    const std::uint32_t id = thread.threadId();
    EXPECT_NE(id, 0u);
    EXPECT_EQ(thread.stop(1000), 7u);
    EXPECT_EQ(thread.threadId(), 0u);
    // The first stop() already collected the 7, so this one has no thread left and answers like a
    // never started one.
    EXPECT_EQ(thread.stop(), KX_OK);
    EXPECT_EQ(KxThreadManager::instance().wait(id, 0), KX_E_THREAD_UNKNOWN) << "the record was released";
}

TEST_F(KxThreadTest, IdsAreConsecutiveAndRunningEndsWithTheFunction) {
    Event gate;
    ASSERT_TRUE(gate.create(false, false));
    KxThreadManager& manager = KxThreadManager::instance();
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    ASSERT_EQ(manager.start(blockOnEvent, &gate, &first), KX_OK);
    ASSERT_EQ(manager.start(returnSeven, nullptr, &second), KX_OK);
    EXPECT_GE(first, 1u);
    // Holds only while nothing else starts a thread between the two calls.
    EXPECT_EQ(second, first + 1);
    EXPECT_TRUE(manager.isRunning(first));
    // The returned thread stays registered, not running, until somebody waits for it.
    Sleep(10);
    EXPECT_FALSE(manager.isRunning(second));
    // A time-out of 0 is enough because the function has already returned. This wait also releases
    // the record.
    EXPECT_EQ(manager.wait(second, 0), 7u);
    EXPECT_FALSE(manager.isRunning(second));
    gate.set();
    EXPECT_EQ(manager.wait(first, 1000), 11u);
    EXPECT_FALSE(manager.isRunning(12345678));
}

TEST_F(KxThreadTest, ASecondWaiterIsRefusedAtOnce) {
    Event gate;
    ASSERT_TRUE(gate.create(false, false));
    KxThreadManager& manager = KxThreadManager::instance();
    std::uint32_t id = 0;
    ASSERT_EQ(manager.start(blockOnEvent, &gate, &id), KX_OK);
    Waiter waiter;
    waiter.id = id;
    std::uint32_t waiterId = 0;
    ASSERT_EQ(manager.start(waitFor, &waiter, &waiterId), KX_OK);
    // Time moves only once every thread waits, so after this sleep the waiter is in its wait.
    Sleep(10);
    const std::uint64_t before = KxClock::now();
    // Had this call blocked, virtual time would have moved on by up to 500 ms and the next check
    // would show it.
    EXPECT_EQ(manager.wait(id, 500), KX_E_WAIT_IN_PROGRESS);
    EXPECT_EQ(KxClock::now(), before) << "refused without waiting";
    gate.set();
    // Waiting for the waiter thread first makes sure its result is stored and the local Waiter is
    // no longer in use.
    EXPECT_EQ(manager.wait(waiterId, 1000), 0u);
    EXPECT_EQ(waiter.result.load(), 11u);
}

TEST_F(KxThreadTest, AThreadThatWillNotStopIsAbandoned) {
    Event gate;
    ASSERT_TRUE(gate.create(false, false));
    std::uint32_t id = 0;
    const std::uint64_t started = KxClock::now();
    {
        // The inner scope puts the destructor inside the measured time, so it may not add a second
        // long wait after stop().
        KxThread stubborn(blockOnEvent, &gate);
        ASSERT_EQ(stubborn.start(), KX_OK);
        id = stubborn.threadId();
        EXPECT_TRUE(stubborn.isRunning());
        EXPECT_EQ(stubborn.stop(200), KX_E_TIMEOUT);
        EXPECT_EQ(stubborn.threadId(), 0u);
        EXPECT_FALSE(stubborn.isRunning());
    }
    const std::uint64_t elapsed = millisecondsOf(KxClock::now() - started);
    EXPECT_GE(elapsed, 200u);
    EXPECT_LE(elapsed, 300u) << "200 ms of time-out and at most 100 ms more for the forced end";
    EXPECT_FALSE(KxThreadManager::instance().isRunning(id));
    EXPECT_EQ(KxThreadManager::instance().wait(id, 0), KX_E_THREAD_UNKNOWN) << "the registry forgot the id";

    // The abandoned thread still runs on its record; letting it finish frees the record.
    gate.set();
    // The thread also holds a pointer to the local gate, so it has to get past its wait before
    // this test returns.
    Sleep(10);
}

TEST_F(KxThreadTest, ShutdownEndsEveryThreadNobodyWaitsFor) {
    Event gate;
    ASSERT_TRUE(gate.create(false, false));
    KxThreadManager& manager = KxThreadManager::instance();
    std::uint32_t finished = 0;
    std::uint32_t stubborn = 0;
    ASSERT_EQ(manager.start(returnSeven, nullptr, &finished), KX_OK);
    ASSERT_EQ(manager.start(blockOnEvent, &gate, &stubborn), KX_OK);
    manager.shutdown();
    EXPECT_FALSE(manager.isRunning(stubborn));
    // The result 7 was never collected, yet shutdown() drops this record too.
    EXPECT_EQ(manager.wait(finished, 0), KX_E_THREAD_UNKNOWN);
    EXPECT_EQ(manager.wait(stubborn, 0), KX_E_THREAD_UNKNOWN);

    // Still usable afterwards, with ids counting on.
    std::uint32_t later = 0;
    ASSERT_EQ(manager.start(returnSeven, nullptr, &later), KX_OK);
    EXPECT_EQ(later, stubborn + 1);
    EXPECT_EQ(manager.wait(later, 1000), 7u);

    // The abandoned thread still runs on its record; letting it finish frees the record.
    gate.set();
    Sleep(10);
}

TEST_F(KxThreadTest, TimedOutWaitLeavesTheRecordForALaterWait) {
    Event gate;
    ASSERT_TRUE(gate.create(false, false));
    KxThreadManager& manager = KxThreadManager::instance();
    std::uint32_t id = 0;
    ASSERT_EQ(manager.start(blockOnEvent, &gate, &id), KX_OK);
    // Unlike KxThread::stop(), a plain wait that times out gives nothing up: the thread stays
    // registered and a later wait can still fetch its 11.
    EXPECT_EQ(manager.wait(id, 50), KX_E_TIMEOUT);
    EXPECT_TRUE(manager.isRunning(id));
    gate.set();
    EXPECT_EQ(manager.wait(id, 50), 11u);
}

TEST_F(KxThreadTest, EventsAndCriticalSections) {
    // Without create() each operation reports failure, and wait() returns instead of blocking.
    Event none;
    EXPECT_FALSE(none.set());
    EXPECT_FALSE(none.reset());
    EXPECT_FALSE(none.wait(0));

    Event manual;
    ASSERT_TRUE(manual.create(true, false));
    EXPECT_TRUE(manual.wait(0));
    EXPECT_TRUE(manual.wait(0)) << "manual reset stays signalled";
    EXPECT_TRUE(manual.reset());
    EXPECT_FALSE(manual.wait(100));

    Event automatic;
    ASSERT_TRUE(automatic.create(false, true));
    // The event is already signalled, and signals do not add up: after this set() still only one
    // wait succeeds.
    EXPECT_TRUE(automatic.set());
    EXPECT_TRUE(automatic.wait(0));
    EXPECT_FALSE(automatic.wait(0)) << "auto reset clears on the first wait";

    CriticalSection section;
    section.enter();
    // The same thread may enter again while it is inside; each enter() is paired with one leave().
    section.enter();
    section.leave();
    section.leave();
}
