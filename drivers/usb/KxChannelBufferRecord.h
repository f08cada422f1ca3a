#pragma once
// The channel buffers the families point at their per-channel audio, as DemuxCapture and
// MuxPlayback and the clients see them: a frame count and up to 20 capture and 20 playback
// channels, each a run of samples of the device's sample size (null: no buffer).

#include "drivers/usb/lib/KxPoolObject.h"
#include "platform/kernel/NtTypes.h"

struct KxChannelBufferRecord : KxPoolObject {
    static constexpr ULONG kMaxChannels = 20;

    virtual ~KxChannelBufferRecord() = default;

    ULONG frameCount = 0;
    UCHAR* capture[kMaxChannels] = {};
    UCHAR* playback[kMaxChannels] = {};
};
