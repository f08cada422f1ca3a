#pragma once
// Threads. Linux has no safe forced end of a thread, so TerminateThread abandons the thread: its
// handle becomes signalled with the given exit code, while the thread runs on with everything
// it uses kept alive (the thread shares its handle object) until it returns by itself.

#include "platform/win32/WinTypes.h"

using LPTHREAD_START_ROUTINE = DWORD (*)(LPVOID parameter);

constexpr DWORD STILL_ACTIVE = 259;

constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// Starts at once; the stack size and the flags are accepted and not used.
HANDLE CreateThread(SECURITY_ATTRIBUTES* attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, DWORD* threadId);

// Small numbers of our own, never 0, unique within the process.
DWORD GetCurrentThreadId();

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
BOOL TerminateThread(HANDLE thread, DWORD exitCode);

// Accepted and ignored: the stand-in leaves scheduling to Linux.
BOOL SetThreadPriority(HANDLE thread, int priority);
