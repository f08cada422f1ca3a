#include "drivers/usb/KxFamilyBDevice.h"

#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/lib/KxKernelMutex.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoTypes.h"

namespace {

constexpr ULONG kMtuReplyBytes = 16;

// Groups 0-5 (the packets per quantum, less one), entries 1-6 (the buffer column); entry 0 unused.
constexpr ULONG kInputLatency[6][7] = {
    {0, 25126, 25203, 25357, 25665, 26279, 27316}, {0, 25164, 25247, 25398, 25701, 26320, 27548},
    {0, 25215, 25291, 25559, 25866, 26481, 27710}, {0, 25143, 25217, 25371, 25678, 26292, 27521},
    {0, 25068, 25145, 25298, 25605, 26220, 27488}, {0, 25347, 25424, 25577, 25884, 26499, 27728}};
constexpr ULONG kOutputLatency[6][7] = {
    {0, 26627, 26808, 27167, 27886, 29318, 31737}, {0, 26715, 26910, 27263, 27969, 29412, 32280},
    {0, 26835, 27013, 27638, 28353, 29790, 32656}, {0, 26667, 26840, 27198, 27915, 29349, 32215},
    {0, 26492, 26671, 27030, 27745, 29179, 32046}, {0, 27142, 27323, 27680, 28395, 29831, 32698}};

LARGE_INTEGER relativeMs(LONGLONG milliseconds) {
    LARGE_INTEGER interval;
    interval.QuadPart = -milliseconds * 10000;
    return interval;
}

} // namespace

KxFamilyBDevice::KxFamilyBDevice(WDFDEVICE device) : KxUsbChannelDevice(device) {
    m_deviceFormat.sampleRate = 48000.0f;
    m_deviceFormat.bitsPerSample = 24;
    m_deviceFormat.bytesPerSample = 3;
    m_inputChannels = kCaptureChannels;
    m_outputChannels = kRenderChannels;
    m_configuredPacketsPerQuantum = kPacketsPerQuantum;
    m_activePacketsPerQuantum = kPacketsPerQuantum;
    for (ULONG row = 0; row < kLatencyRows && row < 6; ++row) {
        for (ULONG column = 0; column < kLatencyColumns && column < 7; ++column) {
            m_inputLatency[row][column] = kInputLatency[row][column];
            m_outputLatency[row][column] = kOutputLatency[row][column];
        }
    }
    KeInitializeEvent(&m_restartEvent, NotificationEvent, FALSE);
}

KxFamilyBDevice::~KxFamilyBDevice() {
    EndSlotThread(kStreamThread);
    FreeTransfers();
}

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
    if (m_appBuffers < kDefaultAppBuffers) {
        m_appBuffers = kDefaultAppBuffers;
    }
    return STATUS_SUCCESS;
}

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
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxFamilyBDevice::Start - failed: 0x%08X", static_cast<unsigned>(status));
    }
    return status;
}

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
    ClearInbound();
    return WdfIoTargetStart(WdfUsbTargetPipeGetIoTarget(BulkInPipe()));
}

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
    vaderadadoStoreU32(reply, kMtuReplyBytes);
    vaderadadoStoreU32(reply + 4, IM_HWCFG_GET_BSP_MTU);
    vaderadadoStoreU32(reply + 8, 0);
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
    setup.wLength = 0;
    const NTSTATUS status = SendControlTransferSync(&setup, nullptr);
    KX_TRACE("KxFamilyBDevice::SendDeviceStreamRequest - %u: 0x%08X", on ? 1u : 0u,
             static_cast<unsigned>(status));
    if (NT_SUCCESS(status)) {
        InterlockedExchange(&m_deviceStreaming, on ? 1 : 0);
    }
    return status;
}

NTSTATUS KxFamilyBDevice::StartStreaming() {
    if (m_streamingLock != nullptr) {
        KxKernelMutex::Lock(m_streamingLock);
        if (StreamState() == kStreamIdle) {
            m_captureLengths.Discard();
            m_restartCountdown = kRestartCountdown;
            SendDeviceStreamRequest(true);
        }
        KxKernelMutex::Release(m_streamingLock);
    }
    return KxUsbChannelDevice::StartStreaming();
}

NTSTATUS KxFamilyBDevice::StopStreaming(bool alreadyLocked) {
    if (m_streamingLock == nullptr) {
        return KxUsbChannelDevice::StopStreaming(alreadyLocked);
    }
    if (!alreadyLocked) {
        KxKernelMutex::Lock(m_streamingLock);
    }
    const bool ends = StreamState() != kStreamIdle && m_streamingUsers == 1;
    NTSTATUS status = KxUsbChannelDevice::StopStreaming(true);
    if (ends) {
        status = SendDeviceStreamRequest(false);
    }
    if (!alreadyLocked) {
        KxKernelMutex::Release(m_streamingLock);
    }
    return status;
}

void KxFamilyBDevice::RecordCapturePacketSizes(const ULONG* lengths, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        if (lengths[i] != 0) {
            m_captureLengths.Write(sizeof(ULONG), &lengths[i]);
        }
    }
}

ULONG KxFamilyBDevice::GetOutPacketSize(ULONG) {
    ULONG length = 0;
    const ULONG bytes = m_deviceFormat.bytesPerSample;
    if (m_captureLengths.Read(sizeof(length), &length) == sizeof(length) && length > 1) {
        const ULONG frames = length / (bytes * m_inputChannels);
        return frames * m_outputChannels * bytes;
    }
    return static_cast<ULONG>(static_cast<float>(bytes) * (m_deviceFormat.sampleRate / 1000.0f) *
                              static_cast<float>(m_outputChannels));
}

NTSTATUS KxFamilyBDevice::StreamThreadMain() {
    PVOID objects[2] = {ThreadStopEvent(kStreamThread), &m_restartEvent};
    for (;;) {
        LARGE_INTEGER timeout = relativeMs(kThreadQuietMs);
        const NTSTATUS wait =
            KeWaitForMultipleObjects(2, objects, WaitAny, Executive, KernelMode, FALSE, &timeout, nullptr);
        if (wait == STATUS_TIMEOUT) {
            ReapRetiredAppContexts(false);
        } else if (wait == STATUS_WAIT_0 + 1) {
            KeClearEvent(&m_restartEvent);
        } else {
            return wait;
        }
    }
}

KxUsbAudioDevice* KxMakeFamilyBDevice(WDFDEVICE device) {
    return new KxFamilyBDevice(device);
}
