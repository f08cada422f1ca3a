#pragma once
// The device class of product id 0x4141: the base's stream format on one interface, selected at
// setting index 1 with the endpoints of setting 2 scanned. Its power-up and power-down do
// nothing, so the device state never becomes started and every control code from user mode,
// DEV_CAPS and the application id included, is refused (STATUS_INVALID_DEVICE_REQUEST). It
// enables no message.

#include "drivers/usb/KxStreamFamilyDevice.h"

class KxFamilyADevice : public KxStreamFamilyDevice {
public:
    static constexpr UCHAR kSelectedSetting = 1;
    static constexpr UCHAR kScannedSetting = 2;

    explicit KxFamilyADevice(WDFDEVICE device);
    ~KxFamilyADevice() override;

    // The queues, then the message device's start.
    NTSTATUS Start() override;
    // Interface 0 at setting 1, the iso pipes taken, setting 2's endpoints scanned; no
    // configuration descriptor: refused.
    NTSTATUS ConfigurePipes() override;
    // Neither changes the device state.
    NTSTATUS OnD0Entry(WDF_POWER_DEVICE_STATE previous) override;
    NTSTATUS OnD0Exit(WDF_POWER_DEVICE_STATE target) override;
    // The base device's answer to every internal code: refused.
    NTSTATUS OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                             ULONG_PTR* replyLength) override;

protected:
    NTSTATUS SelectStreamingConfiguration() override;
    NTSTATUS SelectIdleConfiguration() override;
};

KxUsbAudioDevice* KxMakeFamilyADevice(WDFDEVICE device);
