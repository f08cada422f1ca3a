/*
 * Drives a two-channel USB audio unit by giving the base class a fixed stream geometry and
 * overriding the points where this unit differs: how streaming and idle settings are selected,
 * where bulk pipes go and how latency is computed. Start builds the queues and the IN-length ring,
 * puts the unit in its idle settings and starts the stream thread last. That thread later runs the
 * two Select methods, and going to streaming sends the sample rate before the settings. The
 * destructor ends the thread before the transfers are freed.
 */
#include "drivers/usb/KxFamilyEDevice.h"

#include "drivers/usb/KxAsioClient.h"
#include "drivers/usb/lib/KxFpuGuard.h"
#include "drivers/usb/lib/KxPoolMemory.h"
#include "platform/kernel/KxTrace.h"

#include <cstring>

namespace {

constexpr ULONG kRequestBufferBytes = 100;
constexpr ULONG kBulkInSlot = 0;
constexpr ULONG kBulkOutSlot = 1;
constexpr float kLatencyFrames = 149.0f;

// Value-initialised first, so a field not set here is zero. With waitsInside true, starting and
// stopping a stream wait for the stream thread themselves; family F sets it false and lets its
// caller wait.
KxStreamFamilyDevice::Geometry familyEGeometry() {
    KxStreamFamilyDevice::Geometry geometry{};
    geometry.channels = KxFamilyEDevice::kChannels;
    geometry.slotBytes = KxFamilyEDevice::kSlotBytes;
    geometry.workBufferBytes = KxFamilyEDevice::kWorkBufferBytes;
    geometry.asioRenderWithGain = true;
    geometry.expectedInFrames = 0;
    geometry.emptyRingBytes = KxFamilyEDevice::kEmptyRingFrameBytes;
    geometry.emptyRingPerMicroframe = true;
    geometry.testTone = true;
    geometry.emptyTransferFrames = KxFamilyEDevice::kEmptyTransferFrames;
    geometry.packetsPerQuantum = KxFamilyEDevice::kDefaultPacketsPerQuantum;
    geometry.streamThreadQuietMs = KxFamilyEDevice::kStreamThreadQuietMs;
    geometry.waitsInside = true;
    return geometry;
}

} // namespace

KxFamilyEDevice::KxFamilyEDevice(WDFDEVICE device) : KxStreamFamilyDevice(device, familyEGeometry()) {}

// The thread has to end here and not in a base destructor: it calls this class's Select overrides,
// and once this body has finished virtual calls no longer reach them. The transfers follow, when
// the thread can no longer use them.
KxFamilyEDevice::~KxFamilyEDevice() {
    EndStreamThread();
    FreeTransfers();
}

NTSTATUS KxFamilyEDevice::Start() {
    NTSTATUS status = CreateQueues();
    if (NT_SUCCESS(status)) {
        status = KxUsbMessageDevice::Start();
    }
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // One ULONG for each packet and one more: 16 packets, for example, take 16 x 4 + 4 = 68 bytes.
    if (!m_inLengths.Create(PacketsPerBuffer() * sizeof(ULONG) + sizeof(ULONG))) {
        return STATUS_UNSUCCESSFUL;
    }
    // The result does not decide the outcome of Start. The thread comes last because the queues,
    // the ring and the idle settings have to be in place before it runs.
    SelectIdleConfiguration();
    return StartThreadInSlot(kStreamThread, KxStreamThreadProc);
}

NTSTATUS KxFamilyEDevice::EnableMessages() {
    for (ULONG code : {2u, 3u, 577u, 578u, 579u}) {
        EnableMessage(code);
    }
    // Both ends are included, so this enables 14 codes. 588, which AsioLatencyReply answers, is
    // among them.
    for (ULONG code = 585; code <= 598; ++code) {
        EnableMessage(code);
    }
    return STATUS_SUCCESS;
}

NTSTATUS KxFamilyEDevice::ConfigurePipes() {
    if (m_configuration == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    FindEndpoints(kOutInterface, 1);
    return FindEndpoints(kInInterface, 1);
}

NTSTATUS KxFamilyEDevice::SetSamplingFrequency(ULONG rate) {
    // Without both endpoints there is nothing to tell the unit, which counts as success, so
    // SelectStreamingConfiguration still goes on to select its settings.
    if (m_isochInEndpoint == nullptr || m_isochOutEndpoint == nullptr) {
        return STATUS_SUCCESS;
    }
    auto* buffer = static_cast<UCHAR*>(KxAllocate(kRequestBufferBytes));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    NTSTATUS status = STATUS_SUCCESS;
    for (const USB_ENDPOINT_DESCRIPTOR* endpoint : {m_isochInEndpoint, m_isochOutEndpoint}) {
        // One buffer serves both requests and is filled afresh for each, so the second does not
        // depend on what the first left in it.
        std::memset(buffer, 0, kRequestBufferBytes);
        std::memcpy(buffer, &rate, sizeof(rate));
        WDF_USB_CONTROL_SETUP_PACKET setup{};
        setup.bmRequestType = kSetCurRequestType;
        setup.bRequest = kSetCur;
        setup.wValue = kSamplingFrequencyControl;
        setup.wIndex = endpoint->bEndpointAddress & 0x7F;
        setup.wLength = sizeof(rate);
        status = SendControlTransferSync(&setup, buffer);
        KX_TRACE("KxFamilyEDevice::SetSamplingFrequency - endpoint 0x%02X, %u Hz: 0x%08X",
                 endpoint->bEndpointAddress, static_cast<unsigned>(rate), static_cast<unsigned>(status));
        // Leaves the loop instead of returning, so the buffer is freed on this path too and the
        // caller gets the status of the request that failed.
        if (!NT_SUCCESS(status)) {
            break;
        }
    }
    KxFree(buffer);
    return status;
}

NTSTATUS KxFamilyEDevice::SelectStreamingConfiguration() {
    // The rate goes out while the previous settings are still selected. If the unit refuses it,
    // the streaming settings are not selected at all.
    const NTSTATUS status = SetSamplingFrequency(static_cast<ULONG>(m_deviceFormat.sampleRate));
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // The index is the interface number and the value its alternate setting: interface 0 stays at
    // 0, and 1 and 2 go to 1. The array length tells SelectConfiguration how many interfaces there
    // are.
    static const UCHAR settings[] = {0, 1, 1};
    return SelectConfiguration(settings, sizeof(settings));
}

NTSTATUS KxFamilyEDevice::SelectIdleConfiguration() {
    static const UCHAR settings[] = {0, 0, 0};
    const NTSTATUS status = SelectConfiguration(settings, sizeof(settings));
    // Setting 0 takes the isochronous pipes away, so their handles must not be used afterwards. If
    // the selection failed they are kept.
    if (NT_SUCCESS(status)) {
        DropIsochPipes();
    }
    return status;
}

void KxFamilyEDevice::TakePipe(UCHAR interfaceNumber, WDFUSBPIPE pipe,
                               const WDF_USB_PIPE_INFORMATION& information) {
    if (information.PipeType == WdfUsbPipeTypeBulk) {
        // The top bit of the address gives the direction: 0x81 is IN and goes to slot 0, 0x02 is
        // OUT and goes to slot 1.
        const bool in = (information.EndpointAddress & USB_ENDPOINT_DIRECTION_MASK) != 0;
        SetPipe(in ? kBulkInSlot : kBulkOutSlot, pipe);
        return;
    }
    KxStreamFamilyDevice::TakePipe(interfaceNumber, pipe, information);
}

void KxFamilyEDevice::AsioLatencyReply(ULONG* input, ULONG* output) {
    const ULONG ppq = ReportedPacketsPerQuantum();
    KxFpuGuard fpu;
    // Kernel code must preserve the floating-point state around float work, and the conversions of
    // the arguments below already count as such. ComputeFamilyLatencies has a guard of its own, so
    // it can also be called alone.
    fpu.Save();
    const Latencies latencies = ComputeFamilyLatencies(
        static_cast<float>(m_asioClient->GetSampleRate()),
        static_cast<float>(KxAsioClient::BufferFramesForPpq(ppq)), GetTransferSlotCount(), ppq);
    fpu.Restore();
    *input = latencies.input;
    *output = latencies.output;
}

KxStreamFamilyDevice::Latencies KxFamilyEDevice::ComputeFamilyLatencies(float clientRate, float bufferFrames,
                                                                        ULONG slots,
                                                                        ULONG packetsPerQuantum) const {
    KxFpuGuard fpu;
    fpu.Save();
    Latencies latencies;
    latencies.input = static_cast<ULONG>(static_cast<LONG>(bufferFrames + kLatencyFrames));
    // clientRate / 1000 is frames per millisecond, so slots x packetsPerQuantum acts as a time in
    // milliseconds. With 256 buffer frames, 4 slots and 2 packets per quantum at 48000 Hz this
    // gives 768 + 149 + 384 = 1301, and the input above 405. The cast drops the fraction: at 44100
    // Hz, 1269.8 becomes 1269.
    latencies.output = static_cast<ULONG>(static_cast<LONG>(3.0f * bufferFrames + kLatencyFrames +
                                                            clientRate / 1000.0f * static_cast<float>(slots) *
                                                                static_cast<float>(packetsPerQuantum)));
    fpu.Restore();
    return latencies;
}

// The object cannot stream yet: Start has to succeed first, as it creates the queues, the ring and
// the thread.
KxUsbAudioDevice* KxMakeFamilyEDevice(WDFDEVICE device) {
    return new KxFamilyEDevice(device);
}
