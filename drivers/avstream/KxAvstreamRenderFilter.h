#pragma once
// The render filter (factory "AudioRender"): the operating system's playback stream, a bridge
// pin to the speaker, and DAC, mute and volume nodes that mirror the USB driver's render channels.

#include "drivers/avstream/KxAvstreamAudioFilter.h"

class KxAvstreamRenderFilter : public KxAvstreamAudioFilter {
public:
    // The volume floor a caller may ask for, and what the floor itself becomes (-1600 dB).
    static constexpr LONG kMinimumVolume = -2000000;
    static constexpr LONG kSilentVolume = -104857600;

    static const KSFILTER_DESCRIPTOR& descriptor();
    static ULONG ChannelCount(ULONG productId);

    static NTSTATUS Create(PKSFILTER filter, PIRP irp);
    static NTSTATUS Close(PKSFILTER filter, PIRP irp);
    static NTSTATUS GetPinInstances(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS GetMute(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS SetMute(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS MuteSupport(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS GetVolume(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS SetVolume(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS VolumeSupport(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS CheckFormat(ULONG pinId, const KSDATAFORMAT* format, const KSDATARANGE* range);
};
