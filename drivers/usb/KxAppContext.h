#pragma once
// The application context of one application handle: its id, which a callback request names to
// reach it, the callback requests it keeps pending (8 at most), the callback messages that wait
// for a request (8 at most), and a system thread that delivers the end of callbacks and
// completes an idle request every 5 s so the reader asks again.

#include "drivers/usb/lib/KxPoolObject.h"
#include "drivers/usb/lib/KxSpinLock.h"
#include "platform/kernel/KeSync.h"
#include "platform/kernel/WdfIoQueue.h"

struct FILE_CONTEXT;

class KxAppContext : public KxPoolObject {
public:
    static constexpr ULONG kMaxRequests = 8;
    static constexpr ULONG kMaxWaitingNotices = 8;
    static constexpr NTSTATUS kNoPendingRequest = static_cast<NTSTATUS>(0x80000006);
    static constexpr NTSTATUS kFailure = static_cast<NTSTATUS>(0x80000000);

    KxAppContext(ULONG id, bool ownedByHandle);
    virtual ~KxAppContext();
    KxAppContext(const KxAppContext&) = delete;
    KxAppContext& operator=(const KxAppContext&) = delete;

    ULONG Id() const { return m_id; }
    // The file context that points at this context, cleared when the device goes first.
    FILE_CONTEXT* File() const { return m_file; }
    void SetFile(FILE_CONTEXT* file) { m_file = file; }
    bool OwnedByHandle() const { return m_ownedByHandle; }
    // 0, or kFailure when the lock, an event or the thread could not be made.
    NTSTATUS Status() const { return m_status; }

    // The first call only arms the context and is refused; later ones keep the request (success)
    // unless 8 are pending or the thread has ended.
    NTSTATUS QueueCallbackRequest(WDFREQUEST request);
    // Completes the oldest pending request with the notice; without one the notice waits for the
    // next request (the oldest waiting one is dropped when 8 wait) and kNoPendingRequest is
    // returned.
    virtual NTSTATUS PostNotice(ULONG value);
    // The same for a whole callback message (IM_SIMULATE_CALLBACK's); one longer than a waiting
    // slot is refused with STATUS_INVALID_DEVICE_REQUEST. A request whose buffer is shorter than
    // the message completes with STATUS_INVALID_DEVICE_REQUEST and no data.
    static constexpr ULONG kMaxMessageBytes = 256;
    NTSTATUS PostMessage(const UCHAR* message, ULONG size);
    // The same, but a message equal to one still waiting is not queued a second time: for a
    // notice that says only that something is there to fetch.
    NTSTATUS PostMessageOnce(const UCHAR* message, ULONG size);
    // Only the oldest pending request, if there is one, gets the message (nothing waits):
    // kNoPendingRequest without one. A request whose buffer is too short completes with that
    // failure and no data.
    NTSTATUS CompletePendingRequest(const UCHAR* message, ULONG size);
    virtual NTSTATUS DeliverTerminate();
    virtual NTSTATUS OnIdleTimeout();
    // Makes the thread at the first call (the context's class is then whole: the thread runs its
    // ThreadMain) and lets it start; without a thread the status becomes kFailure.
    virtual void StartThread();
    void SetTerminate(bool terminate);

    // Set by IM_ASIO_GET_SHARED_BUFFER and IM_BLOCK_AUDIO; the close lets go of both.
    bool OwnsAsio() const { return m_ownsAsio; }
    void SetOwnsAsio(bool owns) { m_ownsAsio = owns; }
    bool BlocksAudio() const { return m_blocksAudio; }
    void SetBlocksAudio(bool blocks) { m_blocksAudio = blocks; }

    ULONG PendingRequests();
    ULONG DroppedNotices();
    // Callback messages waiting for a request.
    ULONG WaitingMessages();
    // Requests completed with no data after 5 s of quiet.
    ULONG IdleCompletions() const {
        return static_cast<ULONG>(__atomic_load_n(&m_idleCompletions, __ATOMIC_SEQ_CST));
    }

protected:
    static constexpr LONG kThreadRunning = 1;
    static constexpr LONG kThreadEnded = 2;

    virtual void ThreadMain();
    // Signals the stop event and waits until the thread has ended, however long; a derived
    // context whose members the thread reaches calls it first. Nothing without a thread.
    void StopThread();
    void SetThreadState(LONG state);
    PKEVENT StopEvent() { return &m_stopEvent; }
    PKEVENT StartEvent() { return &m_startEvent; }
    PKEVENT WorkEvent() { return &m_workEvent; }
    WDFREQUEST TakeRequest();
    bool TerminateSet() { return InterlockedExchangeAdd(&m_terminate, 0) != 0; }
    // Pairs waiting notices with pending requests, oldest first.
    void DeliverWaiting();

private:
    static void ThreadProc(PVOID context);
    NTSTATUS QueueMessage(const UCHAR* message, ULONG size, bool once);
    LONGLONG LastQueued();

    bool m_ownedByHandle;
    bool m_ownsAsio = false;
    bool m_blocksAudio = false;
    bool m_armed = false;
    volatile LONG m_terminate = 0;
    KxSpinLock m_lock;
    // Request handles are pointers: the slots are pointer-sized.
    WDFREQUEST m_requests[kMaxRequests] = {};
    ULONG m_requestHead = 0;
    ULONG m_requestCount = 0;
    struct WaitingMessage {
        ULONG size;
        UCHAR bytes[kMaxMessageBytes];
    };
    WaitingMessage m_notices[kMaxWaitingNotices] = {};
    ULONG m_noticeHead = 0;
    ULONG m_noticeCount = 0;
    ULONG m_droppedNotices = 0;
    volatile LONG m_idleCompletions = 0;
    // When the last request was queued (performance-counter ticks, under the lock): the quiet
    // time of the thread runs from there.
    LONGLONG m_lastQueued = 0;
    ULONG m_id;
    FILE_CONTEXT* m_file = nullptr;
    HANDLE m_thread = nullptr;
    KEVENT m_stopEvent{};
    KEVENT m_startEvent{};
    KEVENT m_workEvent{};
    volatile LONG m_threadState = 0; // 0 not started, 1 running, 2 ended
    NTSTATUS m_status = STATUS_SUCCESS;
};
