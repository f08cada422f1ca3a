/*
 * Prints USB descriptors to the kernel trace as plain numbers, one trace call for each descriptor.
 * KxDumpConfiguration is the driver of the rest: it walks the raw configuration buffer from
 * descriptor to descriptor, copies each known type into a local struct and hands it to the
 * matching printer, while other types fall to the header printer. The device descriptor is not
 * part of that buffer and has to be dumped by a separate call. No state is kept between calls.
 */
#include "drivers/usb/KxDescriptorDump.h"

#include "drivers/usb/KxTraceNames.h"
#include "platform/kernel/KxTrace.h"

#include <cstring>

void KxDumpDeviceDescriptor(const USB_DEVICE_DESCRIPTOR& d) {
    KX_TRACE("Device Descriptor: bLength %u, bDescriptorType %u, bcdUSB 0x%04X, bDeviceClass 0x%02X, "
             "bDeviceSubClass 0x%02X, bDeviceProtocol 0x%02X, bMaxPacketSize0 %u, idVendor 0x%04X, "
             "idProduct 0x%04X, bcdDevice 0x%04X, iManufacturer %u, iProduct %u, iSerialNumber %u, "
             "bNumConfigurations %u",
             d.bLength, d.bDescriptorType, d.bcdUSB, d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol,
             d.bMaxPacketSize0, d.idVendor, d.idProduct, d.bcdDevice, d.iManufacturer, d.iProduct,
             d.iSerialNumber, d.bNumConfigurations);
}

// MaxPower is printed raw; on a USB 2.0 device it counts units of 2 mA, so 50 in the log means 100
// mA.
void KxDumpConfigurationDescriptor(const USB_CONFIGURATION_DESCRIPTOR& d) {
    KX_TRACE("Configuration Descriptor: bLength %u, bDescriptorType %u, wTotalLength %u, bNumInterfaces %u, "
             "bConfigurationValue %u, iConfiguration %u, bmAttributes 0x%02X, MaxPower %u",
             d.bLength, d.bDescriptorType, d.wTotalLength, d.bNumInterfaces, d.bConfigurationValue,
             d.iConfiguration, d.bmAttributes, d.MaxPower);
}

void KxDumpInterfaceDescriptor(const USB_INTERFACE_DESCRIPTOR& d) {
    KX_TRACE(
        "Interface Descriptor: bLength %u, bDescriptorType %u, bInterfaceNumber %u, bAlternateSetting %u, "
        "bNumEndpoints %u, bInterfaceClass 0x%02X, bInterfaceSubClass 0x%02X, bInterfaceProtocol 0x%02X, "
        "iInterface %u",
        d.bLength, d.bDescriptorType, d.bInterfaceNumber, d.bAlternateSetting, d.bNumEndpoints,
        d.bInterfaceClass, d.bInterfaceSubClass, d.bInterfaceProtocol, d.iInterface);
}

// The address is in hex because bit 7 is the direction: 0x81 is IN endpoint 1, 0x01 is OUT
// endpoint 1. The packet size is the raw field, so on a high-speed endpoint 5120 (0x1400) means
// three transactions of 1024 bytes.
void KxDumpEndpointDescriptor(const USB_ENDPOINT_DESCRIPTOR& d) {
    KX_TRACE(
        "Endpoint Descriptor: bLength %u, bDescriptorType %u, bEndpointAddress 0x%02X, bmAttributes 0x%02X, "
        "wMaxPacketSize %u, bInterval %u",
        d.bLength, d.bDescriptorType, d.bEndpointAddress, d.bmAttributes, d.wMaxPacketSize, d.bInterval);
}

// Reads bytes 0 and 1 without a check, so the caller must have at least two readable bytes.
void KxDumpDescriptorHeader(const UCHAR* descriptor) {
    KX_TRACE("Descriptor: bLength %u, bDescriptorType 0x%02X (%s)", descriptor[0], descriptor[1],
             KxUsbDescriptorTypeName(descriptor[1]));
}

void KxDumpConfiguration(const USB_CONFIGURATION_DESCRIPTOR* configuration) {
    if (configuration == nullptr) {
        return;
    }
    const auto* begin = reinterpret_cast<const UCHAR*>(configuration);
    // The end comes from the descriptor's own field, so the caller must pass a buffer that really
    // holds wTotalLength bytes, not just the 9-byte head.
    const UCHAR* end = begin + configuration->wTotalLength;
    // The tests depend on their order: two bytes must be left before the length is read, a length
    // below 2 would stall the walk, and the last test keeps the copies below inside the buffer.
    // With descriptors of 9, 9, 7 and 7 bytes and a total of 32, `at` stands at 0, 9, 18 and 25,
    // then stops at 32.
    for (const UCHAR* at = begin; at + 2 <= end && at[0] >= 2 && at + at[0] <= end; at += at[0]) {
        // Copied out: a descriptor in the buffer need not be aligned for its type.
        if (at[1] == USB_CONFIGURATION_DESCRIPTOR_TYPE && at[0] >= sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
            USB_CONFIGURATION_DESCRIPTOR d;
            std::memcpy(&d, at, sizeof(d));
            KxDumpConfigurationDescriptor(d);
        } else if (at[1] == USB_INTERFACE_DESCRIPTOR_TYPE && at[0] >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
            USB_INTERFACE_DESCRIPTOR d;
            std::memcpy(&d, at, sizeof(d));
            KxDumpInterfaceDescriptor(d);
        } else if (at[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && at[0] >= 7) {
            // Seven bytes is the standard endpoint descriptor. Zeroing first keeps `d` fully
            // defined if the type is padded beyond that, and the extra two bytes of a 9-byte USB
            // Audio 1.0 endpoint are left out.
            USB_ENDPOINT_DESCRIPTOR d{};
            std::memcpy(&d, at, 7);
            KxDumpEndpointDescriptor(d);
        } else {
            // Also reached by a configuration, interface or endpoint descriptor that is too short
            // for its type.
            KxDumpDescriptorHeader(at);
        }
    }
}
