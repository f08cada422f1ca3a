#pragma once
// The bus library's thread primitives in the shape of POSIX threads, built on the platform's
// critical sections, condition variables, semaphores and threads so that every wait goes through
// the platform clock.

#include "platform/win32/WinConditionVariable.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"

#include <cstdint>

// A recursive mutex with its depth count: waiting on a condition releases every level.
struct BspMutex {
    CRITICAL_SECTION section;
    std::int32_t depth;
};

void BspMutex_Init(BspMutex* mutex);
void BspMutex_Destroy(BspMutex* mutex);
void BspMutex_Lock(BspMutex* mutex);
void BspMutex_Unlock(BspMutex* mutex);

struct BspCond {
    CONDITION_VARIABLE variable;
};

void BspCond_Init(BspCond* cond);
// Saves the depth, releases every level but one, waits (releasing the last), then takes the
// levels back and restores the depth. The caller holds the mutex.
void BspCond_Wait(BspCond* cond, BspMutex* mutex);
void BspCond_Signal(BspCond* cond);
void BspCond_Broadcast(BspCond* cond);

struct BspSemaphore {
    HANDLE handle;
};

bool BspSemaphore_Init(BspSemaphore* semaphore, std::int32_t initial);
void BspSemaphore_Destroy(BspSemaphore* semaphore);
void BspSemaphore_Post(BspSemaphore* semaphore);
void BspSemaphore_Wait(BspSemaphore* semaphore);

struct BspThread {
    HANDLE handle;
    std::int32_t priority;
    const char* name;
};

// A priority of 99 asks for the time-critical class.
bool BspThread_Start(BspThread* thread, DWORD (*function)(void* argument), void* argument);
void BspThread_Join(BspThread* thread);
