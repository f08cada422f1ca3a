#pragma once
// The message layer of the device classes: it answers the capability record and the application
// id, and routes each message a family enabled to its message operation. Every message
// operation refuses here; a family replaces those it enables with forwarders to its handlers.

#include "drivers/usb/KxUsbAudioDevice.h"

class KxUsbMessageDevice : public KxUsbAudioDevice {
public:
    using MessageOperation = NTSTATUS (KxUsbMessageDevice::*)(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST,
                                                              SIZE_T, SIZE_T, ULONG_PTR*);
    using StreamOperation = NTSTATUS (KxUsbMessageDevice::*)(DEVICE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T,
                                                             ULONG_PTR*);

    explicit KxUsbMessageDevice(WDFDEVICE device) : KxUsbAudioDevice(device) {}

    NTSTATUS PrepareMessageInCallerContext(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength,
                                           SIZE_T inputLength) override;
    NTSTATUS OnInternalMessage(DEVICE_CONTEXT* context, WDFREQUEST request, SIZE_T outputLength,
                               SIZE_T inputLength, ULONG_PTR* replyLength) override;
    NTSTATUS OnMessage(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request, SIZE_T outputLength,
                       SIZE_T inputLength, ULONG_PTR* replyLength) override;
    NTSTATUS OnGetDevCaps(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                          ULONG_PTR* replyLength) override;
    NTSTATUS OnCallback(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request) override;
    NTSTATUS OnGetAppContext(DEVICE_CONTEXT* context, FILE_CONTEXT* file, WDFREQUEST request,
                             SIZE_T outputLength, SIZE_T inputLength, ULONG_PTR* replyLength) override;

    // Null for a code without an entry.
    static MessageOperation MessageOperationFor(ULONG code);
    static StreamOperation StreamOperationFor(ULONG code);

#define KX_MESSAGE_OPERATION(name)                                                                           \
    virtual NTSTATUS name(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {          \
        return STATUS_INVALID_DEVICE_REQUEST;                                                                \
    }
    KX_MESSAGE_OPERATION(OnImGetSharcFwVersion)
    KX_MESSAGE_OPERATION(OnImUsbControlPacket)
    KX_MESSAGE_OPERATION(OnImGetDriverVersion)
    KX_MESSAGE_OPERATION(OnImAudioGetFormat)
    KX_MESSAGE_OPERATION(OnImAudioGetPpq)
    KX_MESSAGE_OPERATION(OnImAudioSetPpq)
    KX_MESSAGE_OPERATION(OnImAudioSetDefaultFormat)
    KX_MESSAGE_OPERATION(OnImAudioGetDefaultFormat)
    KX_MESSAGE_OPERATION(OnImAudioSetForceFormat)
    KX_MESSAGE_OPERATION(OnImAudioGetForceFormat)
    KX_MESSAGE_OPERATION(OnImAsioGetClient)
    KX_MESSAGE_OPERATION(OnImAsioGetFormat)
    KX_MESSAGE_OPERATION(OnImAsioSetFormat)
    KX_MESSAGE_OPERATION(OnImAsioGetBufferBounds)
    KX_MESSAGE_OPERATION(OnImAsioGetLatencies)
    KX_MESSAGE_OPERATION(OnImAsioSetPreferredBufferSize)
    KX_MESSAGE_OPERATION(OnImAsioGetSharedBuffer)
    KX_MESSAGE_OPERATION(OnImAsioSharedBufferReady)
    KX_MESSAGE_OPERATION(OnImAsioStart)
    KX_MESSAGE_OPERATION(OnImAsioStop)
    KX_MESSAGE_OPERATION(OnImDebugLoopback)
    KX_MESSAGE_OPERATION(OnImSimulateCallback)
    KX_MESSAGE_OPERATION(OnImGenericDebug)
    KX_MESSAGE_OPERATION(OnImGetDriverDashboard)
    KX_MESSAGE_OPERATION(OnImBlockAudio)
    KX_MESSAGE_OPERATION(OnImHwcfgSetOnBoardMonitorGain)
    KX_MESSAGE_OPERATION(OnImHwcfgGetOnBoardMonitorGain)
    KX_MESSAGE_OPERATION(OnImHwcfgGetBspMtu)
    KX_MESSAGE_OPERATION(OnImKxTspl)
    KX_MESSAGE_OPERATION(OnImKxPellane)
    KX_MESSAGE_OPERATION(OnImKxTsl)
    KX_MESSAGE_OPERATION(OnImKxBspRaw)
    KX_MESSAGE_OPERATION(OnImKxCompletelyUnknown)
#undef KX_MESSAGE_OPERATION

#define KX_STREAM_OPERATION(name)                                                                            \
    virtual NTSTATUS name(DEVICE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {                         \
        return STATUS_INVALID_DEVICE_REQUEST;                                                                \
    }
    KX_STREAM_OPERATION(OnAvsmSetFormat)
    KX_STREAM_OPERATION(OnAvsmGetSharedBuffer)
    KX_STREAM_OPERATION(OnAvsmSharedBufferReady)
    KX_STREAM_OPERATION(OnAvsmStart)
    KX_STREAM_OPERATION(OnAvsmStop)
    KX_STREAM_OPERATION(OnAvsmGetPid)
#undef KX_STREAM_OPERATION
};
