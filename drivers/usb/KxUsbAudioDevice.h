#pragma once
// The root of the driver's device classes: every framework callback of the shell ends in one of
// these operations. It keeps the capability record and the device state, routes the user and
// internal control codes to their operations and answers the USB-library codes. One object per
// started device, from the driver's allocation operator.

#include "drivers/usb/KxAppContextList.h"
#include "drivers/usb/lib/KxPoolObject.h"
#include "platform/kernel/Usb.h"
#include "platform/kernel/WdfDevice.h"
#include "platform/kernel/WdfIoQueue.h"
#include "platform/kernel/WdfUsb.h"
#include "vaderadado/common/VaderadadoDevCaps.h"

struct DEVICE_CONTEXT;
struct FILE_CONTEXT;

class KxUsbAudioDevice : public KxPoolObject {
public:
    // The device state: user control codes are served only while started.
    static constexpr ULONG kStateStarted = 1;
    static constexpr ULONG kStateStopped = 5;

    // Application ids run 32..255.
    static constexpr ULONG kFirstAppContextId = 32;
    static constexpr ULONG kAppContextIdLimit = 256;

    explicit KxUsbAudioDevice(WDFDEVICE device);
    // Ends the application contexts still listed (their handles outlive a restart of the device).
    virtual ~KxUsbAudioDevice();
    KxUsbAudioDevice(const KxUsbAudioDevice&) = delete;
    KxUsbAudioDevice& operator=(const KxUsbAudioDevice&) = delete;

    // The USB side: the message set, the target and its device descriptor.
    virtual NTSTATUS Start();
    virtual NTSTATUS OnD0Entry(WDF_POWER_DEVICE_STATE previous);
    virtual NTSTATUS OnD0Exit(WDF_POWER_DEVICE_STATE target);
    // Every application gets the end of callbacks and the clients stop; the state stays.
    virtual void OnSurpriseRemoval();
    // User mode, through the default queue.
    virtual void OnIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength,
                                   SIZE_T inputLength, ULONG controlCode);
    // The stream driver; not bound to the device state.
    virtual void OnIoInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength,
                                           SIZE_T inputLength, ULONG controlCode);
    virtual void OnIoInCallerContext(WDFREQUEST request);
    // From the create of an application handle: a context with the next free id, started and
    // listed. With all 224 ids in use the handle gets none (traced).
    virtual NTSTATUS OpenAppContext(FILE_CONTEXT* file);
    virtual NTSTATUS CloseAppContext(FILE_CONTEXT* file);
    virtual void RequestReset() { NotifyClients(2); }
    // Posts the code to every application; 2 also counts a reset request.
    virtual void NotifyClients(ULONG code);
    // The current id, the counter moved on past it; ids in use are skipped. 0 when all are in use.
    ULONG NextAppContextId();
    KxAppContextList& AppContexts() { return m_appContexts; }
    ULONG ResetRequests() const { return m_resetRequests; }

    // Sets the family's codes in the capability record, once while starting.
    virtual NTSTATUS EnableMessages() { return STATUS_SUCCESS; }
    void EnableMessage(ULONG code) { m_caps.enable(code); }
    // Success when enabled, else 0x80000000; codes outside 0..1215 have no bit.
    NTSTATUS IsMessageEnabled(ULONG code) const;
    ULONG DeviceState() const { return m_deviceState; }

    // The handler slots. The request is completed by the routing unless STATUS_PENDING is
    // returned; the reply length is set to 0 before each call.
    virtual NTSTATUS PrepareMessageInCallerContext(DEVICE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnInternalMessage(DEVICE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnMessage(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnGetDevCaps(WDFQUEUE, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnCallback(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnGetAppContext(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnInternalIoctl(ULONG, WDFREQUEST, SIZE_T, SIZE_T, ULONG_PTR*) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    virtual NTSTATUS OnUsbLibIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                                   ULONG_PTR* replyLength);
    virtual NTSTATUS OnGetDeviceDescriptor(WDFREQUEST request, SIZE_T outputLength, ULONG_PTR* replyLength);
    // The two status bytes that fit the output, and their count.
    virtual NTSTATUS OnGetDeviceStatus(WDFREQUEST request, SIZE_T outputLength, ULONG_PTR* replyLength);
    // The message device performs control transfers; `length` in, bytes moved out.
    virtual NTSTATUS SendControlTransferSync(const WDF_USB_CONTROL_SETUP_PACKET&, PVOID, ULONG*) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }

protected:
    static bool IsInternalIoctl(ULONG code);

    WDFDEVICE m_device;
    WDFUSBDEVICE m_usbDevice = nullptr;
    USB_DEVICE_DESCRIPTOR m_deviceDescriptor{};
    VaderadadoDevCaps m_caps;
    volatile ULONG m_deviceState = kStateStopped;
    KxAppContextList m_appContexts;
    bool m_appContextsReady = false;
    ULONG m_nextAppContextId = kFirstAppContextId;
    volatile LONG m_resetRequests = 0;

private:
    // Marks every application context device-gone (or back), which wakes its thread.
    void SetAppContextsTerminate(bool terminate);
};
