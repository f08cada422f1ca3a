/*
 * Drives a USB audio unit whose MIDI travels over interrupt pipes, on top of a generic stream
 * device that gets its sizes from a geometry record. MIDI input goes from the interrupt reader
 * into a raw ring, then one message at a time through a second ring into a waiting read request.
 * MIDI output goes from a queue of write requests to a stepped writer, one request at a time.
 * Reads and writes are only queued where they arrive; events wake the code that completes them.
 * Start must build queues and rings before the threads and the reader, and the destructor takes
 * these down in the reverse direction of the data, source first.
 */
#include "drivers/usb/KxFamilyCDevice.h"

#include "drivers/usb/KxUsbTargetSetup.h"
#include "drivers/usb/lib/KxPoolMemory.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

namespace {

// Runs in the constructor's initializer list, before the base class exists, so it may use only
// class constants and literals and no member of the device.
KxStreamFamilyDevice::Geometry familyCGeometry() {
    KxStreamFamilyDevice::Geometry geometry{};
    geometry.channels = KxFamilyCDevice::kChannels;
    geometry.slotBytes = KxFamilyCDevice::kSampleBytes;
    geometry.workBufferBytes = KxFamilyCDevice::kWorkBufferBytes;
    geometry.asioRenderWithGain = false;
    geometry.expectedInFrames = 0;
    geometry.emptyRingBytes = KxFamilyCDevice::kEmptyRingPacketBytes;
    geometry.emptyRingPerMicroframe = false;
    geometry.testTone = false;
    geometry.emptyTransferFrames = 0;
    geometry.packetsPerQuantum = 1;
    geometry.streamThreadQuietMs = 0;
    geometry.waitsInside = false;
    return geometry;
}

// Kernel waits take 100 ns units, and a negative value means relative to now: 5 ms becomes -50000.
// A positive value would be read as an absolute time.
LARGE_INTEGER relativeMs(LONGLONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -milliseconds * 10000;
    return interval;
}

// A kernel wait block: 48 bytes.
constexpr ULONG kWaitBlockWords = 48 / sizeof(PVOID);

// MIDI marks a status byte by its top bit, so 0x90 is a status and 0x3C is data.
bool isStatus(UCHAR byte) {
    return (byte & 0x80) != 0;
}

// The data bytes of a channel message.
ULONG channelDataBytes(UCHAR status) {
    // Statuses 0xC0 to 0xDF carry one data byte, the other channel messages two: 0xC5 gives 1,
    // 0x90 gives 2. The answer holds only for channel statuses; the caller sorts out 0xF0 and
    // above first.
    return status >= 0xC0 && status < 0xE0 ? 1 : 2;
}

} // namespace

// The writer is given the same event that OnInternalIoctl sets for a queued write, so new requests
// and the writer's own progress share one wake-up. The three events made here are notification
// events: they stay signalled until EngineThreadMain clears them.
KxFamilyCDevice::KxFamilyCDevice(WDFDEVICE device)
    : KxStreamFamilyDevice(device, familyCGeometry()), m_writer(&m_writerWorkEvent, kWriteTimeoutMs) {
    KeInitializeEvent(&m_midiInEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_pumpEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&m_spareEvent, NotificationEvent, FALSE);
}

KxFamilyCDevice::~KxFamilyCDevice() {
    // The reader, the threads and the write completion reach the rings and this object.
    if (InterruptInPipe() != nullptr) {
        // Cancelling the sent reads also waits for their completion, so OnInterruptReadComplete
        // can no longer write to m_raw or set an event once this returns.
        WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(InterruptInPipe()), WdfIoTargetCancelSentIo);
    }
    EndSlotThread(kEngineThread);
    EndSlotThread(kWriterThread);
    // Comes after the writer thread has ended, since until then that thread could still put
    // another write on the wire.
    WaitForWritesOnTheWire("KxFamilyCDevice::~KxFamilyCDevice");
    FreeTransfers();
}

NTSTATUS KxFamilyCDevice::CreateQueues() {
    NTSTATUS status = KxUsbMessageDevice::CreateQueues();
    for (ULONG i = 0; NT_SUCCESS(status) && i < 2; ++i) {
        WDF_IO_QUEUE_CONFIG config;
        WDF_IO_QUEUE_CONFIG_INIT(&config, WdfIoQueueDispatchManual);
        // A power-managed queue hands out no request while the device is out of its working state,
        // so neither MIDI reads nor writes are taken then.
        config.PowerManaged = WdfTrue;
        status = WdfIoQueueCreate(m_device, &config, WDF_NO_OBJECT_ATTRIBUTES, &m_extraQueues[i]);
        if (!NT_SUCCESS(status)) {
            // The users of these queues test for null before they retrieve or forward, so a failed
            // creation must leave null behind.
            m_extraQueues[i] = nullptr;
        }
    }
    return status;
}

NTSTATUS KxFamilyCDevice::Start() {
    NTSTATUS status = CreateQueues();
    if (NT_SUCCESS(status)) {
        status = KxUsbMessageDevice::Start();
    }
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxFamilyCDevice::Start - failed: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    // Room for one ULONG for each packet of a buffer plus one more: 8 packets give 36 bytes. All
    // three rings must exist before the threads and the reader below start, because those use them
    // at once.
    if (!m_inLengths.Create(PacketsPerBuffer() * sizeof(ULONG) + sizeof(ULONG)) ||
        !m_raw.Allocate(kRingBytes) || !m_raw.IsAllocated() || !m_messages.Allocate(kRingBytes) ||
        !m_messages.IsAllocated()) {
        KX_TRACE("KxFamilyCDevice::Start - no rings");
        return STATUS_UNSUCCESSFUL;
    }
    status = StartThreadInSlot(kEngineThread, KxEngineThreadProc);
    if (NT_SUCCESS(status)) {
        status = StartThreadInSlot(kWriterThread, KxWriterThreadProc);
    }
    if (NT_SUCCESS(status)) {
        // The reader comes last, so that its first bytes find both the raw ring and the engine
        // thread ready. A failure here does not stop the threads already started; the destructor
        // ends them.
        status = StartInterruptInReader();
    }
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxFamilyCDevice::Start - failed: 0x%08X", static_cast<unsigned>(status));
    }
    return status;
}

NTSTATUS KxFamilyCDevice::EnableMessages() {
    for (ULONG code : {2u, 3u, 577u, 578u, 579u}) {
        EnableMessage(code);
    }
    // Both ends are included, which makes 14 codes; 580 to 584 are not enabled here.
    for (ULONG code = 585; code <= 598; ++code) {
        EnableMessage(code);
    }
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyCDevice::ConfigurePipes() {
    if (m_configuration == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const NTSTATUS status = SelectStreamingConfiguration();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The scan has to name the same setting that was just selected, or the endpoints found would
    // not belong to the pipes in use.
    return FindEndpoints(0, kSetting);
}

NTSTATUS KxFamilyCDevice::SelectStreamingConfiguration() {
    static const UCHAR settings[] = {kSetting};
    // The size equals the number of settings only because each entry is a single UCHAR.
    return SelectConfiguration(settings, sizeof(settings));
}

NTSTATUS KxFamilyCDevice::SelectIdleConfiguration() {
    // Leaves the selected setting in force, and with it the interrupt pipes that MIDI uses whether
    // or not audio streams.
    return STATUS_SUCCESS;
}

void KxFamilyCDevice::TakePipe(UCHAR interfaceNumber, WDFUSBPIPE pipe,
                               const WDF_USB_PIPE_INFORMATION& information) {
    // The direction is the top bit of the endpoint address: 0x81 is IN, 0x02 is OUT.
    const bool in = (information.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
    if (information.PipeType == WdfUsbPipeTypeInterrupt) {
        SetPipe(in ? kInterruptInSlot : kInterruptOutSlot, pipe);
    } else if (information.PipeType == WdfUsbPipeTypeBulk) {
        SetPipe(in ? 0 : 1, pipe);
    } else {
        KxStreamFamilyDevice::TakePipe(interfaceNumber, pipe, information);
    }
}

ULONG KxFamilyCDevice::InterruptOutMaxPacket() const {
    // Zero stands for a missing pipe; StartWrite refuses the request on it.
    return InterruptOutPipe() != nullptr ? m_pipeInfo[kInterruptOutSlot].MaximumPacketSize : 0;
}

NTSTATUS KxFamilyCDevice::OnD0Entry(WDF_POWER_DEVICE_STATE previous) {
    KxUsbMessageDevice::OnD0Entry(previous);
    if (InterruptInPipe() == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Both rings are emptied before the target starts, because reads can complete from then on and
    // must not be joined to bytes from before the power change.
    m_raw.Clear(false);
    m_messages.Clear(false);
    return WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(InterruptInPipe()));
}

NTSTATUS KxFamilyCDevice::OnD0Exit(WDF_POWER_DEVICE_STATE target) {
    if (InterruptInPipe() != nullptr) {
        // The reader stops before the rings are cleared; the other way round, a late packet could
        // refill m_raw after the clear.
        WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(InterruptInPipe()), WdfIoTargetCancelSentIo);
    }
    m_raw.Clear(false);
    m_messages.Clear(false);
    KeClearEvent(&m_midiInEvent);
    return KxUsbMessageDevice::OnD0Exit(target);
}

NTSTATUS KxFamilyCDevice::OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength,
                                          SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    switch (code) {
    case KX_INTERNAL_IOCTL_MIDI_ACTIVATE: {
        const NTSTATUS status = OnMidiActivate(request, outputLength, inputLength, replyLength);
        // Wakes the pump, so that input already in the raw ring is looked at under the new
        // activation state.
        KeSetEvent(&m_pumpEvent, 0, FALSE);
        return status;
    }
    case KX_INTERNAL_IOCTL_MIDI_DEACTIVATE: {
        // The state is compared before and after, so that waiting reads fail only when this call
        // really ended capture. Deactivating render leaves them queued.
        const bool captureActive = IsMidiActive(true);
        const NTSTATUS status = OnMidiDeactivate(request, outputLength, inputLength, replyLength);
        if (captureActive && !IsMidiActive(true)) {
            FailWaitingReads();
        }
        return status;
    }
    case KX_INTERNAL_IOCTL_MIDI_RETRIEVE:
    case KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER: {
        const bool read = code == KX_INTERNAL_IOCTL_MIDI_RETRIEVE;
        WDFQUEUE queue = m_extraQueues[read ? kReadQueue : kWriteQueue];
        if (queue == nullptr) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        // A successful forward hands the request to the queue, so it must not be completed here
        // and the answer is STATUS_PENDING. If the forward fails, the request is still the
        // caller's and the status goes back with it.
        const NTSTATUS forwarded = WdfRequestForwardToIoQueue(request, queue);
        if (!NT_SUCCESS(forwarded)) {
            return forwarded;
        }
        // Set after the forward, so that the woken thread finds the request in its queue.
        KeSetEvent(read ? &m_pumpEvent : &m_writerWorkEvent, 0, FALSE);
        return STATUS_PENDING;
    }
    default:
        return KxStreamFamilyDevice::OnInternalIoctl(code, request, outputLength, inputLength, replyLength);
    }
}

void KxFamilyCDevice::FamilyMidiDeactivate(bool capture) {
    MidiDeactivate(capture);
    if (capture) {
        FailWaitingReads();
    }
}

void KxFamilyCDevice::FailWaitingReads() {
    WDFREQUEST request = nullptr;
    // Once capture is inactive, Deliver drops messages without taking a read, so reads left here
    // would stay pending. The loop runs until the queue is empty and fails each with zero bytes.
    while (m_extraQueues[kReadQueue] != nullptr &&
           NT_SUCCESS(WdfIoQueueRetrieveNextRequest(m_extraQueues[kReadQueue], &request))) {
        WdfRequestCompleteWithInformation(request, STATUS_UNSUCCESSFUL, 0);
    }
}

NTSTATUS KxFamilyCDevice::OnImKxCompletelyUnknown(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T,
                                                  ULONG_PTR* replyLength) {
    *replyLength = 0;
    return STATUS_SUCCESS;
}

// ---- MIDI in ----

NTSTATUS KxFamilyCDevice::StartInterruptInReader() {
    if (m_interruptInEndpoint == nullptr || InterruptInPipe() == nullptr) {
        // A missing endpoint or pipe counts as success here, so Start does not fail on it.
        return STATUS_SUCCESS;
    }
    // The low 11 bits of wMaxPacketSize are the packet size; the bits above mean something else.
    // 0x0840 gives 64.
    return KxConfigureContinuousReader(InterruptInPipe(), m_interruptInEndpoint->wMaxPacketSize & 0x7FFu,
                                       KxEvtFamilyCReadComplete, this);
}

void KxFamilyCDevice::KxEvtFamilyCReadComplete(WDFUSBPIPE, WDFMEMORY buffer, SIZE_T length,
                                               WDFCONTEXT context) {
    static_cast<KxFamilyCDevice*>(context)->OnInterruptReadComplete(
        static_cast<const UCHAR*>(WdfMemoryGetBuffer(buffer, nullptr)), length);
}

// Turns one packet into a byte stream in which channel messages carry their own status. The parser
// state lives in members, so a message split over two packets goes on where it stopped. Each input
// byte yields at most two output bytes, and the length check caps the input at 0x7FF, so expanded
// cannot overflow.
void KxFamilyCDevice::OnInterruptReadComplete(const UCHAR* data, SIZE_T length) {
    if (m_interruptInEndpoint == nullptr || length == 0 ||
        length > (m_interruptInEndpoint->wMaxPacketSize & 0x7FFu) || !m_raw.IsAllocated()) {
        return;
    }
    // Messages under running status get their status byte again: the pump moves whole messages
    // that begin with a status byte and drops data bytes that lead, which would lose every note
    // after the first of a running-status run.
    UCHAR expanded[2 * 0x800];
    ULONG count = 0;
    for (SIZE_T i = 0; i < length; ++i) {
        const UCHAR byte = data[i];
        if (isStatus(byte)) {
            if (byte >= 0xF8) {
                // Real-time bytes stand alone and leave the running status as it is.
            } else if (byte >= 0xF0) {
                // System messages cancel running status, so data bytes after them are copied
                // without an inserted status. 0xF7 also lands here and ends the system-exclusive
                // state.
                m_runningStatus = 0;
                m_dataLeft = 0;
                m_inSysEx = byte == 0xF0;
            } else {
                m_runningStatus = byte;
                m_dataLeft = channelDataBytes(byte);
                m_inSysEx = false;
            }
            expanded[count++] = byte;
            continue;
        }
        // A data byte after a complete message starts a new one. For 90 3C 40 3E 40, the count is
        // 0 when 3E arrives, so 90 is inserted and the ring receives 90 3C 40 90 3E 40.
        if (!m_inSysEx && m_dataLeft == 0 && m_runningStatus != 0) {
            expanded[count++] = m_runningStatus;
            m_dataLeft = channelDataBytes(m_runningStatus);
        }
        if (m_dataLeft != 0) {
            --m_dataLeft;
        }
        expanded[count++] = byte;
    }
    if (m_raw.Write(count, expanded) == 0) {
        KX_TRACE("KxFamilyCDevice::OnInterruptReadComplete - raw ring full, %u bytes dropped",
                 static_cast<unsigned>(count));
    }
    // Set even when the packet was dropped, since a full ring is just when the pump has to run.
    KeSetEvent(&m_midiInEvent, 0, FALSE);
}

NTSTATUS KxFamilyCDevice::EngineThreadMain() {
    // The order is fixed by the loop below, which tells the events apart by their index in this
    // array.
    PVOID objects[4] = {ThreadStopEvent(kEngineThread), &m_midiInEvent, &m_pumpEvent, &m_spareEvent};
    // Four objects are more than a thread's own wait blocks.
    PVOID waitBlocks[4 * kWaitBlockWords] = {};
    for (;;) {
        LARGE_INTEGER timeout = relativeMs(kThreadQuietMs);
        const NTSTATUS wait =
            KeWaitForMultipleObjects(4, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, waitBlocks);
        if (wait == STATUS_TIMEOUT) {
            // After a quiet period the next pass pumps anyway, which gives bytes left in the rings
            // another try without a new packet.
            KeSetEvent(&m_midiInEvent, 0, FALSE);
        } else if (wait == STATUS_WAIT_0 + 1) {
            // Cleared before the pump, not after: bytes that wait for a read stay in the raw
            // ring, and the read's arrival sets the pump event, so the thread does not spin.
            KeClearEvent(&m_midiInEvent);
            Pump();
        } else if (wait == STATUS_WAIT_0 + 2) {
            KeClearEvent(&m_pumpEvent);
            Pump();
        } else if (wait == STATUS_WAIT_0 + 3) {
            KeClearEvent(&m_spareEvent);
        } else {
            // The stop event has index 0 and ends up here too, so a normal stop returns
            // STATUS_WAIT_0, which is a success status.
            KX_TRACE("KxFamilyCDevice::EngineThreadMain - leaves on 0x%08X", static_cast<unsigned>(wait));
            return wait;
        }
    }
}

void KxFamilyCDevice::Pump() {
    // A message held from an earlier pass goes first, which keeps the order. If no read waits for
    // it, nothing more is taken from the raw ring.
    if (!Deliver()) {
        return;
    }
    if (m_messages.Count() != 0) {
        return;
    }
    m_raw.SkipToStatus();
    while (m_raw.Count() != 0) {
        // When nothing can be moved, the bytes stay in m_raw until a later wake brings the rest of
        // the message.
        if (m_raw.ReadMessage(&m_messages) == 0) {
            return;
        }
        // The ring hands a system-exclusive message on without its end byte; the end goes with
        // it, so that a reader gets the message whole.
        if (m_messages.PeekFirstByte() == 0xF0 && m_raw.Count() != 0 && m_raw.PeekFirstByte() == 0xF7) {
            m_raw.ReadMessage(&m_messages);
        }
        // Each message is handed over before the next is fetched, so one read never receives two
        // messages run together.
        if (!Deliver() || m_messages.Count() != 0) {
            return;
        }
    }
}

// Returns true when m_messages no longer blocks the pump, whether it was empty, delivered or
// dropped, and false when the message must wait for a read.
bool KxFamilyCDevice::Deliver() {
    const ULONG held = m_messages.Count();
    if (held == 0) {
        return true;
    }
    if (!IsMidiActive(true)) {
        // With capture inactive nobody will read the message, and keeping it would give the next
        // session old input.
        m_messages.Clear(false);
        return true;
    }
    WDFREQUEST request = nullptr;
    if (m_extraQueues[kReadQueue] == nullptr ||
        !NT_SUCCESS(WdfIoQueueRetrieveNextRequest(m_extraQueues[kReadQueue], &request))) {
        return false;
    }
    PVOID buffer = nullptr;
    size_t room = 0;
    const NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, 1, &buffer, &room);
    // With 3 bytes held and room for 2, the read fails with zero bytes and the message is lost; a
    // part of a message is never delivered.
    if (!NT_SUCCESS(status) || room < held) {
        // Too small for the message: it is dropped with the request.
        m_messages.Clear(false);
        WdfRequestCompleteWithInformation(request, STATUS_UNSUCCESSFUL, 0);
        return true;
    }
    const ULONG read = m_messages.Read(held, buffer);
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, read);
    return true;
}

// ---- MIDI out ----

void KxFamilyCDevice::ServeWrites() {
    for (;;) {
        if (m_writeRequest != nullptr) {
            NTSTATUS result = STATUS_SUCCESS;
            // False means the current write is still under way, so control goes back and a later
            // call resumes it. No second request is taken from the queue before this one has
            // finished, which keeps the output in order.
            if (!m_writer.Step(InterruptOutPipe(), InterruptOutMaxPacket(), &result)) {
                return;
            }
            FinishWrite(result);
            continue;
        }
        WDFREQUEST request = nullptr;
        if (m_extraQueues[kWriteQueue] == nullptr ||
            !NT_SUCCESS(WdfIoQueueRetrieveNextRequest(m_extraQueues[kWriteQueue], &request))) {
            return;
        }
        StartWrite(request);
    }
}

void KxFamilyCDevice::StartWrite(WDFREQUEST request) {
    // The request is kept uncompleted while the writer works, because its input buffer is valid
    // only until completion.
    m_writeRequest = request;
    m_writer.Reset();
    InterlockedExchange(&m_writesInFlight, 1);
    if (InterlockedCompareExchange(&m_peakWrites, 0, 0) < 1) {
        InterlockedExchange(&m_peakWrites, 1);
    }
    PVOID buffer = nullptr;
    size_t length = 0;
    // The minimum length of 1 makes an empty write fail here, before the writer sees it.
    if (InterruptOutPipe() == nullptr || InterruptOutMaxPacket() == 0 ||
        !NT_SUCCESS(WdfRequestRetrieveInputBuffer(request, 1, &buffer, &length))) {
        FinishWrite(STATUS_UNSUCCESSFUL);
        return;
    }
    const NTSTATUS status = m_writer.Begin(InterruptOutPipe(), InterruptOutMaxPacket(),
                                           static_cast<const UCHAR*>(buffer), static_cast<ULONG>(length));
    if (!NT_SUCCESS(status)) {
        // A write that cannot begin is finished at once, which clears m_writeRequest and lets
        // ServeWrites go on to the next one.
        FinishWrite(status);
    }
}

void KxFamilyCDevice::FinishWrite(NTSTATUS status) {
    if (m_writeRequest != nullptr) {
        // Completes with an information value of 0 even on success, so the sender learns the
        // outcome from the status and not from a byte count.
        WdfRequestCompleteWithInformation(m_writeRequest, status, 0);
    }
    m_writeRequest = nullptr;
    m_writer.Reset();
    InterlockedExchange(&m_writesInFlight, 0);
}

KxUsbAudioDevice* KxMakeFamilyCDevice(WDFDEVICE device) {
    return new KxFamilyCDevice(device);
}
