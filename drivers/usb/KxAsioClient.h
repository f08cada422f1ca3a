#pragma once
// The audio client of the ASIO driver: it serves the ASIO area of the shared block. At attach it
// checks the layout the ASIO driver wrote and keeps its own copy of every channel's ring (host
// channel, offset, size) and of its positions, so a process that maps the area cannot steer
// the kernel's copies outside it; the area's channel states only mirror the kernel's values.

#include "drivers/usb/KxAudioClient.h"

class KxAsioClient : public KxAudioClient {
public:
    static constexpr ULONG kMinBufferFrames = 64;
    static constexpr ULONG kMaxBufferFrames = 2048;
    static constexpr ULONG kDefaultPreferredFrames = 512;
    // Notices to the applications.
    static constexpr ULONG kNoticeBitsChanged = 2;
    static constexpr ULONG kNoticeLatenciesChanged = 5;
    static constexpr ULONG kNoticeRateChanged = 6;

    explicit KxAsioClient(KxUsbAudioDevice* device);
    // Saves the settings first.
    ~KxAsioClient() override;

    NTSTATUS SaveRegistrySettings() override;
    NTSTATUS LoadRegistrySettings() override;
    bool Process(KxChannelBufferRecord* record) override;
    void RequestReset() override;
    NTSTATUS SetBitDepth(ULONG bits) override;
    NTSTATUS SetSampleRate(ULONG rate) override;
    void DetachShared() override;

    // `header` is the start of the ASIO area (AsioSharedBufferHeader::kAreaSize bytes), the
    // channel states lie inside it. kBadParameter, with nothing written, for a version other than
    // 3, channel counts above the device's, a host channel at or above them, a ring of 0 bytes,
    // or any record, ring or state outside the area.
    virtual NTSTATUS AttachShared(PVOID header, PVOID channelStates);
    virtual NTSTATUS StartFromReady();
    virtual NTSTATUS StopAndClear();
    virtual bool ProcessOutputsFirst(KxChannelBufferRecord* record);

    bool IsAttached() const { return m_header != nullptr; }
    NTSTATUS SetPreferredBufferSize(ULONG frames);
    ULONG MinBufferFrames() const { return m_minBufferFrames; }
    ULONG MaxBufferFrames() const { return m_maxBufferFrames; }
    ULONG PreferredBufferFrames() const { return m_preferredBufferFrames; }
    ULONG DefaultBufferFrames() const;
    static ULONG BufferFramesForPpq(ULONG ppq);
    static ULONG PpqForBufferFrames(ULONG frames);
    // 64, 128, ..., 2048 frames read columns 1-6 of the device's table, any other size column 0.
    static ULONG LatencyColumn(ULONG frames);
    // The table's value for the packets-per-quantum (1..6, else 0) and the buffer size, plus the
    // registry's adjustment, at the client's rate.
    ULONG GetInputLatency(ULONG ppq, const ULONG (*table)[7]);
    ULONG GetOutputLatency(ULONG ppq, const ULONG (*table)[7]);
    LONG GetExpectedOutputLatency();
    LONG MeasuredOutputLatency();
    NTSTATUS AcquireExclusive();
    void ReleaseExclusive();
    bool IsExclusive() const;
    ULONG BufferFrames() const { return m_bufferFrames; }

private:
    struct Channel {
        ULONG hostChannel;
        ULONG ringOffset;
        ULONG ringSize;
        ULONG position; // the kernel's write (inputs) or read (outputs) offset
    };

    void ProcessInputs(KxChannelBufferRecord* record, ULONG bytes);
    void ProcessOutputs(KxChannelBufferRecord* record, ULONG bytes, bool measure);
    ULONG Latency(ULONG ppq, const ULONG (*table)[7], const char16_t* adjustmentName);
    UCHAR* StateAt(ULONG index) const;

    UCHAR* m_header = nullptr;
    UCHAR* m_channelStates = nullptr;
    ULONG m_minBufferFrames = kMinBufferFrames;
    ULONG m_maxBufferFrames = kMaxBufferFrames;
    ULONG m_preferredBufferFrames = kDefaultPreferredFrames;
    LONG m_inputLatencyAdjustment = 0;
    LONG m_outputLatencyAdjustment = 0;
    LONG m_measuredOutputLatency = 0;
    LONG m_expectedOutputLatency = 0;
    UCHAR m_firstPeriod = 1;
    ULONG m_debugFlags = 0;
    ULONG m_silenceHead = 0;
    volatile LONG m_exclusive = 0;

    // The kernel's copy of the layout, taken at attach.
    ULONG m_bufferFrames = 0;
    ULONG m_inputCount = 0;
    ULONG m_outputCount = 0;
    ULONG m_lastOutputWriteOffsetAt = 0;
    Channel m_inputs[KxChannelBufferRecord::kMaxChannels] = {};
    Channel m_outputs[KxChannelBufferRecord::kMaxChannels] = {};
};
