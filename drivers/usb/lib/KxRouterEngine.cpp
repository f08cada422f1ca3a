/*
 * Runs a message router on its own system thread. Start builds the pool, the worker and the router
 * in that order, since each later piece needs the earlier ones, then creates the event and the
 * thread. The thread drains the worker until the state word tells it to end, and signals the event
 * as it leaves. Stop requests that end, waits for the event and only then tears the pieces down.
 */
#include "drivers/usb/lib/KxRouterEngine.h"

#include "drivers/usb/lib/KxInterlocked.h"
#include "platform/kernel/KxTrace.h"
#include "platform/kernel/PsThread.h"

namespace {

constexpr ULONG kEndWaitMs = 1000;

} // namespace

KxRouterEngine::~KxRouterEngine() {
    Stop();
}

bool KxRouterEngine::IsOpen() const {
    // Exchanging 0 for 0 never changes the value, so this is an atomic read; the cast is needed
    // only because the call takes a non-const pointer.
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_status), 0, 0) == kOpen;
}

LONG KxRouterEngine::ThreadState() const {
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_threadState), 0, 0);
}

LONG KxRouterEngine::Start() {
    if (IsOpen()) {
        return kOpen;
    }
    InterlockedExchange(&m_threadState, kThreadStopRequested);
    // A block carries the router's whole record, larger than 32 bytes with 64-bit pointers.
    const ULONG blockBytes = sizeof(KxMessageBlock) > kBlockBytes ? sizeof(KxMessageBlock) : kBlockBytes;
    // Each flag requires the one before it, so a failure skips the later steps and Teardown undoes
    // just what was made.
    m_poolMade = m_pool.Initialize(blockBytes, kBlocksPerStep) == 0;
    m_workerMade = m_poolMade && m_worker.Initialize() == 0;
    m_routerMade = m_workerMade && m_router.Initialize(&m_worker, &m_pool, m_table, kHandlers) == 0;
    if (!m_routerMade) {
        Teardown();
        return kClosed;
    }
    if (!m_ended.Initialize()) {
        Teardown();
        return STATUS_UNSUCCESSFUL;
    }
    // Open is set before the thread exists because Stop does nothing on a closed engine, and the
    // failure path below relies on Stop to clean up.
    InterlockedExchange(&m_status, kOpen);
    // Must precede the thread's creation: ThreadProc would leave its loop at once on finding the
    // stop request set above.
    InterlockedExchange(&m_threadState, kThreadRunning);
    if (!NT_SUCCESS(PsCreateSystemThread(&m_thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                         &KxRouterEngine::ThreadProc, this))) {
        m_thread = nullptr;
        KX_TRACE("KxRouterEngine::Start - no thread");
        Stop();
        return kClosed;
    }
    return kOpen;
}

void KxRouterEngine::Stop() {
    if (!IsOpen()) {
        return;
    }
    // Cleared before the request: clearing afterwards could wipe out the thread's signal and leave
    // the wait below without an end.
    m_ended.Clear();
    InterlockedExchange(&m_threadState, kThreadStopRequested);
    if (m_thread != nullptr) {
        // The thread may be inside a delivery: the router goes only once it has left.
        ULONG seconds = 0;
        for (;;) {
            m_worker.Wake();
            if (m_ended.Wait(kEndWaitMs) && m_ended.IsSet()) {
                break;
            }
            KX_TRACE("KxRouterEngine::Stop - the thread has not ended after %u s",
                     static_cast<unsigned>(++seconds));
        }
        ZwClose(m_thread);
        m_thread = nullptr;
    }
    Teardown();
    InterlockedExchange(&m_status, kClosed);
}

void KxRouterEngine::Teardown() {
    // Undone in reverse order, because the router uses the worker and the pool.
    if (m_routerMade) {
        m_router.Shutdown();
        m_routerMade = false;
    }
    if (m_workerMade) {
        m_worker.Destroy();
        m_workerMade = false;
    }
    if (m_poolMade) {
        m_pool.Destroy();
        m_poolMade = false;
    }
}

LONG KxRouterEngine::RegisterHandler(USHORT id, USHORT mask, LONG, KxHandlerRecord* record) {
    if (!IsOpen() || m_router.AddHandler(id, mask, record) != 0) {
        return kClosed;
    }
    return kOpen;
}

void KxRouterEngine::RemoveHandler(KxHandlerRecord* record) {
    if (IsOpen()) {
        m_router.RemoveHandler(record);
    }
}

void KxRouterEngine::ThreadProc(PVOID engine) {
    auto* self = static_cast<KxRouterEngine*>(engine);
    while (self->ThreadState() > kThreadEnded) {
        self->m_worker.WaitAndDrain();
    }
    InterlockedExchange(&self->m_threadState, kThreadEnded);
    // Signalled last, since Stop may then destroy the worker that the loop uses.
    self->m_ended.Set();
}
