/*
 * Stands in for a device family under the driver's tests, steered and observed through one
 * process-wide set of atomics, kxTestFamilyCounts(). A test sets the switches first and then lets
 * the driver make the device: the constructor reads the clients switch and the output count once,
 * while streaming, the start status and the linger time are read at the moment they are needed.
 * Each override either counts its call and goes on to the base, or chooses between the base
 * behaviour and the message device's own handlers by m_clients. With clients on, a finished
 * transfer is demultiplexed into the object's channel buffers, run through the audio clients and
 * multiplexed into the OUT buffer.
 */
#include "drivers/usb/tests/KxTestFamilyDevice.h"

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/KxAvstreamClient.h"
#include "drivers/usb/KxDriverContexts.h"
#include "platform/kernel/KeSync.h"
#include "platform/kernel/WdfRequest.h"
#include "platform/kernel/WdfUsb.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <cstring>

// The clients switch is latched here for the object's lifetime, so changing it later affects the
// next device only. Without clients the base's output count stays as it is.
KxTestFamilyDevice::KxTestFamilyDevice(WDFDEVICE device)
    : KxUsbMessageDevice(device), m_clients(kxTestFamilyCounts().clients.load()) {
    if (m_clients) {
        m_outputChannels = kxTestFamilyCounts().outputChannels.load();
    }
    // The record holds pointers into this object's own arrays, so it is valid only as long as the
    // object lives and stays at its address.
    for (ULONG channel = 0; channel < KxChannelBufferRecord::kMaxChannels; ++channel) {
        m_record.capture[channel] = m_captureBuffers[channel];
        m_record.playback[channel] = m_playbackBuffers[channel];
    }
    ++kxTestFamilyCounts().live;
    kxTestFamilyCounts().last = this;
}

// `last` is cleared only if it still points to this object. When a newer device has been made in
// the meantime, the exchange fails and the newer pointer stays. The local copy has the base type
// because compare_exchange_strong takes a reference to exactly the type the atomic holds.
KxTestFamilyDevice::~KxTestFamilyDevice() {
    FreeTransfers();
    --kxTestFamilyCounts().live;
    KxUsbAudioDevice* self = this;
    kxTestFamilyCounts().last.compare_exchange_strong(self, nullptr);
}

// A failure set by the test is returned before any queue exists and before the base starts, so a
// refused start leaves nothing of either behind.
NTSTATUS KxTestFamilyDevice::Start() {
    NTSTATUS status = kxTestFamilyCounts().startStatus.load();
    if (NT_SUCCESS(status)) {
        status = CreateQueues();
    }
    return NT_SUCCESS(status) ? KxUsbMessageDevice::Start() : status;
}

// Every interface at setting 0; the vendor interface's three pipes, found by the scan.
NTSTATUS KxTestFamilyDevice::ConfigurePipes() {
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, 0, nullptr);
    NTSTATUS status = WdfUsbTargetDeviceSelectConfig(m_usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
    m_configuredInterfaces[0] = WdfUsbTargetDeviceGetInterface(m_usbDevice, kVendorInterface);
    // Descriptors of a test without the vendor interface: no pipes to serve.
    if (!NT_SUCCESS(status) || m_configuredInterfaces[0] == nullptr) {
        return status;
    }
    status = FindEndpoints(kVendorInterface, 0);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Slots 0 to 3 are filled in the order of the interface's pipes; a pipe beyond the fourth gets
    // no slot.
    m_configuredPipes = WdfUsbInterfaceGetNumConfiguredPipes(m_configuredInterfaces[0]);
    for (UCHAR index = 0; index < m_configuredPipes && index < 4; ++index) {
        SetPipe(index, WdfUsbInterfaceGetConfiguredPipe(m_configuredInterfaces[0], index, nullptr));
    }
    // Without streaming the work ends here with the vendor pipes set but StartPipes not called
    // from this method. AllocateTransfers reads the same switch, so it must not change between the
    // two calls.
    if (!kxTestFamilyCounts().streaming) {
        return STATUS_SUCCESS;
    }
    status = TakeIsochPipe(kIsochOutInterface, kIsochOutPipe);
    if (NT_SUCCESS(status)) {
        status = TakeIsochPipe(kIsochInInterface, kIsochInPipe);
    }
    return NT_SUCCESS(status) ? StartPipes() : status;
}

// The order matters: selecting a setting replaces the interface's configured pipes, so pipe 0 is
// fetched only after the streaming setting is in force. A missing interface is an error here,
// unlike the vendor interface in ConfigurePipes.
NTSTATUS KxTestFamilyDevice::TakeIsochPipe(UCHAR interfaceNumber, ULONG slot) {
    WDFUSBINTERFACE usbInterface = WdfUsbTargetDeviceGetInterface(m_usbDevice, interfaceNumber);
    if (usbInterface == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS status = SelectAlternateSetting(usbInterface, kStreamingSetting);
    if (NT_SUCCESS(status)) {
        status = FindEndpoints(interfaceNumber, kStreamingSetting);
    }
    if (NT_SUCCESS(status)) {
        SetPipe(slot, WdfUsbInterfaceGetConfiguredPipe(usbInterface, 0, nullptr));
    }
    return status;
}

NTSTATUS KxTestFamilyDevice::ApplyPowerPolicy() {
    ++kxTestFamilyCounts().powerPolicies;
    return KxUsbMessageDevice::ApplyPowerPolicy();
}

// Runs until stopped, then lingers as long as the test asks (virtual milliseconds).
NTSTATUS KxTestFamilyDevice::EngineThreadMain() {
    ++kxTestFamilyCounts().engineThreadsStarted;
    // No timeout is given, so the thread leaves this wait only through its stop event.
    KeWaitForSingleObject(ThreadStopEvent(kEngineThread), Executive, KernelMode, FALSE, nullptr);
    LARGE_INTEGER linger;
    // A negative value is a relative time in units of 100 ns, and one millisecond is 10000 of
    // them: a linger of 250 ms becomes -2500000. The end is counted after the delay, so a test can
    // see the thread as started but not ended while it lingers.
    linger.QuadPart = -static_cast<LONGLONG>(kxTestFamilyCounts().engineLingerMs.load()) * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &linger);
    ++kxTestFamilyCounts().engineThreadsEnded;
    return STATUS_SUCCESS;
}

// The callback types 2, 3 and 5 and the codes 577-579, 585-598, 646 and 1154; with the clients
// also 519.
NTSTATUS KxTestFamilyDevice::EnableMessages() {
    for (ULONG code : {2u, 3u, 5u, 577u, 578u, 579u, 646u, 1154u}) {
        EnableMessage(code);
    }
    for (ULONG code = 585; code <= 598; ++code) {
        EnableMessage(code);
    }
    if (m_clients) {
        EnableMessage(IM_USB_CONTROL_PACKET);
    }
    return STATUS_SUCCESS;
}

// Without clients the reply is built by hand: 16 bytes, of which the header takes the first 12 and
// the test's format word the last 4. An output buffer shorter than 16 bytes fails the retrieval,
// and then the reply length is left untouched.
NTSTATUS KxTestFamilyDevice::OnImAudioGetFormat(DEVICE_CONTEXT* context, FILE_CONTEXT* file,
                                                WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                                                ULONG_PTR* replyLength) {
    if (m_clients) {
        return HandleAudioGetFormat(context, file, request, outputLength, inputLength, replyLength);
    }
    PVOID buffer = nullptr;
    const NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, 16, &buffer, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    VaderadadoMessageHeader header;
    header.size = 16;
    header.code = IM_AUDIO_GET_FORMAT;
    header.write(bytes, 16);
    std::memcpy(bytes + 12, &kTestFormatWord, 4);
    *replyLength = 16;
    return STATUS_SUCCESS;
}

void KxTestFamilyDevice::OnSurpriseRemoval() {
    ++kxTestFamilyCounts().surpriseRemovals;
    KxUsbMessageDevice::OnSurpriseRemoval();
}

// The test's own code is completed here on both paths, exactly once; any other code goes to the
// base, and the request must not be touched here afterwards. A buffer too small for the record is
// answered with STATUS_INVALID_DEVICE_REQUEST and no bytes. The addresses are returned as plain
// integers, to be compared rather than followed.
void KxTestFamilyDevice::OnIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength,
                                           SIZE_T inputLength, ULONG controlCode) {
    if (controlCode != kTestQueryFile) {
        KxUsbMessageDevice::OnIoDeviceControl(queue, request, outputLength, inputLength, controlCode);
        return;
    }
    PVOID buffer = nullptr;
    if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, sizeof(KxTestFileRecord), &buffer, nullptr))) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    const FILE_CONTEXT* file = KxGetFileContext(WdfRequestGetFileObject(request));
    auto* record = static_cast<KxTestFileRecord*>(buffer);
    record->userAddress = reinterpret_cast<std::uintptr_t>(file->userAddress);
    record->userAsioArea = reinterpret_cast<std::uintptr_t>(file->userAsioArea);
    record->mappedBytes = file->mappedBytes;
    WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, sizeof(KxTestFileRecord));
}

// Counted before the base is asked, so an open that the base refuses counts too.
NTSTATUS KxTestFamilyDevice::OpenAppContext(FILE_CONTEXT* file) {
    ++kxTestFamilyCounts().opens;
    return KxUsbMessageDevice::OpenAppContext(file);
}

NTSTATUS KxTestFamilyDevice::CloseAppContext(FILE_CONTEXT* file) {
    ++kxTestFamilyCounts().closes;
    return KxUsbMessageDevice::CloseAppContext(file);
}

NTSTATUS KxTestFamilyDevice::AllocateTransfers() {
    return kxTestFamilyCounts().streaming ? KxUsbMessageDevice::AllocateTransfers() : STATUS_SUCCESS;
}

// The time is taken before any processing, and transfers with an error are recorded as well. The
// lock covers only the append, so a test reading the times does not wait for the clients.
void KxTestFamilyDevice::ProcessTransfer(KxTransferSlot* slot, bool error) {
    const LONGLONG now = KeQueryPerformanceCounter(nullptr).QuadPart;
    {
        std::lock_guard<std::mutex> lock(m_timesMutex);
        m_processedTimes.push_back(now);
    }
    if (m_clients) {
        ProcessThroughClients(slot);
        return;
    }
    KxUsbMessageDevice::ProcessTransfer(slot, error);
}

void KxTestFamilyDevice::ProcessThroughClients(KxTransferSlot* slot) {
    // The base's ProcessTransfer is bypassed on this path, so the transfer is counted here.
    InterlockedIncrement(&m_processedTransfers);
    // Playback starts as silence for each transfer: a channel that no client writes sends zeros
    // rather than the samples of the transfer before.
    for (UCHAR* playback : m_playbackBuffers) {
        std::memset(playback, 0, kMaxFrames * 4);
    }
    // 6 frames of each IN packet, whatever the model sends.
    _URB_ISOCH_TRANSFER& iso = slot->inUrb->UrbIsochronousTransfer;
    // Samples take 3 bytes, so with two input channels a packet is cut to 6 * 2 * 3 = 36 bytes; a
    // shorter one keeps its length. This has to come before DemuxCapture, which works from the
    // same URB.
    for (ULONG packet = 0; packet < iso.NumberOfPackets; ++packet) {
        if (iso.IsoPacket[packet].Length > 6 * m_inputChannels * 3) {
            iso.IsoPacket[packet].Length = 6 * m_inputChannels * 3;
        }
    }
    DemuxCapture(slot, &m_record);
    if (m_record.frameCount > kMaxFrames) {
        m_record.frameCount = kMaxFrames;
    }
    StampDashboardEntry(m_record.frameCount);
    AdvanceDashboardEntry();
    // The casts give both pointers the one type the list needs. A client that is absent or not
    // running is passed over without being counted as skipped; only a running client with another
    // sample rate or sample width is.
    for (KxAudioClient* client :
         {static_cast<KxAudioClient*>(m_asioClient), static_cast<KxAudioClient*>(m_avstreamClient)}) {
        if (client == nullptr || !client->IsRunning()) {
            continue;
        }
        // This family converts nothing: a client in another format gets no transfer.
        const KxAudioFormat& format = client->CurrentFormat();
        if (format.sampleRate == m_deviceFormat.sampleRate &&
            format.bitsPerSample == m_deviceFormat.bitsPerSample) {
            client->Process(&m_record);
        } else {
            client->CountSkippedTransfer();
        }
    }
    // Multiplexing comes after both clients, so the OUT buffer carries what they left in the
    // playback buffers, or silence if neither processed.
    MuxPlayback(slot->outBuffer, &m_record);
}

// Six frames in every packet, matching the cut on the IN side: two output channels give 6 * 2 * 3
// = 36 bytes.
ULONG KxTestFamilyDevice::GetOutPacketSize(ULONG packet) {
    return m_clients ? 6 * m_outputChannels * 3 : KxUsbMessageDevice::GetOutPacketSize(packet);
}

NTSTATUS KxTestFamilyDevice::OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength,
                                             SIZE_T inputLength, ULONG_PTR* replyLength) {
    if (m_clients) {
        return DispatchInternalCode(code, request, outputLength, inputLength, replyLength);
    }
    return KxUsbMessageDevice::OnInternalIoctl(code, request, outputLength, inputLength, replyLength);
}

// Each use defines one override that picks the handler with clients and the base operation
// without. The header uses the same macro name with one parameter for the declarations and
// undefines it, which lets it be defined anew here.
#define KX_TEST_FORWARDER(operation, handler)                                                                \
    NTSTATUS KxTestFamilyDevice::operation(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,  \
                                           SIZE_T outputLength, SIZE_T inputLength,                          \
                                           ULONG_PTR* replyLength) {                                         \
        return m_clients ? handler(context, file, request, outputLength, inputLength, replyLength)           \
                         : KxUsbMessageDevice::operation(context, file, request, outputLength, inputLength,  \
                                                         replyLength);                                       \
    }
// This list must match the header's: an operation declared there but not defined here fails to
// link.
KX_TEST_FORWARDER(OnImUsbControlPacket, HandleUsbControlPacket)
KX_TEST_FORWARDER(OnImAudioGetPpq, HandleAudioGetPpq)
KX_TEST_FORWARDER(OnImAudioSetPpq, HandleAudioSetPpq)
KX_TEST_FORWARDER(OnImAsioGetFormat, HandleAsioGetFormat)
KX_TEST_FORWARDER(OnImAsioSetFormat, HandleAsioSetFormat)
KX_TEST_FORWARDER(OnImAsioGetBufferBounds, HandleAsioGetBufferBounds)
KX_TEST_FORWARDER(OnImAsioGetLatencies, HandleAsioGetLatencies)
KX_TEST_FORWARDER(OnImAsioSetPreferredBufferSize, HandleAsioSetPreferredBufferSize)
KX_TEST_FORWARDER(OnImAsioGetSharedBuffer, HandleAsioGetSharedBuffer)
KX_TEST_FORWARDER(OnImAsioSharedBufferReady, HandleAsioSharedBufferReady)
KX_TEST_FORWARDER(OnImAsioStart, HandleAsioStart)
KX_TEST_FORWARDER(OnImAsioStop, HandleAsioStop)
KX_TEST_FORWARDER(OnImDebugLoopback, HandleDebugLoopback)
KX_TEST_FORWARDER(OnImSimulateCallback, HandleSimulateCallback)
KX_TEST_FORWARDER(OnImGenericDebug, HandleGenericDebug)
KX_TEST_FORWARDER(OnImGetDriverDashboard, HandleGetDriverDashboard)
KX_TEST_FORWARDER(OnImBlockAudio, HandleBlockAudio)
#undef KX_TEST_FORWARDER

#define KX_TEST_STREAM_FORWARDER(operation, handler)                                                         \
    NTSTATUS KxTestFamilyDevice::operation(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength, \
                                           SIZE_T inputLength, ULONG_PTR* replyLength) {                     \
        return m_clients ? handler(context, request, outputLength, inputLength, replyLength)                 \
                         : KxUsbMessageDevice::operation(context, request, outputLength, inputLength,        \
                                                         replyLength);                                       \
    }
KX_TEST_STREAM_FORWARDER(OnAvsmSetFormat, HandleAvsmSetFormat)
KX_TEST_STREAM_FORWARDER(OnAvsmGetSharedBuffer, HandleAvsmGetSharedBuffer)
KX_TEST_STREAM_FORWARDER(OnAvsmSharedBufferReady, HandleAvsmSharedBufferReady)
KX_TEST_STREAM_FORWARDER(OnAvsmStart, HandleAvsmStart)
KX_TEST_STREAM_FORWARDER(OnAvsmStop, HandleAvsmStop)
KX_TEST_STREAM_FORWARDER(OnAvsmGetPid, HandleAvsmGetPid)
#undef KX_TEST_STREAM_FORWARDER

void KxTestFamilyDevice::SetStreamParameters(ULONG packetsPerQuantum, ULONG debugFlags, ULONG holdOffPeriod,
                                             ULONG holdOffMs) {
    m_configuredPacketsPerQuantum = packetsPerQuantum;
    m_debugFlags = debugFlags;
    m_holdOffPeriod = holdOffPeriod;
    m_holdOffMs = holdOffMs;
}

// Returns a copy made under the lock, since ProcessTransfer may append and move the vector's
// storage while the caller reads.
std::vector<LONGLONG> KxTestFamilyDevice::ProcessedTimes() {
    std::lock_guard<std::mutex> lock(m_timesMutex);
    return m_processedTimes;
}

std::size_t KxTestFamilyDevice::ProcessedCount() {
    std::lock_guard<std::mutex> lock(m_timesMutex);
    return m_processedTimes.size();
}

// Made on first use and shared by every device in the process, so values and counts carry over
// from one test to the next until they are set again.
KxTestFamilyCounts& kxTestFamilyCounts() {
    static KxTestFamilyCounts counts;
    return counts;
}

// The object comes from plain new, and the caller receives the owning pointer.
KxUsbAudioDevice* KxMakeTestFamilyDevice(WDFDEVICE device) {
    return new KxTestFamilyDevice(device);
}
