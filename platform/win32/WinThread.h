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

constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

// A pseudo-handle that stands for the calling thread, in the calls that take a thread handle to
// change or read it (not in waits); it needs no CloseHandle. Also for threads not made by
// CreateThread.
HANDLE GetCurrentThread();

// The levels from THREAD_PRIORITY_LOWEST to THREAD_PRIORITY_HIGHEST are kept and otherwise left to
// Linux. THREAD_PRIORITY_TIME_CRITICAL moves the thread to the real-time FIFO policy when the
// process may (a real-time priority limit, RLIMIT_RTPRIO, or the capability to raise
// priorities); otherwise the thread stays as it is and the call still succeeds. Any other level
// fails with ERROR_INVALID_PARAMETER.
BOOL SetThreadPriority(HANDLE thread, int priority);
// The level last set (THREAD_PRIORITY_NORMAL at first); THREAD_PRIORITY_ERROR_RETURN for a bad
// handle.
int GetThreadPriority(HANDLE thread);
