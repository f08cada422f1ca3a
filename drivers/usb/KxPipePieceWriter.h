#pragma once
// One write to an OUT pipe at a time, sent in pieces of at most the pipe's maximum packet with
// one piece on the wire at a time. Each piece's completion records what it moved and sets the
// writer thread's work event; the writer thread then steps the write on.

#include "platform/kernel/KeSync.h"
#include "platform/kernel/WdfDriver.h"
#include "platform/kernel/WdfUsb.h"

class KxPipePieceWriter {
public:
    // A piece still on the wire after `timeoutMs` is cancelled and fails the write.
    KxPipePieceWriter(PKEVENT workEvent, ULONG timeoutMs) : m_workEvent(workEvent), m_timeoutMs(timeoutMs) {}

    // Sends the first piece of the `size` bytes at `bytes`, which stay valid until the write ends.
    // The pipe and its maximum packet are passed as they are now, here and to Step().
    NTSTATUS Begin(WDFUSBPIPE pipe, ULONG maxPacket, const UCHAR* bytes, ULONG size);
    // After the work event: false while a piece is on the wire (the last one, or the next one sent
    // now); true when the write has ended, with its result in `result`.
    bool Step(WDFUSBPIPE pipe, ULONG maxPacket, NTSTATUS* result);
    // Forgets the write that ended or failed to begin.
    void Reset();

private:
    NTSTATUS SendPiece(WDFUSBPIPE pipe, ULONG maxPacket);
    static void KxEvtPieceWriteComplete(WDFREQUEST request, WDFIOTARGET target,
                                        PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context);

    PKEVENT m_workEvent;
    ULONG m_timeoutMs;
    WDFREQUEST m_write = nullptr;
    const UCHAR* m_bytes = nullptr;
    ULONG m_size = 0;
    ULONG m_sent = 0;
    ULONG m_pieceBytes = 0;
    NTSTATUS m_pieceStatus = STATUS_SUCCESS;
    bool m_pieceInFlight = false;
};
