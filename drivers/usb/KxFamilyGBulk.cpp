// Family G's bulk side: the device-bus channel on interface 0 (IM 1155 and 646, the type-5
// notice) through a pool of 32 message buffers, and USB MIDI on the MIDI interface's pipes, both
// driven by continuous readers and the stream thread.

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxFamilyGDevice.h"
#include "drivers/usb/KxUsbMidi.h"
#include "drivers/usb/lib/KxPoolMemory.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "platform/kernel/KxTrace.h"
#include "platform/kernel/WdfRequest.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <cstring>

namespace {

constexpr ULONG kHeaderSize = VaderadadoMessageHeader::kSize;
constexpr ULONG kMtuReplySize = 16;
constexpr ULONG kReadFlag = 1;
constexpr ULONG kInboundFlags = 1;
constexpr ULONG kMidiMessageBytes = 3;

// Kernel intervals count 100 ns units, and a negative value means relative to now: 5 ms becomes
// -50000. A positive value would be an absolute time.
LARGE_INTEGER relativeMs(LONGLONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -milliseconds * 10000;
    return interval;
}

void storeHeader(UCHAR* bytes, ULONG size, ULONG code, ULONG flags) {
    vaderadadoStoreU32(bytes, size);
    vaderadadoStoreU32(bytes + 4, code);
    vaderadadoStoreU32(bytes + 8, flags);
}

// Adding 3 and clearing the two low bits rounds up: 5 gives 8, while 8 stays 8.
ULONG roundUpTo4(ULONG length) {
    return (length + 3) & ~3u;
}

} // namespace

// Cuts one allocation into kBspBuffers slices and links them into the free list, so messages later
// move between lists without allocating. If the allocation fails the lock already exists, and
// FreeBspPool destroys it.
NTSTATUS KxFamilyGDevice::CreateBspPool() {
    if (KxLockHandle::Create(&m_queueLock) != 0) {
        return STATUS_UNSUCCESSFUL;
    }
    m_freeList.Initialize();
    m_outbound.Initialize();
    m_inbound.Initialize();
    m_freeCount = m_totalCount = m_outboundCount = m_inboundCount = 0;
    m_bspPool = static_cast<UCHAR*>(KxAllocate(kBspPoolBytes));
    if (m_bspPool == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    for (ULONG i = 0; i < kBspBuffers; ++i) {
        auto* message = reinterpret_cast<KxBspMessage*>(m_bspPool + i * kBspBufferBytes);
        m_freeList.PushBack(&message->link);
    }
    // From here on, whenever the lock is free, the free, outbound and inbound counts add up to
    // m_totalCount, so a move between lists adjusts both counts under one lock hold.
    m_freeCount = m_totalCount = kBspBuffers;
    return STATUS_SUCCESS;
}

void KxFamilyGDevice::FreeBspPool() {
    KxFree(m_bspPool);
    m_bspPool = nullptr;
    KxLockHandle::Destroy(m_queueLock);
    m_queueLock = nullptr;
}

// The caller holds m_queueLock and must queue the buffer before releasing it, or the counts no
// longer add up. Null means exhausted: of 32 buffers, 31 can be out at once.
KxFamilyGDevice::KxBspMessage* KxFamilyGDevice::TakeFreeBuffer() {
    // The last free buffer is never handed out.
    if (m_freeCount <= 1) {
        return nullptr;
    }
    --m_freeCount;
    // The cast from link to message holds only while link is the first member of KxBspMessage; the
    // casts of a list's next pointer below depend on it too.
    return reinterpret_cast<KxBspMessage*>(m_freeList.PopFront());
}

// Needs m_queueLock held and the message already unlinked, with its old queue's count lowered by
// the caller.
void KxFamilyGDevice::ReturnBuffer(KxBspMessage* message) {
    m_freeList.PushBack(&message->link);
    ++m_freeCount;
}

// Drops unsent and unread messages alike. The null check covers a call before CreateBspPool or
// after FreeBspPool.
void KxFamilyGDevice::FlushQueuesToFreeList() {
    if (m_queueLock == nullptr) {
        return;
    }
    KxLockHandle::Acquire(m_queueLock);
    m_outbound.SpliceTo(m_freeList);
    m_inbound.SpliceTo(m_freeList);
    m_freeCount += m_outboundCount + m_inboundCount;
    m_outboundCount = m_inboundCount = 0;
    KxLockHandle::Release(m_queueLock);
}

ULONG KxFamilyGDevice::FreeBspBuffers() {
    KxLockHandle::Acquire(m_queueLock);
    const ULONG count = m_freeCount;
    KxLockHandle::Release(m_queueLock);
    return count;
}

// The lock places this look wholly before or after a concurrent QueueBspWrite, which
// OnBulkWriteComplete relies on when deciding whether to wake the stream thread.
ULONG KxFamilyGDevice::OutboundBspMessages() {
    KxLockHandle::Acquire(m_queueLock);
    const ULONG count = m_outboundCount;
    KxLockHandle::Release(m_queueLock);
    return count;
}

ULONG KxFamilyGDevice::InboundBspMessages() {
    KxLockHandle::Acquire(m_queueLock);
    const ULONG count = m_inboundCount;
    KxLockHandle::Release(m_queueLock);
    return count;
}

// Exchanging 0 for 0 leaves the counter unchanged and returns it as an atomic read. It takes no
// lock, so the send path may call it while holding m_queueLock.
LONG KxFamilyGDevice::BspWritesInFlight() const {
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_writesInFlight), 0, 0);
}

LONG KxFamilyGDevice::MidiWritesInFlight() const {
    return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_midiWritesInFlight), 0, 0);
}

// A missing pipe gives 0, which works as a refusal because a non-empty payload exceeds it.
ULONG KxFamilyGDevice::PipeMaxPacket(ULONG slot) const {
    return m_pipes[slot] != nullptr ? m_pipeInfo[slot].MaximumPacketSize : 0;
}

// Reports the largest payload that both bus directions carry in one packet: 512 out and 64 in
// gives 64. If either pipe is missing the answer is 0, still with success.
NTSTATUS KxFamilyGDevice::OnImHwcfgGetBspMtu(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request,
                                             SIZE_T outputLength, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    PVOID buffer = nullptr;
    SIZE_T length = 0;
    if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, kMtuReplySize, &buffer, &length)) ||
        outputLength < kMtuReplySize) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const ULONG out = PipeMaxPacket(kBusOutPipe);
    const ULONG in = PipeMaxPacket(kBusInPipe);
    auto* bytes = static_cast<UCHAR*>(buffer);
    storeHeader(bytes, kMtuReplySize, IM_HWCFG_GET_BSP_MTU, 0);
    vaderadadoStoreU32(bytes + kHeaderSize, out < in ? out : in);
    *replyLength = kMtuReplySize;
    return STATUS_SUCCESS;
}

// One message code serves both directions, and bit 0 of the caller's flags chooses: set reads the
// next inbound message, clear queues the payload for sending.
NTSTATUS KxFamilyGDevice::OnImKxBspRaw(DEVICE_CONTEXT*, FILE_CONTEXT* file, WDFREQUEST request,
                                       SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (file == nullptr || file->appContext == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    PVOID buffer = nullptr;
    SIZE_T length = 0;
    const NTSTATUS status = WdfRequestRetrieveInputBuffer(request, kHeaderSize, &buffer, &length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const auto* message = static_cast<const UCHAR*>(buffer);
    if ((vaderadadoLoadU32(message + 8) & kReadFlag) != 0) {
        return ReadBspMessage(request, outputLength, replyLength);
    }
    return QueueBspWrite(message, inputLength < length ? inputLength : length);
}

// Copies the message into a pool buffer, so the request can complete before the USB write does.
// Input bytes beyond the size field are ignored. A size of 12 has no payload and is refused, as is
// a write while the bus OUT pipe is missing. Success means queued, not sent.
NTSTATUS KxFamilyGDevice::QueueBspWrite(const UCHAR* message, SIZE_T inputLength) {
    const ULONG size = vaderadadoLoadU32(message);
    // Below 12 the payload length wraps past any maximum packet and is refused with it.
    const ULONG payload = size - kHeaderSize;
    // The pool bound stands beside the pipe's because a packet size above kBspPayloadBytes would
    // otherwise let the copy run past the buffer's payload.
    if (size > inputLength || payload == 0 || payload > PipeMaxPacket(kBusOutPipe) ||
        payload > kBspPayloadBytes) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    KxLockHandle::Acquire(m_queueLock);
    KxBspMessage* buffer = TakeFreeBuffer();
    if (buffer == nullptr) {
        KxLockHandle::Release(m_queueLock);
        return STATUS_NO_MEMORY;
    }
    buffer->size = size;
    buffer->code = vaderadadoLoadU32(message + 4);
    buffer->flags = vaderadadoLoadU32(message + 8);
    std::memcpy(buffer->payload, message + kHeaderSize, payload);
    m_outbound.PushBack(&buffer->link);
    ++m_outboundCount;
    KxLockHandle::Release(m_queueLock);
    // Sent from here while no write waits for the stream thread: a hand-off less per message.
    SendQueuedBspMessages();
    return STATUS_SUCCESS;
}

// Moves the oldest inbound message into the request's buffer and frees its pool buffer. An empty
// queue is success with zero bytes, decided before the output buffer is judged, so a short buffer
// fails only when a message is waiting.
NTSTATUS KxFamilyGDevice::ReadBspMessage(WDFREQUEST request, SIZE_T outputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    PVOID buffer = nullptr;
    SIZE_T length = 0;
    const NTSTATUS output = WdfRequestRetrieveOutputBuffer(request, kHeaderSize, &buffer, &length);
    const SIZE_T room = outputLength < length ? outputLength : length;
    KxLockHandle::Acquire(m_queueLock);
    if (m_inbound.IsEmpty()) {
        KxLockHandle::Release(m_queueLock);
        return STATUS_SUCCESS;
    }
    if (!NT_SUCCESS(output) || room < kHeaderSize) {
        KxLockHandle::Release(m_queueLock);
        return NT_SUCCESS(output) ? STATUS_BUFFER_TOO_SMALL : output;
    }
    auto* head = reinterpret_cast<KxBspMessage*>(m_inbound.next);
    const ULONG payload = head->size - kHeaderSize;
    // A message that does not fit stays for a larger read.
    if (payload > room - kHeaderSize) {
        KxLockHandle::Release(m_queueLock);
        return STATUS_SUCCESS;
    }
    auto* bytes = static_cast<UCHAR*>(buffer);
    storeHeader(bytes, head->size, IM_KX_BSP_RAW, kInboundFlags);
    std::memcpy(bytes + kHeaderSize, head->payload, payload);
    head->link.Unlink();
    --m_inboundCount;
    ReturnBuffer(head);
    KxLockHandle::Release(m_queueLock);
    *replyLength = payload + kHeaderSize;
    return STATUS_SUCCESS;
}

void KxFamilyGDevice::SendQueuedBspMessages() {
    m_sending.Run([this] { SendBspMessages(); });
}

void KxFamilyGDevice::NotifyInbound() {
    m_notifying.Run([this] { NotifyBspInbound(); });
}

// Sends until the queue is empty, two writes are in flight or a send does not succeed. Messages
// left behind go out later, when a completing write sets m_outboundQueued. kNothingSent must
// differ from STATUS_SUCCESS, or a head that cannot go would keep this loop spinning.
void KxFamilyGDevice::SendBspMessages() {
    for (;;) {
        KxLockHandle::Acquire(m_queueLock);
        const bool idle = m_outbound.IsEmpty() || BspWritesInFlight() > 1;
        KxLockHandle::Release(m_queueLock);
        if (idle || SendNextBspMessage() != STATUS_SUCCESS) {
            return;
        }
    }
}

// Uses two lock holds with the request's allocation between them: the first sizes the head, the
// second checks it again and takes it. The data then lives in the request's own memory, so the
// pool buffer is free before the send, and a failed send does not requeue the message.
NTSTATUS KxFamilyGDevice::SendNextBspMessage() {
    WDFUSBPIPE pipe = m_pipes[kBusOutPipe];
    const ULONG maxPacket = PipeMaxPacket(kBusOutPipe);
    KxLockHandle::Acquire(m_queueLock);
    if (pipe == nullptr || m_outbound.IsEmpty() || BspWritesInFlight() > 1) {
        KxLockHandle::Release(m_queueLock);
        return kNothingSent;
    }
    // Transfers go out in whole 32-bit words: a message of size 17 has 5 payload bytes and is sent
    // as 8, the last three zero.
    const ULONG padded = roundUpTo4(reinterpret_cast<KxBspMessage*>(m_outbound.next)->size - kHeaderSize);
    KxLockHandle::Release(m_queueLock);
    if (padded > maxPacket) {
        return kNothingSent;
    }
    WDFREQUEST request = nullptr;
    WDFMEMORY memory = nullptr;
    UCHAR* bytes = nullptr;
    if (!NT_SUCCESS(CreateBulkWrite(pipe, padded, &request, &memory, &bytes))) {
        return kNothingSent;
    }
    KxLockHandle::Acquire(m_queueLock);
    // A context's open or close may have emptied the queue meanwhile.
    auto* head = m_outbound.IsEmpty() ? nullptr : reinterpret_cast<KxBspMessage*>(m_outbound.next);
    // The memory was made for the earlier head's padded length. A different message of the same
    // padded length can use it; one of another length cannot.
    if (head == nullptr || roundUpTo4(head->size - kHeaderSize) != padded) {
        KxLockHandle::Release(m_queueLock);
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
        if (head != nullptr) {
            // A message still waits and this pass ends without it, so the stream thread is woken
            // to retry.
            KeSetEvent(&m_outboundQueued, 0, FALSE);
        }
        return kNothingSent;
    }
    const ULONG payload = head->size - kHeaderSize;
    std::memcpy(bytes, head->payload, payload);
    std::memset(bytes + payload, 0, padded - payload);
    head->link.Unlink();
    --m_outboundCount;
    ReturnBuffer(head);
    KxLockHandle::Release(m_queueLock);
    return SendBulkWrite(pipe, request, memory, &m_writesInFlight);
}

// On success the caller owns the request, and the memory is its child, so deleting the request
// frees both. On failure the out values must not be used.
NTSTATUS KxFamilyGDevice::CreateBulkWrite(WDFUSBPIPE pipe, ULONG length, WDFREQUEST* request,
                                          WDFMEMORY* memory, UCHAR** bytes) {
    NTSTATUS status = WdfRequestCreate(WDF_NO_OBJECT_ATTRIBUTES, WdfUsbTargetPipeGetIoTarget(pipe), request);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = reinterpret_cast<WDFOBJECT>(*request);
    PVOID buffer = nullptr;
    status = WdfMemoryCreate(&attributes, NonPagedPool, KX_TAG_DRIVER, length, memory, &buffer);
    if (!NT_SUCCESS(status)) {
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(*request));
        return status;
    }
    *bytes = static_cast<UCHAR*>(buffer);
    return STATUS_SUCCESS;
}

// Takes over the request whatever happens: the failure paths delete it, and after a successful
// send OnBulkWriteComplete does. The counter passed must be the one that completion lowers for
// this pipe, m_writesInFlight for the bus or m_midiWritesInFlight for MIDI.
NTSTATUS KxFamilyGDevice::SendBulkWrite(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY memory,
                                        volatile LONG* inFlight) {
    NTSTATUS status = WdfUsbTargetPipeFormatRequestForWrite(pipe, request, memory, nullptr);
    if (!NT_SUCCESS(status)) {
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
        return status;
    }
    WdfRequestSetCompletionRoutine(request, OnBulkWriteComplete, this);
    WDF_REQUEST_SEND_OPTIONS options;
    WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
    WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(kBulkSendTimeoutMs));
    // Counted before the send: the completion may run before the send returns.
    InterlockedIncrement(inFlight);
    if (!WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(pipe), &options)) {
        // The status is read while the request still exists, and the count is taken back because
        // no completion will run.
        status = WdfRequestGetStatus(request);
        InterlockedDecrement(inFlight);
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
        return status;
    }
    return STATUS_SUCCESS;
}

// Serves both OUT pipes and tells them apart by I/O target. A failed write is traced, not resent.
void KxFamilyGDevice::OnBulkWriteComplete(WDFREQUEST request, WDFIOTARGET target,
                                          PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT context) {
    auto* self = static_cast<KxFamilyGDevice*>(context);
    const NTSTATUS status = params->IoStatus.Status;
    const bool bus = self->m_pipes[kBusOutPipe] != nullptr &&
                     target == WdfUsbTargetPipeGetIoTarget(self->m_pipes[kBusOutPipe]);
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
    if (status == STATUS_IO_TIMEOUT) {
        KX_TRACE("KxFamilyGDevice::OnBulkWriteComplete - %s write timed out", bus ? "device-bus" : "MIDI");
    } else if (!NT_SUCCESS(status)) {
        KX_TRACE("KxFamilyGDevice::OnBulkWriteComplete - %s write failed: 0x%08X",
                 bus ? "device-bus" : "MIDI", static_cast<unsigned>(status));
    }
    if (bus) {
        // Counted until its last touch of the device: the pool and its lock outlive it.
        InterlockedIncrement(&self->m_bspCompleting);
        // Lowered only after m_bspCompleting has risen. WaitForWrites reads the two in the
        // opposite order, so it cannot find both at zero while this branch still runs.
        InterlockedDecrement(&self->m_writesInFlight);
        // A message queued after this look is sent by its queuer, which sees this write gone.
        if (self->OutboundBspMessages() != 0) {
            KeSetEvent(&self->m_outboundQueued, 0, FALSE);
        }
        InterlockedDecrement(&self->m_bspCompleting);
    } else {
        InterlockedDecrement(&self->m_midiWritesInFlight);
        self->MidiRenderEvent().Set();
    }
}

// Stores one bus transfer as one inbound message. With no open context the data is dropped as a
// success, so the pool does not fill with messages that nobody reads.
NTSTATUS KxFamilyGDevice::OnBspInReadComplete(const UCHAR* data, SIZE_T length) {
    if (m_appContexts.Count(false) == 0) {
        return STATUS_SUCCESS;
    }
    if (m_pipes[kBusInPipe] == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (length == 0) {
        return STATUS_SUCCESS;
    }
    if (length > PipeMaxPacket(kBusInPipe) || length > kBspPayloadBytes) {
        return STATUS_UNSUCCESSFUL;
    }
    KxLockHandle::Acquire(m_queueLock);
    KxBspMessage* buffer = TakeFreeBuffer();
    if (buffer == nullptr) {
        KxLockHandle::Release(m_queueLock);
        return STATUS_UNSUCCESSFUL;
    }
    buffer->size = static_cast<ULONG>(length) + kHeaderSize;
    buffer->code = IM_KX_BSP_RAW;
    buffer->flags = kInboundFlags;
    std::memcpy(buffer->payload, data, length);
    m_inbound.PushBack(&buffer->link);
    ++m_inboundCount;
    KxLockHandle::Release(m_queueLock);
    // Announced from here rather than after a hand-off to the stream thread.
    NotifyInbound();
    return STATUS_SUCCESS;
}

void KxFamilyGDevice::NotifyBspInbound() {
    UCHAR record[kHeaderSize];
    storeHeader(record, kHeaderSize, IM_CALLBACK_KXTSL, 0);
    // A context whose reader is between two requests (it runs the previous callback) keeps one
    // notice for its next request: a reply that came back meanwhile would otherwise go unannounced
    // until the application looked on its own.
    m_appContexts.ForEach(
        [&record](KxAppContext* context) { context->PostMessageOnce(record, kHeaderSize); });
}

NTSTATUS KxFamilyGDevice::OnMidiInReadComplete(const UCHAR* data, SIZE_T length) {
    if (m_pipes[kMidiInPipe] == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!IsMidiActive(true) || length == 0) {
        return STATUS_SUCCESS;
    }
    // A transfer shorter than one event packet carries no event.
    if (length > PipeMaxPacket(kMidiInPipe) || length < kMidiEventBytes) {
        return STATUS_UNSUCCESSFUL;
    }
    if (m_midiIn.Write(kMidiEventBytes, data) != kMidiEventBytes) {
        KX_TRACE("KxFamilyGDevice::OnMidiInReadComplete - the MIDI IN ring is full; the event is dropped");
        return STATUS_UNSUCCESSFUL;
    }
    MidiRetrieveEvent().Set();
    return STATUS_SUCCESS;
}

// Pairs one event with one waiting read request. The event is peeked first and removed only once a
// request with enough room is in hand, so without a request it stays in the ring.
void KxFamilyGDevice::DeliverMidiIn() {
    UCHAR packet[kMidiEventBytes];
    // The peek alone, under the ring's lock: the count read apart races the reader's writes.
    if (m_midiIn.Peek(kMidiEventBytes, packet) != kMidiEventBytes) {
        return;
    }
    // The low four bits of the first byte are the code index, which fixes how many of the next
    // three bytes count: in USB MIDI, 0x9 is a note-on with three and 0xC a program change with
    // two.
    const ULONG bytes = KxUsbMidiByteCount(packet[0] & 0x0F);
    WDFREQUEST request = nullptr;
    if (!NT_SUCCESS(WdfIoQueueRetrieveNextRequest(m_queues[kMidiRetrieveQueue], &request))) {
        return;
    }
    PVOID buffer = nullptr;
    SIZE_T length = 0;
    const NTSTATUS output = WdfRequestRetrieveOutputBuffer(request, kMidiMessageBytes, &buffer, &length);
    if (!NT_SUCCESS(output)) {
        WdfRequestCompleteWithInformation(request, output, 0);
        return;
    }
    // Too small for this event: the request fails and the event stays for the next one.
    if (length < bytes) {
        WdfRequestCompleteWithInformation(request, STATUS_UNSUCCESSFUL, 0);
        return;
    }
    const ULONG read = m_midiIn.Read(kMidiEventBytes, packet);
    if (read < kMidiEventBytes) {
        WdfRequestCompleteWithInformation(request, STATUS_UNSUCCESSFUL, read);
        return;
    }
    std::memcpy(buffer, packet + 1, bytes);
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, bytes);
}

// Turns waiting render requests into USB event packets until the queue is empty. The bytes are
// copied, so a request completes once its write is sent, not when the device has taken it. A
// failure ends the pass and leaves later requests queued.
NTSTATUS KxFamilyGDevice::SendMidiOut() {
    for (;;) {
        WDFREQUEST render = nullptr;
        NTSTATUS status = WdfIoQueueRetrieveNextRequest(m_queues[kMidiRenderQueue], &render);
        if (status == STATUS_NO_MORE_ENTRIES) {
            return STATUS_SUCCESS;
        }
        if (!NT_SUCCESS(status)) {
            return status;
        }
        PVOID buffer = nullptr;
        SIZE_T length = 0;
        status = WdfRequestRetrieveInputBuffer(render, 1, &buffer, &length);
        if (NT_SUCCESS(status)) {
            const auto* midi = static_cast<const UCHAR*>(buffer);
            const UCHAR first = midi[0];
            // A request holds one short message with its own status byte: 90 3C 40 passes, while
            // 3C 40 is refused as running status. F0 and F7, which frame system exclusive data,
            // are refused too.
            if (length > kMidiMessageBytes || first < 0x80 || first == 0xF0 || first == 0xF7) {
                status = STATUS_INVALID_DEVICE_REQUEST;
            } else {
                WDFREQUEST request = nullptr;
                WDFMEMORY memory = nullptr;
                UCHAR* packet = nullptr;
                WDFUSBPIPE pipe = m_pipes[kMidiOutPipe];
                if (pipe == nullptr ||
                    !NT_SUCCESS(CreateBulkWrite(pipe, kMidiEventBytes, &request, &memory, &packet))) {
                    status = STATUS_UNSUCCESSFUL;
                } else {
                    // Shorter messages leave zeros behind them: C0 05 fills bytes 1 and 2, and
                    // byte 3 stays 0.
                    std::memset(packet, 0, kMidiEventBytes);
                    packet[0] = static_cast<UCHAR>(KxMidiChannel(first) << 4 | KxUsbMidiCodeIndex(first));
                    std::memcpy(packet + 1, midi, length);
                    status = SendBulkWrite(pipe, request, memory, &m_midiWritesInFlight);
                }
            }
        }
        WdfRequestCompleteWithInformation(render, status, 0);
        if (!NT_SUCCESS(status)) {
            return status;
        }
    }
}

// The ring is cleared before activation, so events from an earlier capture are gone and newly
// arriving ones are kept.
void KxFamilyGDevice::MidiActivate(bool capture) {
    if (capture) {
        m_midiIn.Clear(false);
    }
    KxUsbMessageDevice::MidiActivate(capture);
}

// The context is the device pointer given in StartReaders. The buffer belongs to the framework's
// reader, so OnBspInReadComplete copies what it keeps before this returns.
void KxFamilyGDevice::OnBusReaderData(WDFUSBPIPE, WDFMEMORY buffer, SIZE_T length, WDFCONTEXT context) {
    auto* self = static_cast<KxFamilyGDevice*>(context);
    const NTSTATUS status =
        self->OnBspInReadComplete(static_cast<const UCHAR*>(WdfMemoryGetBuffer(buffer, nullptr)), length);
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxFamilyGDevice::OnBspInReadComplete - %u bytes dropped: 0x%08X",
                 static_cast<unsigned>(length), static_cast<unsigned>(status));
    }
}

void KxFamilyGDevice::OnMidiReaderData(WDFUSBPIPE, WDFMEMORY buffer, SIZE_T length, WDFCONTEXT context) {
    auto* self = static_cast<KxFamilyGDevice*>(context);
    const NTSTATUS status =
        self->OnMidiInReadComplete(static_cast<const UCHAR*>(WdfMemoryGetBuffer(buffer, nullptr)), length);
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxFamilyGDevice::OnMidiInReadComplete - %u bytes dropped: 0x%08X",
                 static_cast<unsigned>(length), static_cast<unsigned>(status));
    }
}

// Configuring alone reads nothing; the pipes' I/O targets must also be started, as OnD0Entry does.
// A missing pipe counts as a failure, yet the other reader is still configured, and the first
// failure is returned.
NTSTATUS KxFamilyGDevice::StartReaders() {
    NTSTATUS result = STATUS_SUCCESS;
    const struct {
        ULONG slot;
        PFN_WDF_USB_READER_COMPLETION_ROUTINE routine;
    } readers[] = {{kBusInPipe, OnBusReaderData}, {kMidiInPipe, OnMidiReaderData}};
    for (const auto& reader : readers) {
        const ULONG maxPacket = PipeMaxPacket(reader.slot);
        NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
        if (maxPacket != 0) {
            WDF_USB_CONTINUOUS_READER_CONFIG config;
            WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&config, reader.routine, this, maxPacket);
            config.NumPendingReads = 1;
            status = WdfUsbTargetPipeConfigContinuousReader(m_pipes[reader.slot], &config);
        }
        if (NT_SUCCESS(result)) {
            result = status;
        }
    }
    return result;
}

void KxFamilyGDevice::StopReaders() {
    for (ULONG slot : {kBusInPipe, kMidiInPipe}) {
        if (m_pipes[slot] != nullptr) {
            WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(m_pipes[slot]), WdfIoTargetCancelSentIo);
        }
    }
}

// Polls and sleeps, so it needs a thread that may block. With waits at 3 it looks four times and
// sleeps three times before giving up with false.
bool KxFamilyGDevice::WaitForWrites(ULONG waits) {
    // The in-flight count has to be read before m_bspCompleting: the other way round, a completion
    // starting between the two reads could be missed by both.
    for (ULONG i = 0; BspWritesInFlight() != 0 || MidiWritesInFlight() != 0 ||
                      InterlockedCompareExchange(&m_bspCompleting, 0, 0) != 0;
         ++i) {
        if (i == waits) {
            return false;
        }
        LARGE_INTEGER interval = relativeMs(kWriteDrainWaitMs);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    return true;
}

// Empties the ring and the queues before the readers start, so old data is not taken for new. A
// bus start failure is only traced; the MIDI IN pipe decides the result.
NTSTATUS KxFamilyGDevice::OnD0Entry(WDF_POWER_DEVICE_STATE previous) {
    KxUsbMessageDevice::OnD0Entry(previous);
    m_midiIn.Clear(false);
    if (m_pipes[kBusInPipe] != nullptr) {
        FlushQueuesToFreeList();
        const NTSTATUS status = WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(m_pipes[kBusInPipe]));
        if (!NT_SUCCESS(status)) {
            KX_TRACE("KxFamilyGDevice::OnD0Entry - device-bus IN: 0x%08X", static_cast<unsigned>(status));
        }
    }
    if (m_pipes[kMidiInPipe] == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    return WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(m_pipes[kMidiInPipe]));
}

// The readers stop first, so no new input arrives while writes drain. The wait is bounded, and
// power-down goes on even if writes remain.
NTSTATUS KxFamilyGDevice::OnD0Exit(WDF_POWER_DEVICE_STATE target) {
    StopReaders();
    if (!WaitForWrites(kWriteDrainWaits)) {
        KX_TRACE("KxFamilyGDevice::OnD0Exit - writes still in flight after %u waits",
                 static_cast<unsigned>(kWriteDrainWaits));
    }
    return KxUsbMessageDevice::OnD0Exit(target);
}

// Before the first context the queues are flushed ahead of the base's open, so nothing queued for
// the new context is swept away.
NTSTATUS KxFamilyGDevice::OpenAppContext(FILE_CONTEXT* file) {
    if (m_appContexts.Count(false) == 0) {
        FlushQueuesToFreeList();
    }
    return KxUsbMessageDevice::OpenAppContext(file);
}

// The base goes first, so the count no longer includes this context. After the last one, pending
// wake-ups are cleared along with the messages they stood for, and the next opener starts empty.
NTSTATUS KxFamilyGDevice::CloseAppContext(FILE_CONTEXT* file) {
    const NTSTATUS status = KxUsbMessageDevice::CloseAppContext(file);
    if (m_appContexts.Count(false) == 0) {
        KeClearEvent(&m_inboundReady);
        KeClearEvent(&m_outboundQueued);
        FlushQueuesToFreeList();
    }
    return status;
}
