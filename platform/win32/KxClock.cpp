#include "platform/win32/KxClock.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

struct Waiter {
    std::uint64_t deadline;
    const std::function<bool()>* ready;
    bool known;
};

struct ClockState {
    std::mutex mutex;
    std::condition_variable changed;
    Steady::time_point start = Steady::now();
    // Real time: now = steady time since start + offset. Virtual time: now = virtualNow.
    std::int64_t offset = 0;
    bool isVirtual = false;
    std::uint64_t virtualNow = 0;
    // Wall clock (FILETIME units) at clock time 0.
    std::int64_t wallBase = 0;
    int knownThreads = 0;
    std::vector<Waiter*> waiters;
};

// 100-ns units from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kFileTimeOf1970 = 116444736000000000;

ClockState& createState() {
    // Never destroyed: abandoned threads may still wait at process exit.
    ClockState* state = new ClockState;
    std::int64_t unix100ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count() /
                             100;
    state->wallBase = kFileTimeOf1970 + unix100ns;
    return *state;
}

ClockState& state() {
    static ClockState& instance = createState();
    return instance;
}

thread_local bool tKnown = false;

std::uint64_t realNowLocked(const ClockState& s) {
    std::int64_t elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - s.start).count();
    return static_cast<std::uint64_t>(elapsed + s.offset);
}

std::uint64_t nowLocked(const ClockState& s) {
    return s.isVirtual ? s.virtualNow : realNowLocked(s);
}

// Virtual time moves to the nearest deadline only when every known thread waits and no waiter
// can go on (its condition holds or its deadline has come).
void maybeAdvanceLocked(ClockState& s) {
    if (!s.isVirtual) {
        return;
    }
    int knownWaiting = 0;
    std::uint64_t next = KxClock::kNoDeadline;
    for (const Waiter* waiter : s.waiters) {
        if (waiter->deadline <= s.virtualNow || (*waiter->ready)()) {
            return;
        }
        knownWaiting += waiter->known ? 1 : 0;
        next = std::min(next, waiter->deadline);
    }
    if (knownWaiting < s.knownThreads || next == KxClock::kNoDeadline) {
        return;
    }
    s.virtualNow = next;
    s.changed.notify_all();
}

} // namespace

std::uint64_t KxClock::now() {
    ClockState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return nowLocked(s);
}

void KxClock::setVirtual(bool on) {
    ClockState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (on == s.isVirtual) {
        return;
    }
    if (on) {
        s.virtualNow = realNowLocked(s);
        if (!tKnown) {
            tKnown = true;
            ++s.knownThreads;
        }
    } else {
        std::int64_t elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - s.start).count();
        s.offset = static_cast<std::int64_t>(s.virtualNow) - elapsed;
    }
    s.isVirtual = on;
    s.changed.notify_all();
}

bool KxClock::isVirtual() {
    ClockState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.isVirtual;
}

void KxClock::advance(std::uint64_t nanoseconds) {
    ClockState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.isVirtual) {
        s.virtualNow += nanoseconds;
        s.changed.notify_all();
    }
}

std::uint64_t KxClock::systemTime() {
    ClockState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<std::uint64_t>(s.wallBase + static_cast<std::int64_t>(nowLocked(s) / 100));
}

void KxClock::setSystemTime(std::uint64_t fileTime) {
    ClockState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.wallBase = static_cast<std::int64_t>(fileTime) - static_cast<std::int64_t>(nowLocked(s) / 100);
}

void KxClock::attachThread() {
    ClockState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!tKnown) {
        tKnown = true;
        ++s.knownThreads;
    }
}

void KxClock::detachThread() {
    ClockState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (tKnown) {
        tKnown = false;
        --s.knownThreads;
        maybeAdvanceLocked(s);
    }
}

void KxClock::threadCreated() {
    ClockState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.knownThreads;
}

void KxClock::threadNotStarted() {
    ClockState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    --s.knownThreads;
    maybeAdvanceLocked(s);
}

void KxClock::adoptThread() {
    tKnown = true;
}

std::mutex& KxClock::mutex() {
    return state().mutex;
}

bool KxClock::wait(std::unique_lock<std::mutex>& lock, std::uint64_t deadline,
                   const std::function<bool()>& ready) {
    ClockState& s = state();
    Waiter self{deadline, &ready, tKnown};
    for (;;) {
        if (ready()) {
            return true;
        }
        if (deadline != kNoDeadline && nowLocked(s) >= deadline) {
            return false;
        }
        s.waiters.push_back(&self);
        if (s.isVirtual) {
            maybeAdvanceLocked(s);
            if (deadline > s.virtualNow && !ready()) {
                s.changed.wait(lock);
            }
        } else if (deadline == kNoDeadline) {
            s.changed.wait(lock);
        } else {
            std::int64_t steadyNs = static_cast<std::int64_t>(deadline) - s.offset;
            s.changed.wait_until(lock, s.start + std::chrono::nanoseconds(steadyNs));
        }
        s.waiters.erase(std::find(s.waiters.begin(), s.waiters.end(), &self));
    }
}

void KxClock::notifyAll() {
    state().changed.notify_all();
}

std::uint64_t KxClock::deadlineAfterMs(DWORD milliseconds) {
    if (milliseconds == 0xFFFFFFFF) {
        return kNoDeadline;
    }
    return now() + static_cast<std::uint64_t>(milliseconds) * 1000000;
}
