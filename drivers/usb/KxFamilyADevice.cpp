/*
 * Describes a two-channel stream device to its base class mostly through data: the geometry sets
 * sizes and switches, and the overrides choose the interface setting and leave out the power work.
 * Start creates the queues and continues with the message device's start, and ConfigurePipes
 * selects the setting before it scans the endpoints.
 */
#include "drivers/usb/KxFamilyADevice.h"

namespace {

KxStreamFamilyDevice::Geometry familyAGeometry() {
    // Value-initialised, so a field not set below is zero.
    KxStreamFamilyDevice::Geometry geometry{};
    geometry.channels = 2;
    geometry.slotBytes = KxStreamFamilyDevice::kSampleBytes;
    geometry.workBufferBytes = KxStreamFamilyDevice::kMaxWorkBufferBytes;
    geometry.asioRenderWithGain = false;
    geometry.expectedInFrames = 0;
    geometry.emptyRingBytes = 0;
    geometry.emptyRingPerMicroframe = false;
    geometry.testTone = false;
    geometry.emptyTransferFrames = 0;
    geometry.packetsPerQuantum = 1;
    geometry.streamThreadQuietMs = 0;
    geometry.waitsInside = false;
    return geometry;
}

} // namespace

KxFamilyADevice::KxFamilyADevice(WDFDEVICE device) : KxStreamFamilyDevice(device, familyAGeometry()) {}

// Done here, while the object is still a KxFamilyADevice and virtual calls reach its overrides.
KxFamilyADevice::~KxFamilyADevice() {
    FreeTransfers();
}

NTSTATUS KxFamilyADevice::Start() {
    const NTSTATUS status = CreateQueues();
    // Names KxUsbMessageDevice directly, so a Start in KxStreamFamilyDevice would not run.
    return NT_SUCCESS(status) ? KxUsbMessageDevice::Start() : status;
}

NTSTATUS KxFamilyADevice::ConfigurePipes() {
    if (m_configuration == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const NTSTATUS status = SelectStreamingConfiguration();
    if (!NT_SUCCESS(status)) {
        return status;
    }
    return FindEndpoints(0, kScannedSetting);
}

NTSTATUS KxFamilyADevice::OnD0Entry(WDF_POWER_DEVICE_STATE) {
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyADevice::OnD0Exit(WDF_POWER_DEVICE_STATE) {
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyADevice::OnInternalIoctl(ULONG code, WDFREQUEST request, SIZE_T outputLength,
                                          SIZE_T inputLength, ULONG_PTR* replyLength) {
    *replyLength = 0;
    return KxUsbAudioDevice::OnInternalIoctl(code, request, outputLength, inputLength, replyLength);
}

NTSTATUS KxFamilyADevice::SelectStreamingConfiguration() {
    // One setting for each interface; the array's size is the interface count.
    static const UCHAR settings[] = {kSelectedSetting};
    return SelectConfiguration(settings, sizeof(settings));
}

NTSTATUS KxFamilyADevice::SelectIdleConfiguration() {
    // Reports success without touching the device, so the streaming setting stays selected.
    return STATUS_SUCCESS;
}

KxUsbAudioDevice* KxMakeFamilyADevice(WDFDEVICE device) {
    return new KxFamilyADevice(device);
}
