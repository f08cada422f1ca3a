#include "platform/win32/KxClock.h"

#include <linux/futex.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace {

std::int64_t sinceEpochNs(std::chrono::steady_clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

// A thread's own wake-up, a futex word. Parkers are reused, never freed, so a wake-up that
// reaches a parker after its waiter has gone costs the next owner one spurious wake at most.
struct Parker {
    static constexpr int kEmpty = 0;
    static constexpr int kWoken = 1;
    static constexpr int kAsleep = -1;
    std::atomic<int> state{kEmpty};
    Parker* nextFree = nullptr;
    // How long the owner's spinning waits lately took until their wake-up (a moving average of
    // nanoseconds). Only the owning thread touches it.
    std::uint64_t typicalWaitNs = 0;
    // When a waker last found the owner asleep (steady nanoseconds): a slept wait counts until
    // then, not until the owner ran again, else the sleep's own wake-up latency would count
    // against the spin that saves it.
    std::atomic<std::int64_t> wokenAtNs{0};
    // Waits since the last spin before a wait (KxClock::spinBeforeWait), owner only.
    unsigned waitsSinceSpin = 0;

    // Sleeps until woken, the absolute monotonic deadline (null for none) or a spurious wake;
    // first spins up to spinNs for a wake-up that comes that soon, which then costs neither a
    // sleep nor a wake-up call. The spin is left out where it could only keep a processor from
    // the thread that is to wake this one: on a single processor, and for a thread whose
    // wake-ups lately came later than a spin lasts.
    void park(const timespec* deadline, std::uint64_t spinNs) {
        using Clock = std::chrono::steady_clock;
        const bool spinning = spinNs != 0 && typicalWaitNs < spinNs && spinHelps();
        const Clock::time_point start = spinNs != 0 ? Clock::now() : Clock::time_point();
        bool caught = spinning && spin(spinNs);
        bool slept = false;
        if (state.fetch_sub(1, std::memory_order_acquire) == kWoken) {
            caught = true;
        } else {
            syscall(SYS_futex, &state, FUTEX_WAIT_BITSET | FUTEX_PRIVATE_FLAG, kAsleep, deadline, nullptr,
                    FUTEX_BITSET_MATCH_ANY);
            slept = state.exchange(kEmpty, std::memory_order_acquire) == kWoken;
        }
        if (spinNs == 0) {
            return;
        }
        // A spin that missed counts as a long wait, so that a few misses stop the spinning for a
        // good many waits; waits that are short again bring it back.
        const std::uint64_t cap = 4 * spinNs;
        const std::int64_t startNs = sinceEpochNs(start);
        const std::int64_t wokenAt = slept ? wokenAtNs.load(std::memory_order_relaxed) : 0;
        // A stamp from before this wait is a waker's that came late for an earlier one.
        const auto took =
            wokenAt >= startNs
                ? wokenAt - startNs
                : std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        const std::uint64_t waited =
            spinning && !caught ? cap : std::min<std::uint64_t>(static_cast<std::uint64_t>(took), cap);
        typicalWaitNs = (typicalWaitNs * 7 + waited) / 8;
    }

    static bool spinHelps() {
        static const bool several = [] {
            cpu_set_t set;
            CPU_ZERO(&set);
            return sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) > 1;
        }();
        return several;
    }

    // True when the wake-up came within the spin.
    bool spin(std::uint64_t spinNs) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(spinNs);
        for (unsigned i = 1; state.load(std::memory_order_relaxed) != kWoken; ++i) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
            if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) {
                return false;
            }
        }
        return true;
    }

    void unpark() {
        if (state.exchange(kWoken, std::memory_order_release) == kAsleep) {
            wokenAtNs.store(sinceEpochNs(std::chrono::steady_clock::now()), std::memory_order_relaxed);
            syscall(SYS_futex, &state, FUTEX_WAKE | FUTEX_PRIVATE_FLAG, 1, nullptr, nullptr, 0);
        }
    }
};

using Steady = std::chrono::steady_clock;

} // namespace

// One thread in KxClock::wait, on its own stack. Guarded by the wait lock.
struct KxWaiter {
    Parker* parker = nullptr;
    std::uint64_t deadline = KxClock::kNoDeadline;
    bool known = false;
    // Asleep, and counted so, until it has taken its wake-up.
    bool blocked = false;
    bool notified = false;
    KxWaiter* prev = nullptr;
    KxWaiter* next = nullptr;
};

// A waiter's place in one wait list.
struct KxWaitNode {
    KxWaitNode* prev = nullptr;
    KxWaitNode* next = nullptr;
    KxWaitList* list = nullptr;
    KxWaiter* waiter = nullptr;
};

namespace {

struct ClockState {
    // The wait lock and what it guards.
    std::mutex mutex;
    int knownThreads = 0;
    // Known threads asleep and not woken.
    int blockedKnown = 0;
    // Threads woken that have not yet taken their wake-up.
    int pendingWakes = 0;
    KxWaiter* firstWaiter = nullptr;
    // Woken under the wait lock, unparked once it is let go.
    std::vector<Parker*> toUnpark;
    Parker* freeParkers = nullptr;

    // The time lock and what it guards; isVirtual changes with both locks held, so either one
    // is enough to read it.
    std::mutex timeMutex;
    Steady::time_point start = Steady::now();
    // Real time: now = steady time since start + offset. Virtual time: now = virtualNow.
    std::int64_t offset = 0;
    bool isVirtual = false;
    // The same, for a look without either lock.
    std::atomic<bool> virtualSeen{false};
    std::uint64_t virtualNow = 0;
    // Wall clock (FILETIME units) at clock time 0.
    std::int64_t wallBase = 0;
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

enum class Known { NotYet, Yes, Detached };

// The calling thread's standing with the clock and its parker. A thread that ends known is
// taken off, and its parker goes back for reuse.
struct ThreadRecord {
    Known known = Known::NotYet;
    std::uint64_t wakeUps = 0;
    Parker* parker = nullptr;
    ~ThreadRecord() {
        if (known == Known::Yes) {
            KxClock::detachThread();
        }
        if (parker != nullptr) {
            KxWaitLock lock;
            ClockState& s = state();
            parker->nextFree = s.freeParkers;
            s.freeParkers = parker;
            parker = nullptr;
        }
    }
};

thread_local ThreadRecord tThread;

// With the wait lock held.
Parker* ownParkerLocked(ClockState& s) {
    if (tThread.parker == nullptr) {
        if (s.freeParkers != nullptr) {
            tThread.parker = s.freeParkers;
            s.freeParkers = s.freeParkers->nextFree;
            // The waits of the thread that had it say nothing of this one's.
            tThread.parker->typicalWaitNs = 0;
        } else {
            tThread.parker = new Parker;
        }
    }
    return tThread.parker;
}

// The parkers to wake as the wait lock is let go, taken out under it.
class Unparks {
public:
    explicit Unparks(ClockState& s) {
        m_count = s.toUnpark.size();
        if (m_count <= kInline) {
            std::copy(s.toUnpark.begin(), s.toUnpark.end(), m_inline);
        } else {
            m_more = s.toUnpark;
        }
        s.toUnpark.clear();
    }
    void run() {
        Parker* const* parkers = m_count <= kInline ? m_inline : m_more.data();
        for (std::size_t i = 0; i < m_count; ++i) {
            parkers[i]->unpark();
        }
    }

private:
    static constexpr std::size_t kInline = 16;
    Parker* m_inline[kInline];
    std::vector<Parker*> m_more;
    std::size_t m_count = 0;
};

std::int64_t steadyElapsed(const ClockState& s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - s.start).count();
}

// With the time lock held.
std::uint64_t nowTimeLocked(const ClockState& s) {
    return s.isVirtual ? s.virtualNow : static_cast<std::uint64_t>(steadyElapsed(s) + s.offset);
}

std::uint64_t readNow(ClockState& s) {
    std::lock_guard<std::mutex> lock(s.timeMutex);
    return nowTimeLocked(s);
}

// With the wait lock held: makes the calling thread known when it was neither known nor detached.
void attachLocked(ClockState& s, bool evenDetached) {
    if (tThread.known == Known::Yes || (tThread.known == Known::Detached && !evenDetached)) {
        return;
    }
    tThread.known = Known::Yes;
    ++s.knownThreads;
}

// With the wait lock held: the waiter counts as running from now on and is unparked once the
// lock is let go, so it does not wake only to find the lock taken.
void wakeLocked(ClockState& s, KxWaiter* waiter) {
    if (!waiter->blocked || waiter->notified) {
        return;
    }
    waiter->notified = true;
    s.blockedKnown -= waiter->known ? 1 : 0;
    ++s.pendingWakes;
    s.toUnpark.push_back(waiter->parker);
}

// With the wait lock held: virtual time moves to the nearest deadline only when every known
// thread sleeps and no woken thread is still on its way.
void maybeAdvanceLocked(ClockState& s) {
    if (!s.isVirtual || s.pendingWakes > 0 || s.blockedKnown < s.knownThreads) {
        return;
    }
    std::uint64_t next = KxClock::kNoDeadline;
    for (KxWaiter* waiter = s.firstWaiter; waiter != nullptr; waiter = waiter->next) {
        if (waiter->blocked && !waiter->notified && waiter->deadline < next) {
            next = waiter->deadline;
        }
    }
    if (next == KxClock::kNoDeadline) {
        return;
    }
    std::uint64_t reached = 0;
    {
        std::lock_guard<std::mutex> lock(s.timeMutex);
        if (next > s.virtualNow) {
            s.virtualNow = next;
        }
        reached = s.virtualNow;
    }
    for (KxWaiter* waiter = s.firstWaiter; waiter != nullptr; waiter = waiter->next) {
        if (waiter->deadline <= reached) {
            wakeLocked(s, waiter);
        }
    }
}

void wakeEveryWaiterLocked(ClockState& s) {
    for (KxWaiter* waiter = s.firstWaiter; waiter != nullptr; waiter = waiter->next) {
        wakeLocked(s, waiter);
    }
}

// With the wait lock held: the real-time deadline as a monotonic time, or null in virtual time
// and without a deadline.
const timespec* realDeadlineLocked(const ClockState& s, std::uint64_t deadline, timespec& out) {
    if (s.isVirtual || deadline == KxClock::kNoDeadline) {
        return nullptr;
    }
    // The steady clock is the monotonic clock.
    std::int64_t steadyNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(s.start.time_since_epoch()).count() +
        static_cast<std::int64_t>(deadline) - s.offset;
    out.tv_sec = static_cast<time_t>(steadyNs / 1000000000);
    out.tv_nsec = static_cast<long>(steadyNs % 1000000000);
    return &out;
}

} // namespace

void KxClock::linkNode(KxWaitList& list, KxWaitNode& node) {
    node.list = &list;
    node.prev = list.m_last;
    node.next = nullptr;
    (list.m_last != nullptr ? list.m_last->next : list.m_first) = &node;
    list.m_last = &node;
}

void KxClock::unlinkNode(KxWaitNode& node) {
    KxWaitList& list = *node.list;
    (node.prev != nullptr ? node.prev->next : list.m_first) = node.next;
    (node.next != nullptr ? node.next->prev : list.m_last) = node.prev;
}

std::uint64_t KxClock::now() {
    return readNow(state());
}

void KxClock::setVirtual(bool on) {
    ClockState& s = state();
    KxWaitLock lock;
    if (on) {
        attachLocked(s, true);
    }
    {
        std::lock_guard<std::mutex> timeLock(s.timeMutex);
        if (on == s.isVirtual) {
            return;
        }
        if (on) {
            s.virtualNow = nowTimeLocked(s);
        } else {
            s.offset = static_cast<std::int64_t>(s.virtualNow) - steadyElapsed(s);
        }
        s.isVirtual = on;
        s.virtualSeen.store(on, std::memory_order_relaxed);
    }
    wakeEveryWaiterLocked(s);
}

bool KxClock::isVirtual() {
    ClockState& s = state();
    std::lock_guard<std::mutex> lock(s.timeMutex);
    return s.isVirtual;
}

void KxClock::advance(std::uint64_t nanoseconds) {
    ClockState& s = state();
    KxWaitLock lock;
    std::uint64_t reached = 0;
    {
        std::lock_guard<std::mutex> timeLock(s.timeMutex);
        if (!s.isVirtual) {
            return;
        }
        s.virtualNow += nanoseconds;
        reached = s.virtualNow;
    }
    for (KxWaiter* waiter = s.firstWaiter; waiter != nullptr; waiter = waiter->next) {
        if (waiter->deadline <= reached) {
            wakeLocked(s, waiter);
        }
    }
}

std::uint64_t KxClock::systemTime() {
    ClockState& s = state();
    std::lock_guard<std::mutex> lock(s.timeMutex);
    return static_cast<std::uint64_t>(s.wallBase + static_cast<std::int64_t>(nowTimeLocked(s) / 100));
}

void KxClock::setSystemTime(std::uint64_t fileTime) {
    ClockState& s = state();
    std::lock_guard<std::mutex> lock(s.timeMutex);
    s.wallBase = static_cast<std::int64_t>(fileTime) - static_cast<std::int64_t>(nowTimeLocked(s) / 100);
}

void KxClock::attachThread() {
    KxWaitLock lock;
    attachLocked(state(), true);
}

void KxClock::detachThread() {
    ClockState& s = state();
    KxWaitLock lock;
    if (tThread.known == Known::Yes) {
        --s.knownThreads;
        maybeAdvanceLocked(s);
    }
    tThread.known = Known::Detached;
}

void KxClock::threadCreated() {
    KxWaitLock lock;
    ++state().knownThreads;
}

void KxClock::threadNotStarted() {
    ClockState& s = state();
    KxWaitLock lock;
    --s.knownThreads;
    maybeAdvanceLocked(s);
}

void KxClock::adoptThread() {
    tThread.known = Known::Yes;
}

bool KxClock::waitOn(KxWaitLock&, KxWaitList* const* lists, std::size_t count, std::uint64_t deadline,
                     std::uint64_t spinNs, ReadyFunction ready, void* context) {
    ClockState& s = state();
    attachLocked(s, false);
    if (ready(context)) {
        return true;
    }
    if (deadline != kNoDeadline && readNow(s) >= deadline) {
        return false;
    }
    KxWaiter self;
    self.parker = ownParkerLocked(s);
    self.deadline = deadline;
    self.known = tThread.known == Known::Yes;
    constexpr std::size_t kInlineNodes = 4;
    KxWaitNode inlineNodes[kInlineNodes];
    std::unique_ptr<KxWaitNode[]> moreNodes(count > kInlineNodes ? new KxWaitNode[count] : nullptr);
    KxWaitNode* nodes = count > kInlineNodes ? moreNodes.get() : inlineNodes;
    for (std::size_t i = 0; i < count; ++i) {
        nodes[i].waiter = &self;
        linkNode(*lists[i], nodes[i]);
    }
    self.next = s.firstWaiter;
    if (s.firstWaiter != nullptr) {
        s.firstWaiter->prev = &self;
    }
    s.firstWaiter = &self;

    bool result = false;
    for (;;) {
        self.blocked = true;
        s.blockedKnown += self.known ? 1 : 0;
        maybeAdvanceLocked(s);
        while (!self.notified) {
            timespec realDeadline{};
            const timespec* until = realDeadlineLocked(s, deadline, realDeadline);
            if (until != nullptr && readNow(s) >= deadline) {
                break;
            }
            // Virtual time needs no spin: its waits are woken by steps of the clock.
            const std::uint64_t spin = s.isVirtual ? 0 : spinNs;
            Unparks woken(s);
            s.mutex.unlock();
            woken.run();
            self.parker->park(until, spin);
            s.mutex.lock();
        }
        self.blocked = false;
        if (self.notified) {
            self.notified = false;
            --s.pendingWakes;
            ++tThread.wakeUps;
        } else {
            s.blockedKnown -= self.known ? 1 : 0;
        }
        maybeAdvanceLocked(s);
        if (ready(context)) {
            result = true;
            break;
        }
        if (deadline != kNoDeadline && readNow(s) >= deadline) {
            break;
        }
    }

    (self.prev != nullptr ? self.prev->next : s.firstWaiter) = self.next;
    if (self.next != nullptr) {
        self.next->prev = self.prev;
    }
    for (std::size_t i = 0; i < count; ++i) {
        unlinkNode(nodes[i]);
    }
    return result;
}

void KxClock::notifyAll(KxWaitList& list) {
    ClockState& s = state();
    for (KxWaitNode* node = list.m_first; node != nullptr; node = node->next) {
        wakeLocked(s, node->waiter);
    }
}

void KxClock::notifyOne(KxWaitList& list) {
    ClockState& s = state();
    for (KxWaitNode* node = list.m_first; node != nullptr; node = node->next) {
        if (node->waiter->blocked && !node->waiter->notified) {
            wakeLocked(s, node->waiter);
            return;
        }
    }
}

KxClock::Spin KxClock::spinOn(ReadyFunction ready, void* context) {
    // Only where waitSpinning's spin would spin, and only for a thread the clock already counts
    // as running, so that a wait caught here leaves the clock's view of the thread as it was.
    // A thread whose wake-ups came late spins again now and then: a wait that sleeps takes
    // longer than its wake-up came, so without a probe the thread would never spin again.
    constexpr unsigned kProbeEvery = 16;
    Parker* parker = tThread.parker;
    if (tThread.known != Known::Yes || parker == nullptr ||
        state().virtualSeen.load(std::memory_order_relaxed) || !Parker::spinHelps()) {
        return Spin::NotTried;
    }
    const bool probe = parker->typicalWaitNs >= kSpinNs;
    if (probe && ++parker->waitsSinceSpin < kProbeEvery) {
        return Spin::NotTried;
    }
    parker->waitsSinceSpin = 0;
    const auto start = Steady::now();
    const auto until = start + std::chrono::nanoseconds(kSpinNs);
    bool caught = false;
    for (unsigned i = 1;; ++i) {
        if (ready(context)) {
            caught = true;
            break;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        if (i % 64 == 0 && Steady::now() >= until) {
            break;
        }
    }
    // Counted as the park's spin counts: a miss as a long wait.
    const std::uint64_t cap = 4 * kSpinNs;
    const auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Steady::now() - start).count();
    const std::uint64_t waited =
        caught ? std::min<std::uint64_t>(static_cast<std::uint64_t>(took), cap) : cap;
    // A probe that caught its wake-up shows the wake-ups come soon again.
    parker->typicalWaitNs = probe && caught ? waited : (parker->typicalWaitNs * 7 + waited) / 8;
    return caught ? Spin::Caught : Spin::Missed;
}

std::uint64_t KxClock::wakeUps() {
    return tThread.wakeUps;
}

std::uint64_t KxClock::deadlineAfterMs(DWORD milliseconds) {
    if (milliseconds == 0xFFFFFFFF) {
        return kNoDeadline;
    }
    return now() + static_cast<std::uint64_t>(milliseconds) * 1000000;
}

KxWaitLock::KxWaitLock() {
    lock();
}

KxWaitLock::~KxWaitLock() {
    if (m_owned) {
        unlock();
    }
}

void KxWaitLock::lock() {
    state().mutex.lock();
    m_owned = true;
}

void KxWaitLock::unlock() {
    ClockState& s = state();
    Unparks woken(s);
    m_owned = false;
    s.mutex.unlock();
    woken.run();
}
