#include "drivers/usb/tests/KxTestFamilyDevice.h"

#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxUsbMessageDevice.h"
#include "platform/kernel/KeSync.h"
#include "platform/kernel/WdfRequest.h"
#include "platform/kernel/WdfUsb.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <cstring>

namespace {

class KxTestFamilyDevice : public KxUsbMessageDevice {
public:
    explicit KxTestFamilyDevice(WDFDEVICE device) : KxUsbMessageDevice(device) {
        ++kxTestFamilyCounts().live;
        kxTestFamilyCounts().last = this;
    }
    ~KxTestFamilyDevice() override {
        --kxTestFamilyCounts().live;
        KxUsbAudioDevice* self = this;
        kxTestFamilyCounts().last.compare_exchange_strong(self, nullptr);
    }

    NTSTATUS Start() override {
        NTSTATUS status = kxTestFamilyCounts().startStatus.load();
        if (NT_SUCCESS(status)) {
            status = CreateQueues();
        }
        return NT_SUCCESS(status) ? KxUsbMessageDevice::Start() : status;
    }
    // Every interface at setting 0; the vendor interface's three pipes, found by the scan.
    NTSTATUS ConfigurePipes() override {
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS params;
        WDF_USB_DEVICE_SELECT_CONFIG_PARAMS_INIT_MULTIPLE_INTERFACES(&params, 0, nullptr);
        NTSTATUS status = WdfUsbTargetDeviceSelectConfig(m_usbDevice, WDF_NO_OBJECT_ATTRIBUTES, &params);
        m_configuredInterfaces[0] = WdfUsbTargetDeviceGetInterface(m_usbDevice, kVendorInterface);
        // Descriptors of a test without the vendor interface: no pipes to serve.
        if (!NT_SUCCESS(status) || m_configuredInterfaces[0] == nullptr) {
            return status;
        }
        status = FindEndpoints(kVendorInterface, 0);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        m_configuredPipes = WdfUsbInterfaceGetNumConfiguredPipes(m_configuredInterfaces[0]);
        for (UCHAR index = 0; index < m_configuredPipes && index < 4; ++index) {
            SetPipe(index, WdfUsbInterfaceGetConfiguredPipe(m_configuredInterfaces[0], index, nullptr));
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS ApplyPowerPolicy() override {
        ++kxTestFamilyCounts().powerPolicies;
        return KxUsbMessageDevice::ApplyPowerPolicy();
    }
    // Runs until stopped, then lingers as long as the test asks (virtual milliseconds).
    NTSTATUS EngineThreadMain() override {
        ++kxTestFamilyCounts().engineThreadsStarted;
        KeWaitForSingleObject(ThreadStopEvent(kEngineThread), Executive, KernelMode, FALSE, nullptr);
        LARGE_INTEGER linger;
        linger.QuadPart = -static_cast<LONGLONG>(kxTestFamilyCounts().engineLingerMs.load()) * 10000;
        KeDelayExecutionThread(KernelMode, FALSE, &linger);
        ++kxTestFamilyCounts().engineThreadsEnded;
        return STATUS_SUCCESS;
    }
    // The callback types 2, 3 and 5 and the codes 577-579, 585-598, 646 and 1154.
    NTSTATUS EnableMessages() override {
        for (ULONG code : {2u, 3u, 5u, 577u, 578u, 579u, 646u, 1154u}) {
            EnableMessage(code);
        }
        for (ULONG code = 585; code <= 598; ++code) {
            EnableMessage(code);
        }
        return STATUS_SUCCESS;
    }
    NTSTATUS OnImAudioGetFormat(DEVICE_CONTEXT*, FILE_CONTEXT*, WDFREQUEST request, SIZE_T, SIZE_T,
                                ULONG_PTR* replyLength) override {
        PVOID buffer = nullptr;
        const NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, 16, &buffer, nullptr);
        if (!NT_SUCCESS(status)) {
            return status;
        }
        auto* bytes = static_cast<std::uint8_t*>(buffer);
        VaderadadoMessageHeader header;
        header.size = 16;
        header.code = IM_AUDIO_GET_FORMAT;
        header.write(bytes, 16);
        std::memcpy(bytes + 12, &kTestFormatWord, 4);
        *replyLength = 16;
        return STATUS_SUCCESS;
    }
    void OnSurpriseRemoval() override {
        ++kxTestFamilyCounts().surpriseRemovals;
        KxUsbMessageDevice::OnSurpriseRemoval();
    }
    void OnIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                           ULONG controlCode) override {
        if (controlCode != kTestQueryFile) {
            KxUsbMessageDevice::OnIoDeviceControl(queue, request, outputLength, inputLength, controlCode);
            return;
        }
        PVOID buffer = nullptr;
        if (!NT_SUCCESS(
                WdfRequestRetrieveOutputBuffer(request, sizeof(KxTestFileRecord), &buffer, nullptr))) {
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
    NTSTATUS OpenAppContext(FILE_CONTEXT* file) override {
        ++kxTestFamilyCounts().opens;
        return KxUsbMessageDevice::OpenAppContext(file);
    }
    NTSTATUS CloseAppContext(FILE_CONTEXT* file) override {
        ++kxTestFamilyCounts().closes;
        return KxUsbMessageDevice::CloseAppContext(file);
    }
};

} // namespace

KxTestFamilyCounts& kxTestFamilyCounts() {
    static KxTestFamilyCounts counts;
    return counts;
}

KxUsbAudioDevice* KxMakeTestFamilyDevice(WDFDEVICE device) {
    return new KxTestFamilyDevice(device);
}
