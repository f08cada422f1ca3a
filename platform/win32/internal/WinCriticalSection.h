#pragma once
// Critical-section steps for stand-ins that already hold the wait lock (KxWaitLock), such as
// SleepConditionVariableCS, which must leave the section and start its sleep as one step.

#include "platform/win32/KxWaitLock.h"
#include "platform/win32/WinSync.h"

// Gives the section up entirely and returns the recursion count to restore; 0 when the calling
// thread does not own it (the section is then left as it is).
LONG WinCriticalSectionReleaseLocked(CRITICAL_SECTION* section, DWORD threadId);

// Waits until the section is free, then owns it with the given recursion count.
void WinCriticalSectionAcquireLocked(KxWaitLock& lock, CRITICAL_SECTION* section, DWORD threadId,
                                     LONG recursion);
