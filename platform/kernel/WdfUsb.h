#pragma once
// The framework's USB target layer: the USB target device of a framework device, its
// descriptors and traits, the configuration and setting selections with their interfaces and
// pipes, control transfers, pipe requests, URB requests, the continuous reader of an IN pipe and
// the starting and stopping of pipe targets. Every call reaches the bus below the device in URBs
// (platform/kernel/Usb.h). A new selection keeps the old pipe objects, but the bus refuses their
// handles.

#include "platform/kernel/Usb.h"
#include "platform/kernel/WdfRequest.h"

using WDFUSBDEVICE = struct WDFUSBDEVICE__*;
using WDFUSBINTERFACE = struct WDFUSBINTERFACE__*;
using WDFUSBPIPE = struct WDFUSBPIPE__*;

constexpr ULONG WDF_USB_DEVICE_TRAIT_SELF_POWERED = 0x1;
constexpr ULONG WDF_USB_DEVICE_TRAIT_REMOTE_WAKE_CAPABLE = 0x2;
constexpr ULONG WDF_USB_DEVICE_TRAIT_AT_HIGH_SPEED = 0x4;

struct WDF_USB_DEVICE_INFORMATION {
    ULONG Size;
    ULONG HcdPortCapabilities;
    ULONG Traits;
};
inline void WDF_USB_DEVICE_INFORMATION_INIT(WDF_USB_DEVICE_INFORMATION* information) {
    *information = WDF_USB_DEVICE_INFORMATION{sizeof(WDF_USB_DEVICE_INFORMATION), 0, 0};
}

// Reads the device and configuration descriptors from the bus; parent: the framework device.
NTSTATUS WdfUsbTargetDeviceCreate(WDFDEVICE device, PWDF_OBJECT_ATTRIBUTES attributes,
                                  WDFUSBDEVICE* usbDevice);
void WdfUsbTargetDeviceGetDeviceDescriptor(WDFUSBDEVICE usbDevice, USB_DEVICE_DESCRIPTOR* descriptor);
// Without a buffer, or with one shorter than the descriptor: STATUS_BUFFER_TOO_SMALL with the
// length needed in `length`.
NTSTATUS WdfUsbTargetDeviceRetrieveConfigDescriptor(WDFUSBDEVICE usbDevice, PVOID buffer, USHORT* length);
NTSTATUS WdfUsbTargetDeviceRetrieveInformation(WDFUSBDEVICE usbDevice,
                                               WDF_USB_DEVICE_INFORMATION* information);
UCHAR WdfUsbTargetDeviceGetNumInterfaces(WDFUSBDEVICE usbDevice);
// Null for an index past the configuration's interfaces.
WDFUSBINTERFACE WdfUsbTargetDeviceGetInterface(WDFUSBDEVICE usbDevice, UCHAR interfaceIndex);
NTSTATUS WdfUsbTargetDeviceRetrieveCurrentFrameNumber(WDFUSBDEVICE usbDevice, ULONG* frameNumber);
WDFIOTARGET WdfUsbTargetDeviceGetIoTarget(WDFUSBDEVICE usbDevice);

struct WDF_USB_INTERFACE_SETTING_PAIR {
    WDFUSBINTERFACE UsbInterface;
    UCHAR SettingIndex;
};

enum WDF_USB_TARGET_DEVICE_SELECT_CONFIG_TYPE {
    WdfUsbTargetDeviceSelectConfigTypeInvalid = 0,
    WdfUsbTargetDeviceSelectConfigTypeSingleInterface = 2,
    WdfUsbTargetDeviceSelectConfigTypeMultiInterface = 3,
    WdfUsbTargetDeviceSelectConfigTypeInterfacesPairs = 4,
};

struct WDF_USB_DEVICE_SELECT_CONFIG_PARAMS {
    ULONG Size;
    WDF_USB_TARGET_DEVICE_SELECT_CONFIG_TYPE Type;
    union {
        struct {
            UCHAR NumberConfiguredPipes;
            WDFUSBINTERFACE ConfiguredUsbInterface;
        } SingleInterface;
        struct {
            UCHAR NumberInterfaces;
            WDF_USB_INTERFACE_SETTING_PAIR* Pairs;
            UCHAR NumberOfConfiguredInterfaces;
        } MultiInterface;
    } Types;
};
inline void
WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_SINGLE_INTERFACE(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS* params) {
    *params = WDF_USB_DEVICE_SELECT_CONFIG_PARAMS{};
    params->Size = sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS);
    params->Type = WdfUsbTargetDeviceSelectConfigTypeSingleInterface;
}
// Without pairs every interface takes its setting 0.
inline void
WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS* params,
                                                             UCHAR numberInterfaces,
                                                             WDF_USB_INTERFACE_SETTING_PAIR* pairs) {
    *params = WDF_USB_DEVICE_SELECT_CONFIG_PARAMS{};
    params->Size = sizeof(WDF_USB_DEVICE_SELECT_CONFIG_PARAMS);
    params->Type = pairs != nullptr ? WdfUsbTargetDeviceSelectConfigTypeInterfacesPairs
                                    : WdfUsbTargetDeviceSelectConfigTypeMultiInterface;
    params->Types.MultiInterface.NumberInterfaces = numberInterfaces;
    params->Types.MultiInterface.Pairs = pairs;
}
// Single interface: STATUS_INVALID_DEVICE_REQUEST unless the configuration has exactly one.
NTSTATUS WdfUsbTargetDeviceSelectConfig(WDFUSBDEVICE usbDevice, PWDF_OBJECT_ATTRIBUTES pipeAttributes,
                                        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS* params);

enum WDF_USB_INTERFACE_SELECT_TYPE {
    WdfUsbInterfaceSelectTypeInvalid = 0,
    WdfUsbInterfaceSelectTypeSetting = 2,
};
struct WDF_USB_INTERFACE_SELECT_SETTING_PARAMS {
    ULONG Size;
    WDF_USB_INTERFACE_SELECT_TYPE Type;
    union {
        struct {
            UCHAR SettingIndex;
        } Interface;
    } Types;
};
inline void
WDF_USB_INTERFACE_SELECT_SETTING_PARAMS_INIT_SETTING(WDF_USB_INTERFACE_SELECT_SETTING_PARAMS* params,
                                                     UCHAR settingIndex) {
    *params = WDF_USB_INTERFACE_SELECT_SETTING_PARAMS{};
    params->Size = sizeof(WDF_USB_INTERFACE_SELECT_SETTING_PARAMS);
    params->Type = WdfUsbInterfaceSelectTypeSetting;
    params->Types.Interface.SettingIndex = settingIndex;
}
NTSTATUS WdfUsbInterfaceSelectSetting(WDFUSBINTERFACE usbInterface, PWDF_OBJECT_ATTRIBUTES pipeAttributes,
                                      WDF_USB_INTERFACE_SELECT_SETTING_PARAMS* params);
UCHAR WdfUsbInterfaceGetInterfaceNumber(WDFUSBINTERFACE usbInterface);
UCHAR WdfUsbInterfaceGetNumSettings(WDFUSBINTERFACE usbInterface);
UCHAR WdfUsbInterfaceGetConfiguredSettingIndex(WDFUSBINTERFACE usbInterface);
void WdfUsbInterfaceGetDescriptor(WDFUSBINTERFACE usbInterface, UCHAR settingIndex,
                                  USB_INTERFACE_DESCRIPTOR* descriptor);

enum WDF_USB_PIPE_TYPE {
    WdfUsbPipeTypeInvalid = 0,
    WdfUsbPipeTypeControl,
    WdfUsbPipeTypeIsochronous,
    WdfUsbPipeTypeBulk,
    WdfUsbPipeTypeInterrupt,
};
struct WDF_USB_PIPE_INFORMATION {
    ULONG Size;
    ULONG MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    UCHAR SettingIndex;
    WDF_USB_PIPE_TYPE PipeType;
    ULONG MaximumTransferSize;
};
inline void WDF_USB_PIPE_INFORMATION_INIT(WDF_USB_PIPE_INFORMATION* information) {
    *information = WDF_USB_PIPE_INFORMATION{};
    information->Size = sizeof(WDF_USB_PIPE_INFORMATION);
}
UCHAR WdfUsbInterfaceGetNumConfiguredPipes(WDFUSBINTERFACE usbInterface);
// Null for an index past the configured pipes; `information` may be null.
WDFUSBPIPE WdfUsbInterfaceGetConfiguredPipe(WDFUSBINTERFACE usbInterface, UCHAR pipeIndex,
                                            WDF_USB_PIPE_INFORMATION* information);

void WdfUsbTargetPipeGetInformation(WDFUSBPIPE pipe, WDF_USB_PIPE_INFORMATION* information);
// Reads and writes of any length, not only multiples of the maximum packet.
void WdfUsbTargetPipeSetNoMaximumPacketSizeCheck(WDFUSBPIPE pipe);
// Also while the pipe's target is stopped.
NTSTATUS WdfUsbTargetPipeResetSynchronously(WDFUSBPIPE pipe, WDFREQUEST request,
                                            WDF_REQUEST_SEND_OPTIONS* options);
USBD_PIPE_HANDLE WdfUsbTargetPipeWdmGetPipeHandle(WDFUSBPIPE pipe);
WDFIOTARGET WdfUsbTargetPipeGetIoTarget(WDFUSBPIPE pipe);

enum WDF_MEMORY_DESCRIPTOR_TYPE {
    WdfMemoryDescriptorTypeInvalid = 0,
    WdfMemoryDescriptorTypeBuffer,
    WdfMemoryDescriptorTypeHandle,
};
struct WDF_MEMORY_DESCRIPTOR {
    WDF_MEMORY_DESCRIPTOR_TYPE Type;
    union {
        struct {
            PVOID Buffer;
            ULONG Length;
        } BufferType;
        struct {
            WDFMEMORY Memory;
            PWDFMEMORY_OFFSET Offsets;
        } HandleType;
    } u;
};
inline void WDF_MEMORY_DESCRIPTOR_INIT_BUFFER(WDF_MEMORY_DESCRIPTOR* descriptor, PVOID buffer, ULONG length) {
    *descriptor = WDF_MEMORY_DESCRIPTOR{};
    descriptor->Type = WdfMemoryDescriptorTypeBuffer;
    descriptor->u.BufferType.Buffer = buffer;
    descriptor->u.BufferType.Length = length;
}

// bmRequestType: bit 7 direction (1 in), bits 5-6 type (0 standard, 1 class, 2 vendor), bits 0-4
// recipient.
inline void WDF_USB_CONTROL_SETUP_PACKET_INIT(WDF_USB_CONTROL_SETUP_PACKET* packet, bool in, UCHAR type,
                                              UCHAR recipient, UCHAR request, USHORT value, USHORT index) {
    packet->bmRequestType = static_cast<UCHAR>((in ? 0x80 : 0) | (type & 3) << 5 | (recipient & 0x1F));
    packet->bRequest = request;
    packet->wValue = value;
    packet->wIndex = index;
    packet->wLength = 0;
}

// The request may be null (the layer uses one of its own). The time-out of `options` applies.
NTSTATUS WdfUsbTargetDeviceSendControlTransferSynchronously(WDFUSBDEVICE usbDevice, WDFREQUEST request,
                                                            WDF_REQUEST_SEND_OPTIONS* options,
                                                            WDF_USB_CONTROL_SETUP_PACKET* setupPacket,
                                                            WDF_MEMORY_DESCRIPTOR* memory,
                                                            ULONG* bytesTransferred);
NTSTATUS WdfUsbTargetDeviceFormatRequestForControlTransfer(WDFUSBDEVICE usbDevice, WDFREQUEST request,
                                                           WDF_USB_CONTROL_SETUP_PACKET* setupPacket,
                                                           WDFMEMORY memory, PWDFMEMORY_OFFSET offset);
NTSTATUS WdfUsbTargetPipeFormatRequestForWrite(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY memory,
                                               PWDFMEMORY_OFFSET offset);
NTSTATUS WdfUsbTargetPipeFormatRequestForRead(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY memory,
                                              PWDFMEMORY_OFFSET offset);
// The URB stays the caller's; it must outlive the request's completion.
NTSTATUS WdfUsbTargetDeviceFormatRequestForUrb(WDFUSBDEVICE usbDevice, WDFREQUEST request,
                                               WDFMEMORY urbMemory, PWDFMEMORY_OFFSET offset);
NTSTATUS WdfUsbTargetPipeFormatRequestForUrb(WDFUSBPIPE pipe, WDFREQUEST request, WDFMEMORY urbMemory,
                                             PWDFMEMORY_OFFSET offset);

enum WDF_USB_REQUEST_TYPE {
    WdfUsbRequestTypeInvalid = 0,
    WdfUsbRequestTypeDeviceControlTransfer = 3,
    WdfUsbRequestTypeDeviceUrb = 4,
    WdfUsbRequestTypePipeWrite = 5,
    WdfUsbRequestTypePipeRead = 6,
    WdfUsbRequestTypePipeUrb = 8,
};
struct WDF_USB_REQUEST_COMPLETION_PARAMS {
    USBD_STATUS UsbdStatus;
    WDF_USB_REQUEST_TYPE Type;
    union {
        struct {
            WDFMEMORY Buffer;
            USHORT Length;
        } DeviceControlTransfer;
        struct {
            WDFMEMORY Buffer;
            SIZE_T Length;
            SIZE_T Offset;
        } PipeWrite;
        struct {
            WDFMEMORY Buffer;
            SIZE_T Length;
            SIZE_T Offset;
        } PipeRead;
        struct {
            WDFMEMORY Buffer;
        } PipeUrb;
        struct {
            WDFMEMORY Buffer;
        } DeviceUrb;
    } Parameters;
};

using PFN_WDF_USB_READER_COMPLETION_ROUTINE = void (*)(WDFUSBPIPE pipe, WDFMEMORY buffer, SIZE_T numBytes,
                                                       WDFCONTEXT context);
using PFN_WDF_USB_READERS_FAILED = BOOLEAN (*)(WDFUSBPIPE pipe, NTSTATUS status, USBD_STATUS usbdStatus);
struct WDF_USB_CONTINUOUS_READER_CONFIG {
    ULONG Size;
    SIZE_T TransferLength;
    SIZE_T HeaderLength;
    SIZE_T TrailerLength;
    UCHAR NumPendingReads;
    PWDF_OBJECT_ATTRIBUTES BufferAttributes;
    PFN_WDF_USB_READER_COMPLETION_ROUTINE EvtUsbTargetPipeReadComplete;
    WDFCONTEXT EvtUsbTargetPipeReadCompleteContext;
    PFN_WDF_USB_READERS_FAILED EvtUsbTargetPipeReadersFailed;
};
inline void WDF_USB_CONTINUOUS_READER_CONFIG_INIT(WDF_USB_CONTINUOUS_READER_CONFIG* config,
                                                  PFN_WDF_USB_READER_COMPLETION_ROUTINE complete,
                                                  WDFCONTEXT context, SIZE_T transferLength) {
    *config = WDF_USB_CONTINUOUS_READER_CONFIG{};
    config->Size = sizeof(WDF_USB_CONTINUOUS_READER_CONFIG);
    config->TransferLength = transferLength;
    config->EvtUsbTargetPipeReadComplete = complete;
    config->EvtUsbTargetPipeReadCompleteContext = context;
}
// An IN bulk or interrupt pipe reads continuously while its target is started, with
// NumPendingReads reads (0: two) in flight; completions run at DISPATCH_LEVEL. A failed read
// goes to EvtUsbTargetPipeReadersFailed: TRUE resets the pipe and reads on, FALSE (or no
// callback) stops the reader until its target is started again.
NTSTATUS WdfUsbTargetPipeConfigContinuousReader(WDFUSBPIPE pipe, WDF_USB_CONTINUOUS_READER_CONFIG* config);

enum WDF_IO_TARGET_SENT_IO_ACTION {
    WdfIoTargetSentIoUndefined = 0,
    WdfIoTargetCancelSentIo,
    WdfIoTargetWaitForSentIoToComplete,
    WdfIoTargetLeaveSentIoPending,
};
// A pipe's target: a stopped pipe refuses new requests with STATUS_INVALID_DEVICE_STATE.
NTSTATUS WdfIoTargetStart(WDFIOTARGET target);
// At PASSIVE_LEVEL it waits until the sent requests are back (after cancelling them when asked).
void WdfIoTargetStop(WDFIOTARGET target, WDF_IO_TARGET_SENT_IO_ACTION action);
