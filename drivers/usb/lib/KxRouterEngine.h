#pragma once
// The object that hosts a packed-message router for a channel: the router with its table of 64
// handlers, its work queue, its pool of message blocks and the system thread that runs the
// router's deliveries.

#include "drivers/usb/lib/KxBlockPool.h"
#include "drivers/usb/lib/KxKernelEvent.h"
#include "drivers/usb/lib/KxMessageRouter.h"
#include "drivers/usb/lib/KxWorker.h"
#include "platform/kernel/NtTypes.h"

class KxRouterEngine {
public:
    static constexpr ULONG kHandlers = 64;
    static constexpr ULONG kBlockBytes = 32;
    static constexpr ULONG kBlocksPerStep = 32;
    static constexpr LONG kOpen = 0;
    static constexpr LONG kClosed = static_cast<LONG>(0x80000000);
    // The thread's states.
    static constexpr LONG kThreadStopRequested = 0;
    static constexpr LONG kThreadEnded = 1;
    static constexpr LONG kThreadRunning = 2;

    KxRouterEngine() = default;
    ~KxRouterEngine();
    KxRouterEngine(const KxRouterEngine&) = delete;
    KxRouterEngine& operator=(const KxRouterEngine&) = delete;

    // The pool, the queue, the router and the thread: 0; STATUS_UNSUCCESSFUL without an ended
    // event, kClosed when a piece or the thread cannot be made (everything made is undone).
    LONG Start();
    // Wakes the thread and waits until it has ended, however long (traced each second), then
    // tears the router, the queue and the pool down. Nothing when not open.
    void Stop();
    // kClosed when the table is full or the engine is not open.
    LONG RegisterHandler(USHORT id, USHORT mask, LONG reserved, KxHandlerRecord* record);
    void RemoveHandler(KxHandlerRecord* record);

    bool IsOpen() const;
    LONG ThreadState() const;
    KxMessageRouter* Router() { return &m_router; }
    // See KxMessageRouter::SetDeliveriesInPoster; the thread still delivers what a poster leaves.
    void SetDeliveriesInPoster(bool on) { m_router.SetDeliveriesInPoster(on); }
    KxBlockPool* Pool() { return &m_pool; }

private:
    static void ThreadProc(PVOID engine);
    void Teardown();

    volatile LONG m_status = kClosed;
    KxMessageRouter m_router;
    KxHandlerEntry m_table[kHandlers] = {};
    KxWorker m_worker;
    KxBlockPool m_pool;
    bool m_workerMade = false;
    bool m_poolMade = false;
    bool m_routerMade = false;
    HANDLE m_thread = nullptr;
    KxKernelEvent m_ended;
    volatile LONG m_threadState = kThreadEnded;
};
