// Family D's device-message stream: the handlers of 517, 640, 641, 1152 and 1153, the writer
// thread that sends one message at a time in chunks of the bulk OUT maximum packet, the bulk IN
// reader, and the engine thread that reassembles the inbound packets, keeps the driver's messages
// and delivers the rest to the applications.

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxAppContextList.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxFamilyDDevice.h"
#include "drivers/usb/KxUsbTargetSetup.h"
#include "drivers/usb/lib/KxFpuGuard.h"
#include "drivers/usb/lib/KxPacketize.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "platform/kernel/KxTrace.h"
#include "platform/kernel/WdfRequest.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <cstring>

namespace {

constexpr ULONG kHeaderSize = VaderadadoMessageHeader::kSize;
// Set in a request's context flags when a handler built the message in context->memory; clear when
// the message is the request's own input buffer.
constexpr ULONG kMessageBit = 1;
constexpr ULONG kFirstPacket = 1;
constexpr ULONG kContinuationPacket = 4;
// Value of the routing byte in inbound messages that HandleDriverMessage takes for the driver.
constexpr ULONG kToDriver = 1;
// Largest version payload accepted; it sizes the stack buffer in HandleDriverMessage.
constexpr ULONG kVersionReplyBytes = 64;
constexpr ULONG kMonitorRouting = 0x41;
constexpr ULONG kVersionRouting = 0x40;
constexpr ULONG kPellaneRouting = 0x42;
constexpr ULONG kVersionRequestWord = 0x00010002; // bytes 02 00 01 00

LARGE_INTEGER relativeMs(LONGLONG milliseconds) {
    LARGE_INTEGER interval;
    // Kernel intervals count 100 ns units and a negative value is relative to now: 200 ms becomes
    // -2000000.
    interval.QuadPart = -milliseconds * 10000;
    return interval;
}

void storeHeader(UCHAR* bytes, ULONG size, ULONG code, ULONG flags) {
    vaderadadoStoreU32(bytes, size);
    vaderadadoStoreU32(bytes + 4, code);
    vaderadadoStoreU32(bytes + 8, flags);
}

// {word count, type, routing} of a device message.
void storeMessageHeader(UCHAR* bytes, ULONG words, ULONG type, ULONG routing) {
    // The word count is little-endian and covers the payload only, in 4-byte words. A count of 2
    // is stored as 02 00 and means 12 bytes with this header.
    bytes[0] = static_cast<UCHAR>(words);
    bytes[1] = static_cast<UCHAR>(words >> 8);
    bytes[2] = static_cast<UCHAR>(type);
    bytes[3] = static_cast<UCHAR>(routing);
}

REQUEST_CONTEXT* writerContext(WDFREQUEST request) {
    return KxGetRequestContext(request);
}

} // namespace

// ---- Handlers ----

NTSTATUS KxFamilyDDevice::OnImGetSharcFwVersion(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request,
                                                SIZE_T outputLength, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    PVOID buffer = nullptr;
    NTSTATUS status = WdfRequestRetrieveInputBuffer(request, kHeaderSize, &buffer, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG version = DspFirmwareVersion();
    // Zero means that no version reply has been stored yet. Each call in that state queues another
    // question, and a call made after the reply has arrived gets the version.
    if (version == 0) {
        RequestDspVersion();
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    SIZE_T length = 0;
    status = WdfRequestRetrieveOutputBuffer(request, 16, &buffer, &length);
    if (!NT_SUCCESS(status) || outputLength < 16) {
        return NT_SUCCESS(status) ? STATUS_BUFFER_TOO_SMALL : status;
    }
    auto* bytes = static_cast<UCHAR*>(buffer);
    storeHeader(bytes, 16, IM_GET_SHARC_FW_VERSION, 0);
    vaderadadoStoreU32(bytes + kHeaderSize, version);
    *replyLength = 16;
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyDDevice::OnImHwcfgSetOnBoardMonitorGain(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request,
                                                         SIZE_T, SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    // Floating-point state must be saved before kernel code touches a float, so each return
    // between here and the end of the float work has to restore it.
    KxFpuGuard fpu;
    if (!NT_SUCCESS(fpu.Save())) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    PVOID buffer = nullptr;
    if (!NT_SUCCESS(WdfRequestRetrieveInputBuffer(request, 16, &buffer, nullptr)) || inputLength < 16) {
        fpu.Restore();
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    float level = 0.0f;
    std::memcpy(&level, static_cast<const UCHAR*>(buffer) + kHeaderSize, sizeof(level));
    ULONG bits = 0;
    std::memcpy(&bits, &level, sizeof(bits));
    // Stored before the message is queued, so a get request sees the new level at once, even if
    // the write to the unit fails later.
    SetMonitorBits(bits);
    fpu.Restore();
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // As a child of the request, the memory is deleted along with it. The error paths therefore
    // free nothing, and the buffer lasts until the writer completes the request.
    attributes.ParentObject = reinterpret_cast<WDFOBJECT>(request);
    WDFMEMORY memory = nullptr;
    PVOID bytes = nullptr;
    NTSTATUS status =
        WdfMemoryCreate(&attributes, NonPagedPool, KX_TAG_DRIVER, kDriverMessageBytes, &memory, &bytes);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* message = static_cast<UCHAR*>(bytes);
    storeHeader(message, kDriverMessageBytes, IM_KX_TSPL, 0);
    // The 24 bytes are the 12-byte header, this 4-byte message header and 2 payload words.
    storeMessageHeader(message + kHeaderSize, 2, kMonitorLevelType, kMonitorRouting);
    vaderadadoStoreU32(message + kHeaderSize + 4, kMonitorLevelWord);
    vaderadadoStoreU32(message + kHeaderSize + 8, bits);
    REQUEST_CONTEXT* context = writerContext(request);
    // The context is filled before forwarding, because the writer thread may take the request as
    // soon as it is in the queue.
    context->flags = kMessageBit;
    context->memory = memory;
    context->delayMs = 0;
    status = WdfRequestForwardToIoQueue(request, m_extraQueues[0]);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Set after the forward, so the woken writer finds the request. From the forward on the queue
    // owns it, and this handler may only report it as pending.
    KeSetEvent(&m_writerWorkEvent, 0, FALSE);
    return STATUS_PENDING;
}

NTSTATUS KxFamilyDDevice::OnImHwcfgGetOnBoardMonitorGain(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request,
                                                         SIZE_T outputLength, SIZE_T,
                                                         ULONG_PTR* replyLength) {
    *replyLength = 0;
    PVOID buffer = nullptr;
    if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, 16, &buffer, nullptr)) || outputLength < 16) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto* bytes = static_cast<UCHAR*>(buffer);
    storeHeader(bytes, 16, IM_HWCFG_GET_ON_BOARD_MONITOR_GAIN, 0);
    vaderadadoStoreU32(bytes + kHeaderSize, MonitorBits());
    *replyLength = 16;
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyDDevice::OnImKxTspl(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request, SIZE_T, SIZE_T,
                                     ULONG_PTR* replyLength) {
    *replyLength = 0;
    REQUEST_CONTEXT* context = writerContext(request);
    // With the flag clear, WriteDeviceMessage sends from the application's input buffer. It also
    // does the length check, failing requests under 16 bytes.
    context->flags = 0;
    context->memory = nullptr;
    context->delayMs = 0;
    const NTSTATUS status = WdfRequestForwardToIoQueue(request, m_extraQueues[0]);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KeSetEvent(&m_writerWorkEvent, 0, FALSE);
    return STATUS_PENDING;
}

NTSTATUS KxFamilyDDevice::OnImKxPellane(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request, SIZE_T,
                                        SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    PVOID buffer = nullptr;
    SIZE_T length = 0;
    if (!NT_SUCCESS(WdfRequestRetrieveInputBuffer(request, kHeaderSize, &buffer, &length))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const auto* in = static_cast<const UCHAR*>(buffer);
    // The size field comes from the caller, so it is cut down to the bytes really present before
    // anything is copied by it.
    const SIZE_T available = inputLength < length ? inputLength : length;
    ULONG size = vaderadadoLoadU32(in);
    if (size > available) {
        size = static_cast<ULONG>(available);
    }
    // A header alone carries no Pellane byte: nothing is sent.
    if (size <= kHeaderSize) {
        return STATUS_SUCCESS;
    }
    const ULONG payload = size - kHeaderSize;
    // Rounds up to whole 4-byte words: 5 payload bytes become 8, giving a count of 2 and a 24-byte
    // allocation.
    const ULONG padded = (payload + 3) & ~3u;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = reinterpret_cast<WDFOBJECT>(request);
    WDFMEMORY memory = nullptr;
    PVOID bytes = nullptr;
    NTSTATUS status = WdfMemoryCreate(&attributes, NonPagedPool, KX_TAG_DRIVER, padded + 16, &memory, &bytes);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* message = static_cast<UCHAR*>(bytes);
    // Clears the padding too, so the up to 3 bytes after the payload go out as zeros.
    std::memset(message, 0, padded + 16);
    storeHeader(message, padded + 16, IM_KX_TSPL, 0);
    storeMessageHeader(message + kHeaderSize, padded / 4, kPellaneType, kPellaneRouting);
    std::memcpy(message + 16, in + kHeaderSize, payload);
    REQUEST_CONTEXT* context = writerContext(request);
    context->flags = kMessageBit;
    context->memory = memory;
    // The unpadded length decides: 128 bytes wait 1 ms before the write, 129 bytes wait 200 ms.
    context->delayMs = payload > kLongPellaneBytes ? kLongPellaneDelayMs : kPellaneDelayMs;
    status = WdfRequestForwardToIoQueue(request, m_extraQueues[0]);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    KeSetEvent(&m_writerWorkEvent, 0, FALSE);
    return STATUS_PENDING;
}

// ---- Writer ----

void KxFamilyDDevice::QueueDriverMessage(ULONG type, ULONG routing, ULONG first, ULONG second) {
    UCHAR message[kDriverMessageBytes];
    storeHeader(message, kDriverMessageBytes, IM_KX_TSPL, 0);
    storeMessageHeader(message + kHeaderSize, 2, type, routing);
    vaderadadoStoreU32(message + kHeaderSize + 4, first);
    vaderadadoStoreU32(message + kHeaderSize + 8, second);
    // A full ring drops the new message and keeps the queued ones. The caller is not told, so a
    // lost version question is only repeated by a later request for the version.
    if (m_writerRing.Write(sizeof(message), message) != sizeof(message)) {
        KX_TRACE("KxFamilyDDevice::QueueDriverMessage - the writer ring is full, type 0x%02X dropped",
                 static_cast<unsigned>(type));
        return;
    }
    KeSetEvent(&m_writerWorkEvent, 0, FALSE);
}

void KxFamilyDDevice::RequestDspVersion() {
    // The mark travels as the second payload word; HandleDriverMessage looks for it in the same
    // place in the reply.
    QueueDriverMessage(kVersionRequestType, kVersionRouting, kVersionRequestWord, kVersionMark);
}

void KxFamilyDDevice::SendMonitorLevel() {
    KxFpuGuard fpu;
    if (!NT_SUCCESS(fpu.Save())) {
        return;
    }
    const ULONG bits = MonitorBits();
    fpu.Restore();
    QueueDriverMessage(kMonitorLevelType, kMonitorRouting, kMonitorLevelWord, bits);
}

void KxFamilyDDevice::ServeWrites() {
    for (;;) {
        // A message in progress comes first. Step returns false while its transfer is still out,
        // and the thread then goes back to waiting; otherwise the message is over and the loop
        // looks for the next one.
        if (m_writing) {
            NTSTATUS result = STATUS_SUCCESS;
            if (!m_writer.Step(BulkOutPipe(), BulkOutMaxPacket(), &result)) {
                return;
            }
            FinishWriteRequest(result);
            continue;
        }
        // Application requests go before the driver's own messages, which are read only when the
        // queue yields nothing.
        WDFREQUEST request = nullptr;
        if (m_extraQueues[0] != nullptr &&
            NT_SUCCESS(WdfIoQueueRetrieveNextRequest(m_extraQueues[0], &request))) {
            WriteDeviceMessage(request, nullptr);
            continue;
        }
        UCHAR message[kDriverMessageBytes];
        if (m_writerRing.Read(sizeof(message), message) == sizeof(message)) {
            WriteDeviceMessage(nullptr, message);
            continue;
        }
        return;
    }
}

void KxFamilyDDevice::WriteDeviceMessage(WDFREQUEST request, const UCHAR* driverMessage) {
    // Marks the writer busy before anything can fail, since each failure below ends in
    // FinishWriteRequest, which undoes these four settings and lets ServeWrites go on.
    m_writing = true;
    m_writeRequest = request;
    m_writer.Reset();
    InterlockedExchange(&m_writesInFlight, 1);
    const ULONG maxPacket = BulkOutMaxPacket();
    if (BulkOutPipe() == nullptr || maxPacket == 0) {
        FinishWriteRequest(STATUS_UNSUCCESSFUL);
        return;
    }
    const UCHAR* message = driverMessage;
    // A driver message has a fixed length; for a request the length is filled in below from its
    // memory or input buffer.
    SIZE_T length = driverMessage != nullptr ? kDriverMessageBytes : 0;
    ULONG delayMs = 0;
    if (request != nullptr) {
        REQUEST_CONTEXT* context = writerContext(request);
        delayMs = context->delayMs;
        PVOID buffer = nullptr;
        if ((context->flags & kMessageBit) != 0) {
            buffer = context->memory != nullptr ? WdfMemoryGetBuffer(context->memory, &length) : nullptr;
        } else if (!NT_SUCCESS(WdfRequestRetrieveInputBuffer(request, 16, &buffer, &length))) {
            buffer = nullptr;
        }
        // 16 bytes are the 12-byte header and a 4-byte message header. The check also keeps the
        // subtraction below from wrapping.
        if (buffer == nullptr || length < 16) {
            FinishWriteRequest(STATUS_UNSUCCESSFUL);
            return;
        }
        message = static_cast<const UCHAR*>(buffer);
    }
    // The 12-byte header is between application and driver and is not sent: a 24-byte message has
    // a body of 12 bytes.
    const ULONG body = static_cast<ULONG>(length - kHeaderSize);
    const ULONG size = KxPacketizedSize(body);
    // A message the packetizing buffer cannot hold is not sent, and its request fails.
    if (size >= kRingBytes) {
        KX_TRACE("KxFamilyDDevice::WriteDeviceMessage - %u bytes packetized do not fit",
                 static_cast<unsigned>(size));
        FinishWriteRequest(STATUS_UNSUCCESSFUL);
        return;
    }
    // There is one packet buffer, and the transfers read from it until the message ends. A second
    // message must not be packetized before then.
    KxPacketize(m_packetBuffer, message + kHeaderSize, body);
    if (delayMs != 0) {
        LARGE_INTEGER interval = relativeMs(delayMs);
        // Sleeps on the writer thread, so later messages wait as well and the order of sending is
        // kept.
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    const NTSTATUS status = m_writer.Begin(BulkOutPipe(), BulkOutMaxPacket(), m_packetBuffer, size);
    // After a successful begin the message stays open, and ServeWrites finishes it through Step.
    // Only a failed begin is finished here.
    if (!NT_SUCCESS(status)) {
        FinishWriteRequest(status);
    }
}

void KxFamilyDDevice::FinishWriteRequest(NTSTATUS status) {
    if (m_writeRequest != nullptr) {
        // The request may be gone once completed, so from here on its handle is only cleared, not
        // used.
        WdfRequestCompleteWithInformation(m_writeRequest, status, 0);
    } else if (!NT_SUCCESS(status)) {
        KX_TRACE("KxFamilyDDevice::FinishWriteRequest - the driver's message failed: 0x%08X",
                 static_cast<unsigned>(status));
    }
    m_writing = false;
    m_writeRequest = nullptr;
    m_writer.Reset();
    InterlockedExchange(&m_writesInFlight, 0);
}

// ---- Reader and engine ----

NTSTATUS KxFamilyDDevice::StartBulkInReader() {
    // A unit without this endpoint still starts; it just has no reader.
    if (m_bulkInEndpoint == nullptr || BulkInPipe() == nullptr) {
        return STATUS_SUCCESS;
    }
    // The low 11 bits of wMaxPacketSize are the packet size; the higher bits carry other
    // information. 0x0200 gives 512 bytes.
    return KxConfigureContinuousReader(BulkInPipe(), m_bulkInEndpoint->wMaxPacketSize & 0x7FFu,
                                       KxEvtFamilyDReadComplete, this);
}

void KxFamilyDDevice::KxEvtFamilyDReadComplete(WDFUSBPIPE, WDFMEMORY buffer, SIZE_T length,
                                               WDFCONTEXT context) {
    static_cast<KxFamilyDDevice*>(context)->OnContinuousReadComplete(
        static_cast<const UCHAR*>(WdfMemoryGetBuffer(buffer, nullptr)), length);
}

void KxFamilyDDevice::OnContinuousReadComplete(const UCHAR* data, SIZE_T length) {
    // Empty transfers and those longer than the endpoint's packet are ignored and do not wake the
    // engine thread.
    if (m_bulkInEndpoint == nullptr || BulkInPipe() == nullptr || length == 0 ||
        length > (m_bulkInEndpoint->wMaxPacketSize & 0x7FFu) || !m_inbound.IsAllocated()) {
        return;
    }
    if (m_inbound.Write(static_cast<ULONG>(length), data) == 0) {
        KX_TRACE("KxFamilyDDevice::OnContinuousReadComplete - inbound ring full, %u bytes dropped",
                 static_cast<unsigned>(length));
    }
    // Set even after a drop, so the engine thread gets to empty the full ring.
    KeSetEvent(&m_inboundEvent, 0, FALSE);
}

NTSTATUS KxFamilyDDevice::EngineThreadMain() {
    // The stop event comes first because a wait for either object reports the lowest signalled
    // index, so stopping wins over pending data.
    PVOID objects[2] = {ThreadStopEvent(kEngineThread), &m_inboundEvent};
    for (;;) {
        LARGE_INTEGER timeout = relativeMs(kThreadQuietMs);
        const NTSTATUS wait =
            KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
        if (wait == STATUS_TIMEOUT) {
            // After 10 quiet seconds the thread signals itself, and the next wait returns at once
            // for another pass over whatever the rings still hold.
            KeSetEvent(&m_inboundEvent, 0, FALSE);
            continue;
        }
        // The stop event or a failed wait ends the thread, with the wait's status as its result.
        if (wait != STATUS_WAIT_0 + 1) {
            return wait;
        }
        // Cleared first: bytes or a callback request that come during the work set it again.
        KeClearEvent(&m_inboundEvent);
        // Runs again while a pass took something out, because that makes room in the reassembly
        // ring for packets that ParseInboundPackets had to leave.
        for (bool progress = true; progress;) {
            ParseInboundPackets();
            const bool handled = HandleDriverMessage();
            const bool delivered = DeliverInbound();
            progress = handled || delivered;
        }
    }
}

void KxFamilyDDevice::ParseInboundPackets() {
    // Sized for the largest packet: a 4-byte header and the 255 bytes its one-byte length can
    // name.
    UCHAR packet[4 + 255];
    while (m_inbound.Count() >= 4) {
        // Only peeked, so the header is still there on the next call if the payload is not
        // complete yet.
        if (m_inbound.Peek(4, packet) != 4) {
            return;
        }
        const ULONG length = packet[0];
        const ULONG type = packet[2];
        // First and continuation packets are handled alike, since message limits come from the
        // word count. Another type means packet boundaries are lost, so both rings are dropped.
        if (type != kFirstPacket && type != kContinuationPacket) {
            KX_TRACE("KxFamilyDDevice::ParseInboundPackets - packet type %u: the rings start again",
                     static_cast<unsigned>(type));
            m_inbound.Clear(false);
            m_reassembly.Clear(false);
            return;
        }
        // Waits for the rest of the packet or for room: with a length of 60, the inbound ring must
        // hold 64 bytes and the reassembly ring must have at least 61 free.
        if (m_inbound.Count() < 4 + length || m_reassembly.FreeSpace(false) <= length) {
            return;
        }
        m_inbound.Read(4 + length, packet);
        if (length != 0) {
            m_reassembly.Write(length, packet + 4);
        }
    }
}

bool KxFamilyDDevice::HandleDriverMessage() {
    if (m_reassembly.Count() <= 4) {
        return false;
    }
    UCHAR header[4];
    m_reassembly.Peek(4, header);
    const ULONG words = header[0] | header[1] << 8;
    const ULONG type = header[2];
    // Header and payload together: 2 words make 12 bytes.
    const ULONG bytes = 4 + 4 * words;
    // Leaves the ring untouched when the message is incomplete, empty or routed elsewhere;
    // DeliverInbound then looks at the same bytes.
    if (words == 0 || m_reassembly.Count() < bytes || header[3] != kToDriver) {
        return false;
    }
    // The length limit keeps the read within the 68-byte stack buffer. A longer version message is
    // skipped at the end of this method.
    if (type == kVersionRequestType && 4 * words <= kVersionReplyBytes) {
        UCHAR message[4 + kVersionReplyBytes];
        m_reassembly.Read(bytes, message);
        const UCHAR* payload = message + 4;
        // The version is payload bytes 8 to 11, so at least 12 are needed. A reply that does not
        // match has already been read and is dropped without changing m_version.
        if (4 * words >= 12 && payload[0] == 4 && vaderadadoLoadU32(payload + 4) == kVersionMark) {
            InterlockedExchange(&m_version, static_cast<LONG>(vaderadadoLoadU32(payload + 8)));
            SendMonitorLevel();
        }
        return true;
    }
    if (type == kPellaneType) {
        m_reassembly.Read(4, header);
        // Each word carries one Pellane byte in its first position; the other three are discarded.
        // A count of 3 takes 12 bytes from the ring and adds 3 to m_pellane.
        for (ULONG i = 0; i < words; ++i) {
            UCHAR word[4];
            m_reassembly.Read(4, word);
            m_pellane.Write(1, word);
        }
        return true;
    }
    // Other driver messages are removed unread, or they would block everything behind them.
    m_reassembly.SkipWordRecord();
    return true;
}

bool KxFamilyDDevice::AllContextsPending() {
    bool all = true;
    ULONG contexts = 0;
    m_appContexts.ForEachLocked([&all, &contexts](KxAppContext* context) {
        ++contexts;
        all = all && context->PendingRequests() > 0;
    });
    // No open context counts as not pending, so nothing is delivered to an empty list.
    return all && contexts != 0;
}

bool KxFamilyDDevice::DeliverRecord(KxRingBuffer& ring, ULONG type, ULONG length) {
    // The header is written once and stays in m_record for all contexts; only the payload after it
    // is fetched again for each.
    storeHeader(m_record, length + kHeaderSize, type, 0);
    const ULONG contexts = m_appContexts.Count(true);
    ULONG index = 0;
    m_appContexts.ForEachLocked([&](KxAppContext* context) {
        // Every context but the last peeks; the last one takes the bytes.
        if (++index == contexts) {
            ring.Read(length, m_record + kHeaderSize);
        } else {
            ring.Peek(length, m_record + kHeaderSize);
        }
        // A context that fails is traced and passed over. The others still get the record, and the
        // last one's read removes it all the same.
        const NTSTATUS status = context->CompletePendingRequest(m_record, length + kHeaderSize);
        if (!NT_SUCCESS(status)) {
            KX_TRACE("KxFamilyDDevice::DeliverRecord - context %u: 0x%08X",
                     static_cast<unsigned>(context->Id()), static_cast<unsigned>(status));
        }
    });
    return true;
}

bool KxFamilyDDevice::DeliverInbound() {
    bool progress = false;
    m_pellane.SkipToStatus();
    // Held over the count, the pending checks and the delivery, so the list cannot change in
    // between and the context counted as last is the one that consumes the record.
    m_appContexts.Lock();
    const ULONG contexts = m_appContexts.Count(true);
    if (m_pellane.Count() != 0) {
        // With no application open the bytes are discarded, so one that opens later does not
        // receive old data.
        if (contexts == 0) {
            m_pellane.Clear(false);
        } else if (AllContextsPending()) {
            const ULONG length = m_pellane.MessageLength(m_pellane.PeekFirstByte(), false);
            // A length of zero or a message still incomplete leaves the bytes in the ring for a
            // later pass.
            if (length != 0 && m_pellane.Count() >= length) {
                progress = DeliverRecord(m_pellane, IM_CALLBACK_FROM_PELLANE, length);
            }
        }
    }
    if (m_reassembly.Count() > 4) {
        if (contexts == 0) {
            m_reassembly.Clear(false);
        } else if (AllContextsPending()) {
            UCHAR header[4];
            m_reassembly.Peek(4, header);
            const ULONG length = 4 + 4 * (header[0] | header[1] << 8);
            if (m_reassembly.Count() >= length) {
                // The delivery stands before the "or": with progress first, a Pellane message in
                // the same pass would skip it.
                progress = DeliverRecord(m_reassembly, IM_CALLBACK_KXTSPL, length) || progress;
            }
        }
    }
    m_appContexts.Unlock();
    return progress;
}
