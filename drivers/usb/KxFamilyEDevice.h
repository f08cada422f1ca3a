#pragma once
// The device class of the two-channel unit of product id 0x5167: 2 capture and 2 render channels
// of 24 bits in 4-byte slots at 48 kHz, 6 frames of 8 bytes per microframe, implicit feedback, on
// three interfaces: 0 audio control, 1 streaming OUT and 2 streaming IN (setting 1 each).
//
// A start from idle tells the unit its sampling frequency (an audio-class-1 endpoint request, to
// the IN endpoint, then the OUT one), then selects the whole configuration again with the
// streaming settings; the last stop selects the idle settings. Both run on the stream thread, and
// StartStreaming and StopStreaming wait for it themselves, with the stream lock let go. ASIO's
// render is mixed with the render channel gains, as AVStream's is.

#include "drivers/usb/KxStreamFamilyDevice.h"

class KxFamilyEDevice : public KxStreamFamilyDevice {
public:
    static constexpr ULONG kChannels = 2;
    static constexpr ULONG kSlotBytes = 4;
    static constexpr ULONG kFrameBytes = kChannels * kSlotBytes;
    static constexpr ULONG kWorkBufferBytes = 1536;
    static constexpr ULONG kDefaultPacketsPerQuantum = 2;
    static constexpr ULONG kEmptyRingFrameBytes = 4 * 96;
    static constexpr ULONG kEmptyTransferFrames = 8;
    static constexpr ULONG kStreamThreadQuietMs = 10000;
    static constexpr UCHAR kOutInterface = 1;
    static constexpr UCHAR kInInterface = 2;
    // The sampling-frequency request: SET_CUR of the endpoint's frequency control.
    static constexpr UCHAR kSetCurRequestType = 0x22;
    static constexpr UCHAR kSetCur = 0x01;
    static constexpr USHORT kSamplingFrequencyControl = 0x0100;

    explicit KxFamilyEDevice(WDFDEVICE device);
    ~KxFamilyEDevice() override;

    // The queues, the message device's start, the IN-length ring, the idle settings (unchecked)
    // and the stream thread.
    NTSTATUS Start() override;
    NTSTATUS EnableMessages() override;
    // The endpoints of interface 1 and 2 at setting 1; no configuration descriptor: refused.
    NTSTATUS ConfigurePipes() override;
    // 588: b + 149 and 3 b + 149 + r / 1000 x s x q, in frames.
    void AsioLatencyReply(ULONG* input, ULONG* output) override;
    Latencies ComputeFamilyLatencies(float clientRate, float bufferFrames, ULONG slots,
                                     ULONG packetsPerQuantum) const;

    // The request to the iso IN endpoint, then (when that succeeded) to the OUT one; nothing
    // without both endpoints.
    NTSTATUS SetSamplingFrequency(ULONG rate);

protected:
    // The sampling frequency, then the pairs (0, 0), (1, 1), (2, 1).
    NTSTATUS SelectStreamingConfiguration() override;
    // The pairs (0, 0), (1, 0), (2, 0); the iso pipes are cleared.
    NTSTATUS SelectIdleConfiguration() override;
    // Bulk pipes of any interface are the base's pair.
    void TakePipe(UCHAR interfaceNumber, WDFUSBPIPE pipe,
                  const WDF_USB_PIPE_INFORMATION& information) override;
};

KxUsbAudioDevice* KxMakeFamilyEDevice(WDFDEVICE device);
