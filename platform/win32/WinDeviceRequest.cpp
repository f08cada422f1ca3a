#include "platform/win32/WinDeviceRequest.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinError.h"

WinDeviceRequest::WinDeviceRequest(DWORD controlCode, const void* input, DWORD inputSize, DWORD outputSize)
    : m_controlCode(controlCode),
      m_input(input == nullptr ? std::vector<BYTE>{}
                               : std::vector<BYTE>(static_cast<const BYTE*>(input),
                                                   static_cast<const BYTE*>(input) + inputSize)),
      m_outputSize(outputSize) {}

bool WinDeviceRequest::complete(DWORD error, const void* output, DWORD bytes) {
    // Copied before the wait lock is taken: every waiting thread of the process shares it.
    std::vector<BYTE> copy;
    if (output != nullptr) {
        const BYTE* begin = static_cast<const BYTE*>(output);
        copy.assign(begin, begin + (bytes < m_outputSize ? bytes : m_outputSize));
    }
    KxWaitLock lock;
    if (!m_pending) {
        return false;
    }
    if (output != nullptr) {
        m_output.swap(copy);
    }
    m_error = error;
    m_pending = false;
    m_cancelRoutine = nullptr;
    KxClock::notifyAll(m_waiters);
    return true;
}

bool WinDeviceRequest::setCancelRoutine(std::function<void()> routine) {
    KxWaitLock lock;
    if (!m_pending) {
        return false;
    }
    m_cancelRoutine = std::move(routine);
    return true;
}

void WinDeviceRequest::cancel() {
    std::function<void()> routine;
    {
        KxWaitLock lock;
        if (!m_pending) {
            return;
        }
        m_error = ERROR_OPERATION_ABORTED;
        m_pending = false;
        routine = std::move(m_cancelRoutine);
        m_cancelRoutine = nullptr;
        KxClock::notifyAll(m_waiters);
    }
    if (routine) {
        routine();
    }
}

bool WinDeviceRequest::isPending() const {
    KxWaitLock lock;
    return m_pending;
}

DWORD WinDeviceRequest::wait() {
    KxWaitLock lock;
    KxClock::waitSpinning(lock, m_waiters, KxClock::kNoDeadline, [this] { return !m_pending; });
    return m_error;
}

DWORD WinDeviceRequest::error() const {
    KxWaitLock lock;
    return m_error;
}
