/*
 * Wraps one semaphore handle, building the system name in a member buffer before creation.
 * Creating again first closes the handle held, and waiting or releasing without a handle fails
 * without a system call.
 */
#include "controlpanel/KxSemaphore.h"

#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinSystemInfo.h"

namespace {

constexpr char16_t kGlobal[] = u"Global\\";
constexpr std::size_t kNtNameLimit = 248;
constexpr std::size_t kNameLimit = 255;

bool isNt() {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    return GetVersionExW(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

} // namespace

KxSemaphore::~KxSemaphore() {
    close();
}

bool KxSemaphore::create(LONG count, const char16_t* name) {
    close();
    std::size_t at = 0;
    if (name != nullptr && *name != 0) {
        std::size_t limit = kNameLimit;
        if (isNt()) {
            for (const char16_t* p = kGlobal; *p != 0; ++p) {
                m_name[at++] = *p;
            }
            // The prefix takes 7 characters, so 7 + 248 and the final zero fill 256 of the
            // buffer's 264.
            limit = kNtNameLimit;
        }
        for (std::size_t i = 0; name[i] != 0 && i < limit; ++i) {
            m_name[at++] = name[i];
        }
    }
    m_name[at] = 0;
    // If the name already exists, Windows opens that semaphore, ignores `count`, and the call
    // still succeeds.
    m_handle = CreateSemaphoreW(nullptr, count, count, at == 0 ? nullptr : m_name);
    return m_handle != nullptr;
}

DWORD KxSemaphore::wait(DWORD milliseconds) {
    return m_handle == nullptr ? WAIT_FAILED : WaitForSingleObject(m_handle, milliseconds);
}

bool KxSemaphore::release() {
    // Fails when the count is already at its maximum.
    return m_handle != nullptr && ReleaseSemaphore(m_handle, 1, nullptr);
}

void KxSemaphore::close() {
    if (m_handle != nullptr) {
        CloseHandle(m_handle);
        m_handle = nullptr;
    }
}
