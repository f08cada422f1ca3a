/*
 * Carries a request from pending to finished through the bits of one atomic word, so that a
 * completion and a cancel can race from different threads. Whichever sets kClaimed first stores
 * the result and calls finish, which publishes it with kDone, sets the event and wakes sleepers;
 * the loser returns and leaves the result alone. A cancel routine must be stored before
 * publishRoutine sets its bit, and the result is read only after kDone.
 */
#include "platform/win32/WinDeviceRequest.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinSync.h"

WinDeviceRequest::WinDeviceRequest(DWORD controlCode, const void* input, DWORD inputSize, DWORD outputSize)
    : m_controlCode(controlCode),
      m_input(input == nullptr ? std::vector<BYTE>{}
                               : std::vector<BYTE>(static_cast<const BYTE*>(input),
                                                   static_cast<const BYTE*>(input) + inputSize)),
      m_outputSize(outputSize) {}

// The acquire pairs with the release in publishRoutine: a claimer that sees kRoutine also sees the
// routine's fields fully written.
bool WinDeviceRequest::claim(bool& hadRoutine) {
    unsigned state = m_state.load(std::memory_order_relaxed);
    do {
        if ((state & kClaimed) != 0) {
            return false;
        }
    } while (!m_state.compare_exchange_weak(state, state | kClaimed, std::memory_order_acquire,
                                            std::memory_order_relaxed));
    hadRoutine = (state & kRoutine) != 0;
    return true;
}

void WinDeviceRequest::finish() {
    // Read before kDone is published: unless a waiter is marked, no member is touched after that,
    // since the owner may then let the request go.
    const HANDLE event = m_event;
    const unsigned before = m_state.fetch_or(kDone, std::memory_order_acq_rel);
    // The event's own lock is the wait lock: set outside it.
    if (event != nullptr) {
        SetEvent(event);
    }
    if ((before & kWaiting) == 0) {
        return;
    }
    // A waiter marked the request under the wait lock before it slept, and cannot return before
    // this thread lets the lock go; the caller's hold keeps the request alive meanwhile.
    KxWaitLock lock;
    KxClock::notifyAll(m_waiters);
}

bool WinDeviceRequest::complete(DWORD error, const void* output, DWORD bytes) {
    bool hadRoutine = false;
    if (!claim(hadRoutine)) {
        return false;
    }
    if (hadRoutine && m_cancelRoutine) {
        m_cancelRoutine = nullptr;
    }
    if (output != nullptr) {
        const BYTE* begin = static_cast<const BYTE*>(output);
        // With an output size of 4, an offer of 10 bytes is cut to 4; the error is stored as given
        // either way.
        m_output.assign(begin, begin + (bytes < m_outputSize ? bytes : m_outputSize));
    }
    m_error = error;
    finish();
    return true;
}

bool WinDeviceRequest::publishRoutine() {
    unsigned state = m_state.load(std::memory_order_relaxed);
    do {
        if ((state & kClaimed) != 0) {
            // Never published: no claimer looks at the routine.
            m_cancelRoutine = nullptr;
            m_cancelPlain = nullptr;
            return false;
        }
    } while (!m_state.compare_exchange_weak(state, state | kRoutine, std::memory_order_release,
                                            std::memory_order_relaxed));
    return true;
}

bool WinDeviceRequest::setCancelRoutine(std::function<void()> routine) {
    m_cancelRoutine = std::move(routine);
    return publishRoutine();
}

bool WinDeviceRequest::setCancelRoutine(void (*routine)(void* context), void* context) {
    m_cancelPlain = routine;
    m_cancelContext = context;
    return publishRoutine();
}

void WinDeviceRequest::cancel() {
    bool hadRoutine = false;
    if (!claim(hadRoutine)) {
        return;
    }
    std::function<void()> routine;
    void (*plain)(void*) = nullptr;
    void* context = nullptr;
    if (hadRoutine) {
        // Moved to locals, so the routine runs after finish has released the waiters and without
        // using the request's members.
        routine = std::move(m_cancelRoutine);
        m_cancelRoutine = nullptr;
        plain = m_cancelPlain;
        context = m_cancelContext;
    }
    m_error = ERROR_OPERATION_ABORTED;
    finish();
    if (routine) {
        routine();
    }
    if (plain != nullptr) {
        plain(context);
    }
}

bool WinDeviceRequest::isPending() const {
    return (m_state.load(std::memory_order_acquire) & kClaimed) == 0;
}

DWORD WinDeviceRequest::wait() {
    if ((m_state.load(std::memory_order_acquire) & kDone) != 0) {
        return m_error;
    }
    // A completion caught before the request is marked waiting is finished without the wait lock.
    const KxClock::Spin spin =
        KxClock::spinBeforeWait([this] { return (m_state.load(std::memory_order_acquire) & kDone) != 0; });
    if (spin == KxClock::Spin::Caught) {
        return m_error;
    }
    // Runs under the wait lock. If the claimer is midway, state 2 becomes 10 here, and finish
    // finds kWaiting in the old value and notifies; if finish came first, kDone is seen and there
    // is no sleep. A failed exchange reloads the state and tries again.
    auto ready = [this] {
        unsigned state = m_state.load(std::memory_order_acquire);
        while ((state & kDone) == 0) {
            if ((state & kWaiting) != 0 ||
                m_state.compare_exchange_weak(state, state | kWaiting, std::memory_order_acquire)) {
                return false;
            }
        }
        return true;
    };
    KxWaitLock lock;
    if (spin == KxClock::Spin::Missed) {
        KxClock::wait(lock, m_waiters, KxClock::kNoDeadline, ready);
    } else {
        KxClock::waitSpinning(lock, m_waiters, KxClock::kNoDeadline, ready);
    }
    return m_error;
}

DWORD WinDeviceRequest::error() const {
    // Gives 0 until kDone is set. That is also ERROR_SUCCESS, so 0 alone does not tell a running
    // request from a successful one.
    return (m_state.load(std::memory_order_acquire) & kDone) != 0 ? m_error : 0;
}
