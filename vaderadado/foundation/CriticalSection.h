#pragma once
// A Win32 critical section: recursive for the thread that owns it.

#include <memory>

struct CRITICAL_SECTION;

namespace kxdrv {

class CriticalSection {
public:
    CriticalSection();
    ~CriticalSection();
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void enter();
    void leave();

private:
    std::unique_ptr<CRITICAL_SECTION> m_section;
};

} // namespace kxdrv
