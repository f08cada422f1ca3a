#pragma once
// Condition variables that sleep on a critical section. Their waits run through the platform
// clock (KxClock), so a sleeping thread counts as waiting and time-outs follow virtual time.

#include "platform/win32/WinSync.h"

// The field belongs to the stand-in: the sleepers, oldest first. A condition variable needs no
// clean-up.
struct CONDITION_VARIABLE {
    void* Ptr;
};

void InitializeConditionVariable(CONDITION_VARIABLE* conditionVariable);

// Leaves the section (held once or more by the caller) and sleeps as one step, until woken or
// the time-out passes, then enters the section again as deep as before. FALSE with ERROR_TIMEOUT
// after the time-out; FALSE with ERROR_NOT_OWNER, without sleeping, when the caller does not
// hold the section.
BOOL SleepConditionVariableCS(CONDITION_VARIABLE* conditionVariable, CRITICAL_SECTION* section,
                              DWORD milliseconds);

// Wakes the oldest sleeper, or every sleeper; nothing when none sleeps.
void WakeConditionVariable(CONDITION_VARIABLE* conditionVariable);
void WakeAllConditionVariable(CONDITION_VARIABLE* conditionVariable);
