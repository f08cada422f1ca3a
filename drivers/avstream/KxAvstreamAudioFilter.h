#pragma once
// What the capture and render filters share: their context (the KS filter, the device, the
// channel count and a cache of each channel's mute and volume), the pin-instance and node
// property handlers, the format check of their streaming pins and the data intersection.

#include "drivers/avstream/KxAvstreamAudioDevice.h"
#include "platform/ks/KsFilter.h"

class KxAvstreamAudioFilter {
public:
    static constexpr ULONG kMaxChannels = 20;

    struct Channel {
        UCHAR mute;
        LONG volume; // 1/65536 dB
    };

    PKSFILTER ksFilter() const { return m_ksFilter; }
    KxAvstreamAudioDevice* device() const { return m_device; }
    ULONG channels() const { return m_channels; }
    const Channel& channel(ULONG index) const { return m_channel[index]; }

    // STATUS_SUCCESS or STATUS_NO_MATCH: `format` against one of the streaming pin's ranges.
    static NTSTATUS CheckFormat(const KSFILTER_DESCRIPTOR& descriptor, ULONG pinId,
                                const KSDATAFORMAT* format, const KSDATARANGE* range);
    // A caller's range against one of the pin's ranges: the format proposed, or why none is.
    static NTSTATUS IntersectDataFormat(PVOID context, PIRP irp, PKSP_PIN pin, const KSDATARANGE* callerRange,
                                        const KSDATARANGE* ourRange, ULONG bufferSize, PVOID data,
                                        ULONG* dataSize);

    // Made zero-filled in pool and joined to the filter's bag; null without memory.
    static KxAvstreamAudioFilter* make(PKSFILTER filter, ULONG channels, NTSTATUS& status);
    // The filter object of the request's filter (a pin's request names its filter too).
    static KxAvstreamAudioFilter* fromIrp(PIRP irp);
    static ULONG outputLength(PIRP irp);

    NTSTATUS pinInstances(PIRP irp, PKSIDENTIFIER request, PVOID data, ULONG counterBase);
    // The node getters and setters; `setCode` is the channel-parameter set code sent below.
    NTSTATUS getChannel(PIRP irp, PKSIDENTIFIER request, PVOID data, bool mute, bool muteIsOne);
    NTSTATUS setChannel(PIRP irp, PKSIDENTIFIER request, PVOID data, bool mute, ULONG setCode);
    NTSTATUS sendParameters(ULONG code, LONG channel, ULONG flags, UCHAR mute, LONG volume, UCHAR* muteOut,
                            LONG* volumeOut);
    void setCached(LONG channel, bool mute, LONG value);
    void setCachedChannel(ULONG index, UCHAR mute, LONG volume) { m_channel[index] = {mute, volume}; }

private:
    PKSFILTER m_ksFilter;
    KxAvstreamAudioDevice* m_device;
    ULONG m_channels;
    Channel m_channel[kMaxChannels];
    KEVENT m_event;
};
