/*
 * Wraps two framework calls that prepare a USB device: selecting a setting for each interface,
 * then arming a pipe for continuous reads. The configuration must be selected first, since the
 * pipes belong to the selected settings.
 */
#include "drivers/usb/KxUsbTargetSetup.h"

#include "drivers/usb/lib/KxPoolMemory.h"

NTSTATUS KxSelectInterfaceSettings(WDFUSBDEVICE usbDevice, const UCHAR* settings, ULONG count,
                                   UCHAR otherSetting) {
    const UCHAR interfaces = WdfUsbTargetDeviceGetNumInterfaces(usbDevice);
    WDF_USB_INTERFACE_SETTING_PAIR* pairs = nullptr;
    if (interfaces > 0) {
        pairs = static_cast<WDF_USB_INTERFACE_SETTING_PAIR*>(KxAllocate(interfaces * sizeof(*pairs)));
        if (pairs == nullptr) {
            return STATUS_NO_MEMORY;
        }
        for (UCHAR i = 0; i < interfaces; ++i) {
            pairs[i].UsbInterface = WdfUsbTargetDeviceGetInterface(usbDevice, i);
            // With three interfaces, settings {2}, count 1 and otherSetting 0, the pairs select 2,
            // 0, 0.
            pairs[i].SettingIndex = i < count ? settings[i] : otherSetting;
        }
    }
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
    WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, interfaces, pairs);
    const NTSTATUS status = WdfUsbTargetDeviceSelectConfig(usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
    // The parameters only point to the pairs, so the array must live until the selection has
    // returned.
    KxFree(pairs);
    return status;
}

NTSTATUS KxConfigureContinuousReader(WDFUSBPIPE pipe, ULONG readBytes,
                                     PFN_WDF_USB_READER_COMPLETION_ROUTINE routine, WDFCONTEXT context) {
    WDF_USB_CONTINUOUS_READER_CONFIG config;
    WDF_USB_CONTINUOUS_READER_CONFIG_INIT(&config, routine, context, readBytes);
    // Left at zero, the framework would choose its own number of pending reads.
    config.NumPendingReads = 1;
    // Cancels what was already sent; the pipe stays stopped on return, even if the configuration
    // fails.
    WdfIoTargetStop(WdfUsbTargetPipeGetIoTarget(pipe), WdfIoTargetCancelSentIo);
    return WdfUsbTargetPipeConfigContinuousReader(pipe, &config);
}
