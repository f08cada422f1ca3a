#include "vaderadado/foundation/CriticalSection.h"

#include "platform/win32/WinSync.h"

namespace kxdrv {

CriticalSection::CriticalSection() : section_(std::make_unique<CRITICAL_SECTION>()) {
    InitializeCriticalSection(section_.get());
}

CriticalSection::~CriticalSection() {
    DeleteCriticalSection(section_.get());
}

void CriticalSection::enter() {
    EnterCriticalSection(section_.get());
}

void CriticalSection::leave() {
    LeaveCriticalSection(section_.get());
}

} // namespace kxdrv
