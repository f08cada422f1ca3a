#pragma once
// The root of the driver's device classes as the shell sees it: every framework callback of the
// shell ends in one of these operations. One object per started device, from the driver's
// allocation operator.

#include "drivers/usb/lib/KxPoolObject.h"
#include "platform/kernel/WdfDevice.h"
#include "platform/kernel/WdfIoQueue.h"

struct FILE_CONTEXT;

class KxUsbAudioDevice : public KxPoolObject {
public:
    explicit KxUsbAudioDevice(WDFDEVICE device) : m_device(device) {}
    virtual ~KxUsbAudioDevice() = default;
    KxUsbAudioDevice(const KxUsbAudioDevice&) = delete;
    KxUsbAudioDevice& operator=(const KxUsbAudioDevice&) = delete;

    virtual NTSTATUS Start() = 0;
    virtual NTSTATUS OnD0Entry(WDF_POWER_DEVICE_STATE previous) = 0;
    virtual NTSTATUS OnD0Exit(WDF_POWER_DEVICE_STATE target) = 0;
    virtual void OnSurpriseRemoval() = 0;
    virtual void OnIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength,
                                   SIZE_T inputLength, ULONG controlCode) = 0;
    virtual void OnIoInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength,
                                           SIZE_T inputLength, ULONG controlCode) = 0;
    virtual void OnIoInCallerContext(WDFREQUEST request) = 0;
    virtual void OpenAppContext(FILE_CONTEXT* file) = 0;
    virtual void CloseAppContext(FILE_CONTEXT* file) = 0;

protected:
    WDFDEVICE m_device;
};
