#include "librarian/KxEdLibThreadEventQueue.h"

#include "platform/win32/WinThread.h"

#include <algorithm>
#include <utility>

KxEdLibThreadEventQueue::KxEdLibThreadEventQueue() = default;

KxEdLibThreadEventQueue::~KxEdLibThreadEventQueue() {
    // The owner held by the thread can end on the thread itself; it cannot join itself.
    if (onQueueThread()) {
        KxThreadPool::instance()->removeThread(m_poolId.exchange(0));
    } else {
        join();
    }
    m_threadId = 0;
}

bool KxEdLibThreadEventQueue::onQueueThread() const {
    const std::uint32_t thread = m_systemThread;
    return thread != 0 && thread == GetCurrentThreadId();
}

bool KxEdLibThreadEventQueue::start(IKxEdLibThreadEventQueueDelegate* delegate,
                                    std::shared_ptr<void> keepAlive) {
    // A thread that outlived its stop still delivers; a second consumer would break the order.
    join();
    m_delegate = delegate;
    m_threadId = 0;
    m_keepAlive = std::move(keepAlive);
    unsigned id = 0;
    m_runningEvent.reset();
    m_lock.lock();
    const bool started = KxThreadPool::instance()->startThread(this, nullptr, &id);
    if (started) {
        m_poolId = id;
        m_threadId = id;
    } else {
        m_keepAlive.reset();
    }
    m_lock.unlock();
    // Posts made once start returns must not fall to the thread's first clearing of the list.
    if (started) {
        m_runningEvent.wait(-1);
    }
    return started;
}

void KxEdLibThreadEventQueue::join() {
    const unsigned id = m_poolId.exchange(0);
    if (id != 0) {
        KxThreadPool::instance()->join(id, -1);
    }
}

bool KxEdLibThreadEventQueue::post(std::int32_t type, std::int32_t a, std::int32_t b, std::int32_t c,
                                   bool allowDuplicate) {
    m_lock.lock();
    const bool running = m_running.type == type && !allowDuplicate;
    const bool pending = std::any_of(m_events.begin(), m_events.end(),
                                     [type](const Event& event) { return event.type == type; });
    if (running || pending) {
        m_lock.unlock();
        return false;
    }
    m_events.push_back({type, a, b, c});
    m_lock.unlock();
    m_wakeEvent.set();
    return true;
}

bool KxEdLibThreadEventQueue::stop(std::int32_t timeoutMs) {
    // Reset before the stop is queued: a thread already busy may take it and end at once.
    m_stoppedEvent.reset();
    m_lock.lock();
    m_events.push_back({kStopType, 0, 0, 0});
    m_lock.unlock();
    m_wakeEvent.set();
    return m_stoppedEvent.wait(timeoutMs);
}

std::int32_t KxEdLibThreadEventQueue::run(void*) {
    // start writes the ids and the owner under the lock; wait for it before reading them.
    m_lock.lock();
    std::shared_ptr<void> keepAlive = std::move(m_keepAlive);
    m_systemThread = GetCurrentThreadId();
    m_running = {kNoEvent, 0, 0, 0};
    m_events.clear();
    m_wakeEvent.reset();
    m_lock.unlock();
    m_runningEvent.set();
    bool stopped = false;
    while (!stopped) {
        m_wakeEvent.wait(-1);
        m_wakeEvent.reset();
        m_lock.lock();
        while (!m_events.empty() && !stopped) {
            m_running = m_events.front();
            m_events.pop_front();
            const Event event = m_running;
            m_lock.unlock();
            IKxEdLibThreadEventQueueDelegate* delegate = m_delegate;
            if (event.type == kStopType) {
                stopped = true;
            } else if (delegate != nullptr) {
                delegate->handleEvent(event.type, event.a, event.b, event.c);
            }
            m_lock.lock();
            m_running = {kNoEvent, 0, 0, 0};
        }
        if (stopped) {
            m_events.clear();
        }
        m_lock.unlock();
    }
    // Cleared first: a stop that returns with the thread ended sees no thread.
    m_threadId = 0;
    m_stoppedEvent.set();
    return 0;
}
