#include "vaderadado/foundation/KxThreadManager.h"

#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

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
    lock_.enter();
    auto* record = new THREADINFO;
    record->doneEvent.create(false, false);
    record->doneEvent.reset();
    record->id = nextId_++;
    record->function = function;
    record->argument = argument;
    registry_[record->id] = record;
    *outId = record->id;
    auto* holder = new ThreadHolder;
    holder->handle = CreateThread(nullptr, 0, threadProcedure, record, 0, &holder->systemId);
    if (holder->handle == nullptr) {
        registry_.erase(record->id);
        delete holder;
        delete record;
        lock_.leave();
        return KX_E_THREAD_START;
    }
    record->thread = holder;
    lock_.leave();
    return KX_OK;
}

bool KxThreadManager::isRunning(std::uint32_t id) {
    lock_.enter();
    auto* node = registry_.find(id);
    const bool running = node != nullptr && node->value->running;
    lock_.leave();
    return running;
}

KxResult KxThreadManager::wait(std::uint32_t id, std::uint32_t timeoutMs) {
    lock_.enter();
    auto* node = registry_.find(id);
    if (node == nullptr) {
        lock_.leave();
        return KX_E_THREAD_UNKNOWN;
    }
    THREADINFO* record = node->value;
    if (record->stopping) {
        lock_.leave();
        return KX_E_WAIT_IN_PROGRESS;
    }
    record->stopping = true;
    lock_.leave();

    // While stopping is set, neither terminate nor another wait touches the record.
    const bool done = record->doneEvent.wait(timeoutMs);
    lock_.enter();
    if (!done) {
        record->stopping = false;
        lock_.leave();
        return KX_E_TIMEOUT;
    }
    const KxResult result = record->result;
    releaseLocked(record);
    lock_.leave();
    return result;
}

void KxThreadManager::terminate(std::uint32_t id) {
    lock_.enter();
    auto* node = registry_.find(id);
    if (node != nullptr && !node->value->stopping) {
        THREADINFO* record = node->value;
        if (record->thread != nullptr && WaitForSingleObject(record->thread->handle, 100) == WAIT_TIMEOUT) {
            TerminateThread(record->thread->handle, 0);
        }
        releaseLocked(record);
    }
    lock_.leave();
}

void KxThreadManager::releaseLocked(THREADINFO* record) {
    if (record->thread != nullptr) {
        CloseHandle(record->thread->handle);
        delete record->thread;
        record->thread = nullptr;
    }
    registry_.erase(record->id);
    // A thread still running keeps its reference, and with it the record and its event.
    dropReference(record);
}

} // namespace kxdrv
