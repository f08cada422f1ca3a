/*
 * Guards with a kernel mutex whose handle lives from constructor to destructor.
 */
#include "foundation/KxMutex.h"

#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"

KxMutex::KxMutex() : m_handle(CreateMutexW(nullptr, FALSE, nullptr)) {}

KxMutex::~KxMutex() {
    if (m_handle) {
        CloseHandle(m_handle);
    }
}

void KxMutex::lock() {
    if (m_handle) {
        WaitForSingleObject(m_handle, INFINITE);
    }
}

bool KxMutex::tryLock() {
    return m_handle && WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0;
}

// The owning thread must call this once for each lock it took before another thread can enter.
void KxMutex::unlock() {
    if (m_handle) {
        ReleaseMutex(m_handle);
    }
}
