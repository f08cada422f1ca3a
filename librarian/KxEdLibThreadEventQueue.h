#pragma once
// A single-consumer event queue with a thread of its own. Producers on any thread post small
// events; the thread hands them in order to the delegate, outside the queue's lock. A type is
// never pending twice; allowDuplicate lets the type being delivered queue once more. Events
// posted before the thread runs, and those behind a stop, are discarded.

#include "foundation/KxEvent.h"
#include "foundation/KxLock.h"
#include "foundation/KxThreadPool.h"
#include "librarian/IKxEdLibThreadEventQueueDelegate.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

class KxEdLibThreadEventQueue : public KxThreadPool::IThreadEntry {
public:
    static constexpr std::int32_t kStopType = -1;
    static constexpr std::int32_t kNoEvent = -2;

    struct Event {
        std::int32_t type;
        std::int32_t a;
        std::int32_t b;
        std::int32_t c;
    };

    KxEdLibThreadEventQueue();
    // Waits for a thread that still runs: it uses the lock, the events and the delegate.
    ~KxEdLibThreadEventQueue() override;
    KxEdLibThreadEventQueue(const KxEdLibThreadEventQueue&) = delete;
    KxEdLibThreadEventQueue& operator=(const KxEdLibThreadEventQueue&) = delete;

    // Starts the thread once an earlier one has ended, and returns once it runs. keepAlive (the queue's
    // owner) is held by the thread until it ends, so a stop that timed out never frees what the thread uses.
    bool start(IKxEdLibThreadEventQueueDelegate* delegate, std::shared_ptr<void> keepAlive);
    bool post(std::int32_t type, std::int32_t a, std::int32_t b, std::int32_t c, bool allowDuplicate);
    // Appends the stop record and waits for the thread up to the time-out; true when it ended.
    bool stop(std::int32_t timeoutMs);
    // Waits without limit for a thread that runs or ran to end and forgets it.
    void join();
    std::int32_t run(void* argument) override;

    // The pool id of the running thread, 0 when none runs.
    unsigned threadId() const { return m_threadId; }
    bool onQueueThread() const;

private:
    std::atomic<unsigned> m_threadId{0};
    // The pool's id of the last thread started, kept for the join after it ended.
    std::atomic<unsigned> m_poolId{0};
    std::atomic<std::uint32_t> m_systemThread{0};
    std::atomic<IKxEdLibThreadEventQueueDelegate*> m_delegate{nullptr};
    std::shared_ptr<void> m_keepAlive;
    KxLock m_lock;
    KxEvent m_wakeEvent;
    std::deque<Event> m_events;
    Event m_running{kNoEvent, 0, 0, 0};
    KxEvent m_stoppedEvent;
    // Set once the thread has discarded what was posted before it ran.
    KxEvent m_runningEvent;
};
