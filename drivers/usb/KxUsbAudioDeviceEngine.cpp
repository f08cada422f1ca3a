// The isochronous streaming engine of the device base: a fixed set of transfer slots, each a
// pair of hand-built isochronous URBs sent together; every completion is timed, handed to the
// family's ProcessTransfer and the pair is sent again while anyone streams.

#include "drivers/usb/KxUsbAudioDevice.h"

#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxTraceNames.h"
#include "drivers/usb/lib/KxFpuGuard.h"
#include "drivers/usb/lib/KxInterlocked.h"
#include "drivers/usb/lib/KxPoolMemory.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "platform/kernel/KeSync.h"
#include "platform/kernel/KxTrace.h"

#include <cmath>
#include <cstring>

namespace {

constexpr ULONG kBaseOutPacketSize = 288; // 48 frames x 2 channels x 3 bytes
// StartStreaming adds this to the current frame, so with frame 1000 on the bus the first pair is
// given start frame 1003.
constexpr ULONG kStartFrameLead = 3;
// StopStreaming sleeps about 1 ms between checks, so it waits roughly two seconds, or longer where
// the system timer is coarse, before it gives up.
constexpr ULONG kStopChecks = 2000;
constexpr double kTwoPi = 6.283185307179586;

void KxEvtIsochTransferComplete(WDFREQUEST request, WDFIOTARGET target, PWDF_REQUEST_COMPLETION_PARAMS params,
                                WDFCONTEXT context) {
    // sendUrb registered the slot itself as the context, so slots must stay in place and keep
    // their device pointer for as long as a URB is out.
    auto* slot = static_cast<KxTransferSlot*>(context);
    slot->device->OnIsochTransferComplete(request, target, params, slot);
}

// Takes the handle by reference and clears it, so a second call on the same handle does nothing
// and AllocateTransfers sees the slot as empty again.
void deleteRequest(WDFREQUEST& request) {
    if (request != nullptr) {
        WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
        request = nullptr;
    }
}

// A request with the engine's context type and its URB memory (a child of the request).
NTSTATUS makeRequest(WDFUSBDEVICE usbDevice, ULONG urbSize, WDFREQUEST* request, WDFMEMORY* memory,
                     PURB* urb) {
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, ISOCH_CONTEXT);
    NTSTATUS status = WdfRequestCreate(&attributes, WdfUsbTargetDeviceGetIoTarget(usbDevice), request);
    // The handle is cleared on failure because AllocateTransfers takes a non-null request to mean
    // that the slot is already equipped.
    if (!NT_SUCCESS(status)) {
        *request = nullptr;
        return status;
    }
    WDF_OBJECT_ATTRIBUTES memoryAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&memoryAttributes);
    // As a child of the request the URB memory is deleted along with it, which is why
    // FreeTransfers deletes requests and merely clears the memory handles and URB pointers.
    memoryAttributes.ParentObject = reinterpret_cast<WDFOBJECT>(*request);
    PVOID buffer = nullptr;
    status = WdfMemoryCreate(&memoryAttributes, NonPagedPool, KX_TAG_DRIVER, urbSize, memory, &buffer);
    if (!NT_SUCCESS(status)) {
        deleteRequest(*request);
        *memory = nullptr;
        return status;
    }
    *urb = static_cast<PURB>(buffer);
    return STATUS_SUCCESS;
}

// Sends a formatted URB request of the slot; an accepted one counts in the slot and the device.
// The counts rise before the send so that a completion can never see them below its own URB.
void sendUrb(KxTransferSlot* slot, WDFREQUEST request, WDFUSBPIPE pipe, WDFMEMORY urbMemory,
             volatile LONG* deviceCount) {
    WDF_REQUEST_REUSE_PARAMS reuse;
    WDF_REQUEST_REUSE_PARAMS_INIT(&reuse, WDF_REQUEST_REUSE_NO_FLAGS, STATUS_SUCCESS);
    // A request that has completed must be reinitialised before it is formatted and sent again;
    // the same two requests serve a slot for the whole stream.
    WdfRequestReuse(request, &reuse);
    NTSTATUS status = WdfUsbTargetPipeFormatRequestForUrb(pipe, request, urbMemory, nullptr);
    // Leaving here is balanced, because neither count has been raised yet.
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxUsbAudioDevice::Submit - slot %u not formatted: 0x%08X",
                 static_cast<unsigned>(slot->index), static_cast<unsigned>(status));
        return;
    }
    WdfRequestSetCompletionRoutine(request, KxEvtIsochTransferComplete, slot);
    KxInterlockedIncrement(&slot->outstanding);
    KxInterlockedIncrement(deviceCount);
    // When the send is refused the completion routine does not run, so both counts are taken back
    // here. Otherwise StopStreaming would wait for a URB that is not coming back.
    if (!WdfRequestSend(request, WdfUsbTargetPipeGetIoTarget(pipe), nullptr)) {
        KxInterlockedDecrement(deviceCount);
        KxInterlockedDecrement(&slot->outstanding);
        KX_TRACE("KxUsbAudioDevice::Submit - slot %u not sent: 0x%08X", static_cast<unsigned>(slot->index),
                 static_cast<unsigned>(WdfRequestGetStatus(request)));
    }
}

} // namespace

// May be called again after a failure: locks, buffers and requests that already exist are kept and
// the gaps are filled. What a failed call did create stays until a later call or FreeTransfers.
NTSTATUS KxUsbAudioDevice::AllocateTransfers() {
    if (m_streamingLock == nullptr && KxKernelMutex::Create(&m_streamingLock) != 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (m_clientLock == nullptr && KxKernelMutex::Create(&m_clientLock) != 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Both directions are required because a slot sends an OUT and an IN URB together. The locks
    // may already exist when this refuses, so a lock alone does not prove that transfers were set
    // up.
    if (m_inputChannels == 0 || m_outputChannels == 0 || m_pipes[kIsochInPipe] == nullptr ||
        m_pipes[kIsochOutPipe] == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS status = AllocateTransferBuffers();
    if (NT_SUCCESS(status)) {
        status = CreateClients();
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The URB of a whole buffer's packets in the host stack's layout. P x 12 + 96 bytes, as the
    // layout of a 32-bit stack gives, is short of the 64-bit head (140 bytes) and the packet
    // records would run past the memory.
    const ULONG urbSize = GET_ISO_URB_SIZE(PacketsPerBuffer());
    for (ULONG i = 0; i < kTransferSlots; ++i) {
        KxTransferSlot& slot = m_slots[i];
        if (slot.inRequest == nullptr) {
            status = makeRequest(m_usbDevice, urbSize, &slot.inRequest, &slot.inUrbMemory, &slot.inUrb);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
    }
    // The OUT requests come after the IN requests of all slots, so an OUT request in slot 0
    // implies that the IN side is complete; StartStreaming tests that one.
    for (ULONG i = 0; i < kTransferSlots; ++i) {
        KxTransferSlot& slot = m_slots[i];
        if (slot.outRequest == nullptr) {
            status = makeRequest(m_usbDevice, urbSize, &slot.outRequest, &slot.outUrbMemory, &slot.outUrb);
            if (!NT_SUCCESS(status)) {
                return status;
            }
        }
    }
    const ULONG packets = PacketsPerBuffer();
    // Reached once buffers and requests exist for all slots. The slots borrow the buffer and MDL
    // pointers; the device's arrays remain the owners and FreeTransferBuffers releases them from
    // there.
    for (ULONG i = 0; i < kTransferSlots; ++i) {
        KxTransferSlot& slot = m_slots[i];
        slot.index = i;
        slot.device = this;
        slot.inUrbSize = urbSize;
        slot.outUrbSize = urbSize;
        slot.inBuffer = m_inBuffers[i];
        slot.inMdl = m_inMdls[i];
        // Must equal the size used in AllocateTransferBuffers, since StartStreaming clears this
        // many bytes and CapturePacket bounds its reads by it. With 8 packets of at most 300 bytes
        // it is 2400.
        slot.inBufferSize = packets * m_pipeInfo[kIsochInPipe].MaximumPacketSize;
        slot.inMaxPacket = m_pipeInfo[kIsochInPipe].MaximumPacketSize;
        slot.outBuffer = m_outBuffers[i];
        slot.outMdl = m_outMdls[i];
        slot.outBufferSize = packets * m_pipeInfo[kIsochOutPipe].MaximumPacketSize;
        slot.outMaxPacket = m_pipeInfo[kIsochOutPipe].MaximumPacketSize;
    }
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbAudioDevice::AllocateTransferBuffers() {
    const ULONG packets = PacketsPerBuffer();
    const ULONG inSize = packets * m_pipeInfo[kIsochInPipe].MaximumPacketSize;
    const ULONG outSize = packets * m_pipeInfo[kIsochOutPipe].MaximumPacketSize;
    for (ULONG i = 0; i < kTransferSlots; ++i) {
        if (m_inBuffers[i] == nullptr) {
            m_inBuffers[i] = static_cast<UCHAR*>(KxAllocate(inSize));
        }
        if (m_outBuffers[i] == nullptr) {
            m_outBuffers[i] = static_cast<UCHAR*>(KxAllocate(outSize));
        }
        // Buffers obtained so far are kept in the arrays, where a retry reuses them and
        // FreeTransferBuffers finds them.
        if (m_inBuffers[i] == nullptr || m_outBuffers[i] == nullptr) {
            return STATUS_NO_MEMORY;
        }
    }
    // Runs for kept buffers too, so a repeated call also starts from silence.
    for (ULONG i = 0; i < kTransferSlots; ++i) {
        std::memset(m_inBuffers[i], 0, inSize);
        std::memset(m_outBuffers[i], 0, outSize);
    }
    return STATUS_SUCCESS;
}

void KxUsbAudioDevice::FreeTransferBuffers() {
    for (ULONG i = 0; i < kTransferSlots; ++i) {
        // An MDL describes the pages of its buffer, so it is freed before the memory it refers to.
        // Clearing each pointer makes a second call harmless.
        for (PMDL* mdl : {&m_inMdls[i], &m_outMdls[i]}) {
            if (*mdl != nullptr) {
                IoFreeMdl(*mdl);
                *mdl = nullptr;
            }
        }
        KxFree(m_inBuffers[i]);
        KxFree(m_outBuffers[i]);
        m_inBuffers[i] = nullptr;
        m_outBuffers[i] = nullptr;
    }
}

// Tears down in dependency order: stop the stream, get outstanding URBs back, drop the slots'
// borrowed pointers, free buffers, delete requests, and free the locks last because stopping needs
// one of them.
void KxUsbAudioDevice::FreeTransfers() {
    if (m_streamingLock != nullptr) {
        // Every user goes: a count left above one would keep the slots running on the requests
        // deleted below.
        KxKernelMutex::Lock(m_streamingLock);
        if (m_streamingUsers > 1) {
            m_streamingUsers = 1;
        }
        // With the user count at most 1, this call takes it to 0 and so really stops the stream.
        // The lock is held here, hence true.
        StopStreaming(true);
        KxKernelMutex::Release(m_streamingLock);
    }
    if (OutstandingUrbs() != 0) {
        // The wait gave up: the pipes take their requests back before those are deleted.
        for (WDFUSBPIPE pipe : {m_pipes[kIsochOutPipe], m_pipes[kIsochInPipe]}) {
            if (pipe != nullptr) {
                // Cancelling also waits for the sent requests to complete. The stream state is
                // idle by now, so those completions do not send their slots again.
                WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(pipe), WdfIoTargetCancelSentIo);
                // The target is started again so that the pipe accepts requests if transfers are
                // allocated later.
                WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(pipe));
            }
        }
    }
    // Cleared before the memory goes, so that no slot points at a freed buffer; DemuxCapture, for
    // one, tests inBuffer for null.
    for (KxTransferSlot& slot : m_slots) {
        slot.inBuffer = nullptr;
        slot.outBuffer = nullptr;
        slot.inMdl = nullptr;
        slot.outMdl = nullptr;
    }
    FreeTransferBuffers();
    for (KxTransferSlot& slot : m_slots) {
        deleteRequest(slot.inRequest);
        deleteRequest(slot.outRequest);
        slot.inUrbMemory = nullptr;
        slot.outUrbMemory = nullptr;
        slot.inUrb = nullptr;
        slot.outUrb = nullptr;
    }
    // With the lock pointers cleared afterwards, StartStreaming refuses and StopStreaming returns
    // success without doing anything.
    KxKernelMutex::Free(m_streamingLock);
    KxKernelMutex::Free(m_clientLock);
    m_streamingLock = nullptr;
    m_clientLock = nullptr;
}

// During a stream this is the count fixed at its start, so a changed configuration takes effect at
// the next start. The result indexes m_slots and must not exceed kTransferSlots.
ULONG KxUsbAudioDevice::GetTransferSlotCount() const {
    if (StreamState() > kStreamIdle) {
        return m_inFlightSlots;
    }
    if (m_highSpeed) {
        return 3;
    }
    // On a full-speed bus, quanta of one packet are short, so more of them are queued: 6 slots
    // cover 6 packets, while 4 slots of two packets cover 8.
    return m_configuredPacketsPerQuantum == 1 ? 6 : 4;
}

NTSTATUS KxUsbAudioDevice::GetCurrentFrameNumber(ULONG* frameNumber) {
    return WdfUsbTargetDeviceRetrieveCurrentFrameNumber(m_usbDevice, frameNumber);
}

// Streaming is counted by user: the first start sends the slots, and later ones just raise the
// count. Each successful start needs its own StopStreaming.
NTSTATUS KxUsbAudioDevice::StartStreaming() {
    // Without transfers there is neither a lock nor a request to send.
    if (m_streamingLock == nullptr || m_slots[0].outRequest == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    KxKernelMutex::Lock(m_streamingLock);
    KxFpuGuard fpu;
    fpu.Save();
    NTSTATUS status = STATUS_SUCCESS;
    if (StreamState() > kStreamIdle) {
        ++m_streamingUsers;
    } else {
        // Bounded here as well: a larger value would build URBs of more packets than a buffer has.
        m_activePacketsPerQuantum = ClampPacketsPerQuantum(m_configuredPacketsPerQuantum);
        InterlockedExchange(&m_processedTransfers, 0);
        // URBs can still be out if an earlier stop gave up waiting or is waiting now. Their
        // requests and buffers are in use, so the start is refused.
        if (OutstandingUrbs() != 0) {
            status = STATUS_INVALID_DEVICE_REQUEST;
        } else {
            m_measuredMaxIsocInterruptTime = 0.0f;
            m_lastCompletion = 0;
            m_previousCompletion = 0;
            // The first completion has no predecessor to measure a period from; this flag makes
            // CompleteTransferPair record its time and skip the statistics.
            m_firstCompletion = 1;
            InterlockedExchange(&m_completionCounter, 0);
            ULONG frame = 0;
            status = GetCurrentFrameNumber(&frame);
            // Each pair moves this on by the packets of a quantum. From 1003 with a quantum of 4,
            // the first slots get 1003, 1007, 1011 and so on.
            InterlockedExchange(&m_startFrame, static_cast<LONG>(frame + kStartFrameLead));
            // Must come before the state changes: once it is above idle, GetTransferSlotCount
            // would return the old m_inFlightSlots instead of choosing a count.
            m_inFlightSlots = GetTransferSlotCount();
            // The state is set before the first pair goes out: a completion that found it idle
            // would end its slot for good.
            InterlockedExchange(&m_streamState, kStreamStarting);
            for (ULONG i = 0; i < m_inFlightSlots; ++i) {
                KxTransferSlot& slot = m_slots[i];
                // Clears what the last stream left behind. The first round of OUT transfers is
                // therefore silent, as ProcessTransfer fills a slot only after its first
                // completion.
                std::memset(slot.inBuffer, 0, slot.inBufferSize);
                std::memset(slot.outBuffer, 0, slot.outBufferSize);
                SubmitTransferPair(&slot);
            }
            ++m_streamingUsers;
        }
    }
    fpu.Restore();
    KxKernelMutex::Release(m_streamingLock);
    return status;
}

// Drops one user, and the last one ends the stream and waits for the URBs. Pass true if the caller
// holds the streaming lock; it is released during the wait, so state read before the call may have
// changed. The wait sleeps and so needs a thread that may block.
NTSTATUS KxUsbAudioDevice::StopStreaming(bool alreadyLocked) {
    if (m_streamingLock == nullptr) {
        return STATUS_SUCCESS;
    }
    if (!alreadyLocked) {
        KxKernelMutex::Lock(m_streamingLock);
    }
    // A stop without a matching start leaves the count at 0 instead of making it negative.
    if (m_streamingUsers > 0) {
        --m_streamingUsers;
    }
    if (StreamState() > kStreamIdle && m_streamingUsers == 0) {
        KX_TRACE("KxUsbAudioDevice::StopStreaming - %s to StreamIdle", KxStreamStateName(StreamState()));
        // Going idle is what ends the slots: a completion that finds this state does not send its
        // pair again, and the outstanding count can drain.
        InterlockedExchange(&m_streamState, kStreamIdle);
        // The wait holds no lock: every hold of the streaming lock is let go and taken again.
        const ULONG holds = KxKernelMutex::HolderCount(m_streamingLock);
        for (ULONG i = 0; i < holds; ++i) {
            KxKernelMutex::Release(m_streamingLock);
        }
        for (ULONG check = 0; check < kStopChecks && OutstandingUrbs() != 0; ++check) {
            LARGE_INTEGER interval;
            // A negative value is relative, in units of 100 ns: 10000 of them are 1 ms.
            interval.QuadPart = -10000;
            KeDelayExecutionThread(KernelMode, FALSE, &interval);
        }
        // Restores the lock to the depth the caller had, so that its own releases still match.
        for (ULONG i = 0; i < holds; ++i) {
            KxKernelMutex::Lock(m_streamingLock);
        }
        // Giving up is not reported in the return value, which is success either way. A caller
        // that goes on to free memory must check OutstandingUrbs itself, as FreeTransfers does.
        const LONG left = OutstandingUrbs();
        if (left == 0) {
            KX_TRACE("KxUsbAudioDevice::StopStreaming - every URB is back");
        } else {
            KX_TRACE("KxUsbAudioDevice::StopStreaming - gave up with %d URBs outstanding",
                     static_cast<int>(left));
        }
    }
    if (!alreadyLocked) {
        KxKernelMutex::Release(m_streamingLock);
    }
    return STATUS_SUCCESS;
}

void KxUsbAudioDevice::SubmitTransferPair(KxTransferSlot* slot) {
    // Without both pipes nothing is sent, so the slot has no further completion and drops out of
    // the stream.
    if (m_pipes[kIsochInPipe] == nullptr || m_pipes[kIsochOutPipe] == nullptr) {
        return;
    }
    // Taken and moved on in one step: completions of other slots run beside a start.
    const ULONG frame = static_cast<ULONG>(
        InterlockedExchangeAdd(&m_startFrame, static_cast<LONG>(m_activePacketsPerQuantum)));
    // Both URBs get the same start frame, so capture and playback of a slot cover the same stretch
    // of time.
    SubmitIsochOut(slot, frame);
    SubmitIsochIn(slot, frame);
}

// The URB is rebuilt in full for each send, because the host stack writes results into it. The sum
// of the packet sizes must fit the slot's outBufferSize.
void KxUsbAudioDevice::SubmitIsochOut(KxTransferSlot* slot, ULONG startFrame) {
    _URB_ISOCH_TRANSFER& iso = slot->outUrb->UrbIsochronousTransfer;
    const ULONG packets = PacketsPerUrb();
    // Clears the fixed head up to the packet array; the loop below overwrites the records that are
    // used.
    std::memset(&iso, 0, offsetof(_URB_ISOCH_TRANSFER, IsoPacket));
    iso.Hdr.Length = static_cast<USHORT>(slot->outUrbSize);
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = WdfUsbTargetPipeWdmGetPipeHandle(m_pipes[kIsochOutPipe]);
    // This flag has the host stack start the transfer as soon as it can, behind those already
    // queued on the pipe.
    iso.TransferFlags = USBD_START_ISO_TRANSFER_ASAP;
    ULONG offset = 0;
    // OUT packets lie back to back, each offset being the sum of the lengths before it: at 288
    // bytes each they start at 0, 288 and 576.
    for (ULONG i = 0; i < packets; ++i) {
        const ULONG length = GetOutPacketSize(i);
        iso.IsoPacket[i].Offset = offset;
        iso.IsoPacket[i].Length = length;
        iso.IsoPacket[i].Status = USBD_STATUS_SUCCESS;
        offset += length;
    }
    iso.TransferBufferLength = offset;
    // The buffer is given either by MDL or by address. The field not chosen stays null from the
    // clearing above.
    if (slot->outMdl != nullptr) {
        iso.TransferBufferMDL = slot->outMdl;
    } else {
        iso.TransferBuffer = slot->outBuffer;
    }
    iso.StartFrame = startFrame;
    iso.NumberOfPackets = packets;
    sendUrb(slot, slot->outRequest, m_pipes[kIsochOutPipe], slot->outUrbMemory, &m_outstandingUrbs);
}

// Unlike the OUT side, packets sit at a fixed stride of the largest packet, because the device
// decides how much it sends. Short packets leave gaps, so the data has to be read through the
// packet records and not as one run.
void KxUsbAudioDevice::SubmitIsochIn(KxTransferSlot* slot, ULONG startFrame) {
    _URB_ISOCH_TRANSFER& iso = slot->inUrb->UrbIsochronousTransfer;
    const ULONG packets = PacketsPerUrb();
    std::memset(&iso, 0, offsetof(_URB_ISOCH_TRANSFER, IsoPacket));
    iso.Hdr.Length = static_cast<USHORT>(slot->inUrbSize);
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.PipeHandle = WdfUsbTargetPipeWdmGetPipeHandle(m_pipes[kIsochInPipe]);
    // Short transfers are normal for capture, where a packet need not fill its slot, and must not
    // count as errors.
    iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
    for (ULONG i = 0; i < packets; ++i) {
        iso.IsoPacket[i].Offset = i * slot->inMaxPacket;
        iso.IsoPacket[i].Length = slot->inMaxPacket;
        iso.IsoPacket[i].Status = USBD_STATUS_SUCCESS;
    }
    iso.TransferBufferLength = packets * slot->inMaxPacket;
    iso.TransferBuffer = slot->inBuffer;
    iso.StartFrame = startFrame;
    iso.NumberOfPackets = packets;
    sendUrb(slot, slot->inRequest, m_pipes[kIsochInPipe], slot->inUrbMemory, &m_outstandingUrbs);
}

// The packet index is ignored, so the packets of a URB are equally long: four of them make 1152
// bytes.
ULONG KxUsbAudioDevice::GetOutPacketSize(ULONG) {
    return kBaseOutPacketSize;
}

void KxUsbAudioDevice::OnIsochTransferComplete(WDFREQUEST, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params,
                                               KxTransferSlot* slot) {
    // The value left is 0 when no URB of this slot remains out, and that completion is the one
    // that carries the pair on.
    const LONG left = KxInterlockedDecrement(&slot->outstanding);
    // Counts URBs and not pairs, so a pair whose two URBs come back moves it by two.
    const ULONG completion = static_cast<ULONG>(KxInterlockedIncrement(&m_completionCounter));
    const NTSTATUS status = params->IoStatus.Status;
    const USBD_STATUS usbdStatus = params->Parameters.Usb.Completion->UsbdStatus;
    const bool error = !NT_SUCCESS(status) || !USBD_SUCCESS(usbdStatus);
    if (error) {
        KX_TRACE("KxUsbAudioDevice::OnIsochTransferComplete - slot %u: USBD 0x%08X, status 0x%08X, %d left",
                 static_cast<unsigned>(slot->index), static_cast<unsigned>(usbdStatus),
                 static_cast<unsigned>(status), static_cast<int>(left));
    }
    // With the device unplugged the slot is not sent again, since the send would just fail. Other
    // errors keep the stream going and reach ProcessTransfer as its error flag.
    const bool gone = status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_NO_SUCH_DEVICE;
    if (!gone && left == 0 && StreamState() > kStreamIdle) {
        CompleteTransferPair(slot, completion, error);
    }
    // The device's count drops last: StopStreaming, which waits for it to reach 0, then knows
    // that no completion is still between its check of the state and the next send.
    KxInterlockedDecrement(&m_outstandingUrbs);
}

// Runs in the completion path while the current URB still counts for the device. StopStreaming
// therefore cannot see 0 before the pair below has been sent and counted.
void KxUsbAudioDevice::CompleteTransferPair(KxTransferSlot* slot, ULONG completion, bool error) {
    // A debugging aid that delays completions on purpose. The period is tested for 0 before the
    // division. With a period of 100, completion 200 stalls only if it is the one that ended its
    // pair.
    if ((m_debugFlags & kDebugHoldOff) != 0 && m_holdOffPeriod != 0 && completion % m_holdOffPeriod == 0) {
        KeStallExecutionProcessor(m_holdOffMs * 1000);
    }
    KxFpuGuard fpu;
    fpu.Save();
    m_lastCompletion = KeQueryPerformanceCounter(&m_performanceFrequency).QuadPart;
    if (m_firstCompletion != 0) {
        m_firstCompletion = 0;
    } else {
        // Milliseconds since the previous pair of any slot, not of this one: with several slots in
        // flight, one of them is due each quantum.
        const double period = static_cast<double>(m_lastCompletion - m_previousCompletion) /
                              static_cast<double>(m_performanceFrequency.QuadPart) * 1000.0;
        if (static_cast<float>(period) > m_measuredMaxIsocInterruptTime) {
            m_measuredMaxIsocInterruptTime = static_cast<float>(period);
        }
        const double expected = static_cast<double>(m_activePacketsPerQuantum);
        const double deviation = std::fabs(period - expected);
        // A quantum of 4 packets is expected every 4 ms. A period of 8 ms deviates by 4 and counts
        // as late; 13 ms deviates by 9, more than 8, and counts as very late too.
        if (deviation >= expected) {
            ++m_lateInterrupts;
        }
        if (deviation > 2 * expected) {
            ++m_veryLateInterrupts;
            if ((m_debugFlags & kDebugResetOnVeryLate) != 0) {
                NotifyClients(2);
            }
        }
    }
    m_previousCompletion = m_lastCompletion;
    // Wraps from 65535 to 0, so compare counts by difference modulo 65536 and not by size.
    slot->completionCount = (slot->completionCount + 1) & 0xFFFF;
    // Has to finish before the pair is sent: afterwards the host may overwrite the captured data
    // and is already reading the playback buffer. It runs inside the FPU guard, so it may use
    // floating point.
    ProcessTransfer(slot, error);
    fpu.Restore();
    // The state is not checked again, so a stop arriving meanwhile still lets this pair out once;
    // its completion then finds the stream idle and ends the slot.
    SubmitTransferPair(slot);
}

// The base version ignores captured data and the error flag and fills the OUT buffer with a test
// tone. The phase is kept in the device, so the tone continues from slot to slot.
void KxUsbAudioDevice::ProcessTransfer(KxTransferSlot* slot, bool) {
    KxInterlockedIncrement(&m_processedTransfers);
    ULONG bytes = m_activePacketsPerQuantum * kBaseOutPacketSize;
    if (bytes > slot->outBufferSize) {
        bytes = slot->outBufferSize;
    }
    // Steps by whole 24-bit samples and stops before a partial one: 2 packets give 576 bytes, or
    // 192 samples.
    for (ULONG at = 0; at + 3 <= bytes; at += 3) {
        GenerateTestToneSample(slot->outBuffer + at, &m_testTonePhase, kTestToneFrequency);
    }
}

// Writes one sample at half of full scale as 24-bit little endian and advances the phase. At phase
// pi/2 the value is 4194303, 0x3FFFFF, stored as FF FF 3F.
LONG KxUsbAudioDevice::GenerateTestToneSample(UCHAR* sample, float* phase, ULONG frequency) {
    double value = std::sin(static_cast<double>(*phase)) * 0.5 * 8388607.0;
    if (value < -8388607.0) {
        value = -8388607.0;
    } else if (value > 8388606.0) {
        value = 8388606.0;
    }
    const LONG integer = static_cast<LONG>(value);
    sample[0] = static_cast<UCHAR>(integer & 0xFF);
    sample[1] = static_cast<UCHAR>((integer >> 8) & 0xFF);
    sample[2] = static_cast<UCHAR>((integer >> 16) & 0xFF);
    *phase += static_cast<float>(kTwoPi * frequency / m_deviceFormat.sampleRate);
    // Keeps the phase small so that float precision does not fade over a long run. One subtraction
    // is enough while the frequency is below the sample rate.
    if (*phase > static_cast<float>(kTwoPi)) {
        *phase -= static_cast<float>(kTwoPi);
    }
    return integer;
}

// Takes the smaller of the current packet setting and the number in the slot's URB, so a reader
// does not go past the records that were filled in for this transfer.
ULONG KxUsbAudioDevice::CapturePacketCount(const KxTransferSlot* slot) const {
    const ULONG packets = PacketsPerUrb();
    const ULONG inUrb = slot->inUrb->UrbIsochronousTransfer.NumberOfPackets;
    return packets < inUrb ? packets : inUrb;
}

// Returns the start of a packet and its usable length. On completion the host stack puts the
// received byte count in Length. The index is not checked and must be below CapturePacketCount.
const UCHAR* KxUsbAudioDevice::CapturePacket(const KxTransferSlot* slot, ULONG index, ULONG* length) const {
    const USBD_ISO_PACKET_DESCRIPTOR& packet = slot->inUrb->UrbIsochronousTransfer.IsoPacket[index];
    *length = 0;
    if (packet.Offset >= slot->inBufferSize) {
        return nullptr;
    }
    *length = packet.Length < slot->inMaxPacket ? packet.Length : slot->inMaxPacket;
    // The subtraction cannot wrap, because the offset was found to be below the buffer size. At
    // offset 2300 in a 2400-byte buffer, a 300-byte packet is cut to 100.
    if (*length > slot->inBufferSize - packet.Offset) {
        *length = slot->inBufferSize - packet.Offset;
    }
    return slot->inBuffer + packet.Offset;
}

// Splits interleaved capture data into one buffer per channel and leaves the number of frames in
// the record. Each non-null channel buffer must have room for the frames of all packets, since its
// size is not known here.
NTSTATUS KxUsbAudioDevice::DemuxCapture(KxTransferSlot* slot, KxChannelBufferRecord* record) {
    if (slot == nullptr || record == nullptr || slot->inUrb == nullptr || slot->inBuffer == nullptr) {
        // A negative NTSTATUS, so NT_SUCCESS is false for it.
        return static_cast<NTSTATUS>(0x80000002);
    }
    record->frameCount = 0;
    const ULONG sampleBytes = m_deviceFormat.bitsPerSample / 8;
    const ULONG channels = m_inputChannels < KxChannelBufferRecord::kMaxChannels
                               ? m_inputChannels
                               : KxChannelBufferRecord::kMaxChannels;
    // Uses the device's full channel count and not the capped one: channels beyond the record's
    // limit are skipped, but the step to the next frame must still span them.
    const ULONG frameBytes = sampleBytes * m_inputChannels;
    if (frameBytes == 0) {
        return STATUS_SUCCESS;
    }
    const ULONG packets = CapturePacketCount(slot);
    for (ULONG i = 0; i < packets; ++i) {
        ULONG length = 0;
        const UCHAR* from = CapturePacket(slot, i, &length);
        // An incomplete frame at the end of a packet is dropped: 290 bytes at 6 per frame give 48
        // frames and leave 2 bytes. An empty or rejected packet has length 0, so its null pointer
        // is not read.
        for (ULONG frame = 0; frame < length / frameBytes; ++frame) {
            for (ULONG channel = 0; channel < channels; ++channel) {
                if (record->capture[channel] != nullptr) {
                    std::memcpy(record->capture[channel] + record->frameCount * sampleBytes,
                                from + frame * frameBytes + channel * sampleBytes, sampleBytes);
                }
            }
            // Counts across packets, so frames from successive packets join without gaps, and
            // counts even if no channel has a buffer.
            ++record->frameCount;
        }
    }
    return STATUS_SUCCESS;
}

// The counterpart of DemuxCapture: interleaves frameCount frames from the channel buffers. The
// caller must set frameCount and provide an output buffer large enough for frames x channels x
// sample bytes.
NTSTATUS KxUsbAudioDevice::MuxPlayback(UCHAR* outBuffer, KxChannelBufferRecord* record) {
    if (outBuffer == nullptr || record == nullptr) {
        return static_cast<NTSTATUS>(0x80000002);
    }
    const ULONG sampleBytes = m_deviceFormat.bitsPerSample / 8;
    const ULONG channels = m_outputChannels < KxChannelBufferRecord::kMaxChannels
                               ? m_outputChannels
                               : KxChannelBufferRecord::kMaxChannels;
    UCHAR* to = outBuffer;
    for (ULONG frame = 0; frame < record->frameCount; ++frame) {
        for (ULONG channel = 0; channel < channels; ++channel) {
            if (record->playback[channel] != nullptr) {
                std::memcpy(to, record->playback[channel] + frame * sampleBytes, sampleBytes);
                to += sampleBytes;
            }
        }
    }
    return STATUS_SUCCESS;
}
