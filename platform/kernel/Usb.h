/*
 * Lays out the data that passes between USB drivers and the bus. A driver fills the URB member
 * that matches its function code, puts the URB in an internal control IRP, and the bus finds it
 * again with KxUrbOfIrp. Selection URBs return the pipe handles that later transfer and pipe
 * requests name. The descriptors and the setup packet are byte-exact images of what a device sends
 * or receives, whereas the URBs are in-memory records with natural alignment.
 */
#pragma once
// The USB records the host stack and its drivers share: the standard descriptors, the setup
// packet, USBD status codes and the URBs that travel to the bus in internal control requests
// (IOCTL_INTERNAL_USB_SUBMIT_URB, the URB in Parameters.Others.Argument1). The isochronous URB
// keeps the host stack's own layout, as drivers build it themselves; the others carry what the
// framework's USB target layer asks of the bus.

#include "platform/kernel/IoWdm.h"

#include <cstdint>

// Works out to 0x220003: device type 0x22 in the high word, function 0, and transfer method 3,
// under which the I/O manager leaves the buffers alone.
constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = CTL_CODE(0x22, 0, 3, FILE_ANY_ACCESS);
// Stands for the bus interface's high-speed query: the output is a ULONG, 1 at high speed.
constexpr ULONG IOCTL_INTERNAL_USB_KX_IS_HIGH_SPEED = CTL_CODE(0x22, 0x3F0, 3, FILE_ANY_ACCESS);

constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 1;
constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 2;
constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 3;
constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 4;
constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 5;
constexpr UCHAR USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE = 11;

constexpr UCHAR USB_REQUEST_GET_STATUS = 0;
constexpr UCHAR USB_REQUEST_SET_FEATURE = 3;
constexpr UCHAR USB_REQUEST_GET_DESCRIPTOR = 6;
constexpr UCHAR USB_REQUEST_SET_CONFIGURATION = 9;
constexpr UCHAR USB_REQUEST_SET_INTERFACE = 11;

// Apply to bmAttributes before comparing with the types below, since isochronous endpoints use
// higher bits too: 0x05 & 0x03 = 1, isochronous.
constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0;
constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 1;
constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 2;
constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 3;
// Set in an endpoint address for device-to-host: 0x81 is IN endpoint 1, 0x02 is OUT endpoint 2.
constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;

#pragma pack(push, 1)
// Packing lets these structures be laid directly over raw descriptor bytes. With natural alignment
// the 7-byte endpoint descriptor would grow to 8, and the 9-byte configuration descriptor to 10.
struct USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Binary-coded decimal: 0x0200 is USB 2.0.
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    // This and the other i-fields are string descriptor indexes; 0 means there is no string.
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
};
struct USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    // Bytes of the whole set, this descriptor and the interface and endpoint descriptors after it.
    // A walk steps by each bLength and must stop at this total.
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    // In units of 2 mA up to high speed, so 250 means 500 mA.
    UCHAR MaxPower;
};
struct USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    // Several descriptors may share one bInterfaceNumber and differ here; each describes another
    // set of endpoints for the same interface.
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
};
struct USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    // At high speed bits 0 to 10 are the packet size and bits 11 and 12 the extra transactions per
    // microframe: 0x1400 is 1024 bytes with 2 extra, 3072 bytes in all.
    USHORT wMaxPacketSize;
    UCHAR bInterval;
};
// Ties consecutive interfaces into one function: first 0 and count 2 cover interfaces 0 and 1.
struct USB_INTERFACE_ASSOCIATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bFirstInterface;
    UCHAR bInterfaceCount;
    UCHAR bFunctionClass;
    UCHAR bFunctionSubClass;
    UCHAR bFunctionProtocol;
    UCHAR iFunction;
};
struct WDF_USB_CONTROL_SETUP_PACKET {
    // Bit 7 is the direction, bits 5 and 6 the request type and the low five bits the recipient:
    // 0x80 is a standard read from the device.
    UCHAR bmRequestType;
    UCHAR bRequest;
    // For USB_REQUEST_GET_DESCRIPTOR the high byte is the descriptor type and the low byte its
    // index: 0x0302 asks for string 2.
    USHORT wValue;
    USHORT wIndex;
    USHORT wLength;
};
#pragma pack(pop)
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18, "device descriptor layout");
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9, "configuration descriptor layout");
static_assert(sizeof(WDF_USB_CONTROL_SETUP_PACKET) == 8, "setup packet layout");

using USBD_STATUS = LONG;
constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0;
constexpr USBD_STATUS USBD_STATUS_CRC = static_cast<USBD_STATUS>(0xC0000001);
constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<USBD_STATUS>(0xC0000004);
constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = static_cast<USBD_STATUS>(0xC0000005);
constexpr USBD_STATUS USBD_STATUS_BUFFER_OVERRUN = static_cast<USBD_STATUS>(0xC000000C);
constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<USBD_STATUS>(0x80000300);
constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = static_cast<USBD_STATUS>(0x80000600);
constexpr USBD_STATUS USBD_STATUS_BAD_START_FRAME = static_cast<USBD_STATUS>(0xC0000A00);
constexpr USBD_STATUS USBD_STATUS_TIMEOUT = static_cast<USBD_STATUS>(0xC0006000);
constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<USBD_STATUS>(0xC0007000);
constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<USBD_STATUS>(0xC0010000);
constexpr USBD_STATUS USBD_STATUS_ISO_NOT_ACCESSED_BY_HW = static_cast<USBD_STATUS>(0xC0020000);
// A sign test like NT_SUCCESS, so both the 0x8 and the 0xC codes count as failures.
constexpr bool USBD_SUCCESS(USBD_STATUS status) {
    return status >= 0;
}

using USBD_PIPE_HANDLE = PVOID;
using USBD_CONFIGURATION_HANDLE = PVOID;
using USBD_INTERFACE_HANDLE = PVOID;

// The function code in the header tells which union member of URB is valid. Abort and reset both
// use _URB_PIPE_REQUEST.
constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
constexpr USHORT URB_FUNCTION_SELECT_INTERFACE = 0x0001;
constexpr USHORT URB_FUNCTION_ABORT_PIPE = 0x0002;
constexpr USHORT URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007;
constexpr USHORT URB_FUNCTION_CONTROL_TRANSFER = 0x0008;
constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
constexpr USHORT URB_FUNCTION_ISOCH_TRANSFER = 0x000A;
constexpr USHORT URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E;

// Single bits that combine: an IN transfer that may end short carries 0x3.
constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 0x1;
constexpr ULONG USBD_SHORT_TRANSFER_OK = 0x2;
constexpr ULONG USBD_START_ISO_TRANSFER_ASAP = 0x4;

// Must stay the first member of each URB structure, so that Function and Status can be read
// through UrbHeader before the kind is known.
struct _URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
};

// Pipes as the bus hands them out at a selection.
enum USBD_PIPE_TYPE { UsbdPipeTypeControl, UsbdPipeTypeIsochronous, UsbdPipeTypeBulk, UsbdPipeTypeInterrupt };
struct USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
};
constexpr ULONG KX_USB_MAX_PIPES = 16;
struct USBD_INTERFACE_INFORMATION {
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    // Only the first NumberOfPipes entries of Pipes have meaning, and the array's fixed size caps
    // the number at 16.
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[KX_USB_MAX_PIPES];
};
constexpr ULONG KX_USB_MAX_INTERFACES = 16;

// The bus sets the configuration of the descriptor and the given setting of each interface
// listed; interfaces not listed take setting 0.
struct _URB_SELECT_CONFIGURATION {
    _URB_HEADER Hdr;
    // The URB only points at the descriptor, which must therefore stay valid until the request
    // completes.
    const USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    ULONG NumberOfInterfaces;
    USBD_INTERFACE_INFORMATION Interface[KX_USB_MAX_INTERFACES];
};
struct _URB_SELECT_INTERFACE {
    _URB_HEADER Hdr;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_INTERFACE_INFORMATION Interface;
};
struct _URB_PIPE_REQUEST {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};
struct _URB_GET_CURRENT_FRAME_NUMBER {
    _URB_HEADER Hdr;
    ULONG FrameNumber;
};
struct _URB_HCD_AREA {
    PVOID Reserved8[8];
};
// PipeHandle null: the default control pipe.
struct _URB_CONTROL_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
    // The same 8 bytes as WDF_USB_CONTROL_SETUP_PACKET.
    UCHAR SetupPacket[8];
};
struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
};
// 12 bytes, as the host stack lays each packet record out.
struct USBD_ISO_PACKET_DESCRIPTOR {
    // Counted from the start of the transfer buffer: three packets of 3072 bytes begin at 0, 3072
    // and 6144.
    ULONG Offset;
    ULONG Length;
    USBD_STATUS Status;
};
static_assert(sizeof(USBD_ISO_PACKET_DESCRIPTOR) == 12, "packet record layout");
struct _URB_ISOCH_TRANSFER {
    _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct URB* UrbLink;
    _URB_HCD_AREA hca;
    ULONG StartFrame;
    ULONG NumberOfPackets;
    ULONG ErrorCount;
    USBD_ISO_PACKET_DESCRIPTOR IsoPacket[1]; // NumberOfPackets records follow the head
};

// Sized by its largest member, the configuration selection with its 16 interfaces of 16 pipes. An
// isochronous URB allocated with GET_ISO_URB_SIZE can be much smaller, so do not copy a URB by
// value through this type.
struct URB {
    union {
        _URB_HEADER UrbHeader;
        _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
        _URB_SELECT_INTERFACE UrbSelectInterface;
        _URB_PIPE_REQUEST UrbPipeRequest;
        _URB_GET_CURRENT_FRAME_NUMBER UrbGetCurrentFrameNumber;
        _URB_CONTROL_TRANSFER UrbControlTransfer;
        _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
        _URB_ISOCH_TRANSFER UrbIsochronousTransfer;
    };
};
using PURB = URB*;

// Bytes of an isochronous URB of `packets` packet records.
constexpr ULONG GET_ISO_URB_SIZE(ULONG packets) {
    // Counts from the offset of the first record, as the structure's own size already includes one
    // record and padding. With 64-bit pointers 8 packets take 140 + 8 * 12 = 236 bytes.
    return static_cast<ULONG>(offsetof(_URB_ISOCH_TRANSFER, IsoPacket) +
                              packets * sizeof(USBD_ISO_PACKET_DESCRIPTOR));
}

// Meaningful only while the current stack location holds IOCTL_INTERNAL_USB_SUBMIT_URB; for other
// requests Argument1 is something else.
inline PURB KxUrbOfIrp(PIRP irp) {
    return static_cast<PURB>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
}
