/*
 * Wraps a Win32 critical section made on the heap in the constructor and deleted with the object.
 * Each enter needs a matching leave on the same thread.
 */
#include "vaderadado/foundation/CriticalSection.h"

#include "platform/win32/WinSync.h"

namespace kxdrv {

CriticalSection::CriticalSection() : m_section(std::make_unique<CRITICAL_SECTION>()) {
    InitializeCriticalSection(m_section.get());
}

CriticalSection::~CriticalSection() {
    DeleteCriticalSection(m_section.get());
}

void CriticalSection::enter() {
    EnterCriticalSection(m_section.get());
}

void CriticalSection::leave() {
    LeaveCriticalSection(m_section.get());
}

} // namespace kxdrv
