#include "foundation/KxSemaphore.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinTime.h"

#include <cstdio>

namespace {

constexpr int kNameAttempts = 16;

} // namespace

KxSemaphore::~KxSemaphore() {
    if (m_handle) {
        CloseHandle(m_handle);
    }
}

bool KxSemaphore::init(std::int32_t initialCount) {
    if (m_handle) {
        return false;
    }
    for (int attempt = 0; attempt < kNameAttempts && !m_handle; ++attempt) {
        // Only a name that was taken waits for the counter to move on: a free one costs no time.
        if (attempt > 0) {
            Sleep(1);
        }
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        char name[32];
        std::snprintf(name, sizeof name, "Local\\%x-%x", static_cast<unsigned>(counter.QuadPart >> 32),
                      static_cast<unsigned>(counter.QuadPart));
        char16_t wide[32];
        std::size_t i = 0;
        for (; name[i]; ++i) {
            wide[i] = static_cast<char16_t>(name[i]);
        }
        wide[i] = 0;
        m_handle = CreateSemaphoreW(nullptr, initialCount, 0x7FFFFFFF, wide);
        // Two threads can read the same counter value; opening the other's semaphore would make
        // both objects count on one.
        if (m_handle && GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(m_handle);
            m_handle = nullptr;
        }
    }
    return m_handle != nullptr;
}

bool KxSemaphore::wait(std::int32_t milliseconds) {
    DWORD timeout = milliseconds < 0 ? INFINITE : static_cast<DWORD>(milliseconds);
    return m_handle && WaitForSingleObject(m_handle, timeout) == WAIT_OBJECT_0;
}

bool KxSemaphore::release() {
    return m_handle && ReleaseSemaphore(m_handle, 1, nullptr);
}
