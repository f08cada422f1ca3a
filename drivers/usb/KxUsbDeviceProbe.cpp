/*
 * Reads USB descriptors through a short-lived WDF target and reduces them to a product id or a
 * yes/no answer. The audio test checks the device descriptor's class triple first and only then
 * reads the configuration descriptor and walks it. Failures to create or read come back as 0 or
 * false, not as a status.
 */
#include "drivers/usb/KxUsbDeviceProbe.h"

#include "drivers/usb/lib/KxPoolTags.h"
#include "platform/kernel/KxTrace.h"
#include "platform/kernel/WdfUsb.h"

namespace {

// Null after a traced failure; otherwise the caller must pass the target to deleteTarget.
WDFUSBDEVICE createTarget(WDFDEVICE device) {
    WDFUSBDEVICE usb = nullptr;
    const NTSTATUS status = WdfUsbTargetDeviceCreate(device, WDF_NO_OBJECT_ATTRIBUTES, &usb);
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxUsbDeviceProbe - no USB target: 0x%08X", static_cast<unsigned>(status));
        return nullptr;
    }
    return usb;
}

void deleteTarget(WDFUSBDEVICE usb) {
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(usb));
}

bool hasAudioClass2Association(WDFUSBDEVICE usb) {
    USHORT length = 0;
    // With no buffer this call only asks for the size, so STATUS_BUFFER_TOO_SMALL is the expected
    // answer and anything else ends the test.
    NTSTATUS status = WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, nullptr, &length);
    if (status != STATUS_BUFFER_TOO_SMALL || length == 0) {
        return false;
    }
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    // The memory belongs to the target, so the target must live until the walk is over.
    attributes.ParentObject = reinterpret_cast<WDFOBJECT>(usb);
    WDFMEMORY memory = nullptr;
    PVOID buffer = nullptr;
    status = WdfMemoryCreate(&attributes, NonPagedPool, KX_TAG_DRIVER, length, &memory, &buffer);
    if (!NT_SUCCESS(status)) {
        return false;
    }
    bool found = false;
    status = WdfUsbTargetDeviceRetrieveConfigDescriptor(usb, buffer, &length);
    if (NT_SUCCESS(status) && length >= sizeof(USB_CONFIGURATION_DESCRIPTOR)) {
        const auto* bytes = static_cast<const UCHAR*>(buffer);
        const USHORT total = static_cast<const USB_CONFIGURATION_DESCRIPTOR*>(buffer)->wTotalLength;
        // The walk stays inside what was read as well as below wTotalLength.
        const USHORT end = total < length ? total : length;
        USHORT offset = 0;
        while (offset < end) {
            // A zero length would leave the offset where it is and the loop would never end.
            const UCHAR descriptorLength = bytes[offset];
            if (descriptorLength == 0) {
                break;
            }
            // The size test comes first: at offset 9 an 8-byte association needs an end of at
            // least 17.
            if (offset + sizeof(USB_INTERFACE_ASSOCIATION_DESCRIPTOR) <= end &&
                bytes[offset + 1] == USB_INTERFACE_ASSOCIATION_DESCRIPTOR_TYPE) {
                const auto* iad =
                    reinterpret_cast<const USB_INTERFACE_ASSOCIATION_DESCRIPTOR*>(bytes + offset);
                // Class 1 is audio and protocol 0x20 is version 2.0, so 1/0/0x20 matches while
                // 1/0/0x00 lets the walk go on.
                if (iad->bFunctionClass == 1 && iad->bFunctionSubClass == 0 &&
                    iad->bFunctionProtocol >= 0x20) {
                    found = true;
                    break;
                }
            }
            offset = static_cast<USHORT>(offset + descriptorLength);
        }
    }
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(memory));
    return found;
}

} // namespace

USHORT KxGetUsbProductId(WDFDEVICE device) {
    WDFUSBDEVICE usb = createTarget(device);
    if (usb == nullptr) {
        return 0;
    }
    USB_DEVICE_DESCRIPTOR descriptor;
    WdfUsbTargetDeviceGetDeviceDescriptor(usb, &descriptor);
    // The descriptor is a copy on the stack and outlives the target.
    deleteTarget(usb);
    return descriptor.idProduct;
}

bool KxIsUsbAudioClass2Device(WDFDEVICE device) {
    WDFUSBDEVICE usb = createTarget(device);
    if (usb == nullptr) {
        return false;
    }
    USB_DEVICE_DESCRIPTOR descriptor;
    WdfUsbTargetDeviceGetDeviceDescriptor(usb, &descriptor);
    // 0xEF/0x02/0x01 is the USB triple for devices that use interface associations; without it the
    // configuration is not read.
    const bool result = descriptor.bDeviceClass == 0xEF && descriptor.bDeviceSubClass == 0x02 &&
                        descriptor.bDeviceProtocol == 0x01 && hasAudioClass2Association(usb);
    deleteTarget(usb);
    return result;
}
