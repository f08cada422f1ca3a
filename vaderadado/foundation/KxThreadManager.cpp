/*
 * Starts threads and keeps a record of each in a registry by id, under m_lock. The registry and
 * the running thread share the record: each gives up its reference through dropReference, and the
 * last one deletes it. A finished thread stays registered until wait fetches its result or
 * terminate or shutdown removes it, in each case by way of releaseLocked. The stopping flag marks
 * a record that a wait has claimed.
 */
#include "vaderadado/foundation/KxThreadManager.h"

#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "vaderadado/foundation/CriticalSectionLock.h"

#include <vector>

namespace kxdrv {

struct KxThreadManager::ThreadHolder {
    HANDLE handle = nullptr;
    DWORD systemId = 0;
};

namespace {

void dropReference(KxThreadManager::THREADINFO* record) {
    if (--record->references == 0) {
        delete record;
    }
}

DWORD threadProcedure(LPVOID parameter) {
    auto* record = static_cast<KxThreadManager::THREADINFO*>(parameter);
    // The result is stored before the event is set, because wait reads it as soon as it wakes. The
    // reference goes last, since the event lies inside the record.
    record->result = record->function(record->argument);
    record->running = false;
    record->doneEvent.set();
    dropReference(record);
    return 0;
}

} // namespace

KxThreadManager& KxThreadManager::instance() {
    // Lives as long as its module, which a running thread keeps loaded (the platform pins the
    // module of a thread's function), so it outlives every thread it started.
    static KxThreadManager manager;
    return manager;
}

KxResult KxThreadManager::start(KxThreadFunction function, void* argument, std::uint32_t* outId) {
    m_lock.enter();
    auto* record = new THREADINFO;
    record->doneEvent.create(false, false);
    record->doneEvent.reset();
    record->id = m_nextId++;
    record->function = function;
    record->argument = argument;
    m_registry[record->id] = record;
    *outId = record->id;
    auto* holder = new ThreadHolder;
    // m_lock stays held until the holder is in the record, so no other caller finds the record
    // half set up.
    holder->handle = CreateThread(nullptr, 0, threadProcedure, record, 0, &holder->systemId);
    if (holder->handle == nullptr) {
        // No thread exists to hold a reference, so the record is deleted outright.
        m_registry.erase(record->id);
        delete holder;
        delete record;
        m_lock.leave();
        return KX_E_THREAD_START;
    }
    record->thread = holder;
    m_lock.leave();
    return KX_OK;
}

bool KxThreadManager::isRunning(std::uint32_t id) {
    m_lock.enter();
    auto* node = m_registry.find(id);
    const bool running = node != nullptr && node->value->running;
    m_lock.leave();
    return running;
}

KxResult KxThreadManager::wait(std::uint32_t id, std::uint32_t timeoutMs) {
    m_lock.enter();
    auto* node = m_registry.find(id);
    if (node == nullptr) {
        m_lock.leave();
        return KX_E_THREAD_UNKNOWN;
    }
    THREADINFO* record = node->value;
    if (record->stopping) {
        m_lock.leave();
        return KX_E_WAIT_IN_PROGRESS;
    }
    record->stopping = true;
    m_lock.leave();

    // While stopping is set, neither terminate nor another wait touches the record.
    const bool done = record->doneEvent.wait(timeoutMs);
    m_lock.enter();
    if (!done) {
        // Giving up the claim lets terminate or a later wait take the record.
        record->stopping = false;
        m_lock.leave();
        return KX_E_TIMEOUT;
    }
    // Copied first, because releaseLocked may delete the record.
    const KxResult result = record->result;
    releaseLocked(record);
    m_lock.leave();
    return result;
}

void KxThreadManager::terminate(std::uint32_t id) {
    CriticalSectionLock lock(m_lock);
    auto* node = m_registry.find(id);
    if (node != nullptr && !node->value->stopping) {
        terminateLocked(node->value);
    }
}

void KxThreadManager::shutdown() {
    CriticalSectionLock lock(m_lock);
    // Gathered first, because terminateLocked erases entries from the registry that the loop
    // walks.
    std::vector<THREADINFO*> ending;
    for (auto* node = m_registry.first(); node != nullptr; node = m_registry.next(node)) {
        if (!node->value->stopping) {
            ending.push_back(node->value);
        }
    }
    for (THREADINFO* record : ending) {
        terminateLocked(record);
    }
}

void KxThreadManager::terminateLocked(THREADINFO* record) {
    // The thread gets 100 ms to end by itself; threadProcedure takes no lock of its own, so it can
    // finish while m_lock is held here.
    if (record->thread != nullptr && WaitForSingleObject(record->thread->handle, 100) == WAIT_TIMEOUT) {
        TerminateThread(record->thread->handle, 0);
    }
    releaseLocked(record);
}

void KxThreadManager::releaseLocked(THREADINFO* record) {
    if (record->thread != nullptr) {
        CloseHandle(record->thread->handle);
        delete record->thread;
        record->thread = nullptr;
    }
    // The erase reads record->id and so has to come before the reference is dropped.
    m_registry.erase(record->id);
    // A thread still running keeps its reference, and with it the record and its event.
    dropReference(record);
}

} // namespace kxdrv
