/*
 * Runs the audio stream of a device whose interface settings are switched on a thread of its own.
 * A first start or last stop signals a request, the thread changes the settings and publishes a
 * status, and the request handlers wait for it when a client call returns pending. While
 * streaming, a transfer is split into channels, converted for each running client, converted back,
 * mixed and packed for output. The IN packet lengths pass through a ring that sizes the OUT
 * packets. A quiet time of zero leaves starts and stops to the base class.
 */
#include "drivers/usb/KxStreamFamilyDevice.h"

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxAvstreamClient.h"
#include "drivers/usb/KxTraceNames.h"
#include "drivers/usb/lib/KxAudioGain.h"
#include "drivers/usb/lib/KxFpuGuard.h"
#include "drivers/usb/lib/KxInterlocked.h"
#include "drivers/usb/lib/KxKernelMutex.h"
#include "drivers/usb/lib/KxPoolMemory.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <cstring>

namespace {

constexpr ULONG kBaseStreamEvents = 3;
constexpr ULONG kMostStreamEvents = 8;
// The size of one wait block of the host's wait; the kernel's wait takes the array.
constexpr SIZE_T kWaitBlockBytes = 48;
constexpr ULONG kNoEffectCode = 0x80002000;

// Negative means relative to now, in units of 100 ns: 10 ms becomes -100000.
LARGE_INTEGER relativeMs(LONGLONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -milliseconds * 10000;
    return interval;
}

bool isMidiCode(ULONG code) {
    return code == KX_INTERNAL_IOCTL_MIDI_ACTIVATE || code == KX_INTERNAL_IOCTL_MIDI_DEACTIVATE ||
           code == KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER || code == KX_INTERNAL_IOCTL_MIDI_RETRIEVE;
}

} // namespace

KxStreamFamilyDevice::KxStreamFamilyDevice(WDFDEVICE device, const Geometry& geometry)
    : KxUsbMessageDevice(device), m_geometry(geometry) {
    // Later loops run over the channel count and later clears over the work buffer size, so both
    // are cut to their maxima before use.
    if (m_geometry.channels > kMaxChannels) {
        m_geometry.channels = kMaxChannels;
    }
    if (m_geometry.workBufferBytes > kMaxWorkBufferBytes) {
        m_geometry.workBufferBytes = kMaxWorkBufferBytes;
    }
    m_configuredPacketsPerQuantum = geometry.packetsPerQuantum;
    m_activePacketsPerQuantum = geometry.packetsPerQuantum;
    m_deviceFormat.sampleRate = 48000.0f;
    m_deviceFormat.bitsPerSample = 24;
    m_deviceFormat.bytesPerSample = geometry.slotBytes;
    m_inputChannels = m_geometry.channels;
    m_outputChannels = m_geometry.channels;
}

KxStreamFamilyDevice::~KxStreamFamilyDevice() {
    // The thread first: a start it is serving would make transfers beside their freeing.
    EndStreamThread();
    FreeTransfers();
}

// Sets the thread's stop event and polls its state every 10 ms with no upper limit, because the
// transfers the thread uses are freed next. The thread sees the event only between requests, so a
// start in progress is finished first.
void KxStreamFamilyDevice::EndStreamThread() {
    if (ThreadState(kStreamThread) != kThreadRunning) {
        return;
    }
    KeSetEvent(ThreadStopEvent(kStreamThread), 0, FALSE);
    for (ULONG steps = 1; ThreadState(kStreamThread) == kThreadRunning; ++steps) {
        LARGE_INTEGER interval = relativeMs(10);
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
        if (steps % 100 == 0) {
            KX_TRACE("KxStreamFamilyDevice::EndStreamThread - stream thread still running after %u s",
                     static_cast<unsigned>(steps / 100));
        }
    }
}

NTSTATUS KxStreamFamilyDevice::LoadRegistrySettings() {
    const NTSTATUS status = KxUsbMessageDevice::LoadRegistrySettings();
    return status == kValueAbsent ? STATUS_SUCCESS : status;
}

// Without the stream thread the base class makes the transfers now. With it, only the client lock
// and the clients are made here; RunStartRequest makes the transfers on the first start, once the
// streaming settings are selected.
NTSTATUS KxStreamFamilyDevice::AllocateTransfers() {
    if (m_geometry.streamThreadQuietMs == 0) {
        return KxUsbMessageDevice::AllocateTransfers();
    }
    // The handlers start the clients under the client lock, before any transfer exists.
    if (m_clientLock == nullptr && KxKernelMutex::Create(&m_clientLock) != 0) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return CreateClients();
}

// Configures the device with one setting per interface index and offers its configured pipes to
// TakePipe. Interfaces beyond `count` get setting 0: with settings {0, 1} on three interfaces, the
// third is at 0.
NTSTATUS KxStreamFamilyDevice::SelectConfiguration(const UCHAR* settings, ULONG count) {
    if (m_configuration == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const UCHAR interfaces = WdfUsbTargetDeviceGetNumInterfaces(m_usbDevice);
    WDF_USB_INTERFACE_SETTING_PAIR* pairs = nullptr;
    if (interfaces > 0) {
        pairs = static_cast<WDF_USB_INTERFACE_SETTING_PAIR*>(KxAllocate(interfaces * sizeof(*pairs)));
        if (pairs == nullptr) {
            return STATUS_NO_MEMORY;
        }
        for (UCHAR i = 0; i < interfaces; ++i) {
            pairs[i].UsbInterface = WdfUsbTargetDeviceGetInterface(m_usbDevice, i);
            pairs[i].SettingIndex = i < count ? settings[i] : 0;
        }
    }
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, interfaces, pairs);
    const NTSTATUS status = WdfUsbTargetDeviceSelectConfig(m_usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxStreamFamilyDevice::SelectConfiguration - selection failed: 0x%08X",
                 static_cast<unsigned>(status));
    } else {
        for (UCHAR i = 0; i < interfaces; ++i) {
            WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(m_usbDevice, i);
            if (usbInterface == nullptr) {
                continue;
            }
            const UCHAR number = WdfUsbInterfaceGetInterfaceNumber(usbInterface);
            const UCHAR pipes = WdfUsbInterfaceGetNumConfiguredPipes(usbInterface);
            for (UCHAR j = 0; j < pipes; ++j) {
                WDF_USB_PIPE_INFORMATION information;
                WDF_USB_PIPE_INFORMATION_INIT(&information);
                WDFUSBPIPE pipe = WdfUsbInterfaceGetConfiguredPipe(usbInterface, j, &information);
                if (pipe != nullptr) {
                    // Otherwise the framework rejects a read whose buffer is not a whole multiple
                    // of the maximum packet size.
                    WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(pipe);
                    TakePipe(number, pipe, information);
                }
            }
        }
    }
    KxFree(pairs);
    return status;
}

// Files an isochronous pipe by the direction bit of its endpoint address and starts its target:
// 0x81 becomes the IN pipe, 0x01 the OUT pipe. Pipes of other types are only traced.
void KxStreamFamilyDevice::TakePipe(UCHAR interfaceNumber, WDFUSBPIPE pipe,
                                    const WDF_USB_PIPE_INFORMATION& information) {
    const bool in = (information.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
    if (information.PipeType != WdfUsbPipeTypeIsochronous) {
        KX_TRACE("KxStreamFamilyDevice::TakePipe - interface %u pipe 0x%02X of type %d left", interfaceNumber,
                 information.EndpointAddress, static_cast<int>(information.PipeType));
        return;
    }
    SetPipe(in ? kIsochInPipe : kIsochOutPipe, pipe);
    WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(pipe));
}

void KxStreamFamilyDevice::DropIsochPipes() {
    SetPipe(kIsochInPipe, nullptr);
    SetPipe(kIsochOutPipe, nullptr);
}

// Hands the start to the stream thread only when the thread is in use and the stream is idle;
// other starts go straight to the base class. A deferred start returns STATUS_PENDING or, with
// `waitsInside`, the thread's result.
NTSTATUS KxStreamFamilyDevice::StartStreaming() {
    OnStartStreaming();
    if (m_geometry.streamThreadQuietMs == 0 || StreamState() != kStreamIdle) {
        return KxUsbMessageDevice::StartStreaming();
    }
    // Read before the request: the thread makes the lock with the first start's transfers.
    KxKernelMutex* const lock = m_streamingLock;
    // The done event and the ticket are reset before the request is signalled. Otherwise an old
    // done event could end the new wait, or a fast thread's answer could be erased.
    KeClearEvent(StartDoneEvent());
    InterlockedExchange(&m_startTicket, kStartPending);
    KeSetEvent(StartRequestEvent(), 0, FALSE);
    return m_geometry.waitsInside ? WaitUnlocked(lock, true) : STATUS_PENDING;
}

// Does a start on the stream thread: old lengths dropped, device checked, streaming settings
// selected, transfers made if there are none, then the base start. A failure skips the steps after
// it.
NTSTATUS KxStreamFamilyDevice::RunStartRequest() {
    OnRunStartRequest();
    if (StreamState() != kStreamIdle) {
        return KxUsbMessageDevice::StartStreaming();
    }
    // No producer runs while idle; the lock exists once the transfers are made.
    if (m_streamingLock != nullptr) {
        KxKernelMutex::Lock(m_streamingLock);
    }
    // Lengths left from the previous stream would otherwise size the first OUT packets of this
    // one.
    m_inLengths.Discard();
    if (m_streamingLock != nullptr) {
        KxKernelMutex::Release(m_streamingLock);
    }
    NTSTATUS status = CheckStreamStart();
    if (NT_SUCCESS(status)) {
        status = SelectStreamingConfiguration();
    }
    if (NT_SUCCESS(status) && !m_transfersMade) {
        status = KxUsbMessageDevice::AllocateTransfers();
        // Stays false after a failure, so the next start tries again; after a success, later
        // starts reuse the transfers.
        m_transfersMade = NT_SUCCESS(status);
    }
    if (NT_SUCCESS(status)) {
        status = KxUsbMessageDevice::StartStreaming();
    }
    if (!NT_SUCCESS(status)) {
        // A failed start leaves the unit idle, as a stop would.
        SelectIdleConfiguration();
    }
    return status;
}

// Runs the base stop under the stream lock and, when no user is left, asks the thread for the idle
// settings. The lock is made with the transfers, so without it there is no stream to stop. While
// other users remain, the base class's status is returned.
NTSTATUS KxStreamFamilyDevice::StopStreaming(bool alreadyLocked) {
    if (m_streamingLock == nullptr) {
        return STATUS_SUCCESS;
    }
    if (m_geometry.streamThreadQuietMs == 0) {
        return KxUsbMessageDevice::StopStreaming(alreadyLocked);
    }
    if (!alreadyLocked) {
        KxKernelMutex::Lock(m_streamingLock);
    }
    NTSTATUS status = KxUsbMessageDevice::StopStreaming(true);
    if (StreamingUsers() == 0) {
        KeClearEvent(StopDoneEvent());
        KeSetEvent(StopRequestEvent(), 0, FALSE);
        status = m_geometry.waitsInside ? WaitUnlocked(m_streamingLock, false) : STATUS_PENDING;
    }
    if (!alreadyLocked) {
        KxKernelMutex::Release(m_streamingLock);
    }
    return status;
}

// Takes back as many holds as it released: a lock held twice is released twice and locked twice.
// Keeping one would leave the thread blocked on the lock while the caller waits for the thread.
// What the lock guards may have changed by the return.
NTSTATUS KxStreamFamilyDevice::WaitUnlocked(KxKernelMutex* lock, bool start) {
    // The thread takes the stream lock for its work: the caller's holds are let go for the wait
    // (the thread's own, when it holds the lock now, are not the caller's to count).
    const ULONG holds = KxKernelMutex::HeldByCaller(lock);
    for (ULONG i = 0; i < holds; ++i) {
        KxKernelMutex::Release(lock);
    }
    const NTSTATUS status = start ? WaitStartDone() : WaitStopDone();
    for (ULONG i = 0; i < holds; ++i) {
        KxKernelMutex::Lock(lock);
    }
    return status;
}

// The base stop has already run on the caller's thread, so only the settings are left to change.
NTSTATUS KxStreamFamilyDevice::RunStopRequest() {
    return SelectIdleConfiguration();
}

// Waits in `kDoneWaits` steps, then reads the status the thread stored before it set the event.
// The event stays set; the next request clears it.
NTSTATUS KxStreamFamilyDevice::WaitDone(PKEVENT done, const volatile LONG* status, const char* what) {
    NTSTATUS wait = STATUS_TIMEOUT;
    for (ULONG i = 0; i < kDoneWaits && wait == STATUS_TIMEOUT; ++i) {
        LARGE_INTEGER timeout = relativeMs(kDoneWaitMs);
        wait = KeWaitForSingleObject(done, Executive, KernelMode, FALSE, &timeout);
    }
    // STATUS_TIMEOUT is a success code to the I/O manager: a time-out must read as a failure.
    if (wait == STATUS_TIMEOUT) {
        KX_TRACE("KxStreamFamilyDevice::%s - not done in %u s", what, static_cast<unsigned>(kDoneWaits));
        return STATUS_IO_TIMEOUT;
    }
    return InterlockedCompareExchange(const_cast<volatile LONG*>(status), 0, 0);
}

// Settles the race between a waiter giving up and the thread finishing. Both try to move the
// ticket from kStartPending and only one succeeds. If the thread was first, its status is returned
// after all; if the waiter was first, the thread finds kStartAbandoned and undoes a successful
// start.
NTSTATUS KxStreamFamilyDevice::WaitStartDone() {
    const NTSTATUS status = WaitDone(StartDoneEvent(), &m_startStatus, "WaitStartDone");
    // The thread may finish just as the wait gives up; whichever comes first decides.
    if (status == STATUS_IO_TIMEOUT &&
        InterlockedCompareExchange(&m_startTicket, kStartAbandoned, kStartPending) == kStartDone) {
        return InterlockedCompareExchange(&m_startStatus, 0, 0);
    }
    return status;
}

NTSTATUS KxStreamFamilyDevice::WaitStopDone() {
    return WaitDone(StopDoneEvent(), &m_stopStatus, "WaitStopDone");
}

// Serves one event at a time until the stop event or a failed wait ends the loop, so starts, stops
// and a derived device's events do not overlap. The last wait's status is returned.
NTSTATUS KxStreamFamilyDevice::StreamThreadMain() {
    // A kernel thread's built-in wait blocks cover three objects; a longer list needs the caller's
    // array, here 8 x 48 = 384 bytes.
    PVOID waitBlocks = KxAllocate(kMostStreamEvents * kWaitBlockBytes);
    if (waitBlocks == nullptr) {
        return STATUS_NO_MEMORY;
    }
    // The order is fixed: the branches below take position 1 as start and 2 as stop, and position
    // 0 falls through to the last one. Five positions are left for a derived device.
    PVOID objects[kMostStreamEvents] = {ThreadStopEvent(kStreamThread), StartRequestEvent(),
                                        StopRequestEvent()};
    const ULONG count = kBaseStreamEvents +
                        ExtraStreamEvents(objects + kBaseStreamEvents, kMostStreamEvents - kBaseStreamEvents);
    NTSTATUS wait = STATUS_SUCCESS;
    for (bool running = true; running;) {
        LARGE_INTEGER timeout = relativeMs(m_geometry.streamThreadQuietMs);
        wait = KeWaitForMultipleObjects(count, objects, WaitAny, Executive, KernelMode, FALSE, &timeout,
                                        waitBlocks);
        if (wait == STATUS_WAIT_0 + 1) {
            const NTSTATUS status = RunStartRequest();
            KX_TRACE("KxStreamFamilyDevice::StreamThreadMain - start: 0x%08X", static_cast<unsigned>(status));
            // Stored before the ticket and the done event change, since either one lets a waiter
            // read it.
            InterlockedExchange(&m_startStatus, status);
            // A waiter that gave up reported a failure: a start that succeeded after it is undone.
            if (InterlockedCompareExchange(&m_startTicket, kStartDone, kStartPending) == kStartAbandoned &&
                NT_SUCCESS(status)) {
                KX_TRACE("KxStreamFamilyDevice::StreamThreadMain - the start came after its waiter gave up");
                // The base stop is called directly, because this class's own would send its
                // request to the very thread running it.
                KxUsbMessageDevice::StopStreaming(false);
                if (StreamingUsers() == 0) {
                    SelectIdleConfiguration();
                }
            }
            // The request is cleared before the waiter is released; done afterwards, it could wipe
            // out that waiter's next request.
            KeClearEvent(StartRequestEvent());
            KeSetEvent(StartDoneEvent(), 0, FALSE);
        } else if (wait == STATUS_WAIT_0 + 2) {
            const NTSTATUS status = RunStopRequest();
            KX_TRACE("KxStreamFamilyDevice::StreamThreadMain - stop: 0x%08X", static_cast<unsigned>(status));
            InterlockedExchange(&m_stopStatus, status);
            KeClearEvent(StopRequestEvent());
            KeSetEvent(StopDoneEvent(), 0, FALSE);
            OnStreamStopped();
        } else if (wait >= static_cast<NTSTATUS>(STATUS_WAIT_0 + kBaseStreamEvents) &&
                   wait < static_cast<NTSTATUS>(STATUS_WAIT_0 + count)) {
            // Wait code 4, for example, is the derived device's event 1.
            OnExtraStreamEvent(static_cast<ULONG>(wait - STATUS_WAIT_0) - kBaseStreamEvents);
        } else if (wait == STATUS_TIMEOUT) {
            OnStreamThreadQuiet();
        } else {
            running = false;
        }
    }
    KxFree(waitBlocks);
    return wait;
}

// One code succeeds without any work, the MIDI codes are refused with an empty reply, and the rest
// go to the common dispatch. A device with MIDI has to take those codes in its override before
// calling this.
NTSTATUS KxStreamFamilyDevice::OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength,
                                               SIZE_T inputLength, ULONG_PTR* replyLength) {
    if (code == kNoEffectCode) {
        return STATUS_SUCCESS;
    }
    if (isMidiCode(code)) {
        *replyLength = 0;
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return DispatchInternalCode(code, request, outputLength, inputLength, replyLength);
}

// Turns a deferred start into its final status; a status other than STATUS_PENDING is final
// already. When the thread's start failed, the client is stopped again, and the start's failure is
// returned whatever the stop gives.
NTSTATUS KxStreamFamilyDevice::FinishClientStart(NTSTATUS status, KxAudioClient* client, ULONG pinKind) {
    if (status != STATUS_PENDING) {
        return status;
    }
    const NTSTATUS done = WaitStartDone();
    if (NT_SUCCESS(done) || client == nullptr) {
        return done;
    }
    // The client counted itself running when the start was deferred; the stream is not.
    KX_TRACE("KxStreamFamilyDevice::FinishClientStart - %s start failed: 0x%08X",
             KxClientKindName(client->Kind()), static_cast<unsigned>(done));
    // The stop runs under the client lock, but a deferred stop is waited for only after the lock
    // is released.
    KxKernelMutex::Lock(m_clientLock);
    const NTSTATUS stopped =
        client == m_asioClient ? m_asioClient->StopAndClear() : m_avstreamClient->StopPin(pinKind);
    KxKernelMutex::Release(m_clientLock);
    FinishClientStop(stopped);
    return done;
}

NTSTATUS KxStreamFamilyDevice::FinishClientStop(NTSTATUS status) {
    return status == STATUS_PENDING ? WaitStopDone() : status;
}

// Writes an override that passes its arguments unchanged to the shared handler. Starts and stops
// are spelled out further down, because they may have to wait for the stream thread.
#define KX_STREAM_FAMILY_FORWARDER(operation, handler)                                                       \
    NTSTATUS KxStreamFamilyDevice::operation(DEVICE_CONTEXT* context, FILE_CONTEXT* file,                    \
                                             WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,    \
                                             ULONG_PTR* replyLength) {                                       \
        return handler(context, file, request, outputLength, inputLength, replyLength);                      \
    }
KX_STREAM_FAMILY_FORWARDER(OnImUsbControlPacket, HandleUsbControlPacket)
KX_STREAM_FAMILY_FORWARDER(OnImAudioGetFormat, HandleAudioGetFormat)
KX_STREAM_FAMILY_FORWARDER(OnImAudioGetPpq, HandleAudioGetPpq)
KX_STREAM_FAMILY_FORWARDER(OnImAudioSetPpq, HandleAudioSetPpq)
KX_STREAM_FAMILY_FORWARDER(OnImAsioGetFormat, HandleAsioGetFormat)
KX_STREAM_FAMILY_FORWARDER(OnImAsioSetFormat, HandleAsioSetFormat)
KX_STREAM_FAMILY_FORWARDER(OnImAsioGetBufferBounds, HandleAsioGetBufferBounds)
KX_STREAM_FAMILY_FORWARDER(OnImAsioGetLatencies, HandleAsioGetLatencies)
KX_STREAM_FAMILY_FORWARDER(OnImAsioSetPreferredBufferSize, HandleAsioSetPreferredBufferSize)
KX_STREAM_FAMILY_FORWARDER(OnImAsioGetSharedBuffer, HandleAsioGetSharedBuffer)
KX_STREAM_FAMILY_FORWARDER(OnImAsioSharedBufferReady, HandleAsioSharedBufferReady)
KX_STREAM_FAMILY_FORWARDER(OnImDebugLoopback, HandleDebugLoopback)
KX_STREAM_FAMILY_FORWARDER(OnImSimulateCallback, HandleSimulateCallback)
KX_STREAM_FAMILY_FORWARDER(OnImGenericDebug, HandleGenericDebug)
KX_STREAM_FAMILY_FORWARDER(OnImGetDriverDashboard, HandleGetDriverDashboard)
KX_STREAM_FAMILY_FORWARDER(OnImBlockAudio, HandleBlockAudio)
#undef KX_STREAM_FAMILY_FORWARDER

#define KX_STREAM_FAMILY_STREAM_FORWARDER(operation, handler)                                                \
    NTSTATUS KxStreamFamilyDevice::operation(DEVICE_CONTEXT* context, WDFREQUEST request,                    \
                                             SIZE_T outputLength, SIZE_T inputLength,                        \
                                             ULONG_PTR* replyLength) {                                       \
        return handler(context, request, outputLength, inputLength, replyLength);                            \
    }
KX_STREAM_FAMILY_STREAM_FORWARDER(OnAvsmSetFormat, HandleAvsmSetFormat)
KX_STREAM_FAMILY_STREAM_FORWARDER(OnAvsmGetSharedBuffer, HandleAvsmGetSharedBuffer)
KX_STREAM_FAMILY_STREAM_FORWARDER(OnAvsmSharedBufferReady, HandleAvsmSharedBufferReady)
KX_STREAM_FAMILY_STREAM_FORWARDER(OnAvsmGetPid, HandleAvsmGetPid)
#undef KX_STREAM_FAMILY_STREAM_FORWARDER

NTSTATUS KxStreamFamilyDevice::OnImAsioStart(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                                             SIZE_T outputLength, SIZE_T inputLength,
                                             ULONG_PTR* replyLength) {
    const NTSTATUS status = HandleAsioStart(context, file, request, outputLength, inputLength, replyLength);
    return FinishClientStart(status, m_asioClient, 0);
}

NTSTATUS KxStreamFamilyDevice::OnImAsioStop(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                                            SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) {
    return FinishClientStop(HandleAsioStop(context, file, request, outputLength, inputLength, replyLength));
}

NTSTATUS KxStreamFamilyDevice::OnAvsmStart(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength,
                                           SIZE_T inputLength, ULONG_PTR* replyLength) {
    const NTSTATUS status = HandleAvsmStart(context, request, outputLength, inputLength, replyLength);
    // A deferred start is the first pin's: the one active now.
    const ULONG pins = m_avstreamClient != nullptr ? m_avstreamClient->ActivePins() : 0;
    return FinishClientStart(status, m_avstreamClient, pins);
}

NTSTATUS KxStreamFamilyDevice::OnAvsmStop(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength,
                                          SIZE_T inputLength, ULONG_PTR* replyLength) {
    return FinishClientStop(HandleAvsmStop(context, request, outputLength, inputLength, replyLength));
}

void KxStreamFamilyDevice::AsioLatencyReply(ULONG* input, ULONG* output) {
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

// Both latencies share the difference of two durations, one fixed and one chosen by rate: 4 at
// 44100 Hz, 23 at 48000, 10 at 96000. Input adds the buffer's frames. Output adds the expected
// latency and a thousandth of the rate for each slot and packet: at 48000 Hz, 4 slots of 2 packets
// add 48 x 4 x 2 = 384 frames. Fractions are cut off, not rounded.
KxStreamFamilyDevice::Latencies
KxStreamFamilyDevice::ComputeAsioLatencies(float clientRate, float bufferFrames, float expectedOutputLatency,
                                           ULONG slots, ULONG packetsPerQuantum) const {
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

// Each call takes one recorded IN length, so calls must come in packet order; the packet index is
// ignored. An empty ring gives the geometry's size, which at high speed may be split by
// microframe: 1536 / 8 = 192 bytes.
ULONG KxStreamFamilyDevice::GetOutPacketSize(ULONG) {
    ULONG length = 0;
    if (m_inLengths.Read(sizeof(length), &length) != sizeof(length)) {
        return m_highSpeed && m_geometry.emptyRingPerMicroframe ? m_geometry.emptyRingBytes / 8
                                                                : m_geometry.emptyRingBytes;
    }
    // A recorded length is the device's; it never runs past an OUT packet's room.
    const ULONG room = m_isochOutEndpoint != nullptr ? (m_isochOutEndpoint->wMaxPacketSize & 0x7FFu) : 0;
    // The mask drops the extra-transaction bits of wMaxPacketSize, so 0x1400 gives 1024. Without
    // an OUT endpoint the room is 0 and the packet is empty.
    return length < room ? length : room;
}

// Tests a length against a mask with one bit per allowed frame count. With mask 0xE0 and 32-byte
// frames, 192 bytes are 6 frames and pass; 200 leaves a remainder and 256 is 8 frames, so both
// fail. The test against 32 keeps the shift within the mask. A mask of 0 accepts any length.
bool KxStreamFamilyDevice::ExpectedInLength(ULONG length) const {
    const ULONG frameBytes = FrameBytes();
    if (m_geometry.expectedInFrames == 0 || frameBytes == 0) {
        return true;
    }
    const ULONG frames = length / frameBytes;
    return length % frameBytes == 0 && frames < 32 && (m_geometry.expectedInFrames & (1u << frames)) != 0;
}

// Puts the IN packet lengths in the ring that GetOutPacketSize reads. An unexpected length is
// written too, so the OUT side still gets one entry per IN packet; it only turns the result into
// kBadTransfer.
NTSTATUS KxStreamFamilyDevice::RecordCapturePacketSizes(KxTransferSlot* slot) {
    if (slot == nullptr || slot->inUrb == nullptr) {
        return kBadTransfer;
    }
    const _URB_ISOCH_TRANSFER& iso = slot->inUrb->UrbIsochronousTransfer;
    const ULONG packets = CapturePacketCount(slot);
    NTSTATUS result = STATUS_SUCCESS;
    for (ULONG i = 0; i < packets; ++i) {
        const ULONG length = iso.IsoPacket[i].Length;
        m_inLengths.Write(sizeof(length), &length);
        if (!ExpectedInLength(length)) {
            KX_TRACE("KxStreamFamilyDevice::RecordCapturePacketSizes - IN packet %u of %u bytes",
                     static_cast<unsigned>(i), static_cast<unsigned>(length));
            result = kBadTransfer;
        }
    }
    return result;
}

// Counts the lengths between the read and write positions of a ring one entry larger than
// PacketsPerBuffer. Adding the ring size first keeps the difference from going below zero: for 16
// packets the ring is 68 bytes, and write 8 with read 60 gives (8 + 68 - 60) % 68 = 16 bytes, or 4
// lengths.
ULONG KxStreamFamilyDevice::RecordedPacketSizes() {
    return ((m_inLengths.WriteIndex() + PacketsPerBuffer() * sizeof(ULONG) + sizeof(ULONG) -
             m_inLengths.ReadIndex()) %
            (PacketsPerBuffer() * sizeof(ULONG) + sizeof(ULONG))) /
           sizeof(ULONG);
}

// Unpacks the interleaved IN packets into one packed buffer per channel and counts the frames in
// the record. A sample sits at the end of its slot: with 8 channels of 24 bits in 4-byte slots,
// channel 3 of frame 2 starts at 2 x 32 + 3 x 4 + 1 = 77. Channels without a buffer are skipped.
NTSTATUS KxStreamFamilyDevice::DemuxCapture(KxTransferSlot* slot, KxChannelBufferRecord* record) {
    if (slot == nullptr || record == nullptr || slot->inUrb == nullptr || slot->inBuffer == nullptr) {
        return kBadTransfer;
    }
    record->frameCount = 0;
    const ULONG frameBytes = FrameBytes();
    const ULONG sampleAt = m_geometry.slotBytes - kSampleBytes;
    const ULONG packets = CapturePacketCount(slot);
    for (ULONG i = 0; i < packets && frameBytes != 0; ++i) {
        ULONG length = 0;
        const UCHAR* from = CapturePacket(slot, i, &length);
        // The division drops an incomplete frame at the end of a packet.
        for (ULONG frame = 0; frame < length / frameBytes; ++frame) {
            if ((record->frameCount + 1) * kSampleBytes > m_geometry.workBufferBytes) {
                // A full work buffer ends the copy without an error, and the frames beyond it are
                // dropped: 3552 bytes hold 1184 frames of 24 bits.
                return STATUS_SUCCESS;
            }
            for (ULONG channel = 0; channel < m_geometry.channels; ++channel) {
                if (record->capture[channel] != nullptr) {
                    std::memcpy(record->capture[channel] + record->frameCount * kSampleBytes,
                                from + frame * frameBytes + channel * m_geometry.slotBytes + sampleAt,
                                kSampleBytes);
                }
            }
            ++record->frameCount;
        }
    }
    return STATUS_SUCCESS;
}

// The reverse of DemuxCapture, with zeros in front of each sample in its slot. A record without
// frames still writes `emptyTransferFrames` frames of silence, so the caller's buffer must have
// room for those as well.
NTSTATUS KxStreamFamilyDevice::MuxPlayback(UCHAR* outBuffer, KxChannelBufferRecord* record) {
    if (outBuffer == nullptr || record == nullptr) {
        return kBadTransfer;
    }
    const ULONG frames = record->frameCount != 0 ? record->frameCount : m_geometry.emptyTransferFrames;
    const ULONG pad = m_geometry.slotBytes - kSampleBytes;
    UCHAR* to = outBuffer;
    for (ULONG frame = 0; frame < frames; ++frame) {
        for (ULONG channel = 0; channel < m_geometry.channels; ++channel) {
            std::memset(to, 0, pad);
            // A record with no frame plays silence, not a buffer's old samples.
            if (record->playback[channel] != nullptr && record->frameCount != 0) {
                std::memcpy(to + pad, record->playback[channel] + frame * kSampleBytes, kSampleBytes);
            } else {
                std::memset(to + pad, 0, kSampleBytes);
            }
            to += m_geometry.slotBytes;
        }
    }
    return STATUS_SUCCESS;
}

// Takes one transfer from its IN packets through the running clients to its OUT buffer. If the
// capture cannot be unpacked, the OUT buffer is left as it was. The floating-point state is saved
// around the whole, as conversion and gain need it.
void KxStreamFamilyDevice::ProcessTransfer(KxTransferSlot* slot, bool) {
    KxFpuGuard fpu;
    fpu.Save();
    KxInterlockedIncrement(&m_processedTransfers);
    const ULONG channels = m_geometry.channels;
    for (ULONG channel = 0; channel < channels; ++channel) {
        // The mix starts from zero because clients are added to it; the capture pointers are set
        // again because ProcessClient leaves them on a client's buffers.
        std::memset(m_deviceMix[channel], 0, m_geometry.workBufferBytes);
        m_channelBuffers.capture[channel] = m_rawCapture[channel];
    }
    if (DemuxCapture(slot, &m_channelBuffers) >= 0) {
        const ULONG frames = m_channelBuffers.frameCount;
        // The tone overwrites capture channels 0 and 1 before the clients are served; a phase kept
        // per channel carries it on from one transfer to the next.
        if (m_geometry.testTone && (m_debugFlags & kDebugTestTone) != 0 && channels >= 2) {
            for (ULONG frame = 0; frame < frames; ++frame) {
                GenerateTestToneSample(m_rawCapture[0] + frame * kSampleBytes, &m_testTonePhase,
                                       kTestToneFrequency);
                GenerateTestToneSample(m_rawCapture[1] + frame * kSampleBytes, &m_secondTonePhase,
                                       kTestToneFrequency);
            }
        }
        // The first unpacked transfer moves the stream from starting to streaming; the compare
        // leaves a stream in another state alone.
        InterlockedCompareExchange(&m_streamState, kStreamStreaming, kStreamStarting);
        StampDashboardEntry(frames);
        const NTSTATUS recorded = RecordCapturePacketSizes(slot);
        if (!NT_SUCCESS(recorded)) {
            KX_TRACE("KxStreamFamilyDevice::ProcessTransfer - packet sizes: 0x%08X",
                     static_cast<unsigned>(recorded));
        }
        // Mixes m_atDeviceRate in with each channel's volume and mute. It must run before the next
        // ProcessClient call, which can overwrite those buffers.
        auto mixIn = [this, channels, frames]() {
            for (ULONG channel = 0; channel < channels; ++channel) {
                KxMixWithGain(m_deviceMix[channel], m_atDeviceRate[channel], 24, frames,
                              KxDbToGain(ChannelVolume(true, channel)), ChannelMute(true, channel) != 0);
            }
        };
        // ASIO goes first: without gain its render is written straight into the mix and would wipe
        // out what AVStream had added.
        if (m_asioClient != nullptr && m_asioClient->IsRunning()) {
            if (!m_geometry.asioRenderWithGain) {
                // ASIO's render replaces the mix.
                ProcessClient(m_asioClient, kClientAsio, m_asioCapture, m_asioRender, m_deviceMix, frames);
            } else if (ProcessClient(m_asioClient, kClientAsio, m_asioCapture, m_asioRender, m_atDeviceRate,
                                     frames)) {
                mixIn();
            }
        }
        if (m_avstreamClient != nullptr && m_avstreamClient->IsRunning() &&
            ProcessClient(m_avstreamClient, kClientAvstream, m_avstreamCapture, m_avstreamRender,
                          m_atDeviceRate, frames)) {
            mixIn();
        }
        for (ULONG channel = 0; channel < channels; ++channel) {
            m_channelBuffers.playback[channel] = m_deviceMix[channel];
        }
        const ULONG frameBytes = FrameBytes();
        const ULONG room = frameBytes != 0 ? slot->outBufferSize / frameBytes : 0;
        // ProcessClient left the client's frame count in the record, so the device's is put back,
        // cut to the whole frames the OUT buffer holds: 1600 bytes hold 50 frames of 32.
        m_channelBuffers.frameCount = frames < room ? frames : room;
        MuxPlayback(slot->outBuffer, &m_channelBuffers);
        AdvanceDashboardEntry();
    }
    fpu.Restore();
}

// Converts the capture to the client's format, lets the client process it, and converts its render
// back to `frames` frames at the device's rate. On false the caller must not mix `render`. The
// pointers and frame count in m_channelBuffers are replaced on the way.
bool KxStreamFamilyDevice::ProcessClient(KxAudioClient* client, ULONG kind, WorkBuffers capture,
                                         WorkBuffers clientRender, WorkBuffers render, ULONG frames) {
    const KxAudioFormat format = client->CurrentFormat();
    const ULONG sampleBytes = format.bitsPerSample / 8;
    const ULONG channels = m_geometry.channels;
    // A call makes at most one frame more than the rate ratio gives; the margin is a second one.
    const float most = static_cast<float>(frames) * format.sampleRate / m_deviceFormat.sampleRate + 2.0f;
    // Skips a transfer that could overrun a work buffer. For 48 frames at 48 kHz, a 24-bit client
    // at 96 kHz may get 48 x 2 + 2 = 98 frames, or 294 bytes.
    if (sampleBytes == 0 ||
        most * static_cast<float>(sampleBytes) > static_cast<float>(m_geometry.workBufferBytes)) {
        client->CountSkippedTransfer();
        return false;
    }
    ULONG produced = 0;
    for (ULONG pair = 0; pair < channels / 2; ++pair) {
        // Converters work on channel pairs, so pair 1 is channels 2 and 3. The last pair's
        // `produced` becomes the frame count for the whole record.
        if (SrcInput(kind, pair)
                .ConvertPair(m_rawCapture[2 * pair], m_rawCapture[2 * pair + 1], frames, capture[2 * pair],
                             capture[2 * pair + 1], &produced) != 0) {
            client->CountSkippedTransfer();
            return false;
        }
    }
    m_channelBuffers.frameCount = produced;
    for (ULONG channel = 0; channel < channels; ++channel) {
        m_channelBuffers.capture[channel] = capture[channel];
        m_channelBuffers.playback[channel] = clientRender[channel];
        // Outputs the client does not write play silence, not an earlier stream's samples.
        std::memset(clientRender[channel], 0, produced * sampleBytes);
    }
    if (!client->Process(&m_channelBuffers)) {
        return false;
    }
    for (ULONG pair = 0; pair < channels / 2; ++pair) {
        // The exact form is asked for `frames` frames whatever the client's rate gave, so the
        // render lines up with the mix.
        if (SrcOutput(kind, pair)
                .ConvertPairExact(clientRender[2 * pair], clientRender[2 * pair + 1], produced,
                                  render[2 * pair], render[2 * pair + 1], frames) != 0) {
            return false;
        }
    }
    return true;
}
