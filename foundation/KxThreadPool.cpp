/*
 * Starts Windows threads and keeps a shared record for each registered one, in a dictionary keyed
 * by pool id under the pool's lock. The worker holds its own reference to the record, stores its
 * result there and signals the record's event; join waits on that event outside the lock, reads
 * the result and drops the registration. Cancelling is a flag in the record that others set and
 * the thread body asks for. Helpers for the main-thread mark, sleeping and the time of day follow.
 */
#include "foundation/KxThreadPool.h"

#include "foundation/KxDictionary.h"
#include "foundation/KxEvent.h"
#include "foundation/KxMutex.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"

#include <atomic>
#include <memory>
#include <mutex>

// Closing the handle does not end the thread; it only gives the handle back once the last
// reference to the record goes.
struct KxThreadPool::THREADINFO {
    ~THREADINFO() {
        if (thread) {
            CloseHandle(thread);
        }
    }

    HANDLE thread = nullptr;
    DWORD systemThreadId = 0;
    unsigned poolId = 0;
    // startThread fills either entry or function. The entry object is not deleted here, so it must
    // outlive the run.
    IThreadEntry* entry = nullptr;
    ThreadProc function = nullptr;
    void* argument = nullptr;
    KxEvent done;
    std::int32_t result = 0;
    bool running = true;
    // Like cancelRequested, read and written under the pool's lock.
    bool joinPending = false;
    bool cancelRequested = false;
};

struct KxThreadPool::Private {
    KxMutex lock;
    // The pool's reference; each running thread holds another.
    KxDictionary<unsigned, std::shared_ptr<THREADINFO>> threads;
};

namespace {

std::mutex gInstanceGuard;
KxThreadPool* gInstance = nullptr;
// One counter for the process, taken under the starting pool's lock.
std::atomic<unsigned> gNextPoolId{1};
// 0 means that no thread has been marked yet; Windows gives no thread that id.
std::atomic<DWORD> gMainThread{0};

} // namespace

std::uint32_t KxThreadPool::threadMain(void* parameter) {
    // Takes over the heap copy made by start, so the worker's reference goes when this function
    // returns, even if the pool is gone by then.
    std::unique_ptr<std::shared_ptr<THREADINFO>> owner(static_cast<std::shared_ptr<THREADINFO>*>(parameter));
    THREADINFO& info = **owner;
    std::int32_t result = 0;
    if (info.entry) {
        result = info.entry->run(info.argument);
    } else if (info.function) {
        result = info.function(info.argument);
    }
    // The result must be stored before done is set: join reads it without the lock as soon as its
    // wait succeeds.
    info.result = result;
    info.running = false;
    info.done.set();
    return 0;
}

KxThreadPool::KxThreadPool() : m_d(new Private) {}

KxThreadPool::~KxThreadPool() {
    // Threads that still run keep their records; the rest go with the pool's references.
    delete m_d;
}

KxThreadPool* KxThreadPool::instance() {
    std::lock_guard<std::mutex> guard(gInstanceGuard);
    if (!gInstance) {
        gInstance = new KxThreadPool;
    }
    return gInstance;
}

void KxThreadPool::destroyInstance() {
    KxThreadPool* pool = nullptr;
    {
        std::lock_guard<std::mutex> guard(gInstanceGuard);
        pool = gInstance;
        // Cleared under the guard, so a later instance() makes a new pool instead of returning the
        // one about to be deleted.
        gInstance = nullptr;
    }
    delete pool;
}

bool KxThreadPool::startThread(ThreadProc function, void* argument, unsigned* id) {
    auto info = std::make_shared<THREADINFO>();
    info->function = function;
    info->argument = argument;
    return start(std::move(info), id);
}

bool KxThreadPool::startThread(IThreadEntry* entry, void* argument, unsigned* id) {
    auto info = std::make_shared<THREADINFO>();
    info->entry = entry;
    info->argument = argument;
    return start(std::move(info), id);
}

bool KxThreadPool::start(std::shared_ptr<THREADINFO> info, unsigned* id) {
    // Held from creation to registration, so a new thread that calls into the pool waits until its
    // record is complete.
    m_d->lock.lock();
    auto* threadReference = new std::shared_ptr<THREADINFO>(info);
    DWORD systemId = 0;
    HANDLE thread = CreateThread(nullptr, 0, threadMain, threadReference, 0, &systemId);
    if (!thread) {
        // No thread exists to take over the copy, so it is freed here.
        delete threadReference;
        m_d->lock.unlock();
        return false;
    }
    info->thread = thread;
    info->systemThreadId = systemId;
    try {
        m_d->threads.findOrInsert(gNextPoolId, info);
    } catch (eKxException) {
        // The thread runs on unregistered, owning its record alone.
        m_d->lock.unlock();
        return false;
    }
    // Key and poolId agree: with the counter at 5 the record is filed under 5, gets poolId 5, and
    // the counter moves to 6.
    info->poolId = gNextPoolId++;
    if (id) {
        *id = info->poolId;
    }
    m_d->lock.unlock();
    return true;
}

KxErr KxThreadPool::join(unsigned id, std::int32_t milliseconds) {
    m_d->lock.lock();
    auto it = m_d->threads.find(id);
    if (it.isEnd()) {
        m_d->lock.unlock();
        return KxERRFAIL;
    }
    // This reference keeps the record and its event alive during the wait, even if removeThread
    // drops the entry meanwhile.
    std::shared_ptr<THREADINFO> info = it.value();
    if (info->joinPending) {
        m_d->lock.unlock();
        return KxERR_THREAD_JOIN_PENDING;
    }
    info->joinPending = true;
    // Waiting with the lock held would block a worker that polls isCancelRequested, and with it
    // the end being waited for.
    m_d->lock.unlock();

    if (!info->done.wait(milliseconds)) {
        m_d->lock.lock();
        // Lets a later join try again.
        info->joinPending = false;
        m_d->lock.unlock();
        return KxERR_THREAD_JOIN_TIMEOUT;
    }
    std::int32_t result = info->result;
    removeThread(id);
    return result;
}

void KxThreadPool::requestCancel(unsigned id) {
    m_d->lock.lock();
    auto it = m_d->threads.find(id);
    if (!it.isEnd()) {
        it.value()->cancelRequested = true;
    }
    m_d->lock.unlock();
}

bool KxThreadPool::isCancelRequested(unsigned id) {
    m_d->lock.lock();
    auto it = m_d->threads.find(id);
    bool requested = !it.isEnd() && it.value()->cancelRequested;
    m_d->lock.unlock();
    return requested;
}

void KxThreadPool::removeThread(unsigned id) {
    // Declared outside the locked stretch: if this is the last reference, the record is destroyed
    // after the unlock.
    std::shared_ptr<THREADINFO> info;
    m_d->lock.lock();
    auto it = m_d->threads.find(id);
    if (!it.isEnd()) {
        info = std::move(it.value());
        m_d->threads.remove(id);
    }
    m_d->lock.unlock();
}

void KxSetMainThread() {
    gMainThread = GetCurrentThreadId();
}

bool KxIsMainThread() {
    return gMainThread != 0 && gMainThread == GetCurrentThreadId();
}

void KxSleep(std::int32_t milliseconds) {
    Sleep(milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds));
}

int KxGetTimeOfDay(KxTimeVal* time) {
    if (!time) {
        return 0;
    }
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    std::uint64_t units = (static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // FILETIME counts 100 ns steps from 1601, hence the division by 10; the constant is the
    // microseconds from 1601 to 1970. 116444736000000000 steps give 0.
    std::int64_t microseconds = static_cast<std::int64_t>(units / 10) - 11644473600000000LL;
    time->tv_sec = static_cast<std::int32_t>(microseconds / 1000000);
    time->tv_usec = static_cast<std::int32_t>(microseconds % 1000000);
    return 0;
}
