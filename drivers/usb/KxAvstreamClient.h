#pragma once
// The audio client of the AVStream filter driver: it serves the two ring headers of the AVStream
// block, capture at offset 0 and render at the block's middle. Render frames are taken from the
// ring (after a gate of silent periods once a render pin starts) and placed on the device's
// outputs; capture frames are appended to the capture ring, and a pended threshold request
// completes once the ring holds the threshold.

#include "drivers/usb/KxAudioClient.h"
#include "vaderadado/common/KxAvsmCodes.h"
#include "vaderadado/common/KxAvstreamBlock.h"

class KxAvstreamClient : public KxAudioClient {
public:
    static constexpr ULONG kCapturePin = AVSM_AUDIO_CAPTURE_PIN;
    static constexpr ULONG kRenderPin = AVSM_AUDIO_RENDER_PIN;
    static constexpr ULONG kDefaultCaptureThreshold = 1000;
    // The half of the block a ring header with its records and data may use.
    static constexpr ULONG kHalfSize = KxAvstreamBlock::kSize / 2;

    explicit KxAvstreamClient(KxUsbAudioDevice* device);
    // Flushes the device's pended capture-threshold and render-position requests first.
    ~KxAvstreamClient() override;

    NTSTATUS LoadRegistrySettings() override;
    bool Process(KxChannelBufferRecord* record) override;
    // Refused while running unless equal to the current value (0 included).
    NTSTATUS SetBitDepth(ULONG bits) override;
    NTSTATUS SetSampleRate(ULONG rate) override;
    void DetachShared() override;

    // kBadParameter for another kind, a version other than 1, or a ring that does not lie inside
    // the half of the block (checked once here; Process then uses the kernel's copies).
    virtual NTSTATUS AttachShared(ULONG pinKind, PVOID ringHeader);
    virtual NTSTATUS StartPin(ULONG pinKind);
    virtual NTSTATUS StopPin(ULONG pinKind);
    virtual void SetCaptureThreshold(ULONG bytes);
    virtual void SetSecondThreshold(ULONG value);
    // Non-zero: a 2-channel render plays on the first two outputs.
    void SetDefeat2ChannelOutputReposition(ULONG value);

    // AVSM_SET_FORMAT's channel counts of the two pins.
    void SetCaptureChannels(ULONG channels);
    void SetRenderChannels(ULONG channels);
    ULONG ActivePins();

private:
    struct Ring {
        UCHAR* header;
        UCHAR* data;
        ULONG size;
        ULONG position; // the kernel's write (capture) or read (render) index
    };

    void Render(KxChannelBufferRecord* record, ULONG sampleBytes);
    void Capture(KxChannelBufferRecord* record, ULONG sampleBytes);
    static ULONG Fill(ULONG write, ULONG read, ULONG size);

    Ring m_capture{};
    Ring m_render{};
    ULONG m_activePins = 0;
    LONG m_gateCountdown = 0;
    ULONG m_outputGateCount = 1;
    ULONG m_defeat2ChannelReposition = 0;
    ULONG m_captureThreshold = kDefaultCaptureThreshold;
    ULONG m_secondThreshold = 0;
    ULONG m_streamRate = 0;
};
