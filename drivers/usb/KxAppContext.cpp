/*
 * Joins a reader's callback requests with messages for it through two ring buffers under one spin
 * lock, so whichever side arrives first waits for the other. Queueing on either side stores its
 * entry under the lock, releases it and calls DeliverWaiting, which takes matching pairs out and
 * completes them. A system thread handles what no such arrival triggers: the end record once the
 * terminate flag is set, and completing a request left idle. StartThread has to be called before
 * that thread exists, and destruction stops it before draining the requests it could still take.
 */
#include "drivers/usb/KxAppContext.h"

#include "platform/kernel/KxTrace.h"
#include "platform/kernel/PsThread.h"
#include "platform/kernel/WdfRequest.h"
#include "vaderadado/common/VaderadadoCallbackRecord.h"

#include <cstring>

namespace {

// A negative kernel timeout is relative, in units of 100 ns: 1000 ms becomes -10,000,000.
LARGE_INTEGER relativeMs(LONGLONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -milliseconds * 10000;
    return interval;
}

// Performance-counter ticks (10 MHz) of the kernel's clock.
LONGLONG nowTicks() {
    return KeQueryPerformanceCounter(nullptr).QuadPart;
}

// One tick at 10 MHz is 100 ns, the unit of kernel timeouts, so ThreadMain can use a difference of
// ticks as a timeout without converting it.
constexpr LONGLONG kQuietTicks = 5 * 10000000LL;

// Adding 0 reads the value atomically with a full barrier, which the exchange between m_terminate
// and the request queue relies on.
LONG readLong(volatile LONG* value) {
    return InterlockedExchangeAdd(value, 0);
}

// A callback request's answer: the message when the buffer holds it, else no data.
void completeWithMessage(WDFREQUEST request, const UCHAR* message, ULONG size) {
    PVOID buffer = nullptr;
    // Asking for at least size bytes makes a shorter buffer fail here, before the copy could
    // overrun it.
    if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, size, &buffer, nullptr))) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    std::memcpy(buffer, message, size);
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, size);
}

} // namespace

// Notification events stay signalled until cleared. Stop and start are never cleared here, so a
// signal sent before the thread waits still counts; ThreadMain clears the work event itself.
KxAppContext::KxAppContext(ULONG id, bool ownedByHandle) : m_ownedByHandle(ownedByHandle), m_id(id) {
    KeInitializeEvent(&m_stopEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_startEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_workEvent, NotificationEvent, FALSE);
    if (!m_lock.Initialize()) {
        m_status = kFailure;
    }
}

// Requests still pending are completed without data, because nobody else holds them any more;
// waiting messages are simply discarded.
KxAppContext::~KxAppContext() {
    StopThread();
    for (WDFREQUEST request = TakeRequest(); request != nullptr; request = TakeRequest()) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

void KxAppContext::SetThreadState(LONG state) {
    InterlockedExchange(&m_threadState, state);
}

void KxAppContext::StopThread() {
    KeSetEvent(&m_stopEvent, 0, FALSE);
    if (m_thread != nullptr) {
        // Waits until the thread has ended, however long: it works on this object. Its handle is
        // signalled once it has returned, so a thread not yet running is waited for too.
        for (ULONG seconds = 1;; ++seconds) {
            // The wait is cut into slices of one second only so that a thread that is slow to end
            // leaves a trace; the loop itself has no limit.
            LARGE_INTEGER timeout = relativeMs(1000);
            const NTSTATUS waited = ZwWaitForSingleObject(m_thread, FALSE, &timeout);
            if (waited == STATUS_SUCCESS) {
                break;
            }
            if (waited != STATUS_TIMEOUT) {
                // No handle to wait on: the state the thread sets last, as the only sign left.
                while (readLong(&m_threadState) != kThreadEnded) {
                    LARGE_INTEGER interval = relativeMs(10);
                    KeDelayExecutionThread(KernelMode, FALSE, &interval);
                }
                break;
            }
            KX_TRACE("KxAppContext::~KxAppContext - id %u: thread still running after %u s",
                     static_cast<unsigned>(m_id), static_cast<unsigned>(seconds));
        }
        ZwClose(m_thread);
        // The null handle turns a second call, such as the base destructor's after a derived
        // one's, into no more than setting the stop event again.
        m_thread = nullptr;
    }
}

void KxAppContext::ThreadProc(PVOID context) {
    static_cast<KxAppContext*>(context)->ThreadMain();
}

void KxAppContext::ThreadMain() {
    InterlockedExchange(&m_threadState, kThreadRunning);
    PVOID startObjects[] = {&m_stopEvent, &m_startEvent};
    const NTSTATUS started =
        KeWaitForMultipleObjects(2, startObjects, WaitAny, Executive, KernelMode, FALSE, nullptr, nullptr);
    // Index 1 is the start event. A stop before the start returns index 0 and skips the loop.
    if (started == STATUS_WAIT_0 + 1) {
        PVOID objects[] = {&m_stopEvent, &m_workEvent};
        // The 5 s of quiet run from the later of the thread's last wake-up and the last queued
        // request, as if each request woke the thread; it is not woken for them (that wake-up
        // sat on the path of every callback request).
        LONGLONG quietFrom = nowTicks();
        for (;;) {
            const LONGLONG queued = LastQueued();
            // Example: the thread wakes at tick 0 and a request is queued at 20,000,000 (2 s). The
            // wait ends at 50,000,000, the check below sees 70,000,000 still ahead and continues,
            // and this line then yields a timeout of -20,000,000, the missing 2 s.
            const LONGLONG due = (queued > quietFrom ? queued : quietFrom) + kQuietTicks;
            const LONGLONG now = nowTicks();
            LARGE_INTEGER timeout;
            timeout.QuadPart = due > now ? now - due : 0;
            const NTSTATUS woken = KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE,
                                                            &timeout, nullptr);
            if (woken == STATUS_WAIT_0 + 1) {
                // Cleared before delivering, so that a signal arriving during the delivery wakes
                // the thread again instead of being wiped out.
                KeClearEvent(&m_workEvent);
                // Tries for about a second while the reader has no request pending; any other
                // result ends the loop. Giving up does not lose the end: m_terminate stays set, so
                // the next queued request signals the work event again.
                for (int attempt = 0; attempt < 10 && DeliverTerminate() == kNoPendingRequest; ++attempt) {
                    LARGE_INTEGER pause = relativeMs(100);
                    KeDelayExecutionThread(KernelMode, FALSE, &pause);
                }
                quietFrom = nowTicks();
            } else if (woken == STATUS_TIMEOUT) {
                if (LastQueued() + kQuietTicks > nowTicks()) {
                    continue;
                }
                OnIdleTimeout();
                quietFrom = nowTicks();
            } else {
                // The stop event, or a wait that failed, ends the thread.
                break;
            }
        }
    }
    InterlockedExchange(&m_threadState, kThreadEnded);
}

NTSTATUS KxAppContext::QueueCallbackRequest(WDFREQUEST request) {
    m_lock.Acquire();
    if (!m_armed) {
        m_armed = true;
        m_lock.Release();
        return kFailure;
    }
    // A thread not yet started (state 0) is no reason to refuse, so requests can be collected
    // before StartThread.
    if (readLong(&m_threadState) == kThreadEnded || m_requestCount == kMaxRequests) {
        m_lock.Release();
        return kFailure;
    }
    // The ring wraps: with head 6 and 3 pending, the new request goes to slot (6 + 3) % 8 = 1.
    m_requests[(m_requestHead + m_requestCount) % kMaxRequests] = request;
    ++m_requestCount;
    m_lastQueued = nowTicks();
    m_lock.Release();
    // Called after the release because it acquires m_lock itself. From here on the request may
    // already be completed and must not be touched, by the caller either; after kFailure it is
    // still the caller's to complete.
    DeliverWaiting();
    // Only an end of callbacks waiting for a request needs the thread now; the quiet time is
    // read from m_lastQueued. SetTerminate signals after its store, so one of the two sees it.
    if (readLong(&m_terminate) != 0) {
        KeSetEvent(&m_workEvent, 0, FALSE);
    }
    return STATUS_SUCCESS;
}

LONGLONG KxAppContext::LastQueued() {
    m_lock.Acquire();
    const LONGLONG queued = m_lastQueued;
    m_lock.Release();
    return queued;
}

// Returns null when nothing is pending. A request taken out is no longer found by any other path,
// so the caller must complete it.
WDFREQUEST KxAppContext::TakeRequest() {
    m_lock.Acquire();
    WDFREQUEST request = nullptr;
    if (m_requestCount != 0) {
        request = m_requests[m_requestHead];
        m_requests[m_requestHead] = nullptr;
        m_requestHead = (m_requestHead + 1) % kMaxRequests;
        --m_requestCount;
    }
    m_lock.Release();
    return request;
}

void KxAppContext::DeliverWaiting() {
    // Neither ring holds more than 8 entries and none is added under the lock, so the arrays
    // cannot overflow. Messages are copied because their slots may be reused once the lock is
    // released.
    WDFREQUEST requests[kMaxRequests];
    WaitingMessage messages[kMaxRequests];
    ULONG count = 0;
    m_lock.Acquire();
    while (m_noticeCount != 0 && m_requestCount != 0) {
        requests[count] = m_requests[m_requestHead];
        m_requests[m_requestHead] = nullptr;
        m_requestHead = (m_requestHead + 1) % kMaxRequests;
        --m_requestCount;
        messages[count] = m_notices[m_noticeHead];
        m_noticeHead = (m_noticeHead + 1) % kMaxWaitingNotices;
        --m_noticeCount;
        ++count;
    }
    m_lock.Release();
    for (ULONG i = 0; i < count; ++i) {
        // Completed without the lock, since completion can run other code that may need it. A
        // message whose request has too short a buffer is not put back in the ring.
        completeWithMessage(requests[i], messages[i].bytes, messages[i].size);
    }
}

NTSTATUS KxAppContext::PostNotice(ULONG value) {
    UCHAR record[VaderadadoCallbackRecord::kNoticeSize];
    VaderadadoCallbackRecord::writeNotice(record, sizeof record, value);
    return PostMessage(record, sizeof record);
}

// Bypasses the message ring, so kMaxMessageBytes does not apply, and returns the real outcome of
// the buffer check.
NTSTATUS KxAppContext::CompletePendingRequest(const UCHAR* message, ULONG size) {
    WDFREQUEST request = TakeRequest();
    if (request == nullptr) {
        return kNoPendingRequest;
    }
    PVOID buffer = nullptr;
    const NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, size, &buffer, nullptr);
    if (!NT_SUCCESS(status)) {
        WdfRequestCompleteWithInformation(request, status, 0);
        return status;
    }
    std::memcpy(buffer, message, size);
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, size);
    return STATUS_SUCCESS;
}

NTSTATUS KxAppContext::PostMessage(const UCHAR* message, ULONG size) {
    return QueueMessage(message, size, false);
}

NTSTATUS KxAppContext::PostMessageOnce(const UCHAR* message, ULONG size) {
    return QueueMessage(message, size, true);
}

NTSTATUS KxAppContext::QueueMessage(const UCHAR* message, ULONG size, bool once) {
    if (size > kMaxMessageBytes) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // A message that finds no request waits for the next one: the reader re-issues its request
    // only after the previous one returned, so a second message in a row would otherwise be lost.
    m_lock.Acquire();
    // Older messages take requests first, so this one is served at once only if a request is left
    // over: 2 requests and 1 waiting message give true, 1 and 1 give false. It does not tell
    // whether the buffer was long enough.
    const bool delivered = m_requestCount > m_noticeCount;
    for (ULONG i = 0; once && i < m_noticeCount; ++i) {
        const WaitingMessage& waiting = m_notices[(m_noticeHead + i) % kMaxWaitingNotices];
        // Sizes are compared first, as bytes beyond a slot's size may be left from an earlier
        // message.
        if (waiting.size == size && std::memcmp(waiting.bytes, message, size) == 0) {
            m_lock.Release();
            return kNoPendingRequest;
        }
    }
    if (m_noticeCount == kMaxWaitingNotices) {
        // Dropping the oldest frees the slot used next: head 3 with 8 waiting becomes head 4 with
        // 7, and (4 + 7) % 8 = 3.
        m_noticeHead = (m_noticeHead + 1) % kMaxWaitingNotices;
        --m_noticeCount;
        ++m_droppedNotices;
        KX_TRACE("KxAppContext::PostNotice - id %u: oldest waiting notice dropped",
                 static_cast<unsigned>(m_id));
    }
    WaitingMessage& slot = m_notices[(m_noticeHead + m_noticeCount) % kMaxWaitingNotices];
    slot.size = size;
    std::memcpy(slot.bytes, message, size);
    ++m_noticeCount;
    m_lock.Release();
    DeliverWaiting();
    return delivered ? STATUS_SUCCESS : kNoPendingRequest;
}

// The flag is not cleared after delivery, so later requests can get an end record too. The result
// steers ThreadMain's retries: only kNoPendingRequest makes it try again.
NTSTATUS KxAppContext::DeliverTerminate() {
    if (readLong(&m_terminate) == 0) {
        return kFailure;
    }
    // Notices posted before the end go first.
    DeliverWaiting();
    WDFREQUEST request = TakeRequest();
    if (request == nullptr) {
        return kNoPendingRequest;
    }
    PVOID buffer = nullptr;
    const NTSTATUS status =
        WdfRequestRetrieveOutputBuffer(request, VaderadadoCallbackRecord::kEndSize, &buffer, nullptr);
    if (!NT_SUCCESS(status)) {
        WdfRequestCompleteWithInformation(request, status, 0);
        return status;
    }
    VaderadadoCallbackRecord::writeEnd(static_cast<std::uint8_t*>(buffer),
                                       VaderadadoCallbackRecord::kEndSize);
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, VaderadadoCallbackRecord::kEndSize);
    return STATUS_SUCCESS;
}

// Completes at most one request per quiet period.
NTSTATUS KxAppContext::OnIdleTimeout() {
    if (readLong(&m_terminate) != 0) {
        return DeliverTerminate();
    }
    WDFREQUEST request = TakeRequest();
    if (request == nullptr) {
        return kNoPendingRequest;
    }
    WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
    InterlockedIncrement(&m_idleCompletions);
    return STATUS_SUCCESS;
}

void KxAppContext::StartThread() {
    if (m_thread == nullptr && m_status == STATUS_SUCCESS &&
        !NT_SUCCESS(PsCreateSystemThread(&m_thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, ThreadProc,
                                         this))) {
        // A failed creation is final: the status blocks another try, and the null handle leaves
        // StopThread nothing to wait for.
        m_thread = nullptr;
        m_status = kFailure;
        return;
    }
    KeSetEvent(&m_startEvent, 0, FALSE);
}

// Clearing the flag sends no signal; a thread already woken then gets kFailure from
// DeliverTerminate and completes nothing.
void KxAppContext::SetTerminate(bool terminate) {
    InterlockedExchange(&m_terminate, terminate ? 1 : 0);
    if (terminate) {
        KeSetEvent(&m_workEvent, 0, FALSE);
    }
}

// A snapshot: the count may have changed by the time the caller reads it.
ULONG KxAppContext::PendingRequests() {
    m_lock.Acquire();
    const ULONG count = m_requestCount;
    m_lock.Release();
    return count;
}

ULONG KxAppContext::WaitingMessages() {
    m_lock.Acquire();
    const ULONG count = m_noticeCount;
    m_lock.Release();
    return count;
}

ULONG KxAppContext::DroppedNotices() {
    m_lock.Acquire();
    const ULONG count = m_droppedNotices;
    m_lock.Release();
    return count;
}
