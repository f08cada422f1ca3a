#pragma once
// An application's callback request in the driver tests: one KX_IOCTL_CALLBACK blocking on a
// thread of the platform and a callback handle of its own, as the back-end's reader keeps it.

#include "drivers/usb/tests/KxDriverTestBench.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <atomic>
#include <cstdint>
#include <vector>

inline std::vector<std::uint8_t> idBytes(std::uint32_t id) {
    std::vector<std::uint8_t> bytes(4);
    vaderadadoStoreU32(bytes.data(), id);
    return bytes;
}

// One KX_IOCTL_CALLBACK blocking on a thread and a callback handle of its own (a synchronous
// handle serves one request at a time), as the back-end's reader keeps it. The thread comes from
// the platform, so virtual time stands still while it runs.
class PendingCallback {
public:
    PendingCallback(const KxDriverTestBench& bench, std::uint32_t id,
                    DWORD replySize = kVaderadadoMaxCallbackMessage)
        : m_handle(bench.open(true)), m_id(id), m_replySize(replySize) {
        m_thread = CreateThread(nullptr, 0, &PendingCallback::run, this, 0, nullptr);
    }
    ~PendingCallback() {
        wait();
        CloseHandle(m_thread);
        CloseHandle(m_handle);
    }

    const KxDriverTestBench::Reply& wait() {
        WaitForSingleObject(m_thread, INFINITE);
        return m_reply;
    }
    bool done() const { return m_done; }

private:
    static DWORD run(LPVOID self) {
        auto* call = static_cast<PendingCallback*>(self);
        call->m_reply = KxDriverTestBench::control(call->m_handle, KX_IOCTL_CALLBACK, idBytes(call->m_id),
                                                   call->m_replySize);
        call->m_done = true;
        return 0;
    }

    HANDLE m_handle;
    std::uint32_t m_id;
    DWORD m_replySize;
    std::atomic<bool> m_done{false};
    KxDriverTestBench::Reply m_reply;
    HANDLE m_thread = nullptr;
};
