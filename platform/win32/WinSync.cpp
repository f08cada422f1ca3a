/*
 * Provides events, mutexes, semaphores, critical sections and sleeping on top of one wait lock and
 * the clock's wait lists. A handle leads to a state that handles of the same name share; setters
 * change that state under the wait lock and wake its waiters. A wait tests its objects under the
 * lock and, once satisfied, consumes them before letting the lock go, so no other thread can slip
 * in between. Critical sections avoid the lock while uncontended: an atomic word names the owner,
 * and the wait lock comes in only when a thread has to wait or be woken.
 */
#include "platform/win32/WinSync.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/internal/WinCriticalSection.h"
#include "platform/win32/internal/WinMachineLock.h"
#include "platform/win32/internal/WinWaitable.h"

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// The state of an event, mutex or semaphore; handles opened by name share one.
struct SyncState {
    virtual ~SyncState() = default;
    KxWaitList waiters;
    // Tells whether a wait by this thread could succeed now. It is asked with the wait lock held,
    // and a yes takes nothing from the count or ownership; consume() does that.
    virtual bool signalled(DWORD threadId) const = 0;
    virtual void consume(DWORD threadId) = 0;
};

// An auto-reset event is cleared by the wait that it satisfies, so one SetEvent lets one waiter
// through. A manual-reset event stays set until ResetEvent.
struct EventState : SyncState {
    bool manualReset = false;
    bool set = false;
    bool signalled(DWORD) const override { return set; }
    void consume(DWORD) override {
        if (!manualReset) {
            set = false;
        }
    }
};

// Owner 0 means free, which works because thread ids are never 0. The owner's own waits succeed at
// once and raise recursion, and each needs its own ReleaseMutex.
struct MutexState : SyncState {
    DWORD owner = 0;
    DWORD recursion = 0;
    bool signalled(DWORD threadId) const override { return owner == 0 || owner == threadId; }
    void consume(DWORD threadId) override {
        owner = threadId;
        ++recursion;
    }
};

struct SemaphoreState : SyncState {
    LONG count = 0;
    LONG maximum = 0;
    // A machine-wide semaphore's count is also a lock file's lock, held while the count is 0.
    std::unique_ptr<WinMachineLock> machine;
    // The local count is tested first, so the file lock is not tried while this process has the
    // count at 0.
    bool signalled(DWORD) const override { return count > 0 && (!machine || machine->tryLock()); }
    void consume(DWORD) override { --count; }
    void released() {
        // The lock file is let go only once the count is back at its maximum, so count must be
        // raised before this call.
        if (machine && count == maximum) {
            machine->unlock();
        }
    }
};

// Separate handles to one named object are separate SyncHandles over the same state, which lives
// as long as one of them holds it.
class SyncHandle : public WinWaitable {
public:
    SyncHandle(WinHandleKind kind, std::shared_ptr<SyncState> state)
        : WinWaitable(kind), m_state(std::move(state)) {}
    bool signalled(DWORD threadId) const override { return m_state->signalled(threadId); }
    void consume(DWORD threadId) override { m_state->consume(threadId); }
    KxWaitList& waiters() override { return m_state->waiters; }
    // The cast is unchecked, so T must match the kind the handle was fetched with, as syncHandle()
    // ensures for its callers.
    template <class T> T& state() const { return static_cast<T&>(*m_state); }
    const std::shared_ptr<SyncState>& shared() const { return m_state; }

private:
    std::shared_ptr<SyncState> m_state;
};

// The weak pointer keeps the table from holding an object alive after its last handle is gone. The
// kind is kept so that a name cannot be opened as another type of object.
struct NamedState {
    WinHandleKind kind;
    std::weak_ptr<SyncState> state;
};

// Guarded by the wait lock (KxWaitLock). Never destroyed, like the clock.
std::map<std::u16string, NamedState>& names() {
    static auto* table = new std::map<std::u16string, NamedState>;
    return *table;
}

// Makes the object, or opens the live one of the same name. make() runs with the lock held.
template <class T, class Make> HANDLE createSync(WinHandleKind kind, LPCWSTR name, Make make) {
    KxWaitLock lock;
    std::shared_ptr<SyncState> state;
    DWORD error = ERROR_SUCCESS;
    if (name && *name) {
        auto it = names().find(name);
        if (it != names().end()) {
            // Gives null when the named object has already died. The name then counts as free,
            // whatever kind it had, and a new object is made below.
            state = it->second.state.lock();
            if (state && it->second.kind != kind) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            // For an object that already exists make() is not run, so the caller's initial state,
            // ownership or counts are ignored.
            error = state ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS;
        }
    }
    if (!state) {
        auto created = std::make_shared<T>();
        make(*created);
        state = created;
        if (name && *name) {
            // Dead names are swept out whenever a new named object is made, which keeps the table
            // from growing without end.
            for (auto it = names().begin(); it != names().end();) {
                it = it->second.state.expired() ? names().erase(it) : std::next(it);
            }
            names()[name] = NamedState{kind, state};
        }
    }
    lock.unlock();
    // Set on success too, so that a caller can tell a new object (ERROR_SUCCESS) from an opened
    // one.
    SetLastError(error);
    return WinHandleCreate(std::make_shared<SyncHandle>(kind, std::move(state)));
}

std::shared_ptr<SyncHandle> syncHandle(HANDLE handle, WinHandleKind kind) {
    return WinHandleGet<SyncHandle>(handle, kind);
}

// Accepts whatever object derives from WinWaitable, threads included, unlike syncHandle(), which
// asks for one kind.
std::shared_ptr<WinWaitable> waitable(HANDLE handle) {
    std::shared_ptr<WinWaitable> object = std::dynamic_pointer_cast<WinWaitable>(WinHandleGet(handle));
    if (!object) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return object;
}

} // namespace

HANDLE CreateEventW(SECURITY_ATTRIBUTES*, BOOL manualReset, BOOL initialState, LPCWSTR name) {
    return createSync<EventState>(WinHandleKind::Event, name, [&](EventState& event) {
        event.manualReset = manualReset != FALSE;
        event.set = initialState != FALSE;
    });
}

BOOL SetEvent(HANDLE event) {
    std::shared_ptr<SyncHandle> handle = syncHandle(event, WinHandleKind::Event);
    if (!handle) {
        return FALSE;
    }
    KxWaitLock lock;
    handle->state<EventState>().set = true;
    // Wakes all waiters even for an auto-reset event: each tests again under the lock, and those
    // that come after the first consumer find it cleared and go on waiting.
    KxClock::notifyAll(handle->waiters());
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    std::shared_ptr<SyncHandle> handle = syncHandle(event, WinHandleKind::Event);
    if (!handle) {
        return FALSE;
    }
    KxWaitLock lock;
    handle->state<EventState>().set = false;
    return TRUE;
}

HANDLE CreateMutexW(SECURITY_ATTRIBUTES*, BOOL initialOwner, LPCWSTR name) {
    DWORD self = GetCurrentThreadId();
    return createSync<MutexState>(WinHandleKind::Mutex, name, [&](MutexState& mutex) {
        if (initialOwner) {
            // Goes through consume() so that owner and recursion are set together, as if the
            // creator had waited once.
            mutex.consume(self);
        }
    });
}

BOOL ReleaseMutex(HANDLE mutex) {
    std::shared_ptr<SyncHandle> handle = syncHandle(mutex, WinHandleKind::Mutex);
    if (!handle) {
        return FALSE;
    }
    DWORD self = GetCurrentThreadId();
    KxWaitLock lock;
    MutexState& state = handle->state<MutexState>();
    if (state.owner != self) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    // Waiters are woken only at the outermost release: after three waits by the owner, the first
    // two calls just count down.
    if (--state.recursion == 0) {
        state.owner = 0;
        KxClock::notifyAll(handle->waiters());
    }
    return TRUE;
}

HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES*, LONG initialCount, LONG maximumCount, LPCWSTR name) {
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return createSync<SemaphoreState>(WinHandleKind::Semaphore, name, [&](SemaphoreState& semaphore) {
        semaphore.count = initialCount;
        semaphore.maximum = maximumCount;
        // A file lock is either held or free, so it can stand for a count only when the maximum is
        // 1.
        if (maximumCount == 1 && WinMachineLock::isMachineName(name)) {
            semaphore.machine = std::make_unique<WinMachineLock>(name);
            if (initialCount == 0) {
                // Made taken: take the machine's lock too, when nobody else holds it.
                semaphore.machine->tryLock();
            }
        }
    });
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
    std::shared_ptr<SyncHandle> handle = syncHandle(semaphore, WinHandleKind::Semaphore);
    if (!handle) {
        return FALSE;
    }
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    KxWaitLock lock;
    SemaphoreState& state = handle->state<SemaphoreState>();
    // Comparing with the room left avoids overflow in count + releaseCount. With maximum 3 and
    // count 2, a release of 2 exceeds the room of 1 and fails without changing the count.
    if (releaseCount > state.maximum - state.count) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    if (previousCount) {
        *previousCount = state.count;
    }
    state.count += releaseCount;
    state.released();
    KxClock::notifyAll(handle->waiters());
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, TRUE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    // The upper limit also keeps the fixed array of wait lists below from being overrun.
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    // These references keep the objects and their wait lists alive during the wait, even if
    // another thread closes the handles meanwhile.
    std::vector<std::shared_ptr<WinWaitable>> objects;
    objects.reserve(count);
    for (DWORD i = 0; i < count; ++i) {
        objects.push_back(waitable(handles[i]));
        if (!objects.back()) {
            return WAIT_FAILED;
        }
    }
    KxWaitList* lists[MAXIMUM_WAIT_OBJECTS];
    for (DWORD i = 0; i < count; ++i) {
        lists[i] = &objects[i]->waiters();
    }
    DWORD self = GetCurrentThreadId();
    std::uint64_t deadline = KxClock::deadlineAfterMs(milliseconds);
    KxWaitLock lock;
    DWORD index = 0;
    // The test only looks and records an index. Waiting for all thus consumes nothing until every
    // object is ready in the same pass, and waiting for one picks the lowest ready index.
    bool done = KxClock::wait(lock, lists, count, deadline, [&] {
        for (DWORD i = 0; i < count; ++i) {
            bool signalled = objects[i]->signalled(self);
            if (!waitAll && signalled) {
                index = i;
                return true;
            }
            if (waitAll && !signalled) {
                return false;
            }
        }
        // Reaching the end means that all were ready when waiting for all, but that none was when
        // waiting for one.
        return waitAll != FALSE;
    });
    if (!done) {
        return WAIT_TIMEOUT;
    }
    if (waitAll) {
        for (const std::shared_ptr<WinWaitable>& object : objects) {
            object->consume(self);
        }
        return WAIT_OBJECT_0;
    }
    // Only the reported object is consumed: with objects 1 and 2 both ready, the result is
    // WAIT_OBJECT_0 + 1 and object 2 stays signalled.
    objects[index]->consume(self);
    return WAIT_OBJECT_0 + index;
}

namespace {

// Bit 0 is free for the mark because thread ids are multiples of 4: owner 8 with possible waiters
// reads as 9.
constexpr DWORD kMayWait = 1;

// With the wait lock held, for a thread that waits to own the section: takes it when it is free,
// else marks it so its leave wakes a waiter. The taker marks it too, since others may still wait.
bool takeOrMarkLocked(CRITICAL_SECTION* section, DWORD threadId) {
    // A failed exchange reloads word, so each round decides on the current value. That matters
    // because threads enter and leave on the fast path without the wait lock.
    DWORD word = section->LockWord.load(std::memory_order_relaxed);
    for (;;) {
        if (word == 0) {
            if (section->LockWord.compare_exchange_weak(word, threadId | kMayWait, std::memory_order_acquire,
                                                        std::memory_order_relaxed)) {
                return true;
            }
        } else if ((word & kMayWait) != 0 || section->LockWord.compare_exchange_weak(
                                                 word, word | kMayWait, std::memory_order_relaxed)) {
            // The mark is now in place, so the owner's fast leave will fail and it must come
            // through releaseLocked().
            return false;
        }
    }
}

// With the wait lock held, by the owner. The waiter is woken before the word is cleared: once it
// is clear, a new owner may take, leave and delete the section, so nothing of it is touched after.
void releaseLocked(CRITICAL_SECTION* section) {
    // The woken thread cannot test the word before the caller drops the wait lock, and by then the
    // word is 0.
    KxClock::notifyOne(section->Waiters);
    section->LockWord.store(0, std::memory_order_release);
}

} // namespace

// Plain stores without the wait lock, so this must be finished before another thread uses the
// section.
void InitializeCriticalSection(CRITICAL_SECTION* section) {
    section->LockWord.store(0, std::memory_order_relaxed);
    section->RecursionCount = 0;
    section->Waiters = KxWaitList();
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    section->LockWord.store(0, std::memory_order_relaxed);
    section->RecursionCount = 0;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    const DWORD self = GetCurrentThreadId();
    DWORD word = 0;
    // On failure word receives the current value, which the recursion test below relies on.
    if (section->LockWord.compare_exchange_strong(word, self, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
        section->RecursionCount = 1;
        return;
    }
    // Only this thread ever stores its own id, so a match cannot be outdated and RecursionCount
    // may be changed without a lock.
    if ((word & ~kMayWait) == self) {
        ++section->RecursionCount;
        return;
    }
    KxWaitLock lock;
    WinCriticalSectionAcquireLocked(lock, section, self, 1);
}

// Takes the same two quick paths as EnterCriticalSection, but on failure neither waits nor marks
// the word, so the owner's leave stays cheap.
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section) {
    const DWORD self = GetCurrentThreadId();
    DWORD word = 0;
    if (section->LockWord.compare_exchange_strong(word, self, std::memory_order_acquire,
                                                  std::memory_order_relaxed)) {
        section->RecursionCount = 1;
        return TRUE;
    }
    if ((word & ~kMayWait) == self) {
        ++section->RecursionCount;
        return TRUE;
    }
    return FALSE;
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    const DWORD self = GetCurrentThreadId();
    // A leave by a thread that does not own the section does nothing.
    if ((section->LockWord.load(std::memory_order_relaxed) & ~kMayWait) != self) {
        return;
    }
    if (--section->RecursionCount > 0) {
        return;
    }
    DWORD word = self;
    // Succeeds only when no mark is set: for owner 8 the word must be exactly 8, and 9 leads to
    // the slow path. Release order publishes the owner's writes to the next thread to enter.
    if (section->LockWord.compare_exchange_strong(word, 0, std::memory_order_release,
                                                  std::memory_order_relaxed)) {
        return;
    }
    // Marked: only waiters, under the wait lock, change the word while it is owned.
    KxWaitLock lock;
    releaseLocked(section);
}

// Gives up all levels of ownership at once and returns how many there were, or 0 if the thread is
// not the owner. Passing that number to WinCriticalSectionAcquireLocked restores the same depth.
LONG WinCriticalSectionReleaseLocked(CRITICAL_SECTION* section, DWORD threadId) {
    if ((section->LockWord.load(std::memory_order_relaxed) & ~kMayWait) != threadId) {
        return 0;
    }
    LONG recursion = section->RecursionCount;
    // RecursionCount belongs to the owner, so it is read and cleared before the word is given up.
    section->RecursionCount = 0;
    releaseLocked(section);
    return recursion;
}

void WinCriticalSectionAcquireLocked(KxWaitLock& lock, CRITICAL_SECTION* section, DWORD threadId,
                                     LONG recursion) {
    // The condition itself takes the section when it succeeds, so once the wait returns the thread
    // is the owner and may write RecursionCount.
    KxClock::wait(lock, section->Waiters, KxClock::kNoDeadline,
                  [&] { return takeOrMarkLocked(section, threadId); });
    section->RecursionCount = recursion;
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    std::uint64_t deadline = KxClock::deadlineAfterMs(milliseconds);
    KxWaitLock lock;
    // With no wait lists and a condition that is never true, only the deadline ends this wait.
    KxClock::wait(lock, nullptr, 0, deadline, [] { return false; });
}
