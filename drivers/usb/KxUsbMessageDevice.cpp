#include "drivers/usb/KxUsbMessageDevice.h"

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxDriverContexts.h"
#include "platform/kernel/WdfRequest.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"
#include "vaderadado/common/VaderadadoTypes.h"

namespace {

constexpr ULONG AVSM_SET_FORMAT = 0x90000000;
constexpr ULONG AVSM_GET_SHARED_BUFFER = 0x90000001;
constexpr ULONG AVSM_SHARED_BUFFER_READY = 0x90000002;
constexpr ULONG AVSM_START = 0x90000003;
constexpr ULONG AVSM_STOP = 0x90000004;
constexpr ULONG AVSM_GET_PID = 0x90000005;

// The code at offset 4 of a message of at least 12 bytes, or the buffer's failure.
NTSTATUS messageCode(WDFREQUEST request, ULONG* code) {
    PVOID buffer = nullptr;
    const NTSTATUS status =
        WdfRequestRetrieveInputBuffer(request, VaderadadoMessageHeader::kSize, &buffer, nullptr);
    if (NT_SUCCESS(status)) {
        *code = vaderadadoLoadU32(static_cast<const std::uint8_t*>(buffer) + 4);
    }
    return status;
}

} // namespace

KxUsbMessageDevice::MessageOperation KxUsbMessageDevice::MessageOperationFor(ULONG code) {
    switch (code) {
    case IM_GET_SHARC_FW_VERSION:
        return &KxUsbMessageDevice::OnImGetSharcFwVersion;
    case IM_USB_CONTROL_PACKET:
        return &KxUsbMessageDevice::OnImUsbControlPacket;
    case IM_GET_DRIVER_VERSION:
        return &KxUsbMessageDevice::OnImGetDriverVersion;
    case IM_AUDIO_GET_FORMAT:
        return &KxUsbMessageDevice::OnImAudioGetFormat;
    case IM_AUDIO_GET_PPQ:
        return &KxUsbMessageDevice::OnImAudioGetPpq;
    case IM_AUDIO_SET_PPQ:
        return &KxUsbMessageDevice::OnImAudioSetPpq;
    case IM_AUDIO_SET_DEFAULT_FORMAT:
        return &KxUsbMessageDevice::OnImAudioSetDefaultFormat;
    case IM_AUDIO_GET_DEFAULT_FORMAT:
        return &KxUsbMessageDevice::OnImAudioGetDefaultFormat;
    case IM_AUDIO_SET_FORCE_FORMAT:
        return &KxUsbMessageDevice::OnImAudioSetForceFormat;
    case IM_AUDIO_GET_FORCE_FORMAT:
        return &KxUsbMessageDevice::OnImAudioGetForceFormat;
    case IM_ASIO_GET_CLIENT:
        return &KxUsbMessageDevice::OnImAsioGetClient;
    case IM_ASIO_GET_FORMAT:
        return &KxUsbMessageDevice::OnImAsioGetFormat;
    case IM_ASIO_SET_FORMAT:
        return &KxUsbMessageDevice::OnImAsioSetFormat;
    case IM_ASIO_GET_BUFFER_BOUNDS:
        return &KxUsbMessageDevice::OnImAsioGetBufferBounds;
    case IM_ASIO_GET_LATENCIES:
        return &KxUsbMessageDevice::OnImAsioGetLatencies;
    case IM_ASIO_SET_PREFERRED_BUFFER_SIZE:
        return &KxUsbMessageDevice::OnImAsioSetPreferredBufferSize;
    case IM_ASIO_GET_SHARED_BUFFER:
        return &KxUsbMessageDevice::OnImAsioGetSharedBuffer;
    case IM_ASIO_SHARED_BUFFER_READY:
        return &KxUsbMessageDevice::OnImAsioSharedBufferReady;
    case IM_ASIO_START:
        return &KxUsbMessageDevice::OnImAsioStart;
    case IM_ASIO_STOP:
        return &KxUsbMessageDevice::OnImAsioStop;
    case IM_DEBUG_LOOPBACK:
        return &KxUsbMessageDevice::OnImDebugLoopback;
    case IM_SIMULATE_CALLBACK:
        return &KxUsbMessageDevice::OnImSimulateCallback;
    case IM_GENERIC_DEBUG:
        return &KxUsbMessageDevice::OnImGenericDebug;
    case IM_GET_DRIVER_DASHBOARD:
        return &KxUsbMessageDevice::OnImGetDriverDashboard;
    case IM_BLOCK_AUDIO:
        return &KxUsbMessageDevice::OnImBlockAudio;
    case IM_HWCFG_SET_ON_BOARD_MONITOR_GAIN:
        return &KxUsbMessageDevice::OnImHwcfgSetOnBoardMonitorGain;
    case IM_HWCFG_GET_ON_BOARD_MONITOR_GAIN:
        return &KxUsbMessageDevice::OnImHwcfgGetOnBoardMonitorGain;
    case IM_HWCFG_GET_BSP_MTU:
        return &KxUsbMessageDevice::OnImHwcfgGetBspMtu;
    case IM_KX_TSPL:
        return &KxUsbMessageDevice::OnImKxTspl;
    case IM_KX_PELLANE:
        return &KxUsbMessageDevice::OnImKxPellane;
    case IM_KX_TSL:
        return &KxUsbMessageDevice::OnImKxTsl;
    case IM_KX_BSP_RAW:
        return &KxUsbMessageDevice::OnImKxBspRaw;
    case IM_KX_COMPLETELY_UNKNOWN:
        return &KxUsbMessageDevice::OnImKxCompletelyUnknown;
    default:
        return nullptr;
    }
}

KxUsbMessageDevice::StreamOperation KxUsbMessageDevice::StreamOperationFor(ULONG code) {
    switch (code) {
    case AVSM_SET_FORMAT:
        return &KxUsbMessageDevice::OnAvsmSetFormat;
    case AVSM_GET_SHARED_BUFFER:
        return &KxUsbMessageDevice::OnAvsmGetSharedBuffer;
    case AVSM_SHARED_BUFFER_READY:
        return &KxUsbMessageDevice::OnAvsmSharedBufferReady;
    case AVSM_START:
        return &KxUsbMessageDevice::OnAvsmStart;
    case AVSM_STOP:
        return &KxUsbMessageDevice::OnAvsmStop;
    case AVSM_GET_PID:
        return &KxUsbMessageDevice::OnAvsmGetPid;
    default:
        return nullptr;
    }
}

NTSTATUS KxUsbMessageDevice::PrepareMessageInCallerContext(DEVICE_CONTEXT*, WDFREQUEST request, SIZE_T,
                                                           SIZE_T) {
    PVOID buffer = nullptr;
    return WdfRequestRetrieveInputBuffer(request, VaderadadoMessageHeader::kSize, &buffer, nullptr);
}

NTSTATUS KxUsbMessageDevice::OnMessage(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                                       SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    ULONG code = 0;
    const NTSTATUS status = messageCode(request, &code);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // Negative codes and 0xF0000000 lie outside the record and are refused before any bit is read.
    if (!NT_SUCCESS(IsMessageEnabled(code))) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const MessageOperation operation = MessageOperationFor(code);
    if (operation == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return (this->*operation)(context, file, request, outputLength, inputLength, replyLength);
}

NTSTATUS KxUsbMessageDevice::OnInternalMessage(DEVICE_CONTEXT* context, WDFREQUEST request,
                                               SIZE_T outputLength, SIZE_T inputLength,
                                               ULONG_PTR* replyLength) {
    *replyLength = 0;
    ULONG code = 0;
    const NTSTATUS status = messageCode(request, &code);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const StreamOperation operation = StreamOperationFor(code);
    if (operation == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return (this->*operation)(context, request, outputLength, inputLength, replyLength);
}

NTSTATUS KxUsbMessageDevice::OnGetDevCaps(WDFQUEUE, WDFREQUEST request, SIZE_T outputLength, SIZE_T,
                                          ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (outputLength < VaderadadoDevCaps::kSize) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID buffer = nullptr;
    const NTSTATUS status =
        WdfRequestRetrieveOutputBuffer(request, VaderadadoDevCaps::kSize, &buffer, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    VaderadadoDevCaps caps = m_caps;
    caps.size = VaderadadoDevCaps::kSize;
    caps.write(static_cast<std::uint8_t*>(buffer), VaderadadoDevCaps::kSize);
    *replyLength = VaderadadoDevCaps::kSize;
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbMessageDevice::OnGetAppContext(DEVICE_CONTEXT*, FILE_CONTEXT* file, WDFREQUEST request,
                                             SIZE_T outputLength, SIZE_T, ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (file == nullptr || file->appContext == nullptr || outputLength < sizeof(ULONG)) {
        return STATUS_INVALID_PARAMETER;
    }
    PVOID buffer = nullptr;
    const NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, sizeof(ULONG), &buffer, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    vaderadadoStoreU32(static_cast<std::uint8_t*>(buffer), file->appContext->Id());
    *replyLength = sizeof(ULONG);
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbMessageDevice::OnCallback(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request) {
    PVOID buffer = nullptr;
    const NTSTATUS status = WdfRequestRetrieveInputBuffer(request, sizeof(ULONG), &buffer, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    const ULONG id = vaderadadoLoadU32(static_cast<const std::uint8_t*>(buffer));
    if (id == 0) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Under the list lock, so the context cannot be closed between the lookup and the handoff.
    m_appContexts.Lock();
    KxAppContext* context = m_appContexts.FindById(id, true);
    const NTSTATUS queued =
        context != nullptr ? context->QueueCallbackRequest(request) : KxAppContext::kFailure;
    m_appContexts.Unlock();
    return NT_SUCCESS(queued) ? STATUS_PENDING : STATUS_INVALID_DEVICE_REQUEST;
}
