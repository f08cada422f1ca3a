#pragma once
// Events, mutexes, semaphores, critical sections, waits and Sleep. Every wait with a time-out
// reads the platform clock (KxClock), so tests can run them on virtual time.

#include "platform/win32/KxWaitList.h"
#include "platform/win32/WinTypes.h"

#include <atomic>

constexpr DWORD INFINITE = 0xFFFFFFFF;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_ABANDONED = 0x80;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

// A name given to an event, mutex or semaphore opens the live object of that name when there is
// one (the last error is then ERROR_ALREADY_EXISTS).
HANDLE CreateEventW(SECURITY_ATTRIBUTES* attributes, BOOL manualReset, BOOL initialState, LPCWSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

HANDLE CreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL initialOwner, LPCWSTR name);
BOOL ReleaseMutex(HANDLE mutex);

// A semaphore of maximum count 1 named "Global\..." is machine-wide: its count is a lock (flock)
// on a file under the machine root's run folder, so processes of one machine share it and a
// holder's death frees it. A wait sees another process's release when it checks again: at its
// start, on a wake-up, or at its time-out.
HANDLE CreateSemaphoreW(SECURITY_ATTRIBUTES* attributes, LONG initialCount, LONG maximumCount, LPCWSTR name);
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Waits on events, mutexes, semaphores and threads.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Recursive for the owning thread. The fields belong to the stand-in: LockWord holds the owner's
// thread id (ids are multiples of 4) and, in bit 0, a mark that threads may wait, so an entry and
// a leave nobody waits for are one atomic step each without the wait lock. RecursionCount is the
// owner's alone; Waiters is guarded by the wait lock.
struct CRITICAL_SECTION {
    std::atomic<DWORD> LockWord;
    LONG RecursionCount;
    KxWaitList Waiters;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
BOOL TryEnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);

void Sleep(DWORD milliseconds);
