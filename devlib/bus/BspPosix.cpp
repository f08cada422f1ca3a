/*
 * Builds the locks, condition variables, semaphores and threads of the bus code on Win32
 * primitives. The mutex pairs a critical section with a count of the owner's nested locks, which
 * lets BspCond_Wait release it fully.
 */
#include "devlib/bus/internal/BspPosix.h"

#include "platform/win32/WinHandle.h"

void BspMutex_Init(BspMutex* mutex) {
    InitializeCriticalSection(&mutex->section);
    mutex->depth = 0;
}

void BspMutex_Destroy(BspMutex* mutex) {
    DeleteCriticalSection(&mutex->section);
}

void BspMutex_Lock(BspMutex* mutex) {
    EnterCriticalSection(&mutex->section);
    // Changed only while the section is held, here after entering and in unlock before leaving.
    ++mutex->depth;
}

void BspMutex_Unlock(BspMutex* mutex) {
    --mutex->depth;
    LeaveCriticalSection(&mutex->section);
}

void BspCond_Init(BspCond* cond) {
    InitializeConditionVariable(&cond->variable);
}

void BspCond_Wait(BspCond* cond, BspMutex* mutex) {
    std::int32_t depth = mutex->depth;
    // The sleep gives up just one level of the section, so the extra ones are left first; at depth
    // 3 that is two. Otherwise no other thread could get in to signal.
    for (std::int32_t i = 1; i < depth; ++i) {
        LeaveCriticalSection(&mutex->section);
    }
    // Zeroed while still owned, so the next owner counts from 0; the saved depth is restored after
    // waking. Wakeups can be spurious, so callers must recheck their condition.
    mutex->depth = 0;
    SleepConditionVariableCS(&cond->variable, &mutex->section, INFINITE);
    for (std::int32_t i = 1; i < depth; ++i) {
        EnterCriticalSection(&mutex->section);
    }
    mutex->depth = depth;
}

void BspCond_Signal(BspCond* cond) {
    WakeConditionVariable(&cond->variable);
}

void BspCond_Broadcast(BspCond* cond) {
    WakeAllConditionVariable(&cond->variable);
}

bool BspSemaphore_Init(BspSemaphore* semaphore, std::int32_t initial) {
    semaphore->handle = CreateSemaphoreW(nullptr, initial, 0x7FFFFFFF, nullptr);
    return semaphore->handle != nullptr;
}

void BspSemaphore_Destroy(BspSemaphore* semaphore) {
    if (semaphore->handle != nullptr) {
        CloseHandle(semaphore->handle);
        semaphore->handle = nullptr;
    }
}

void BspSemaphore_Post(BspSemaphore* semaphore) {
    ReleaseSemaphore(semaphore->handle, 1, nullptr);
}

void BspSemaphore_Wait(BspSemaphore* semaphore) {
    WaitForSingleObject(semaphore->handle, INFINITE);
}

bool BspThread_Start(BspThread* thread, DWORD (*function)(void* argument), void* argument) {
    thread->handle = CreateThread(nullptr, 0, function, argument, 0, nullptr);
    if (thread->handle == nullptr) {
        return false;
    }
    // Priority must be set in the structure before starting; values below 99 keep the default.
    if (thread->priority >= 99) {
        SetThreadPriority(thread->handle, THREAD_PRIORITY_TIME_CRITICAL);
    }
    return true;
}

// Clearing the handle makes a repeated join, or one after a failed start, return at once.
void BspThread_Join(BspThread* thread) {
    if (thread->handle != nullptr) {
        WaitForSingleObject(thread->handle, INFINITE);
        CloseHandle(thread->handle);
        thread->handle = nullptr;
    }
}
