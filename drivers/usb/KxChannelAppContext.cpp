/*
 * Carries packets received on the application's port into the application's pending requests.
 * Delivery can begin on the thread that brings a packet, on the caller of DeliverNow or on the
 * context's own thread, and all of them go through DeliverPacket while holding the m_delivering
 * flag. Whoever finds the flag taken leaves, and the holder looks again after releasing it, so
 * nothing is left behind. The context's thread also handles the end of callbacks and the idle
 * time-out, and it starts only once OpenPort has succeeded.
 */
#include "drivers/usb/KxChannelAppContext.h"

#include "drivers/usb/lib/KxRouterEngine.h"
#include "platform/kernel/KxTrace.h"
#include "platform/kernel/WdfRequest.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <cstring>

namespace {

LARGE_INTEGER relativeMs(LONGLONG milliseconds) {
    LARGE_INTEGER interval;
    // Negative intervals are relative to now, in units of 100 ns: 100 ms becomes -1000000.
    interval.QuadPart = -milliseconds * 10000;
    return interval;
}

// Performance-counter ticks (10 MHz) of the kernel's clock.
LONGLONG nowTicks() {
    return KeQueryPerformanceCounter(nullptr).QuadPart;
}

// At 10 MHz a tick is 100 ns, the same unit as a kernel wait, so tick differences serve as
// time-outs without conversion.
constexpr LONGLONG kTicksPerMs = 10000;

void putU32(UCHAR* at, ULONG value) {
    for (int i = 0; i < 4; ++i) {
        // Stores the lowest byte first, whatever the alignment of the target: 112 becomes 70 00 00
        // 00 in hex.
        at[i] = static_cast<UCHAR>(value >> (8 * i));
    }
}

} // namespace

KxChannelAppContext::KxChannelAppContext(ULONG id, ULONG portBuffers)
    : KxAppContext(id, false), m_port(portBuffers, &KxChannelAppContext::PacketArrived, this) {
    m_portEvent.Initialize();
}

KxChannelAppContext::~KxChannelAppContext() {
    // The thread uses the port and the port event, so it must have ended before either goes away.
    StopThread();
    m_port.Close();
}

LONG KxChannelAppContext::OpenPort(void* owner, KxRouterEngine* engine) {
    // The port's first address is the id times 256, so id 3 begins at 768.
    const LONG status = m_port.Open(owner, engine, KxAppMessagePort::kMaximumMessage,
                                    static_cast<USHORT>(Id() * 256), KxAppMessagePort::kMask, -1, "APP");
    if (status == 0) {
        StartThread();
    }
    return status;
}

LONG KxChannelAppContext::SendPacket(UCHAR* buffer) {
    if (buffer == nullptr) {
        return kNoBuffer;
    }
    return m_port.Send(buffer);
}

bool KxChannelAppContext::IsPortIdle() {
    return m_port.IsIdle() && m_port.OutstandingSends() == 0;
}

void KxChannelAppContext::SignalPort() {
    m_portEvent.Set();
}

void KxChannelAppContext::PacketArrived(void* context) {
    static_cast<KxChannelAppContext*>(context)->DeliverNow();
}

void KxChannelAppContext::DeliverNow() {
    // Recorded before the flag is tried, so the idle time restarts even when another delivery does
    // the work.
    __atomic_store_n(&m_lastActive, nowTicks(), __ATOMIC_SEQ_CST);
    for (;;) {
        if (TerminateSet()) {
            // The end of callbacks goes before packets and is the thread's task, so the thread is
            // woken instead of delivering here.
            SignalPort();
            return;
        }
        if (InterlockedCompareExchange(&m_delivering, 1, 0) != 0) {
            // The running delivery looks again once it is done.
            return;
        }
        NTSTATUS status = STATUS_SUCCESS;
        while (DeliverPacket(&status)) {
        }
        // Suppose a packet arrives just after the loop above found none: its caller sees the flag
        // still set and returns. The check after this release finds that packet and goes round
        // again.
        InterlockedExchange(&m_delivering, 0);
        // A packet or a request that came while the flag was taken was left to this caller.
        if (!m_port.HasReceived() || PendingRequests() == 0) {
            return;
        }
    }
}

bool KxChannelAppContext::DeliverOne(NTSTATUS* status) {
    // False means either that another delivery is running or that there was no packet or request
    // to pair; status is then left as it was.
    if (InterlockedCompareExchange(&m_delivering, 1, 0) != 0) {
        return false;
    }
    const bool delivered = DeliverPacket(status);
    InterlockedExchange(&m_delivering, 0);
    if (m_port.HasReceived() && PendingRequests() != 0) {
        // Left by a delivery that found the flag taken.
        DeliverNow();
    }
    return delivered;
}

void KxChannelAppContext::ThreadMain() {
    SetThreadState(kThreadRunning);
    // The stop event comes first because a wait for any object reports the lowest signalled index,
    // so stopping wins over other work.
    PVOID startObjects[] = {StopEvent(), StartEvent()};
    const NTSTATUS started =
        KeWaitForMultipleObjects(2, startObjects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    if (started == STATUS_WAIT_0 + 1) {
        PVOID objects[] = {StopEvent(), WorkEvent(), m_portEvent.Object()};
        LONGLONG quietFrom = nowTicks();
        for (;;) {
            const LONGLONG active = LastActive();
            // Idle time runs from the later of the last activity and the last wake-up handled
            // here.
            const LONGLONG due = (active > quietFrom ? active : quietFrom) + kIdleMs * kTicksPerMs;
            const LONGLONG now = nowTicks();
            LARGE_INTEGER timeout;
            // Negative for a relative wait; zero returns at once when the deadline has already
            // passed.
            timeout.QuadPart = due > now ? now - due : 0;
            const NTSTATUS woken = KeWaitForMultipleObjects(3, objects, WaitAny, Executive, KernelMode, FALSE,
                                                            &timeout, nullptr);
            if (woken == STATUS_WAIT_0 + 1) {
                KeClearEvent(WorkEvent());
                DeliverTerminate();
            } else if (woken == STATUS_WAIT_0 + 2) {
                // Cleared first: a packet or a request that comes during the delivery sets it again.
                m_portEvent.Clear();
                while (DeliverTerminate() == STATUS_SUCCESS && m_port.HasReceived()) {
                }
            } else if (woken == STATUS_TIMEOUT) {
                // Deliveries on other threads move the last activity without waking this one. If
                // one ran 700 ms into a 1000 ms wait, the thread goes back to wait about 700 ms
                // more.
                if (LastActive() + kIdleMs * kTicksPerMs > nowTicks()) {
                    continue;
                }
                // A packet that waited for a request goes before an idle completion would take it.
                NTSTATUS status = STATUS_SUCCESS;
                if (!DeliverOne(&status)) {
                    OnIdleTimeout();
                }
            } else {
                // The stop event or a failed wait ends the thread.
                break;
            }
            quietFrom = nowTicks();
        }
    }
    SetThreadState(kThreadEnded);
}

NTSTATUS KxChannelAppContext::DeliverTerminate() {
    NTSTATUS status = KxAppContext::DeliverTerminate();
    if (status == STATUS_SUCCESS) {
        return status;
    }
    if (status == kNoPendingRequest) {
        // Waits up to about a second for the application to send a request. If none comes, a
        // received packet is still tried below.
        for (int attempt = 0; attempt < 10 && status == kNoPendingRequest; ++attempt) {
            LARGE_INTEGER pause = relativeMs(100);
            KeDelayExecutionThread(KernelMode, FALSE, &pause);
            status = KxAppContext::DeliverTerminate();
        }
        if (status == STATUS_SUCCESS) {
            return status;
        }
    }
    if (!m_port.IsOpen() || !m_port.HasReceived()) {
        // Nothing is left to deliver; any status but success also ends the thread's delivery loop.
        return kFailure;
    }
    // The same status is given when another delivery holds the flag; that delivery then looks for
    // remaining packets itself.
    return DeliverOne(&status) ? status : kNoPendingRequest;
}

// The caller must hold m_delivering. True means that a request was used up, even if the copy
// failed, so the result has to be read from status.
bool KxChannelAppContext::DeliverPacket(NTSTATUS* status) {
    if (!m_port.HasReceived()) {
        return false;
    }
    // Notices that wait go first.
    DeliverWaiting();
    // Waiting notices may have used the last request. The packet has not been taken from the port
    // yet, so it simply stays queued.
    WDFREQUEST request = TakeRequest();
    if (request == nullptr) {
        return false;
    }
    KxMessageBlock* packet = m_port.TakeReceived();
    if (packet == nullptr) {
        // Taken meanwhile by no one else: the thread is the only reader. Keep the request.
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        *status = STATUS_INVALID_DEVICE_REQUEST;
        return true;
    }
    // A packet of 100 bytes needs a buffer of 112. The retrieval below only guarantees room for
    // the 12 header bytes, so the full size is compared separately.
    const ULONG size = packet->message.length + kRecordHeaderBytes;
    PVOID buffer = nullptr;
    size_t room = 0;
    NTSTATUS result = WdfRequestRetrieveOutputBuffer(request, kRecordHeaderBytes, &buffer, &room);
    if (NT_SUCCESS(result) && room < size) {
        result = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(result)) {
        auto* bytes = static_cast<UCHAR*>(buffer);
        putU32(bytes, size);
        putU32(bytes + 4, kChannelPacketType);
        putU32(bytes + 8, 0);
        std::memcpy(bytes + kRecordHeaderBytes, packet->message.address, packet->message.length);
        // The buffer must not be touched after this, as completing the request gives it back to
        // the application.
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, size);
    } else {
        WdfRequestCompleteWithInformation(request, STATUS_UNSUCCESSFUL, 0);
        result = STATUS_UNSUCCESSFUL;
    }
    // The packet goes back to the port only after the copy, which reads from it. A buffer that was
    // too small also uses the packet up: it is completed with -1 and not offered again.
    m_port.CompleteReceived(packet, NT_SUCCESS(result) ? 0 : -1);
    *status = result;
    return true;
}
