#include "drivers/usb/KxUsbAudioDevice.h"

#include "drivers/usb/KxAppContext.h"
#include "drivers/usb/KxDriverContexts.h"
#include "platform/kernel/KxTrace.h"
#include "platform/kernel/WdfRequest.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <cstring>

namespace {

const char* controlCodeName(ULONG code) {
    switch (code) {
#define KX_CODE_NAME(name)                                                                                   \
    case name:                                                                                               \
        return #name;
        KX_CODE_NAME(KX_IOCTL_MESSAGE)
        KX_CODE_NAME(KX_IOCTL_DEV_CAPS)
        KX_CODE_NAME(KX_IOCTL_CALLBACK)
        KX_CODE_NAME(KX_IOCTL_GET_APP_CONTEXT)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_MIDI_ACTIVATE)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_MIDI_DEACTIVATE)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER)
        KX_CODE_NAME(KX_INTERNAL_IOCTL_MIDI_RETRIEVE)
        KX_CODE_NAME(KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR)
        KX_CODE_NAME(KX_USBLIB_IOCTL_GET_DEVICE_STATUS)
#undef KX_CODE_NAME
    default:
        return "Unknown DeviceControl";
    }
}

void finish(WDFREQUEST request, NTSTATUS status, ULONG_PTR replyLength) {
    if (status != STATUS_PENDING) {
        WdfRequestCompleteWithInformation(request, status, replyLength);
    }
}

} // namespace

KxUsbAudioDevice::KxUsbAudioDevice(WDFDEVICE device) : m_device(device) {
    m_appContextsReady = m_appContexts.Initialize();
}

KxUsbAudioDevice::~KxUsbAudioDevice() {
    for (KxAppContext* context = m_appContexts.TakeFirst(); context != nullptr;
         context = m_appContexts.TakeFirst()) {
        if (context->File() != nullptr) {
            context->File()->appContext = nullptr;
        }
        if (context->OwnedByHandle()) {
            delete context;
        }
    }
}

NTSTATUS KxUsbAudioDevice::Start() {
    if (!m_appContextsReady) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = EnableMessages();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    if (m_usbDevice == nullptr) {
        status = WdfUsbTargetDeviceCreate(m_device, WDF_NO_OBJECT_ATTRIBUTES, &m_usbDevice);
        if (!NT_SUCCESS(status)) {
            m_usbDevice = nullptr;
            return status;
        }
    }
    WdfUsbTargetDeviceGetDeviceDescriptor(m_usbDevice, &m_deviceDescriptor);
    return m_deviceDescriptor.bNumConfigurations == 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}

void KxUsbAudioDevice::SetAppContextsTerminate(bool terminate) {
    m_appContexts.ForEach([terminate](KxAppContext* context) { context->SetTerminate(terminate); });
}

NTSTATUS KxUsbAudioDevice::OnD0Entry(WDF_POWER_DEVICE_STATE) {
    SetAppContextsTerminate(false);
    m_deviceState = kStateStarted;
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbAudioDevice::OnD0Exit(WDF_POWER_DEVICE_STATE) {
    SetAppContextsTerminate(true);
    // The applications close their handles on the end of callbacks.
    for (int wait = 0; wait < 50 && m_appContexts.Count(false) != 0; ++wait) {
        LARGE_INTEGER interval;
        interval.QuadPart = -50 * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &interval);
    }
    m_deviceState = kStateStopped;
    return STATUS_SUCCESS;
}

void KxUsbAudioDevice::OnSurpriseRemoval() {
    SetAppContextsTerminate(true);
}

ULONG KxUsbAudioDevice::NextAppContextId() {
    // Ids in use are skipped: a wrapped id handed out twice would let a callback request reach
    // the first holder of the id.
    m_appContexts.Lock();
    ULONG id = 0;
    for (ULONG tries = 0; tries < kAppContextIdLimit - kFirstAppContextId && id == 0; ++tries) {
        const ULONG candidate = m_nextAppContextId;
        m_nextAppContextId = candidate + 1 == kAppContextIdLimit ? kFirstAppContextId : candidate + 1;
        if (m_appContexts.FindById(candidate, true) == nullptr) {
            id = candidate;
        }
    }
    m_appContexts.Unlock();
    return id;
}

NTSTATUS KxUsbAudioDevice::OpenAppContext(FILE_CONTEXT* file) {
    if (file->appContext != nullptr) {
        return STATUS_SUCCESS;
    }
    const ULONG id = NextAppContextId();
    if (id == 0) {
        KX_TRACE("KxUsbAudioDevice::OpenAppContext - every application id is in use");
        return STATUS_SUCCESS;
    }
    auto* context = new KxAppContext(id, true);
    if (context == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->StartThread();
    if (!m_appContexts.Add(context)) {
        delete context;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    context->SetFile(file);
    file->appContext = context;
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbAudioDevice::CloseAppContext(FILE_CONTEXT* file) {
    KxAppContext* context = file->appContext;
    if (context == nullptr) {
        return STATUS_SUCCESS;
    }
    m_appContexts.Remove(context);
    if (context->OwnedByHandle()) {
        delete context;
    }
    file->appContext = nullptr;
    return STATUS_SUCCESS;
}

void KxUsbAudioDevice::NotifyClients(ULONG code) {
    if (code == 2) {
        InterlockedIncrement(&m_resetRequests);
    }
    m_appContexts.ForEach([code](KxAppContext* context) { context->PostNotice(code); });
}

NTSTATUS KxUsbAudioDevice::IsMessageEnabled(ULONG code) const {
    return m_caps.isEnabled(code) ? STATUS_SUCCESS : static_cast<NTSTATUS>(0x80000000);
}

bool KxUsbAudioDevice::IsInternalIoctl(ULONG code) {
    switch (code) {
    case KX_INTERNAL_IOCTL_MIDI_ACTIVATE:
    case KX_INTERNAL_IOCTL_MIDI_DEACTIVATE:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS:
    case KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER:
    case KX_INTERNAL_IOCTL_MIDI_RETRIEVE:
        return true;
    default:
        return false;
    }
}

void KxUsbAudioDevice::OnIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength,
                                         SIZE_T inputLength, ULONG controlCode) {
    KX_TRACE("KxUsbAudioDevice::OnIoDeviceControl - %s", controlCodeName(controlCode));
    WDFFILEOBJECT fileObject = WdfRequestGetFileObject(request);
    if (m_deviceState != kStateStarted || fileObject == nullptr) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    DEVICE_CONTEXT* context = KxGetDeviceContext(m_device);
    FILE_CONTEXT* file = KxGetFileContext(fileObject);
    ULONG_PTR replyLength = 0;
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    switch (controlCode) {
    case KX_IOCTL_MESSAGE:
        status = OnMessage(context, file, request, outputLength, inputLength, &replyLength);
        break;
    case KX_IOCTL_DEV_CAPS:
        status = OnGetDevCaps(queue, request, outputLength, inputLength, &replyLength);
        break;
    case KX_IOCTL_CALLBACK:
        status = OnCallback(context, file, request);
        break;
    case KX_IOCTL_GET_APP_CONTEXT:
        status = OnGetAppContext(context, file, request, outputLength, inputLength, &replyLength);
        break;
    case KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR:
    case KX_USBLIB_IOCTL_GET_DEVICE_STATUS:
        status = OnUsbLibIoctl(controlCode, request, outputLength, inputLength, &replyLength);
        break;
    default:
        if (IsInternalIoctl(controlCode)) {
            status = OnInternalIoctl(controlCode, request, outputLength, inputLength, &replyLength);
        }
        break;
    }
    finish(request, status, replyLength);
}

void KxUsbAudioDevice::OnIoInternalDeviceControl(WDFQUEUE, WDFREQUEST request, SIZE_T outputLength,
                                                 SIZE_T inputLength, ULONG controlCode) {
    ULONG_PTR replyLength = 0;
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    if (controlCode == KX_IOCTL_MESSAGE) {
        status =
            OnInternalMessage(KxGetDeviceContext(m_device), request, outputLength, inputLength, &replyLength);
    } else if (controlCode == KX_INTERNAL_IOCTL_NOP) {
        status = STATUS_SUCCESS;
    } else if (IsInternalIoctl(controlCode)) {
        status = OnInternalIoctl(controlCode, request, outputLength, inputLength, &replyLength);
    }
    finish(request, status, replyLength);
}

void KxUsbAudioDevice::OnIoInCallerContext(WDFREQUEST request) {
    WDF_REQUEST_PARAMETERS parameters;
    WDF_REQUEST_PARAMETERS_INIT(&parameters);
    WdfRequestGetParameters(request, &parameters);
    if (parameters.Type == WdfRequestTypeDeviceControl &&
        parameters.Parameters.DeviceIoControl.IoControlCode == KX_IOCTL_MESSAGE) {
        PrepareMessageInCallerContext(KxGetDeviceContext(m_device), request,
                                      parameters.Parameters.DeviceIoControl.OutputBufferLength,
                                      parameters.Parameters.DeviceIoControl.InputBufferLength);
    }
}

NTSTATUS KxUsbAudioDevice::OnUsbLibIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength, SIZE_T,
                                         ULONG_PTR* replyLength) {
    *replyLength = 0;
    if (code == KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR) {
        return OnGetDeviceDescriptor(request, outputLength, replyLength);
    }
    if (code == KX_USBLIB_IOCTL_GET_DEVICE_STATUS) {
        return OnGetDeviceStatus(request, outputLength, replyLength);
    }
    KX_TRACE("KxUsbAudioDevice::OnUsbLibIoctl - unknown code 0x%08X", static_cast<unsigned>(code));
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS KxUsbAudioDevice::OnGetDeviceDescriptor(WDFREQUEST request, SIZE_T, ULONG_PTR* replyLength) {
    PVOID buffer = nullptr;
    const NTSTATUS status =
        WdfRequestRetrieveOutputBuffer(request, sizeof(USB_DEVICE_DESCRIPTOR), &buffer, nullptr);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    std::memcpy(buffer, &m_deviceDescriptor, sizeof(USB_DEVICE_DESCRIPTOR));
    *replyLength = sizeof(USB_DEVICE_DESCRIPTOR);
    return STATUS_SUCCESS;
}

NTSTATUS KxUsbAudioDevice::OnGetDeviceStatus(WDFREQUEST request, SIZE_T, ULONG_PTR* replyLength) {
    PVOID buffer = nullptr;
    size_t length = 0;
    NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, 1, &buffer, &length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WDF_USB_CONTROL_SETUP_PACKET setup;
    WDF_USB_CONTROL_SETUP_PACKET_INIT(&setup, true, 0, 0, 0, 0, 0);
    setup.wLength = 2;
    UCHAR statusBytes[2] = {};
    ULONG moved = sizeof statusBytes;
    status = SendControlTransferSync(setup, statusBytes, &moved);
    if (NT_SUCCESS(status)) {
        // The bytes the device sent, as many as the caller's buffer holds.
        const size_t count = moved < length ? moved : length;
        std::memcpy(buffer, statusBytes, count);
        *replyLength = count;
    }
    return status;
}
