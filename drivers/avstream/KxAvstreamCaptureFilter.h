#pragma once
// The capture filter (factory "GLOBAL"): the device's inputs as one PCM capture stream, a bridge
// pin, and ADC, mute and volume nodes whose settings go to the USB driver's capture channels.

#include "drivers/avstream/KxAvstreamAudioFilter.h"

class KxAvstreamCaptureFilter : public KxAvstreamAudioFilter {
public:
    static const KSFILTER_DESCRIPTOR& descriptor();
    static ULONG ChannelCount(ULONG productId);

    static NTSTATUS Create(PKSFILTER filter, PIRP irp);
    static NTSTATUS Close(PKSFILTER filter, PIRP irp);
    static NTSTATUS GetPinInstances(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS GetMute(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS SetMute(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS GetVolume(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS SetVolume(PIRP irp, PKSIDENTIFIER request, PVOID data);
    static NTSTATUS CheckFormat(ULONG pinId, const KSDATAFORMAT* format, const KSDATARANGE* range);
};
