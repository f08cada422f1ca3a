/*
 * Runs periodic callbacks, one thread per timer, and counts requested timer periods. timeSetEvent
 * enters a timer in a table and hands its thread a shared reference; the thread alternates between
 * waiting for a deadline and calling back until timeKillEvent sets the killed flag. The wait lock
 * guards the table and that flag but is released during a callback, so a callback can itself start
 * or kill timers. The period counts have a separate mutex.
 */
#include "platform/win32/WinMultimediaTimer.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinThread.h"

#include <map>
#include <memory>
#include <mutex>

namespace {

constexpr UINT kPeriodMin = 1;
constexpr UINT kPeriodMax = 1000000;
constexpr std::uint64_t kMs = 1000000;

struct Timer {
    UINT id = 0;
    std::uint64_t period = 0;
    std::uint64_t firstDeadline = 0;
    LPTIMECALLBACK callback = nullptr;
    DWORD_PTR user = 0;
    // Guarded by the wait lock (KxWaitLock).
    bool killed = false;
    bool inCallback = false;
    // The timer's thread waits here for a kill, killers for the end of a callback.
    KxWaitList waiters;
};

// Guarded by the wait lock (KxWaitLock). Never destroyed: timer threads may run at exit.
struct Timers {
    std::map<UINT, std::shared_ptr<Timer>> running;
    UINT nextId = 1;
};

Timers& timers() {
    static Timers* instance = new Timers;
    return *instance;
}

struct Periods {
    std::mutex mutex;
    // An entry exists only while its count is above zero, so timeEndPeriod recognises an unmatched
    // end by the missing key.
    std::map<UINT, int> counts;
};

Periods& periods() {
    static Periods* instance = new Periods;
    return *instance;
}

// The timer whose thread is the calling one.
thread_local const Timer* tOwnTimer = nullptr;

DWORD runTimer(LPVOID parameter) {
    // Takes over the heap copy made by timeSetEvent, which keeps the timer alive here after
    // timeKillEvent drops it from the table.
    std::unique_ptr<std::shared_ptr<Timer>> holder(static_cast<std::shared_ptr<Timer>*>(parameter));
    Timer& timer = **holder;
    tOwnTimer = &timer;
    KxWaitLock lock;
    for (std::uint64_t deadline = timer.firstDeadline;; deadline += timer.period) {
        if (KxClock::wait(lock, timer.waiters, deadline, [&] { return timer.killed; })) {
            break;
        }
        // Set before the lock is released, so a killer that gets the lock during the callback
        // knows to wait.
        timer.inCallback = true;
        lock.unlock();
        timer.callback(timer.id, 0, timer.user, 0, 0);
        lock.lock();
        timer.inCallback = false;
        KxClock::notifyAll(timer.waiters);
    }
    tOwnTimer = nullptr;
    return 0;
}

} // namespace

MMRESULT timeGetDevCaps(TIMECAPS* caps, UINT size) {
    if (caps == nullptr || size < sizeof(TIMECAPS)) {
        return TIMERR_NOCANDO;
    }
    caps->wPeriodMin = kPeriodMin;
    caps->wPeriodMax = kPeriodMax;
    return TIMERR_NOERROR;
}

MMRESULT timeBeginPeriod(UINT period) {
    if (period < kPeriodMin || period > kPeriodMax) {
        return TIMERR_NOCANDO;
    }
    std::lock_guard<std::mutex> lock(periods().mutex);
    ++periods().counts[period];
    return TIMERR_NOERROR;
}

MMRESULT timeEndPeriod(UINT period) {
    std::lock_guard<std::mutex> lock(periods().mutex);
    auto it = periods().counts.find(period);
    if (it == periods().counts.end()) {
        return TIMERR_NOCANDO;
    }
    if (--it->second == 0) {
        periods().counts.erase(it);
    }
    return TIMERR_NOERROR;
}

MMRESULT timeSetEvent(UINT delay, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT event) {
    if (delay < kPeriodMin || delay > kPeriodMax || callback == nullptr ||
        (event & ~TIME_KILL_SYNCHRONOUS) != TIME_PERIODIC) {
        return 0;
    }
    auto timer = std::make_shared<Timer>();
    // The 64-bit kMs widens the product: the longest delay gives 1000000 * 1000000 = 10^12 ns, too
    // large for 32 bits.
    timer->period = delay * kMs;
    timer->firstDeadline = KxClock::now() + timer->period;
    timer->callback = callback;
    timer->user = user;
    {
        KxWaitLock lock;
        Timers& t = timers();
        // Zero means failure to the caller, so it is skipped when the counter wraps, as are ids
        // still running.
        while (t.nextId == 0 || t.running.count(t.nextId) != 0) {
            ++t.nextId;
        }
        timer->id = t.nextId++;
        t.running[timer->id] = timer;
    }
    // The thread owns this object once CreateThread succeeds; otherwise it is deleted below.
    auto* holder = new std::shared_ptr<Timer>(timer);
    HANDLE thread = CreateThread(nullptr, 0, runTimer, holder, 0, nullptr);
    if (thread == nullptr) {
        delete holder;
        KxWaitLock lock;
        timers().running.erase(timer->id);
        return 0;
    }
    CloseHandle(thread);
    return timer->id;
}

MMRESULT timeKillEvent(UINT timerId) {
    KxWaitLock lock;
    Timers& t = timers();
    auto it = t.running.find(timerId);
    if (it == t.running.end()) {
        return MMSYSERR_INVALPARAM;
    }
    // This reference keeps the timer valid for the wait below, even if its thread ends meanwhile.
    std::shared_ptr<Timer> timer = it->second;
    t.running.erase(it);
    timer->killed = true;
    KxClock::notifyAll(timer->waiters);
    // Inside the timer's own callback inCallback stays true until this call returns, so waiting
    // would never end.
    if (tOwnTimer != timer.get()) {
        KxClock::wait(lock, timer->waiters, KxClock::kNoDeadline, [&] { return !timer->inCallback; });
    }
    return TIMERR_NOERROR;
}

DWORD timeGetTime() {
    return static_cast<DWORD>(KxClock::now() / 1000000u);
}
