// The event queue's coalescing, order and stop rules, on its own thread and virtual time.

#include "librarian/KxEdLibThreadEventQueue.h"
#include "foundation/KxEvent.h"
#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <vector>

namespace {

struct Delivered {
    std::int32_t type;
    std::int32_t a;
};

// Records every event; an event of type hold blocks until released.
class Recorder : public IKxEdLibThreadEventQueueDelegate {
public:
    // Runs on the queue's thread. The event is recorded before anything is signalled, so a test
    // woken by entered or sawThree already finds it in events().
    void handleEvent(std::int32_t type, std::int32_t a, std::int32_t, std::int32_t) override {
        {
            // The lock ends with this block, before the wait below, so events() can be called
            // while an event is being held.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_events.push_back({type, a});
        }
        if (a == 3) {
            sawThree.set();
        }
        if (type == hold) {
            entered.set();
            release.wait(-1);
        }
        if (during) {
            // Moved out and cleared before the call, so it runs for one event only. Otherwise the
            // event it posts would make it post again.
            std::function<void()> call = std::move(during);
            during = nullptr;
            call();
        }
    }
    std::vector<Delivered> events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

    // No test posts type -100, so by default nothing is held.
    std::int32_t hold = -100;
    KxEvent entered;
    KxEvent release;
    KxEvent sawThree;
    std::function<void()> during;

private:
    std::mutex m_mutex;
    std::vector<Delivered> m_events;
};

// Members are destroyed in reverse order: the queue goes first, while the recorder it delivers to
// and the virtual time still exist.
class QueueTest : public ::testing::Test {
protected:
    KxVirtualTimeScope m_time;
    Recorder m_recorder;
    KxEdLibThreadEventQueue m_queue;
};

TEST_F(QueueTest, PostsWhileTheTypeRunsOrWaitsFollowTheDuplicateRules) {
    struct Case {
        const char* name;
        bool pendingAlready;
        bool allowDuplicate;
        bool accepted;
    };
    const Case cases[] = {
        {"running, no duplicates", false, false, false},
        {"running, duplicates allowed", false, true, true},
        {"pending already, duplicates allowed", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        recorder.hold = 6;
        KxEdLibThreadEventQueue queue;
        ASSERT_TRUE(queue.start(&recorder, nullptr));
        ASSERT_TRUE(queue.post(6, 1, 0, 0, false));
        // Once the handler has been entered, the first event is running and no longer waiting,
        // which is the state these cases are about.
        ASSERT_TRUE(recorder.entered.wait(5000));
        if (c.pendingAlready) {
            ASSERT_TRUE(queue.post(6, 2, 0, 0, true));
        }
        EXPECT_EQ(queue.post(6, 3, 0, 0, c.allowDuplicate), c.accepted);
        // Reset before the release, or the second event of type 6 would be held as well.
        recorder.hold = -100;
        recorder.release.set();
        ASSERT_TRUE(queue.stop(5000));
        const std::vector<Delivered> events = recorder.events();
        // The first event is delivered in every case. A second follows if one was pending or the
        // last post was accepted, and the pending one keeps its argument 2 because the post with 3
        // was refused.
        const std::size_t expected = 1 + (c.pendingAlready || c.accepted ? 1 : 0);
        ASSERT_EQ(events.size(), expected);
        if (expected == 2) {
            EXPECT_EQ(events[1].a, c.pendingAlready ? 2 : 3);
        }
    }
}

TEST_F(QueueTest, APendingTypeKeepsItsFirstArgumentsAndOrderHolds) {
    // The held event keeps the queue's thread busy, so the three posts below pile up and meet each
    // other while waiting.
    m_recorder.hold = 9;
    ASSERT_TRUE(m_queue.start(&m_recorder, nullptr));
    ASSERT_TRUE(m_queue.post(9, 0, 0, 0, false));
    ASSERT_TRUE(m_recorder.entered.wait(5000));
    EXPECT_TRUE(m_queue.post(4, 1, 0, 0, false));
    // Refused because a type 4 is waiting. That one keeps its argument 1 and its place ahead of
    // type 5.
    EXPECT_FALSE(m_queue.post(4, 2, 0, 0, false));
    EXPECT_TRUE(m_queue.post(5, 7, 0, 0, false));
    m_recorder.release.set();
    ASSERT_TRUE(m_queue.stop(5000));
    const std::vector<Delivered> events = m_recorder.events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1].type, 4);
    EXPECT_EQ(events[1].a, 1);
    EXPECT_EQ(events[2].type, 5);
    EXPECT_EQ(m_queue.threadId(), 0u);
}

TEST_F(QueueTest, EventsBehindAStopAndBeforeTheStartAreDiscarded) {
    // Accepted although the queue has not started, but never delivered: a true result does not
    // promise delivery.
    EXPECT_TRUE(m_queue.post(3, 0, 0, 0, false));
    m_recorder.hold = 8;
    ASSERT_TRUE(m_queue.start(&m_recorder, nullptr));
    ASSERT_TRUE(m_queue.post(8, 0, 0, 0, false));
    ASSERT_TRUE(m_recorder.entered.wait(5000));
    // The stop waits out its time-out behind the held event, then the event behind it is queued.
    EXPECT_FALSE(m_queue.stop(100));
    EXPECT_TRUE(m_queue.post(2, 0, 0, 0, false));
    m_recorder.release.set();
    // The stop that timed out is still in the queue, so once the held event returns, the thread
    // ends by itself and only has to be joined. The type 2 event lies behind that stop and is
    // dropped.
    m_queue.join();
    const std::vector<Delivered> events = m_recorder.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 8);
    EXPECT_EQ(m_queue.threadId(), 0u);
}

TEST_F(QueueTest, ADelegateMayPostItsOwnTypeAgainOnlyWithDuplicates) {
    // Called from inside the handler, while type 1 counts as running. Nothing is waiting yet, so
    // the flag for duplicates alone decides: argument 2 is refused and 3 is queued.
    m_recorder.during = [this] {
        EXPECT_FALSE(m_queue.post(1, 2, 0, 0, false));
        EXPECT_TRUE(m_queue.post(1, 3, 0, 0, true));
    };
    ASSERT_TRUE(m_queue.start(&m_recorder, nullptr));
    ASSERT_TRUE(m_queue.post(1, 1, 0, 0, false));
    // The second event is posted from the queue's thread. Stopping before it has arrived could put
    // the stop ahead of it and lose it.
    ASSERT_TRUE(m_recorder.sawThree.wait(5000));
    ASSERT_TRUE(m_queue.stop(5000));
    std::vector<std::int32_t> arguments;
    for (const Delivered& event : m_recorder.events()) {
        if (event.type == 1) {
            arguments.push_back(event.a);
        }
    }
    EXPECT_EQ(arguments, (std::vector<std::int32_t>{1, 3}));
}

TEST_F(QueueTest, ANullDelegateDropsEventsAndAQueueNeverStartedWaitsOutItsStop) {
    // Without a delegate the queue still runs: it accepts the event, has nobody to hand it to, and
    // stops in the normal way.
    ASSERT_TRUE(m_queue.start(nullptr, nullptr));
    EXPECT_TRUE(m_queue.post(1, 0, 0, 0, false));
    EXPECT_TRUE(m_queue.stop(5000));
    KxEdLibThreadEventQueue idle;
    // No thread is there to take up the stop, so the call can only run into its time-out and
    // return false.
    EXPECT_FALSE(idle.stop(2000));
    EXPECT_EQ(idle.threadId(), 0u);
}

} // namespace
