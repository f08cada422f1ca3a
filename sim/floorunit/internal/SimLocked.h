/*
 * Enters a critical section on construction and leaves it on destruction, early returns included;
 * a copy would leave it twice.
 */
#pragma once
// Holds a critical section for a scope.

#include "platform/win32/WinSync.h"

class SimLocked {
public:
    explicit SimLocked(CRITICAL_SECTION* section) : m_section(section) { EnterCriticalSection(section); }
    ~SimLocked() { LeaveCriticalSection(m_section); }
    SimLocked(const SimLocked&) = delete;
    SimLocked& operator=(const SimLocked&) = delete;

private:
    CRITICAL_SECTION* m_section;
};
