#include "drivers/usb/KxFamilyGDevice.h"

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxAvstreamClient.h"
#include "drivers/usb/KxTraceNames.h"
#include "drivers/usb/lib/KxAudioGain.h"
#include "drivers/usb/lib/KxFpuGuard.h"
#include "drivers/usb/lib/KxInterlocked.h"
#include "drivers/usb/lib/KxKernelMutex.h"
#include "drivers/usb/lib/KxPoolMemory.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <cstring>

namespace {

constexpr ULONG kStreamEvents = 7;
// The size of one wait block of the host's wait; the kernel's wait takes the array.
constexpr SIZE_T kWaitBlockBytes = 48;
constexpr ULONG kClockBufferBytes = 100;
constexpr UCHAR kClockRequestType = 0xA1;
constexpr UCHAR kRequestCur = 0x01;
constexpr UCHAR kRequestRange = 0x02;
constexpr USHORT kSamplingFrequencyControl = 0x0100;
constexpr USHORT kClockSourceOnControlInterface = 0x1001;
constexpr ULONG kDeviceRate = 48000;
constexpr ULONG kNoEffectCode = 0x80002000;

LARGE_INTEGER relativeMs(LONGLONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -milliseconds * 10000;
    return interval;
}

bool expectedInLength(ULONG length) {
    return length == 5 * KxFamilyGDevice::kFrameBytes || length == 6 * KxFamilyGDevice::kFrameBytes ||
           length == 7 * KxFamilyGDevice::kFrameBytes;
}

} // namespace

KxFamilyGDevice::KxFamilyGDevice(WDFDEVICE device) : KxUsbMessageDevice(device) {
    m_configuredPacketsPerQuantum = kDefaultPacketsPerQuantum;
    m_activePacketsPerQuantum = kDefaultPacketsPerQuantum;
    m_deviceFormat.sampleRate = static_cast<float>(kDeviceRate);
    m_deviceFormat.bitsPerSample = 24;
    m_deviceFormat.bytesPerSample = kSlotBytes;
    m_inputChannels = kChannels;
    m_outputChannels = kChannels;
    m_freeList.Initialize();
    m_outbound.Initialize();
    m_inbound.Initialize();
    for (KEVENT* event : {&m_outboundQueued, &m_inboundReady}) {
        KeInitializeEvent(event, NotificationEvent, FALSE);
    }
}

KxFamilyGDevice::~KxFamilyGDevice() {
    // The thread first: a start it is serving would make transfers beside their freeing.
    EndStreamThread();
    FreeTransfers();
    // The readers and the write completions reach the pool and this object.
    StopReaders();
    while (!WaitForWrites(kWriteDrainWaits)) {
        KX_TRACE("KxFamilyGDevice::~KxFamilyGDevice - bulk writes still in flight");
    }
    FreeBspPool();
}

void KxFamilyGDevice::EndStreamThread() {
    if (ThreadState(kStreamThread) != kThreadRunning) {
        return;
    }
    KeSetEvent(ThreadStopEvent(kStreamThread), 0, FALSE);
    for (ULONG steps = 1; ThreadState(kStreamThread) == kThreadRunning; ++steps) {
        LARGE_INTEGER interval = relativeMs(10);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        if (steps % 100 == 0) {
            KX_TRACE("KxFamilyGDevice::EndStreamThread - stream thread still running after %u s",
                     static_cast<unsigned>(steps / 100));
        }
    }
}

NTSTATUS KxFamilyGDevice::Start() {
    NTSTATUS status = CreateQueues();
    if (NT_SUCCESS(status)) {
        status = KxUsbMessageDevice::Start();
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG entries = PacketsPerBuffer();
    if (!m_inLengths.Create(entries * sizeof(ULONG) + sizeof(ULONG))) {
        return STATUS_UNSUCCESSFUL;
    }
    if (!m_midiIn.Allocate(kMidiRingBytes) || !m_midiIn.IsAllocated()) {
        return STATUS_UNSUCCESSFUL;
    }
    status = CreateBspPool();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const NTSTATUS cur = GetClockFrequency();
    const NTSTATUS range = GetClockFrequencyRange();
    m_clockStatus = !NT_SUCCESS(cur) ? cur : range;
    SelectInterfacePairs();
    status = StartThreadInSlot(kStreamThread, KxStreamThreadProc);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return StartReaders();
}

NTSTATUS KxFamilyGDevice::LoadRegistrySettings() {
    const NTSTATUS status = KxUsbMessageDevice::LoadRegistrySettings();
    return status == kValueAbsent ? STATUS_SUCCESS : status;
}

NTSTATUS KxFamilyGDevice::EnableMessages() {
    for (ULONG code : {2u, 3u, 5u, 519u, 577u, 578u, 579u, 646u, 1155u}) {
        EnableMessage(code);
    }
    for (ULONG code = 585; code <= 598; ++code) {
        EnableMessage(code);
    }
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyGDevice::ConfigurePipes() {
    if (m_configuration == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    FindEndpoints(kOutInterface, kStreamingSetting);
    return FindEndpoints(kInInterface, kStreamingSetting);
}

NTSTATUS KxFamilyGDevice::AllocateTransfers() {
    // The handlers start the clients under the client lock, before any transfer exists.
    if (m_clientLock == nullptr && KxKernelMutex::Create(&m_clientLock) != 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return CreateClients();
}

NTSTATUS KxFamilyGDevice::SelectInterfacePairs() {
    if (m_configuration == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const UCHAR count = WdfUsbTargetDeviceGetNumInterfaces(m_usbDevice);
    WDF_USB_INTERFACE_SETTING_PAIR* pairs = nullptr;
    if (count > 0) {
        pairs = static_cast<WDF_USB_INTERFACE_SETTING_PAIR*>(KxAllocate(count * sizeof(*pairs)));
        if (pairs == nullptr) {
            return STATUS_NO_MEMORY;
        }
        for (UCHAR i = 0; i < count; ++i) {
            pairs[i].UsbInterface = WdfUsbTargetDeviceGetInterface(m_usbDevice, i);
            pairs[i].SettingIndex = kIdleSetting;
        }
    }
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, count, pairs);
    const NTSTATUS status = WdfUsbTargetDeviceSelectConfig(m_usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxFamilyGDevice::SelectInterfacePairs - selection failed: 0x%08X",
                 static_cast<unsigned>(status));
    } else {
        for (UCHAR i = 0; i < count; ++i) {
            TakePipes(WdfUsbTargetDeviceGetInterface(m_usbDevice, i), false);
        }
    }
    KxFree(pairs);
    return status;
}

void KxFamilyGDevice::TakePipes(WDFUSBINTERFACE usbInterface, bool isochOnly) {
    if (usbInterface == nullptr) {
        return;
    }
    const UCHAR number = WdfUsbInterfaceGetInterfaceNumber(usbInterface);
    const UCHAR pipes = WdfUsbInterfaceGetNumConfiguredPipes(usbInterface);
    for (UCHAR j = 0; j < pipes; ++j) {
        WDF_USB_PIPE_INFORMATION information;
        WDF_USB_PIPE_INFORMATION_INIT(&information);
        WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, j, &information);
        if (pipe == nullptr) {
            continue;
        }
        WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
        const bool in = (information.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
        ULONG slot = kPipeCount;
        if (information.PipeType == WdfUsbPipeTypeIsochronous) {
            slot = in ? kIsochInPipe : kIsochOutPipe;
        } else if (information.PipeType == WdfUsbPipeTypeBulk && !isochOnly) {
            if (number == kBusInterface) {
                slot = in ? kBusInPipe : kBusOutPipe;
            } else {
                slot = in ? kMidiInPipe : kMidiOutPipe;
            }
        }
        if (slot == kPipeCount) {
            // The unit has no interrupt endpoints; the base keeps no slot for them.
            KX_TRACE("KxFamilyGDevice::TakePipes - interface %u pipe 0x%02X of type %d left", number,
                     information.EndpointAddress, static_cast<int>(information.PipeType));
            continue;
        }
        SetPipe(slot, pipe);
        if (slot == kIsochInPipe || slot == kIsochOutPipe) {
            WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(pipe));
        }
    }
}

NTSTATUS KxFamilyGDevice::SelectSetting(UCHAR interfaceNumber, UCHAR setting, bool takePipes) {
    WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(m_usbDevice, interfaceNumber);
    if (usbInterface == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const NTSTATUS status = SelectAlternateSetting(usbInterface, setting);
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxFamilyGDevice::SelectSetting - interface %u setting %u: 0x%08X", interfaceNumber, setting,
                 static_cast<unsigned>(status));
        return status;
    }
    if (takePipes) {
        TakePipes(usbInterface, true);
    }
    return status;
}

NTSTATUS KxFamilyGDevice::SelectStreamingSettings() {
    const NTSTATUS status = SelectSetting(kInInterface, kStreamingSetting, true);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return SelectSetting(kOutInterface, kStreamingSetting, true);
}

NTSTATUS KxFamilyGDevice::SelectIdleSettings() {
    SelectSetting(kInInterface, kIdleSetting, false);
    const NTSTATUS status = SelectSetting(kOutInterface, kIdleSetting, false);
    // The streaming settings' pipes are gone with them.
    SetPipe(kIsochInPipe, nullptr);
    SetPipe(kIsochOutPipe, nullptr);
    return status;
}

void KxFamilyGDevice::SetRepositionDefeat() {
    if (m_avstreamClient != nullptr) {
        m_avstreamClient->SetDefeat2ChannelOutputReposition(1);
    }
}

NTSTATUS KxFamilyGDevice::StartStreaming() {
    SetRepositionDefeat();
    if (StreamState() != kStreamIdle) {
        return KxUsbMessageDevice::StartStreaming();
    }
    KeClearEvent(StartDoneEvent());
    InterlockedExchange(&m_startTicket, kStartPending);
    KeSetEvent(StartRequestEvent(), 0, FALSE);
    return STATUS_PENDING;
}

NTSTATUS KxFamilyGDevice::RunStartRequest() {
    SetRepositionDefeat();
    if (StreamState() != kStreamIdle) {
        return KxUsbMessageDevice::StartStreaming();
    }
    // No producer runs while idle; the lock exists once the transfers are made.
    if (m_streamingLock != nullptr) {
        KxKernelMutex::Lock(m_streamingLock);
    }
    m_inLengths.Discard();
    if (m_streamingLock != nullptr) {
        KxKernelMutex::Release(m_streamingLock);
    }
    // A unit that refused its clock or answered another rate does not stream at 48 kHz.
    if (!NT_SUCCESS(m_clockStatus)) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    NTSTATUS status = SelectStreamingSettings();
    if (NT_SUCCESS(status) && !m_transfersMade) {
        status = KxUsbMessageDevice::AllocateTransfers();
        m_transfersMade = NT_SUCCESS(status);
    }
    if (NT_SUCCESS(status)) {
        status = KxUsbMessageDevice::StartStreaming();
    }
    if (!NT_SUCCESS(status)) {
        // A failed start leaves the unit idle, as a stop would.
        SelectIdleSettings();
    }
    return status;
}

NTSTATUS KxFamilyGDevice::StopStreaming(bool alreadyLocked) {
    if (m_streamingLock == nullptr) {
        return STATUS_SUCCESS;
    }
    if (!alreadyLocked) {
        KxKernelMutex::Lock(m_streamingLock);
    }
    NTSTATUS status = KxUsbMessageDevice::StopStreaming(true);
    if (StreamingUsers() == 0) {
        KeClearEvent(StopDoneEvent());
        KeSetEvent(StopRequestEvent(), 0, FALSE);
        status = STATUS_PENDING;
    }
    if (!alreadyLocked) {
        KxKernelMutex::Release(m_streamingLock);
    }
    return status;
}

NTSTATUS KxFamilyGDevice::RunStopRequest() {
    return SelectIdleSettings();
}

NTSTATUS KxFamilyGDevice::WaitDone(PKEVENT done, const volatile LONG* status, const char* what) {
    NTSTATUS wait = STATUS_TIMEOUT;
    for (ULONG i = 0; i < kDoneWaits && wait == STATUS_TIMEOUT; ++i) {
        LARGE_INTEGER timeout = relativeMs(kDoneWaitMs);
        wait = KeWaitForSingleObject(done, Executive, KernelMode, FALSE, &timeout);
    }
    // STATUS_TIMEOUT is a success code to the I/O manager: a time-out must read as a failure.
    if (wait == STATUS_TIMEOUT) {
        KX_TRACE("KxFamilyGDevice::%s - not done in %u s", what, static_cast<unsigned>(kDoneWaits));
        return STATUS_IO_TIMEOUT;
    }
    return InterlockedCompareExchange(const_cast<volatile LONG*>(status), 0, 0);
}

NTSTATUS KxFamilyGDevice::WaitStartDone() {
    const NTSTATUS status = WaitDone(StartDoneEvent(), &m_startStatus, "WaitStartDone");
    // The thread may finish just as the wait gives up; whichever comes first decides.
    if (status == STATUS_IO_TIMEOUT &&
        InterlockedCompareExchange(&m_startTicket, kStartAbandoned, kStartPending) == kStartDone) {
        return InterlockedCompareExchange(&m_startStatus, 0, 0);
    }
    return status;
}

NTSTATUS KxFamilyGDevice::WaitStopDone() {
    return WaitDone(StopDoneEvent(), &m_stopStatus, "WaitStopDone");
}

NTSTATUS KxFamilyGDevice::StreamThreadMain() {
    PVOID waitBlocks = KxAllocate(kStreamEvents * kWaitBlockBytes);
    if (waitBlocks == nullptr) {
        return STATUS_NO_MEMORY;
    }
    PVOID objects[kStreamEvents] = {ThreadStopEvent(kStreamThread),
                                    StartRequestEvent(),
                                    StopRequestEvent(),
                                    &m_outboundQueued,
                                    &m_inboundReady,
                                    MidiRetrieveEvent().Object(),
                                    MidiRenderEvent().Object()};
    NTSTATUS wait = STATUS_SUCCESS;
    for (bool running = true; running;) {
        LARGE_INTEGER timeout = relativeMs(kStreamThreadQuietMs);
        wait = KeWaitForMultipleObjects(kStreamEvents, objects, WaitAny, Executive, KernelMode, FALSE,
                                        &timeout, waitBlocks);
        switch (wait) {
        case STATUS_WAIT_0 + 1: {
            NTSTATUS status = RunStartRequest();
            KX_TRACE("KxFamilyGDevice::StreamThreadMain - start: 0x%08X", static_cast<unsigned>(status));
            InterlockedExchange(&m_startStatus, status);
            // A waiter that gave up reported a failure: a start that succeeded after it is undone.
            if (InterlockedCompareExchange(&m_startTicket, kStartDone, kStartPending) == kStartAbandoned &&
                NT_SUCCESS(status)) {
                KX_TRACE("KxFamilyGDevice::StreamThreadMain - the start came after its waiter gave up");
                KxUsbMessageDevice::StopStreaming(false);
                if (StreamingUsers() == 0) {
                    SelectIdleSettings();
                }
            }
            KeClearEvent(StartRequestEvent());
            KeSetEvent(StartDoneEvent(), 0, FALSE);
            break;
        }
        case STATUS_WAIT_0 + 2: {
            const NTSTATUS status = RunStopRequest();
            KX_TRACE("KxFamilyGDevice::StreamThreadMain - stop: 0x%08X", static_cast<unsigned>(status));
            InterlockedExchange(&m_stopStatus, status);
            KeClearEvent(StopRequestEvent());
            KeSetEvent(StopDoneEvent(), 0, FALSE);
            SaveRegistrySettings();
            break;
        }
        case STATUS_WAIT_0 + 3:
            KeClearEvent(&m_outboundQueued);
            SendBspMessages();
            break;
        case STATUS_WAIT_0 + 4:
            KeClearEvent(&m_inboundReady);
            NotifyBspInbound();
            break;
        case STATUS_WAIT_0 + 5:
            MidiRetrieveEvent().Clear();
            DeliverMidiIn();
            break;
        case STATUS_WAIT_0 + 6:
            MidiRenderEvent().Clear();
            SendMidiOut();
            break;
        case STATUS_TIMEOUT:
            KX_TRACE("KxFamilyGDevice::StreamThreadMain - free %u, outbound %u, inbound %u",
                     static_cast<unsigned>(FreeBspBuffers()), static_cast<unsigned>(OutboundBspMessages()),
                     static_cast<unsigned>(InboundBspMessages()));
            break;
        default:
            running = false;
            break;
        }
    }
    KxFree(waitBlocks);
    return wait;
}

NTSTATUS KxFamilyGDevice::OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength,
                                          SIZE_T inputLength, ULONG_PTR* replyLength) {
    if (code == kNoEffectCode) {
        return STATUS_SUCCESS;
    }
    return DispatchInternalCode(code, request, outputLength, inputLength, replyLength);
}

NTSTATUS KxFamilyGDevice::FinishClientStart(NTSTATUS status, KxAudioClient* client, ULONG pinKind) {
    if (status != STATUS_PENDING) {
        return status;
    }
    const NTSTATUS done = WaitStartDone();
    if (NT_SUCCESS(done) || client == nullptr) {
        return done;
    }
    // The client counted itself running when the start was deferred; the stream is not.
    KX_TRACE("KxFamilyGDevice::FinishClientStart - %s start failed: 0x%08X", KxClientKindName(client->Kind()),
             static_cast<unsigned>(done));
    KxKernelMutex::Lock(m_clientLock);
    const NTSTATUS stopped =
        client == m_asioClient ? m_asioClient->StopAndClear() : m_avstreamClient->StopPin(pinKind);
    KxKernelMutex::Release(m_clientLock);
    FinishClientStop(stopped);
    return done;
}

NTSTATUS KxFamilyGDevice::FinishClientStop(NTSTATUS status) {
    return status == STATUS_PENDING ? WaitStopDone() : status;
}

#define KX_FAMILY_G_FORWARDER(operation, handler)                                                            \
    NTSTATUS KxFamilyGDevice::operation(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,     \
                                        SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) {   \
        return handler(context, file, request, outputLength, inputLength, replyLength);                      \
    }
KX_FAMILY_G_FORWARDER(OnImUsbControlPacket, HandleUsbControlPacket)
KX_FAMILY_G_FORWARDER(OnImAudioGetFormat, HandleAudioGetFormat)
KX_FAMILY_G_FORWARDER(OnImAudioGetPpq, HandleAudioGetPpq)
KX_FAMILY_G_FORWARDER(OnImAudioSetPpq, HandleAudioSetPpq)
KX_FAMILY_G_FORWARDER(OnImAsioGetFormat, HandleAsioGetFormat)
KX_FAMILY_G_FORWARDER(OnImAsioSetFormat, HandleAsioSetFormat)
KX_FAMILY_G_FORWARDER(OnImAsioGetBufferBounds, HandleAsioGetBufferBounds)
KX_FAMILY_G_FORWARDER(OnImAsioGetLatencies, HandleAsioGetLatencies)
KX_FAMILY_G_FORWARDER(OnImAsioSetPreferredBufferSize, HandleAsioSetPreferredBufferSize)
KX_FAMILY_G_FORWARDER(OnImAsioGetSharedBuffer, HandleAsioGetSharedBuffer)
KX_FAMILY_G_FORWARDER(OnImAsioSharedBufferReady, HandleAsioSharedBufferReady)
KX_FAMILY_G_FORWARDER(OnImDebugLoopback, HandleDebugLoopback)
KX_FAMILY_G_FORWARDER(OnImSimulateCallback, HandleSimulateCallback)
KX_FAMILY_G_FORWARDER(OnImGenericDebug, HandleGenericDebug)
KX_FAMILY_G_FORWARDER(OnImGetDriverDashboard, HandleGetDriverDashboard)
KX_FAMILY_G_FORWARDER(OnImBlockAudio, HandleBlockAudio)
#undef KX_FAMILY_G_FORWARDER

#define KX_FAMILY_G_STREAM_FORWARDER(operation, handler)                                                     \
    NTSTATUS KxFamilyGDevice::operation(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength,    \
                                        SIZE_T inputLength, ULONG_PTR* replyLength) {                        \
        return handler(context, request, outputLength, inputLength, replyLength);                            \
    }
KX_FAMILY_G_STREAM_FORWARDER(OnAvsmSetFormat, HandleAvsmSetFormat)
KX_FAMILY_G_STREAM_FORWARDER(OnAvsmGetSharedBuffer, HandleAvsmGetSharedBuffer)
KX_FAMILY_G_STREAM_FORWARDER(OnAvsmSharedBufferReady, HandleAvsmSharedBufferReady)
KX_FAMILY_G_STREAM_FORWARDER(OnAvsmGetPid, HandleAvsmGetPid)
#undef KX_FAMILY_G_STREAM_FORWARDER

NTSTATUS KxFamilyGDevice::OnImAsioStart(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                                        SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) {
    const NTSTATUS status = HandleAsioStart(context, file, request, outputLength, inputLength, replyLength);
    return FinishClientStart(status, m_asioClient, 0);
}

NTSTATUS KxFamilyGDevice::OnImAsioStop(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                                       SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) {
    return FinishClientStop(HandleAsioStop(context, file, request, outputLength, inputLength, replyLength));
}

NTSTATUS KxFamilyGDevice::OnAvsmStart(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength,
                                      SIZE_T inputLength, ULONG_PTR* replyLength) {
    const NTSTATUS status = HandleAvsmStart(context, request, outputLength, inputLength, replyLength);
    // A deferred start is the first pin's: the one active now.
    const ULONG pins = m_avstreamClient != nullptr ? m_avstreamClient->ActivePins() : 0;
    return FinishClientStart(status, m_avstreamClient, pins);
}

NTSTATUS KxFamilyGDevice::OnAvsmStop(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength,
                                     SIZE_T inputLength, ULONG_PTR* replyLength) {
    return FinishClientStop(HandleAvsmStop(context, request, outputLength, inputLength, replyLength));
}

void KxFamilyGDevice::AsioLatencyReply(ULONG* input, ULONG* output) {
    KxFpuGuard fpu;
    fpu.Save();
    const ULONG ppq = ReportedPacketsPerQuantum();
    const Latencies latencies = ComputeAsioLatencies(
        static_cast<float>(m_asioClient->GetSampleRate()),
        static_cast<float>(KxAsioClient::BufferFramesForPpq(ppq)),
        static_cast<float>(m_asioClient->GetExpectedOutputLatency()), GetTransferSlotCount(), ppq);
    fpu.Restore();
    *input = latencies.input;
    *output = latencies.output;
}

ULONG KxFamilyGDevice::GetOutPacketSize(ULONG) {
    ULONG length = 0;
    if (m_inLengths.Read(sizeof(length), &length) != sizeof(length)) {
        return m_highSpeed ? kEmptyRingFrameBytes / 8 : kEmptyRingFrameBytes;
    }
    // A recorded length is the device's; it never runs past an OUT packet's room.
    const ULONG room = m_isochOutEndpoint != nullptr ? (m_isochOutEndpoint->wMaxPacketSize & 0x7FFu) : 0;
    return length < room ? length : room;
}

NTSTATUS KxFamilyGDevice::RecordCapturePacketSizes(KxTransferSlot* slot) {
    if (slot == nullptr || slot->inUrb == nullptr) {
        return kBadTransfer;
    }
    const _URB_ISOCH_TRANSFER& iso = slot->inUrb->UrbIsochronousTransfer;
    const ULONG packets = CapturePacketCount(slot);
    NTSTATUS result = STATUS_SUCCESS;
    for (ULONG i = 0; i < packets; ++i) {
        const ULONG length = iso.IsoPacket[i].Length;
        m_inLengths.Write(sizeof(length), &length);
        if (!expectedInLength(length)) {
            KX_TRACE("KxFamilyGDevice::RecordCapturePacketSizes - IN packet %u of %u bytes",
                     static_cast<unsigned>(i), static_cast<unsigned>(length));
            result = kBadTransfer;
        }
    }
    return result;
}

ULONG KxFamilyGDevice::RecordedPacketSizes() {
    return ((m_inLengths.WriteIndex() + PacketsPerBuffer() * sizeof(ULONG) + sizeof(ULONG) -
             m_inLengths.ReadIndex()) %
            (PacketsPerBuffer() * sizeof(ULONG) + sizeof(ULONG))) /
           sizeof(ULONG);
}

NTSTATUS KxFamilyGDevice::DemuxCapture(KxTransferSlot* slot, KxChannelBufferRecord* record) {
    if (slot == nullptr || record == nullptr || slot->inUrb == nullptr || slot->inBuffer == nullptr) {
        return kBadTransfer;
    }
    record->frameCount = 0;
    const ULONG packets = CapturePacketCount(slot);
    for (ULONG i = 0; i < packets; ++i) {
        ULONG length = 0;
        const UCHAR* from = CapturePacket(slot, i, &length);
        for (ULONG frame = 0; frame < length / kFrameBytes; ++frame) {
            if ((record->frameCount + 1) * kSampleBytes > kWorkBufferBytes) {
                return STATUS_SUCCESS;
            }
            for (ULONG channel = 0; channel < kChannels; ++channel) {
                if (record->capture[channel] != nullptr) {
                    std::memcpy(record->capture[channel] + record->frameCount * kSampleBytes,
                                from + frame * kFrameBytes + channel * kSlotBytes + 1, kSampleBytes);
                }
            }
            ++record->frameCount;
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyGDevice::MuxPlayback(UCHAR* outBuffer, KxChannelBufferRecord* record) {
    if (outBuffer == nullptr || record == nullptr) {
        return kBadTransfer;
    }
    UCHAR* to = outBuffer;
    for (ULONG frame = 0; frame < record->frameCount; ++frame) {
        for (ULONG channel = 0; channel < kChannels; ++channel) {
            to[0] = 0;
            if (record->playback[channel] != nullptr) {
                std::memcpy(to + 1, record->playback[channel] + frame * kSampleBytes, kSampleBytes);
            } else {
                std::memset(to + 1, 0, kSampleBytes);
            }
            to += kSlotBytes;
        }
    }
    return STATUS_SUCCESS;
}

void KxFamilyGDevice::ProcessTransfer(KxTransferSlot* slot, bool) {
    KxFpuGuard fpu;
    fpu.Save();
    KxInterlockedIncrement(&m_processedTransfers);
    for (ULONG channel = 0; channel < kChannels; ++channel) {
        std::memset(m_deviceMix[channel], 0, kWorkBufferBytes);
        m_channelBuffers.capture[channel] = m_rawCapture[channel];
    }
    if (DemuxCapture(slot, &m_channelBuffers) >= 0) {
        const ULONG frames = m_channelBuffers.frameCount;
        if ((m_debugFlags & kDebugTestTone) != 0) {
            for (ULONG frame = 0; frame < frames; ++frame) {
                GenerateTestToneSample(m_rawCapture[0] + frame * kSampleBytes, &m_testTonePhase,
                                       kTestToneFrequency);
                GenerateTestToneSample(m_rawCapture[1] + frame * kSampleBytes, &m_secondTonePhase,
                                       kTestToneFrequency);
            }
        }
        InterlockedCompareExchange(&m_streamState, kStreamStreaming, kStreamStarting);
        StampDashboardEntry(frames);
        const NTSTATUS recorded = RecordCapturePacketSizes(slot);
        if (!NT_SUCCESS(recorded)) {
            KX_TRACE("KxFamilyGDevice::ProcessTransfer - packet sizes: 0x%08X",
                     static_cast<unsigned>(recorded));
        }
        if (m_asioClient != nullptr && m_asioClient->IsRunning()) {
            // ASIO's render replaces the mix.
            ProcessClient(m_asioClient, kClientAsio, m_asioCapture, m_asioRender, m_deviceMix, frames);
        }
        if (m_avstreamClient != nullptr && m_avstreamClient->IsRunning() &&
            ProcessClient(m_avstreamClient, kClientAvstream, m_avstreamCapture, m_avstreamRender,
                          m_avstreamAtDeviceRate, frames)) {
            for (ULONG channel = 0; channel < kChannels; ++channel) {
                KxMixWithGain(m_deviceMix[channel], m_avstreamAtDeviceRate[channel], 24, frames,
                              KxDbToGain(ChannelVolume(true, channel)), ChannelMute(true, channel) != 0);
            }
        }
        for (ULONG channel = 0; channel < kChannels; ++channel) {
            m_channelBuffers.playback[channel] = m_deviceMix[channel];
        }
        const ULONG room = slot->outBufferSize / kFrameBytes;
        m_channelBuffers.frameCount = frames < room ? frames : room;
        MuxPlayback(slot->outBuffer, &m_channelBuffers);
        AdvanceDashboardEntry();
    }
    fpu.Restore();
}

bool KxFamilyGDevice::ProcessClient(KxAudioClient* client, ULONG kind, UCHAR (*capture)[kWorkBufferBytes],
                                    UCHAR (*clientRender)[kWorkBufferBytes],
                                    UCHAR (*render)[kWorkBufferBytes], ULONG frames) {
    const KxAudioFormat format = client->CurrentFormat();
    const ULONG sampleBytes = format.bitsPerSample / 8;
    // A call makes at most one frame more than the rate ratio gives; the margin is a second one.
    const float most = static_cast<float>(frames) * format.sampleRate / m_deviceFormat.sampleRate + 2.0f;
    if (sampleBytes == 0 || most * static_cast<float>(sampleBytes) > static_cast<float>(kWorkBufferBytes)) {
        client->CountSkippedTransfer();
        return false;
    }
    ULONG produced = 0;
    for (ULONG pair = 0; pair < kChannels / 2; ++pair) {
        if (SrcInput(kind, pair)
                .ConvertPair(m_rawCapture[2 * pair], m_rawCapture[2 * pair + 1], frames, capture[2 * pair],
                             capture[2 * pair + 1], &produced) != 0) {
            client->CountSkippedTransfer();
            return false;
        }
    }
    m_channelBuffers.frameCount = produced;
    for (ULONG channel = 0; channel < kChannels; ++channel) {
        m_channelBuffers.capture[channel] = capture[channel];
        m_channelBuffers.playback[channel] = clientRender[channel];
        // Outputs the client does not write play silence, not an earlier stream's samples.
        std::memset(clientRender[channel], 0, produced * sampleBytes);
    }
    if (!client->Process(&m_channelBuffers)) {
        return false;
    }
    for (ULONG pair = 0; pair < kChannels / 2; ++pair) {
        if (SrcOutput(kind, pair)
                .ConvertPairExact(clientRender[2 * pair], clientRender[2 * pair + 1], produced,
                                  render[2 * pair], render[2 * pair + 1], frames) != 0) {
            return false;
        }
    }
    return true;
}

KxFamilyGDevice::Latencies KxFamilyGDevice::ComputeAsioLatencies(float clientRate, float bufferFrames,
                                                                 float expectedOutputLatency, ULONG slots,
                                                                 ULONG packetsPerQuantum) const {
    KxFpuGuard fpu;
    fpu.Save();
    float k = 23.0f;
    if (clientRate < 48000.0f) {
        k = 4.0f;
    } else if (clientRate >= 88200.0f) {
        k = 10.0f;
    }
    const float d = FramesForDuration(clientRate, 149.0f) - FramesForDuration(clientRate, k);
    Latencies latencies;
    latencies.input = static_cast<ULONG>(static_cast<LONG>(d + bufferFrames));
    latencies.output = static_cast<ULONG>(
        static_cast<LONG>((d + expectedOutputLatency) + clientRate / 1000.0f * static_cast<float>(slots) *
                                                            static_cast<float>(packetsPerQuantum)));
    fpu.Restore();
    return latencies;
}

NTSTATUS KxFamilyGDevice::SendClockRequest(UCHAR request, USHORT length, const char* what) {
    auto* buffer = static_cast<UCHAR*>(KxAllocate(kClockBufferBytes));
    if (buffer == nullptr) {
        KX_TRACE("KxFamilyGDevice::%s - no buffer", what);
        return STATUS_SUCCESS;
    }
    std::memset(buffer, 0, kClockBufferBytes);
    WDF_USB_CONTROL_SETUP_PACKET setup{};
    setup.bmRequestType = kClockRequestType;
    setup.bRequest = request;
    setup.wValue = kSamplingFrequencyControl;
    setup.wIndex = kClockSourceOnControlInterface;
    setup.wLength = length;
    NTSTATUS status = SendControlTransferSync(&setup, buffer);
    ULONG first = 0;
    std::memcpy(&first, buffer + (request == kRequestCur ? 0 : 2), sizeof(first));
    KX_TRACE("KxFamilyGDevice::%s - 0x%08X, %u bytes, %u Hz", what, static_cast<unsigned>(status),
             static_cast<unsigned>(setup.wLength), static_cast<unsigned>(first));
    // The device rate stays 48000: an answer of another rate marks the clock as failed.
    if (NT_SUCCESS(status) && first != kDeviceRate) {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    KxFree(buffer);
    return status;
}

NTSTATUS KxFamilyGDevice::GetClockFrequency() {
    return SendClockRequest(kRequestCur, 4, "GetClockFrequency");
}

NTSTATUS KxFamilyGDevice::GetClockFrequencyRange() {
    return SendClockRequest(kRequestRange, 14, "GetClockFrequencyRange");
}

KxUsbAudioDevice* KxMakeFamilyGDevice(WDFDEVICE device) {
    return new KxFamilyGDevice(device);
}
