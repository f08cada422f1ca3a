#include "drivers/usb/tests/KxTestFamilyDevice.h"

#include "drivers/usb/KxDriverContexts.h"
#include "platform/kernel/WdfRequest.h"

namespace {

class KxTestFamilyDevice : public KxUsbAudioDevice {
public:
    explicit KxTestFamilyDevice(WDFDEVICE device) : KxUsbAudioDevice(device) { ++kxTestFamilyCounts().live; }
    ~KxTestFamilyDevice() override { --kxTestFamilyCounts().live; }

    NTSTATUS Start() override { return kxTestFamilyCounts().startStatus.load(); }
    NTSTATUS OnD0Entry(WDF_POWER_DEVICE_STATE) override { return STATUS_SUCCESS; }
    NTSTATUS OnD0Exit(WDF_POWER_DEVICE_STATE) override { return STATUS_SUCCESS; }
    void OnSurpriseRemoval() override { ++kxTestFamilyCounts().surpriseRemovals; }
    void OnIoDeviceControl(WDFQUEUE, WDFREQUEST request, SIZE_T, SIZE_T, ULONG controlCode) override {
        PVOID buffer = nullptr;
        if (controlCode != kTestQueryFile || !NT_SUCCESS(WdfRequestRetrieveOutputBuffer(
                                                 request, sizeof(KxTestFileRecord), &buffer, nullptr))) {
            WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
            return;
        }
        const FILE_CONTEXT* file = KxGetFileContext(WdfRequestGetFileObject(request));
        auto* record = static_cast<KxTestFileRecord*>(buffer);
        record->userAddress = reinterpret_cast<std::uintptr_t>(file->userAddress);
        record->userAsioArea = reinterpret_cast<std::uintptr_t>(file->userAsioArea);
        record->mappedBytes = file->mappedBytes;
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, sizeof(KxTestFileRecord));
    }
    void OnIoInternalDeviceControl(WDFQUEUE, WDFREQUEST request, SIZE_T, SIZE_T, ULONG) override {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    void OnIoInCallerContext(WDFREQUEST) override {}
    void OpenAppContext(FILE_CONTEXT*) override { ++kxTestFamilyCounts().opens; }
    void CloseAppContext(FILE_CONTEXT*) override { ++kxTestFamilyCounts().closes; }
};

} // namespace

KxTestFamilyCounts& kxTestFamilyCounts() {
    static KxTestFamilyCounts counts;
    return counts;
}

KxUsbAudioDevice* KxMakeTestFamilyDevice(WDFDEVICE device) {
    return new KxTestFamilyDevice(device);
}
