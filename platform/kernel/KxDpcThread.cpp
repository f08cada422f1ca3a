/*
 * Runs posted work on a dedicated thread at DISPATCH_LEVEL, one item at a time. Posting adds to a
 * queue or to a map ordered by deadline; the thread moves due entries to the queue, runs them with
 * the kernel lock released, and otherwise sleeps until the next deadline or a notification.
 * runHere() runs work on the calling thread instead, under the same running mutex, so the two do
 * not overlap. The state is shared with the thread and can outlive the object.
 */
#include "platform/kernel/KxDpcThread.h"

#include "platform/kernel/KeIrql.h"
#include "platform/kernel/internal/KxKernelWait.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

#include <deque>
#include <map>
#include <mutex>

// Guarded by the clock's mutex, so the thread waits through the clock like every other thread.
struct KxDpcThread::State {
    std::deque<std::function<void()>> work;
    // Deadline to ticket and work. Entries with equal deadlines keep the order they were posted
    // in.
    std::multimap<std::uint64_t, std::pair<std::uint64_t, std::function<void()>>> timed;
    std::uint64_t nextTicket = 1;
    bool stop = false;
    KxWaitList waiters;
    DWORD threadId = 0;
    // Held while work runs, on the thread or in runHere().
    std::mutex running;
};

namespace {

thread_local const KxDpcThread::State* t_runningHere = nullptr;

DWORD dpcThread(LPVOID parameter) {
    // The constructor passes a heap-allocated shared_ptr; the thread takes over its reference and
    // frees the holder.
    auto* owned = static_cast<std::shared_ptr<KxDpcThread::State>*>(parameter);
    std::shared_ptr<KxDpcThread::State> state = std::move(*owned);
    delete owned;
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    {
        KxKernelLock lock;
        state->threadId = GetCurrentThreadId();
    }
    for (;;) {
        // The clock is read with its lock released.
        const std::uint64_t now = KxClock::now();
        KxKernelLock lock;
        while (!state->timed.empty() && state->timed.begin()->first <= now) {
            state->work.push_back(std::move(state->timed.begin()->second.second));
            state->timed.erase(state->timed.begin());
        }
        if (!state->work.empty()) {
            std::function<void()> next = std::move(state->work.front());
            state->work.pop_front();
            lock.unlock();
            {
                std::lock_guard<std::mutex> running(state->running);
                next();
            }
            // Goes back for a fresh clock reading after each item. Stop is looked at only once the
            // queue is empty, so work already queued still runs.
            continue;
        }
        if (state->stop) {
            break;
        }
        const std::uint64_t deadline =
            state->timed.empty() ? KxClock::kNoDeadline : state->timed.begin()->first;
        // A timer posted meanwhile for an earlier time ends the wait too, so its deadline is waited for.
        kxKernelWait(
            lock, deadline,
            [&] {
                return !state->work.empty() || state->stop ||
                       (!state->timed.empty() && state->timed.begin()->first < deadline);
            },
            state->waiters);
    }
    KeLowerIrql(old);
    return 0;
}

} // namespace

KxDpcThread::KxDpcThread() : m_state(std::make_shared<State>()) {
    HANDLE thread = CreateThread(nullptr, 0, dpcThread, new std::shared_ptr<State>(m_state), 0, nullptr);
    m_threadHandle = thread;
}

KxDpcThread::~KxDpcThread() {
    {
        KxKernelLock lock;
        m_state->stop = true;
        m_state->timed.clear();
        kxKernelNotify(m_state->waiters);
    }
    // Deleted from its own work: the thread ends by itself after that work returns.
    if (!isCurrentThread()) {
        // Returns once the queue is drained. Inside runHere() this wait is skipped too: the caller
        // holds running, which the thread may need to finish.
        WaitForSingleObject(m_threadHandle, INFINITE);
    }
    CloseHandle(m_threadHandle);
}

void KxDpcThread::post(std::function<void()> work) {
    KxKernelLock lock;
    m_state->work.push_back(std::move(work));
    kxKernelNotify(m_state->waiters);
}

std::uint64_t KxDpcThread::postAt(std::uint64_t deadline, std::function<void()> work) {
    KxKernelLock lock;
    const std::uint64_t ticket = m_state->nextTicket++;
    m_state->timed.emplace(deadline, std::make_pair(ticket, std::move(work)));
    kxKernelNotify(m_state->waiters);
    return ticket;
}

// Does not wake the thread, which may sleep past this deadline until something notifies it;
// announce() with the ticket does that.
std::uint64_t KxDpcThread::postAtQuietly(std::uint64_t deadline, std::function<void()> work) {
    KxKernelLock lock;
    const std::uint64_t ticket = m_state->nextTicket++;
    m_state->timed.emplace(deadline, std::make_pair(ticket, std::move(work)));
    return ticket;
}

// Does nothing if the ticket was cancelled or its work has already moved to the queue.
void KxDpcThread::announce(std::uint64_t ticket) {
    KxKernelLock lock;
    for (const auto& entry : m_state->timed) {
        if (entry.second.first == ticket) {
            kxKernelNotify(m_state->waiters);
            return;
        }
    }
}

// True means the work will not run. False also covers work already moved to the queue, which may
// still be about to run.
bool KxDpcThread::cancel(std::uint64_t ticket) {
    KxKernelLock lock;
    for (auto it = m_state->timed.begin(); it != m_state->timed.end(); ++it) {
        if (it->second.first == ticket) {
            m_state->timed.erase(it);
            return true;
        }
    }
    return false;
}

void KxDpcThread::runHere(const std::function<void()>& work) {
    // The work may delete this object.
    const std::shared_ptr<State> state = m_state;
    // Waits for an item in progress. The mutex is not recursive, so work of this object must not
    // call runHere() on it.
    std::lock_guard<std::mutex> running(state->running);
    // Saved and restored, so runHere() calls on different objects can nest.
    const State* previous = t_runningHere;
    t_runningHere = state.get();
    KIRQL old;
    KeRaiseIrql(DISPATCH_LEVEL, &old);
    work();
    KeLowerIrql(old);
    t_runningHere = previous;
}

// Also true on a thread inside runHere() of this object, not just on its own thread.
bool KxDpcThread::isCurrentThread() const {
    if (t_runningHere == m_state.get()) {
        return true;
    }
    KxKernelLock lock;
    return GetCurrentThreadId() == m_state->threadId;
}
