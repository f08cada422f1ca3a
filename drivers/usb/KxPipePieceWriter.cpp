/*
 * Cuts one write into pieces and sends them one after another. Begin sends the first piece, its
 * completion records the result and wakes the writer thread, and Step then ends the write or sends
 * the next piece. The in-flight flag decides who may touch the piece fields: the completion
 * routine while it is set, the writer thread once it is clear.
 */
#include "drivers/usb/KxPipePieceWriter.h"

NTSTATUS KxPipePieceWriter::Begin(WDFUSBPIPE pipe, ULONG maxPacket, const UCHAR* bytes, ULONG size) {
    Reset();
    m_bytes = bytes;
    m_size = size;
    return SendPiece(pipe, maxPacket);
}

bool KxPipePieceWriter::Step(WDFUSBPIPE pipe, ULONG maxPacket, NTSTATUS* result) {
    // Pairs with the store in the completion routine: a clear flag means the piece's status and
    // byte count are already written.
    if (__atomic_load_n(&m_pieceInFlight, __ATOMIC_SEQ_CST)) {
        return false;
    }
    if (m_write != nullptr) {
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(m_write));
        m_write = nullptr;
    }
    if (!NT_SUCCESS(m_pieceStatus)) {
        *result = m_pieceStatus;
        return true;
    }
    // Progress counts the bytes moved, not the bytes asked for, so a short piece is continued from
    // where it stopped.
    m_sent += m_pieceBytes;
    if (m_sent >= m_size) {
        *result = STATUS_SUCCESS;
        return true;
    }
    const NTSTATUS status = SendPiece(pipe, maxPacket);
    if (!NT_SUCCESS(status)) {
        *result = status;
        return true;
    }
    return false;
}

void KxPipePieceWriter::Reset() {
    m_write = nullptr;
    m_bytes = nullptr;
    m_size = 0;
    m_sent = 0;
    m_pieceBytes = 0;
    m_pieceStatus = STATUS_SUCCESS;
    m_pieceInFlight = false;
}

NTSTATUS KxPipePieceWriter::SendPiece(WDFUSBPIPE pipe, ULONG maxPacket) {
    // With 512-byte packets, 1100 bytes go out as 512, 512 and 76.
    const ULONG left = m_size - m_sent;
    const ULONG piece = left < maxPacket ? left : maxPacket;
    WDFREQUEST write = nullptr;
    NTSTATUS status = WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetPipeGetIoTarget(pipe), &write);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // As a child of the request, the memory object is deleted with it; the bytes stay the
    // caller's.
    attributes.ParentObject = reinterpret_cast<WDFOBJECT>(write);
    WDFMEMORY memory = nullptr;
    status = WdfMemoryCreatePreallocated(&attributes, const_cast<UCHAR*>(m_bytes) + m_sent, piece, &memory);
    if (NT_SUCCESS(status)) {
        status = WdfUsbTargetPipeFormatRequestForWrite(pipe, write, memory, nullptr);
    }
    if (!NT_SUCCESS(status)) {
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(write));
        return status;
    }
    WdfRequestSetCompletionRoutine(write, KxEvtPieceWriteComplete, this);
    // The piece's state is set before the send, because the completion can run before
    // WdfRequestSend returns.
    m_write = write;
    m_pieceBytes = 0;
    m_pieceStatus = STATUS_SUCCESS;
    m_pieceInFlight = true;
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(m_timeoutMs));
    // A request that was not sent gets no completion callback, so the flag and the request are
    // cleared here.
    if (!WdfRequestSend(write, WdfUsbTargetPipeGetIoTarget(pipe), &options)) {
        status = WdfRequestGetStatus(write);
        m_pieceInFlight = false;
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(write));
        m_write = nullptr;
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    return STATUS_SUCCESS;
}

void KxPipePieceWriter::KxEvtPieceWriteComplete(WDFREQUEST, WDFIOTARGET,
                                                PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context) {
    auto* self = static_cast<KxPipePieceWriter*>(context);
    self->m_pieceStatus = params->IoStatus.Status;
    const WDF_USB_REQUEST_COMPLETION_PARAMS* usb = params->Parameters.Usb.Completion;
    self->m_pieceBytes = usb != nullptr ? static_cast<ULONG>(usb->Parameters.PipeWrite.Length) : 0;
    if (NT_SUCCESS(self->m_pieceStatus) && self->m_pieceBytes == 0) {
        // A piece that moved nothing would repeat for ever.
        self->m_pieceStatus = STATUS_UNSUCCESSFUL;
    }
    // The flag is cleared before the event is set, so the woken thread does not find the piece
    // still in flight.
    __atomic_store_n(&self->m_pieceInFlight, false, __ATOMIC_SEQ_CST);
    KeSetEvent(self->m_workEvent, 0, FALSE);
}
