/*
 * Runs a 48 kHz, 24-bit device whose audio is exchanged with an ASIO and an AVStream client at
 * each client's own rate. For each finished transfer, ProcessTransfer splits the capture data,
 * lets ProcessClient carry it through a client and back to the device rate, mixes the results and
 * fills the playback buffer. The lengths of received packets go through a ring to
 * GetOutPacketSize, so playback follows the device's clock. A stream that runs dry is marked as
 * failed and signals an event, on which StreamThreadMain stops and restarts the clients. The
 * device itself is told to stream before the first start and to stop after the last user has gone.
 */
#include "drivers/usb/KxFamilyBDevice.h"

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxAvstreamClient.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/lib/KxAudioGain.h"
#include "drivers/usb/lib/KxFpuGuard.h"
#include "drivers/usb/lib/KxInterlocked.h"
#include "drivers/usb/lib/KxKernelMutex.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <cstring>

namespace {

// Four 32-bit words, as OnImHwcfgGetBspMtu writes them.
constexpr ULONG kMtuReplyBytes = 16;

// Groups 0-5 (the packets per quantum, less one), entries 1-6 (the buffer column); entry 0 unused.
constexpr ULONG kInputLatency[6][7] = {
    {0, 25126, 25203, 25357, 25665, 26279, 27316}, {0, 25164, 25247, 25398, 25701, 26320, 27548},
    {0, 25215, 25291, 25559, 25866, 26481, 27710}, {0, 25143, 25217, 25371, 25678, 26292, 27521},
    {0, 25068, 25145, 25298, 25605, 26220, 27488}, {0, 25347, 25424, 25577, 25884, 26499, 27728}};
// Has the same shape and indexes as the input table, because the constructor copies both in one
// loop.
constexpr ULONG kOutputLatency[6][7] = {
    {0, 26627, 26808, 27167, 27886, 29318, 31737}, {0, 26715, 26910, 27263, 27969, 29412, 32280},
    {0, 26835, 27013, 27638, 28353, 29790, 32656}, {0, 26667, 26840, 27198, 27915, 29349, 32215},
    {0, 26492, 26671, 27030, 27745, 29179, 32046}, {0, 27142, 27323, 27680, 28395, 29831, 32698}};

// Kernel waits count in units of 100 ns, and a negative value means "from now on": 50 ms becomes
// -500000.
LARGE_INTEGER relativeMs(LONGLONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -milliseconds * 10000;
    return interval;
}

} // namespace

// Sets the fixed device format and channel counts. ProcessTransfer has the 3 bytes and 24 bits of
// this format written out as literals, so a change here has to be made there too.
KxFamilyBDevice::KxFamilyBDevice(WDFDEVICE device) : KxUsbChannelDevice(device) {
    m_deviceFormat.sampleRate = 48000.0f;
    m_deviceFormat.bitsPerSample = 24;
    m_deviceFormat.bytesPerSample = 3;
    m_inputChannels = kCaptureChannels;
    m_outputChannels = kRenderChannels;
    m_configuredPacketsPerQuantum = kPacketsPerQuantum;
    m_activePacketsPerQuantum = kPacketsPerQuantum;
    // Bounded by the member arrays and by the tables, so neither is overrun if their sizes come to
    // differ.
    for (ULONG row = 0; row < kLatencyRows && row < 6; ++row) {
        for (ULONG column = 0; column < kLatencyColumns && column < 7; ++column) {
            m_inputLatency[row][column] = kInputLatency[row][column];
            m_outputLatency[row][column] = kOutputLatency[row][column];
        }
    }
    // A notification event stays set until it is cleared, so a failure signalled while the stream
    // thread is busy is not lost.
    KeInitializeEvent(&m_restartEvent, NotificationEvent, FALSE);
}

// The order matters: the faux client is stopped while the engine still works, the stream thread
// ends before the client it may restart is deleted, and the transfers are freed before that client
// too.
KxFamilyBDevice::~KxFamilyBDevice() {
    if (m_fauxClient != nullptr) {
        m_fauxClient->Stop();
    }
    EndSlotThread(kStreamThread);
    FreeTransfers();
    delete m_fauxClient;
}

// The faux client is made only if the registry asked for it, so the settings have to be loaded
// before this runs. The null test keeps a second allocation from making another client.
NTSTATUS KxFamilyBDevice::AllocateTransfers() {
    const NTSTATUS status = KxUsbChannelDevice::AllocateTransfers();
    if (NT_SUCCESS(status) && m_faux != 0 && m_fauxClient == nullptr) {
        m_fauxClient = new KxFauxClient(this);
    }
    return status;
}

// Each generated method passes its arguments on unchanged: the message hooks are separate virtual
// methods, while the work is done by the shared handlers.
#define KX_FAMILY_B_FORWARDER(operation, handler)                                                            \
    NTSTATUS KxFamilyBDevice::operation(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,     \
                                        SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) {   \
        return handler(context, file, request, outputLength, inputLength, replyLength);                      \
    }
KX_FAMILY_B_FORWARDER(OnImAudioGetFormat, HandleAudioGetFormat)
KX_FAMILY_B_FORWARDER(OnImAudioGetPpq, HandleAudioGetPpq)
KX_FAMILY_B_FORWARDER(OnImAudioSetPpq, HandleAudioSetPpq)
KX_FAMILY_B_FORWARDER(OnImAsioGetFormat, HandleAsioGetFormat)
KX_FAMILY_B_FORWARDER(OnImAsioSetFormat, HandleAsioSetFormat)
KX_FAMILY_B_FORWARDER(OnImAsioGetBufferBounds, HandleAsioGetBufferBounds)
KX_FAMILY_B_FORWARDER(OnImAsioGetLatencies, HandleAsioGetLatencies)
KX_FAMILY_B_FORWARDER(OnImAsioSetPreferredBufferSize, HandleAsioSetPreferredBufferSize)
KX_FAMILY_B_FORWARDER(OnImAsioGetSharedBuffer, HandleAsioGetSharedBuffer)
KX_FAMILY_B_FORWARDER(OnImAsioSharedBufferReady, HandleAsioSharedBufferReady)
KX_FAMILY_B_FORWARDER(OnImAsioStart, HandleAsioStart)
KX_FAMILY_B_FORWARDER(OnImAsioStop, HandleAsioStop)
KX_FAMILY_B_FORWARDER(OnImDebugLoopback, HandleDebugLoopback)
KX_FAMILY_B_FORWARDER(OnImSimulateCallback, HandleSimulateCallback)
KX_FAMILY_B_FORWARDER(OnImGenericDebug, HandleGenericDebug)
KX_FAMILY_B_FORWARDER(OnImGetDriverDashboard, HandleGetDriverDashboard)
KX_FAMILY_B_FORWARDER(OnImBlockAudio, HandleBlockAudio)
#undef KX_FAMILY_B_FORWARDER

#define KX_FAMILY_B_STREAM_FORWARDER(operation, handler)                                                     \
    NTSTATUS KxFamilyBDevice::operation(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength,    \
                                        SIZE_T inputLength, ULONG_PTR* replyLength) {                        \
        return handler(context, request, outputLength, inputLength, replyLength);                            \
    }
KX_FAMILY_B_STREAM_FORWARDER(OnAvsmSetFormat, HandleAvsmSetFormat)
KX_FAMILY_B_STREAM_FORWARDER(OnAvsmGetSharedBuffer, HandleAvsmGetSharedBuffer)
KX_FAMILY_B_STREAM_FORWARDER(OnAvsmSharedBufferReady, HandleAvsmSharedBufferReady)
KX_FAMILY_B_STREAM_FORWARDER(OnAvsmStart, HandleAvsmStart)
KX_FAMILY_B_STREAM_FORWARDER(OnAvsmStop, HandleAvsmStop)
KX_FAMILY_B_STREAM_FORWARDER(OnAvsmGetPid, HandleAvsmGetPid)
#undef KX_FAMILY_B_STREAM_FORWARDER

NTSTATUS KxFamilyBDevice::OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength,
                                          SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    // Only the listed AVStream codes go on to the shared dispatcher. The reply length is already
    // zero, so a refused code reports no bytes.
    switch (code) {
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS:
        return DispatchInternalCode(code, request, outputLength, inputLength, replyLength);
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

// Handles one completed transfer from capture to playback. It has no early return, so the saved
// floating-point state is restored on every path.
void KxFamilyBDevice::ProcessTransfer(KxTransferSlot* slot, bool) {
    // Kernel code must save the floating-point state before it uses it; the rate conversion and
    // the gains below work with floats.
    KxFpuGuard fpu;
    fpu.Save();
    KxInterlockedIncrement(&m_processedTransfers);
    ++m_transferCount;
    if (m_forceUnderflow != 0 && m_transferCount % 5000 == 0) {
        // The debug underflow: a 1 s stall of the completion.
        KeStallExecutionProcessor(1000000);
    }
    // Starts from silence, so a transfer without a running client plays nothing instead of the
    // previous mix.
    for (ULONG channel = 0; channel < kRenderChannels; ++channel) {
        std::memset(m_deviceMix[channel], 0, kWorkBytes);
    }
    // DemuxCapture writes through these pointers, and ProcessClient later reads the same
    // m_rawCapture buffers.
    for (ULONG channel = 0; channel < kCaptureChannels; ++channel) {
        m_channelBuffers.capture[channel] = m_rawCapture[channel];
    }
    // A negative result skips clients, mix and playback for this transfer; the failure check at
    // the end still runs.
    if (DemuxCapture(slot, &m_channelBuffers) >= 0) {
        const ULONG frames = m_channelBuffers.frameCount;
        // The first transfer with more than one frame proves that the device delivers, and turns a
        // starting stream into a running one.
        if (frames > 1 && StreamState() == kStreamStarting) {
            InterlockedExchange(&m_streamState, kStreamStreaming);
            m_restartCountdown = kRestartCountdown;
        } else if (frames <= 1 && StreamState() == kStreamStreaming && m_allowStreamRestarts != 0) {
            // Transfers with at most one frame use up the countdown, and good ones in between do
            // not refill it. From 3, three such transfers bring it to 0 and the fourth marks the
            // stream as failed.
            if (m_restartCountdown > 0) {
                --m_restartCountdown;
            } else {
                InterlockedExchange(&m_streamState, kStreamFailure);
            }
        }
        StampDashboardEntry(frames);
        ULONG lengths[48];
        // Capped at the size of `lengths`; packets beyond the 48th are not recorded.
        const ULONG packets = CapturePacketCount(slot) < 48 ? CapturePacketCount(slot) : 48;
        for (ULONG i = 0; i < packets; ++i) {
            // Zeroed first, so a packet for which no length is written counts as empty and is left
            // out of the ring.
            lengths[i] = 0;
            CapturePacket(slot, i, &lengths[i]);
        }
        RecordCapturePacketSizes(lengths, packets);
        // ASIO comes first because its output is copied over the mix, while AVStream is added to
        // what is there. In the other order the copy would wipe out the AVStream sound.
        if (m_asioClient != nullptr && m_asioClient->IsRunning()) {
            ProcessClient(m_asioClient, kClientAsio, m_clientCapture, frames);
            // Both clients share m_atDeviceRate, so the result has to be taken into the mix before
            // the next client is processed.
            for (ULONG channel = 0; channel < kRenderChannels; ++channel) {
                std::memcpy(m_deviceMix[channel], m_atDeviceRate[channel], frames * 3);
            }
        }
        if (m_avstreamClient != nullptr && m_avstreamClient->IsRunning() &&
            ProcessClient(m_avstreamClient, kClientAvstream, m_clientCapture, frames)) {
            for (ULONG channel = 0; channel < kRenderChannels; ++channel) {
                // Volume and mute apply to the AVStream part alone; the ASIO samples in the mix
                // keep their level.
                KxMixWithGain(m_deviceMix[channel], m_atDeviceRate[channel], 24, frames,
                              KxDbToGain(ChannelVolume(true, channel)), ChannelMute(true, channel) != 0);
            }
        }
        for (ULONG channel = 0; channel < kRenderChannels; ++channel) {
            m_channelBuffers.playback[channel] = m_deviceMix[channel];
        }
        const ULONG frameBytes = kRenderChannels * 3;
        // Whole frames that fit the transfer's buffer. With two channels a frame is 6 bytes, so
        // 288 bytes hold 48 frames, and 50 captured frames would be cut to 48.
        const ULONG room = slot->outBufferSize / frameBytes;
        m_channelBuffers.frameCount = frames < room ? frames : room;
        MuxPlayback(slot->outBuffer, &m_channelBuffers);
        AdvanceDashboardEntry();
    }
    // The restart waits and takes a mutex, which must not happen in a transfer's completion, so
    // the stream thread is woken to do it. Further transfers may set the event again without harm.
    if (StreamState() == kStreamFailure) {
        KeSetEvent(&m_restartEvent, 0, FALSE);
    }
    fpu.Restore();
}

// Converts the capture channels to the client's rate, lets the client work on them and converts
// its output back. True means that m_atDeviceRate holds `frames` fresh frames; on false the buffer
// must not be taken as this client's output.
bool KxFamilyBDevice::ProcessClient(KxAudioClient* client, ULONG kind, WorkBuffers capture, ULONG frames) {
    const KxAudioFormat format = client->CurrentFormat();
    const ULONG sampleBytes = format.bitsPerSample / 8;
    // An upper estimate of the client's frames, with 2 to spare for rounding. For 48 frames and a
    // 44.1 kHz client it is 44.1 + 2 = 46.1, or about 138 bytes at 3 bytes a sample. What would
    // not fit a work buffer is skipped and counted.
    const float most = static_cast<float>(frames) * format.sampleRate / m_deviceFormat.sampleRate + 2.0f;
    if (sampleBytes == 0 || most * static_cast<float>(sampleBytes) > static_cast<float>(kWorkBytes)) {
        client->CountSkippedTransfer();
        return false;
    }
    ULONG produced = 0;
    // The converters work on stereo pairs, each with a converter of its own for every client kind,
    // so the history of one stream does not leak into another.
    for (ULONG pair = 0; pair < kCaptureChannels / 2; ++pair) {
        if (SrcInput(kind, pair)
                .ConvertPair(m_rawCapture[2 * pair], m_rawCapture[2 * pair + 1], frames, capture[2 * pair],
                             capture[2 * pair + 1], &produced) != 0) {
            client->CountSkippedTransfer();
            return false;
        }
    }
    KxChannelBufferRecord record;
    // The client sees the number of frames the converter really produced, which can change from
    // transfer to transfer when the rates differ.
    record.frameCount = produced;
    for (ULONG channel = 0; channel < kCaptureChannels; ++channel) {
        record.capture[channel] = capture[channel];
    }
    for (ULONG channel = 0; channel < kRenderChannels; ++channel) {
        record.playback[channel] = m_clientRender[channel];
        // Outputs the client does not write play silence.
        std::memset(m_clientRender[channel], 0, produced * sampleBytes);
    }
    if (!client->Process(&record)) {
        return false;
    }
    // Asks for exactly `frames` frames, since the device needs as many out as came in, however
    // many the client handled.
    return SrcOutput(kind, 0).ConvertPairExact(m_clientRender[0], m_clientRender[1], produced,
                                               m_atDeviceRate[0], m_atDeviceRate[1], frames) == 0;
}

// Runs on the stream thread. Stops the running clients, gives the device a pause and starts the
// same clients again, with the client lock held so that no client comes or goes meanwhile.
void KxFamilyBDevice::RestartEngine() {
    KX_TRACE("KxFamilyBDevice::RestartEngine - the stream failed: restarting after %u x 50 ms",
             static_cast<unsigned>(m_engineRecoveryDelay));
    InterlockedIncrement(&m_restarts);
    KxAudioClient* clients[] = {m_asioClient, m_avstreamClient, m_fauxClient};
    // Remembers who was running, so that a client stopped by its own user is not started by the
    // recovery.
    bool ran[3] = {};
    if (m_clientLock != nullptr) {
        KxKernelMutex::Lock(m_clientLock);
    }
    for (ULONG i = 0; i < 3; ++i) {
        if (clients[i] != nullptr && clients[i]->IsRunning()) {
            ran[i] = true;
            clients[i]->Stop();
        }
    }
    // Back to idle before the clients start: StartStreaming sends the device its stream request
    // only from that state.
    InterlockedExchange(&m_streamState, kStreamIdle);
    LARGE_INTEGER delay = relativeMs(static_cast<LONGLONG>(m_engineRecoveryDelay) * kRecoveryStepMs);
    KeDelayExecutionThread(KernelMode, FALSE, &delay);
    for (ULONG i = 0; i < 3; ++i) {
        if (ran[i]) {
            clients[i]->Start();
        }
    }
    // Cleared after the restart, so failures signalled by late transfers during the pause do not
    // cause a second one.
    KeClearEvent(&m_restartEvent);
    if (m_clientLock != nullptr) {
        KxKernelMutex::Release(m_clientLock);
    }
    // Left until the lock is released, so a client's handling of the reset does not run under it.
    for (ULONG i = 0; i < 3; ++i) {
        if (ran[i]) {
            clients[i]->RequestReset();
        }
    }
}

// Reads the optional settings. An entry that is missing or unreadable leaves the member at its
// default, and the method reports success in any case.
NTSTATUS KxFamilyBDevice::LoadRegistrySettings() {
    KxUsbChannelDevice::LoadRegistrySettings();
    const struct {
        const char16_t* name;
        ULONG* value;
    } values[] = {{u"EngineRecoveryDelay", &m_engineRecoveryDelay},
                  {u"ShouldIForceUnderflow", &m_forceUnderflow},
                  {u"ShouldIAllowStreamRestarts", &m_allowStreamRestarts},
                  {u"ShouldIFaux", &m_faux},
                  {u"NumPacketsForAppChannel", &m_appBuffers}};
    for (const auto& entry : values) {
        ULONG value = *entry.value;
        if (ReadRegistryValue(entry.name, &value) == STATUS_SUCCESS) {
            *entry.value = value;
        }
    }
    // The registry can raise the number of buffers but not lower it below the default.
    if (m_appBuffers < kDefaultAppBuffers) {
        m_appBuffers = kDefaultAppBuffers;
    }
    return STATUS_SUCCESS;
}

// Each step runs only if the one before it succeeded, and the first failure becomes the result.
// The thread slots and the length ring are ready before the reader and the faux client can bring
// in work.
NTSTATUS KxFamilyBDevice::Start() {
    NTSTATUS status = CreateQueues();
    if (NT_SUCCESS(status)) {
        status = KxUsbChannelDevice::Start();
    }
    if (NT_SUCCESS(status) && !m_captureLengths.Create(kCaptureLengthRingBytes)) {
        status = STATUS_UNSUCCESSFUL;
    }
    if (NT_SUCCESS(status)) {
        status = StartThreadInSlot(kStreamThread, KxStreamThreadProc);
    }
    if (NT_SUCCESS(status)) {
        status = StartThreadInSlot(kEngineThread, KxEngineThreadProc);
    }
    if (NT_SUCCESS(status)) {
        status = StartContinuousReader();
    }
    if (NT_SUCCESS(status)) {
        status = StartWorkerThread();
    }
    if (NT_SUCCESS(status) && m_fauxClient != nullptr && m_clientLock != nullptr) {
        KxKernelMutex::Lock(m_clientLock);
        status = m_fauxClient->StartFromReady();
        KxKernelMutex::Release(m_clientLock);
        // Pending counts as started. This status travels up through KxEvtDevicePrepareHardware,
        // where it has to be a final one.
        if (status == STATUS_PENDING) {
            status = STATUS_SUCCESS;
        }
    }
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxFamilyBDevice::Start - failed: 0x%08X", static_cast<unsigned>(status));
    }
    return status;
}

// Eight single codes and the run from 585 to 598, both ends included, make 22 enabled messages.
NTSTATUS KxFamilyBDevice::EnableMessages() {
    for (ULONG code : {2u, 3u, 5u, 577u, 578u, 579u, 646u, 1154u}) {
        EnableMessage(code);
    }
    for (ULONG code = 585; code <= 598; ++code) {
        EnableMessage(code);
    }
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyBDevice::ConfigurePipes() {
    if (m_configuration == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The position is the interface and the value its setting, so both interfaces are selected in
    // one request.
    static const UCHAR settings[] = {0, 1};
    const NTSTATUS status = SelectConfiguration(settings, sizeof(settings));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    FindEndpoints(0, 1);
    return FindEndpoints(1, 0);
}

NTSTATUS KxFamilyBDevice::OnD0Entry(WDF_POWER_DEVICE_STATE previous) {
    KxUsbChannelDevice::OnD0Entry(previous);
    if (BulkInPipe() == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    // Done before the pipe's target starts, so leftovers from before the power-down are not joined
    // to new data.
    ClearInbound();
    return WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(BulkInPipe()));
}

// The mirror of the entry: reads in flight are cancelled and the pipe is stopped before the base
// takes its own part down.
NTSTATUS KxFamilyBDevice::OnD0Exit(WDF_POWER_DEVICE_STATE target) {
    if (BulkInPipe() != nullptr) {
        WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(BulkInPipe()), WdfIoTargetCancelSentIo);
    }
    return KxUsbChannelDevice::OnD0Exit(target);
}

NTSTATUS KxFamilyBDevice::OnImHwcfgGetBspMtu(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request,
                                             SIZE_T outputLength, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    PVOID buffer = nullptr;
    if (outputLength < kMtuReplyBytes ||
        !NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, kMtuReplyBytes, &buffer, nullptr))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const ULONG out = BulkOutMaxPacket();
    const ULONG in = BulkInMaxPacket();
    auto* reply = static_cast<std::uint8_t*>(buffer);
    // The reply is its own size, the message code, a zero status word and the value, each stored
    // little-endian.
    vaderadadoStoreU32(reply, kMtuReplyBytes);
    vaderadadoStoreU32(reply + 4, IM_HWCFG_GET_BSP_MTU);
    vaderadadoStoreU32(reply + 8, 0);
    // The smaller of the two directions, so a message of that size fits one packet either way: 512
    // out and 64 in give 64.
    vaderadadoStoreU32(reply + 12, out < in ? out : in);
    *replyLength = kMtuReplyBytes;
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyBDevice::SendDeviceStreamRequest(bool on) {
    WDF_USB_CONTROL_SETUP_PACKET setup{};
    setup.bmRequestType = kVendorRequestType;
    setup.bRequest = kStreamRequest;
    setup.wValue = on ? 1 : 0;
    setup.wIndex = 0;
    // The request has no data stage; on or off travels in wValue.
    setup.wLength = 0;
    const NTSTATUS status = SendControlTransferSync(&setup, nullptr);
    KX_TRACE("KxFamilyBDevice::SendDeviceStreamRequest - %u: 0x%08X", on ? 1u : 0u,
             static_cast<unsigned>(status));
    // The flag follows the device, not the wish: after a failed request it keeps its old value.
    if (NT_SUCCESS(status)) {
        InterlockedExchange(&m_deviceStreaming, on ? 1 : 0);
    }
    return status;
}

NTSTATUS KxFamilyBDevice::StartStreaming() {
    if (m_streamingLock != nullptr) {
        KxKernelMutex::Lock(m_streamingLock);
        // Only the first user finds the stream idle. Old packet lengths are thrown away, the
        // countdown is refilled and the device is switched on before the base begins its
        // transfers; later users go straight to the base.
        if (StreamState() == kStreamIdle) {
            m_captureLengths.Discard();
            m_restartCountdown = kRestartCountdown;
            SendDeviceStreamRequest(true);
        }
        KxKernelMutex::Release(m_streamingLock);
    }
    return KxUsbChannelDevice::StartStreaming();
}

// With alreadyLocked the caller holds the streaming lock and keeps it after the return.
NTSTATUS KxFamilyBDevice::StopStreaming(bool alreadyLocked) {
    if (m_streamingLock == nullptr) {
        return KxUsbChannelDevice::StopStreaming(alreadyLocked);
    }
    if (!alreadyLocked) {
        KxKernelMutex::Lock(m_streamingLock);
    }
    // Decided before the base call, which can change both the state and the number of users. Only
    // the last user of an active stream switches the device off.
    const bool ends = StreamState() != kStreamIdle && m_streamingUsers == 1;
    // The base is told that the lock is held, as it is on every path that gets here. The transfers
    // are stopped before the device is told to be quiet.
    NTSTATUS status = KxUsbChannelDevice::StopStreaming(true);
    if (ends) {
        status = SendDeviceStreamRequest(false);
    }
    if (!alreadyLocked) {
        KxKernelMutex::Release(m_streamingLock);
    }
    return status;
}

// Queues the length of each non-empty capture packet; GetOutPacketSize takes them out again one by
// one, in the same order.
void KxFamilyBDevice::RecordCapturePacketSizes(const ULONG* lengths, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        if (lengths[i] != 0) {
            m_captureLengths.Write(sizeof(ULONG), &lengths[i]);
        }
    }
}

// Sizes a playback packet to carry as many frames as one received packet did, which keeps output
// and input in step without a separate clock. With two channels each way, a capture packet of 294
// bytes holds 49 frames and gives 294 bytes out.
ULONG KxFamilyBDevice::GetOutPacketSize(ULONG) {
    ULONG length = 0;
    const ULONG bytes = m_deviceFormat.bytesPerSample;
    if (m_captureLengths.Read(sizeof(length), &length) == sizeof(length) && length > 1) {
        const ULONG frames = length / (bytes * m_inputChannels);
        return frames * m_outputChannels * bytes;
    }
    // With no recorded length yet, one millisecond at the nominal rate is used: 3 bytes * 48 * 2
    // channels = 288 bytes for stereo.
    return static_cast<ULONG>(static_cast<float>(bytes) * (m_deviceFormat.sampleRate / 1000.0f) *
                              static_cast<float>(m_outputChannels));
}

// Waits for the stop event or a failed stream, and uses each quiet period to clear away retired
// app contexts.
NTSTATUS KxFamilyBDevice::StreamThreadMain() {
    PVOID objects[2] = {ThreadStopEvent(kStreamThread), &m_restartEvent};
    for (;;) {
        LARGE_INTEGER timeout = relativeMs(kThreadQuietMs);
        const NTSTATUS wait =
            KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
        if (wait == STATUS_TIMEOUT) {
            ReapRetiredAppContexts(false);
        } else if (wait == STATUS_WAIT_0 + 1) {
            RestartEngine();
        } else {
            // Reached by the stop event, which is object 0, and by a wait that failed; either ends
            // the thread.
            return wait;
        }
    }
}

KxUsbAudioDevice* KxMakeFamilyBDevice(WDFDEVICE device) {
    return new KxFamilyBDevice(device);
}
