/*
 * Serves the property requests and format negotiation of an audio filter. make() ties an object to
 * the KS filter's Context, where fromIrp() finds it again for a request. Volume and mute reads are
 * answered from a per-channel cache, while writes update that cache and then go to the driver
 * below as a KxChannelParameters message. IntersectDataFormat proposes a format from two data
 * ranges, and CheckFormat tests a concrete format against a range; both place the wave format at
 * the same offset.
 */
#include "drivers/avstream/KxAvstreamAudioFilter.h"

#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxAvstreamSend.h"
#include "drivers/avstream/KxPinInstanceCounters.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/KxChannelParameters.h"

#include <cstdint>
#include <cstring>

namespace {

// The size of a packed WAVEFORMATEX, the least that must follow the format header.
constexpr ULONG kWaveFormatSize = 18;
constexpr ULONG kDsoundDescriptionSize = 8;
// A 64-byte KSDATAFORMAT plus a 40-byte WAVEFORMATEXTENSIBLE. The DirectSound form below adds its
// 8 bytes between the two: 64 + 8 + 40 = 112.
constexpr ULONG kExtensibleSize = 104;
constexpr ULONG kDsoundExtensibleSize = 112;

bool isRate(ULONG rate) {
    return rate == 44100 || rate == 48000 || rate == 88200 || rate == 96000;
}

// Bytes 2 to 15 of the GUID as it lies in memory are those of the WAVEFORMATEX sub-format.
bool waveStyle(const GUID& subFormat) {
    // The first two bytes are left out because this GUID family keeps the wave format tag there,
    // so PCM and other tagged sub-formats all match.
    return std::memcmp(reinterpret_cast<const UCHAR*>(&subFormat) + 2,
                       reinterpret_cast<const UCHAR*>(&KSDATAFORMAT_SUBTYPE_WAVEFORMATEX) + 2, 14) == 0;
}

bool matchesOrWild(const GUID& caller, const GUID& ours) {
    return KxIsEqualGuid(caller, KSDATAFORMAT_WILDCARD) || KxIsEqualGuid(caller, ours);
}

// Each mask has as many bits set as there are channels; 4 channels give 0x107, which is front
// left, right and centre plus back centre. Zero means that the count has no layout here, and
// IntersectDataFormat then refuses it.
ULONG channelMask(ULONG channels) {
    switch (channels) {
    case 1:
        return 0x4;
    case 2:
        return 0x3;
    case 4:
        return 0x107;
    case 6:
        return 0x3F;
    case 8:
        return 0xFF;
    case 18:
        return 0x3FFFF;
    default:
        return 0;
    }
}

// Steps by the size stated in the filter descriptor, since KS lets pin descriptors be larger than
// the base structure. The caller checks id against the pin count first.
const KSPIN_DESCRIPTOR_EX& pinAt(const KSFILTER_DESCRIPTOR& descriptor, ULONG id) {
    return *reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(
        reinterpret_cast<const char*>(descriptor.PinDescriptors) +
        static_cast<std::size_t>(id) * descriptor.PinDescriptorSize);
}

} // namespace

// Returns null with the reason in status, or the object with a success status. On failure the
// filter's Context is left alone.
KxAvstreamAudioFilter* KxAvstreamAudioFilter::make(PKSFILTER filter, ULONG channels, NTSTATUS& status) {
    auto* object = static_cast<KxAvstreamAudioFilter*>(KxAllocatePool(sizeof(KxAvstreamAudioFilter)));
    if (object == nullptr) {
        status = STATUS_INSUFFICIENT_RESOURCES;
        return nullptr;
    }
    object->m_ksFilter = filter;
    object->m_device = static_cast<KxAvstreamAudioDevice*>(KsFilterGetDevice(filter)->Context);
    object->m_channels = channels;
    KeInitializeEvent(&object->m_event, NotificationEvent, FALSE);
    // From here the filter's bag owns the object and frees it with the filter; if adding fails it
    // is still ours to free.
    status = KsAddItemToObjectBag(filter->Bag, object, KxFreePool);
    if (!NT_SUCCESS(status)) {
        KxFreePool(object);
        return nullptr;
    }
    filter->Context = object;
    return object;
}

// Gives null both when the request belongs to no filter and when the filter has no object yet, so
// callers need one check.
KxAvstreamAudioFilter* KxAvstreamAudioFilter::fromIrp(PIRP irp) {
    PKSFILTER filter = KsGetFilterFromIrp(irp);
    return filter == nullptr ? nullptr : static_cast<KxAvstreamAudioFilter*>(filter->Context);
}

ULONG KxAvstreamAudioFilter::outputLength(PIRP irp) {
    return IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
}

NTSTATUS KxAvstreamAudioFilter::pinInstances(PIRP irp, PKSIDENTIFIER request, PVOID data, ULONG counterBase) {
    irp->IoStatus.Information = 0;
    const ULONG pinId = reinterpret_cast<PKSP_PIN>(request)->PinId;
    // The limit of two pins also keeps the counter index within the pair that starts at
    // counterBase: pin 1 with base 2 reads counter 3.
    if (pinId >= 2 || outputLength(irp) < sizeof(KSPIN_CINSTANCES)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The first member is the possible count, fixed at one instance per pin; the second is the
    // current count.
    KSPIN_CINSTANCES instances{1, static_cast<ULONG>(KxPinInstanceCounters::counters[pinId + counterBase])};
    std::memcpy(data, &instances, sizeof instances);
    irp->IoStatus.Information = sizeof instances;
    return STATUS_SUCCESS;
}

NTSTATUS KxAvstreamAudioFilter::getChannel(PIRP irp, PKSIDENTIFIER request, PVOID data, bool mute,
                                           bool muteIsOne) {
    irp->IoStatus.Information = 0;
    if (outputLength(irp) < sizeof(LONG)) {
        // Reports the size needed along with the error, so the caller can retry with a large
        // enough buffer.
        irp->IoStatus.Information = sizeof(LONG);
        return STATUS_BUFFER_TOO_SMALL;
    }
    const LONG channel = reinterpret_cast<KSNODEPROPERTY_AUDIO_CHANNEL*>(request)->Channel;
    // The negative test comes before the cast, which would otherwise turn -1 into a huge index.
    // The all-channels value gets no special treatment when reading.
    if (channel < 0 || static_cast<ULONG>(channel) >= m_channels) {
        return STATUS_INVALID_PARAMETER;
    }
    LONG value = m_channel[channel].volume;
    if (mute) {
        // With muteIsOne just a stored 1 reads as muted and other values read as 0; without it the
        // stored byte is returned as it is.
        value = muteIsOne ? (m_channel[channel].mute == 1 ? 1 : 0) : m_channel[channel].mute;
    }
    std::memcpy(data, &value, sizeof value);
    irp->IoStatus.Information = sizeof value;
    return STATUS_SUCCESS;
}

// Expects a channel already checked by the caller. The all-channels value fills the whole array up
// to kMaxChannels, beyond the filter's own channel count; a single channel such as 3 covers the
// range from 3 up to but excluding 4.
void KxAvstreamAudioFilter::setCached(LONG channel, bool mute, LONG value) {
    const ULONG first = channel == KxChannelParameters::kAllChannels ? 0 : static_cast<ULONG>(channel);
    const ULONG end = channel == KxChannelParameters::kAllChannels ? kMaxChannels : first + 1;
    for (ULONG i = first; i < end; ++i) {
        if (mute) {
            m_channel[i].mute = static_cast<UCHAR>(value);
        } else {
            m_channel[i].volume = value;
        }
    }
}

NTSTATUS KxAvstreamAudioFilter::setChannel(PIRP irp, PKSIDENTIFIER request, PVOID data, bool mute,
                                           ULONG setCode) {
    irp->IoStatus.Information = 0;
    if (outputLength(irp) < sizeof(LONG)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    LONG value = 0;
    std::memcpy(&value, data, sizeof value);
    if (mute) {
        // Only exactly 1 mutes; a value such as 5 is cached and sent as 0.
        value = value == 1 ? 1 : 0;
    }
    const LONG channel = reinterpret_cast<KSNODEPROPERTY_AUDIO_CHANNEL*>(request)->Channel;
    if (channel != KxChannelParameters::kAllChannels &&
        (channel < 0 || static_cast<ULONG>(channel) >= m_channels)) {
        return STATUS_INVALID_PARAMETER;
    }
    // The cache changes before the send, so a following read returns the new value without waiting
    // for the driver's answer. The channel check must stay above this line, as setCached indexes
    // with it directly.
    setCached(channel, mute, value);
    // The flag names the one field that counts in the message; the other is sent as 0.
    return mute ? sendParameters(setCode, channel, KxChannelParameters::kMuteValid, static_cast<UCHAR>(value),
                                 0, nullptr, nullptr)
                : sendParameters(setCode, channel, KxChannelParameters::kVolumeValid, 0, value, nullptr,
                                 nullptr);
}

// Sends one parameter record and reads the answer from the same bytes. Both output pointers are
// optional and are written only if the send succeeded and the reply could be read, so callers
// should set their variables beforehand. The returned status is that of the send alone.
NTSTATUS KxAvstreamAudioFilter::sendParameters(ULONG code, LONG channel, ULONG flags, UCHAR mute, LONG volume,
                                               UCHAR* muteOut, LONG* volumeOut) {
    if (m_device == nullptr || m_device->ksDevice() == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    KxChannelParameters parameters;
    parameters.channel = channel;
    parameters.flags = flags;
    parameters.mute = mute;
    parameters.volume = volume;
    std::uint8_t bytes[KxChannelParameters::kSize] = {};
    parameters.write(bytes, sizeof bytes);
    IO_STATUS_BLOCK statusBlock{};
    // Waits on the filter's own event, not the device's, so this wait stays apart from the device
    // object's messages. Sends of one filter must not overlap.
    const NTSTATUS status = KxSendSynchronous(m_device->ksDevice()->NextDeviceObject, &m_event, statusBlock,
                                              code, bytes, sizeof bytes, bytes, sizeof bytes);
    KxChannelParameters reply;
    if (NT_SUCCESS(status) && KxChannelParameters::read(bytes, sizeof bytes, reply)) {
        if (muteOut != nullptr) {
            *muteOut = reply.mute;
        }
        if (volumeOut != nullptr) {
            *volumeOut = reply.volume;
        }
    }
    return status;
}

// Accepts a format only if its GUIDs equal those of the range and its wave values fit the range's
// limits. Each mismatch gives STATUS_NO_MATCH, so the caller can go on to another range.
NTSTATUS KxAvstreamAudioFilter::CheckFormat(const KSFILTER_DESCRIPTOR& descriptor, ULONG pinId,
                                            const KSDATAFORMAT* format, const KSDATARANGE* range) {
    if (pinId >= 2 || pinId >= descriptor.PinDescriptorsCount || format == nullptr || range == nullptr) {
        return STATUS_NO_MATCH;
    }
    const KSPIN_DESCRIPTOR& pin = pinAt(descriptor, pinId).PinDescriptor;
    // The streaming pin is the sink whose data flow is the filter's own: out for capture, in for
    // render; the bridge pin takes no wave format.
    if (pin.Communication != KSPIN_COMMUNICATION_SINK) {
        return STATUS_NO_MATCH;
    }
    if (!KxIsEqualGuid(format->MajorFormat, range->MajorFormat) ||
        !KxIsEqualGuid(format->SubFormat, range->SubFormat) || !waveStyle(format->SubFormat) ||
        !KxIsEqualGuid(format->Specifier, range->Specifier)) {
        return STATUS_NO_MATCH;
    }
    ULONG waveAt = 0;
    if (KxIsEqualGuid(format->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
        waveAt = sizeof(KSDATAFORMAT);
    } else if (KxIsEqualGuid(format->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND)) {
        waveAt = sizeof(KSDATAFORMAT) + kDsoundDescriptionSize;
    } else {
        return STATUS_NO_MATCH;
    }
    // Both sizes are checked before the larger structures are read: a plain wave format needs 64 +
    // 18 = 82 bytes, the DirectSound form 72 + 18 = 90.
    if (format->FormatSize < waveAt + kWaveFormatSize || range->FormatSize < sizeof(KSDATARANGE_AUDIO)) {
        return STATUS_NO_MATCH;
    }
    WAVEFORMATEX wave;
    // Copied out because the wave format need not be aligned inside the caller's buffer.
    std::memcpy(&wave, reinterpret_cast<const UCHAR*>(format) + waveAt, sizeof wave);
    const auto* audio = reinterpret_cast<const KSDATARANGE_AUDIO*>(range);
    if (wave.nChannels > audio->MaximumChannels) {
        return STATUS_NO_MATCH;
    }
    // From Windows major version 6 on the range's limits apply. The rate must also be one of the
    // four in isRate, because a range is continuous and would let 64000 through. Older systems
    // accept just 24 bits at 48000.
    if (KxOsMajorVersion() > 5) {
        if (wave.wBitsPerSample < audio->MinimumBitsPerSample ||
            wave.wBitsPerSample > audio->MaximumBitsPerSample ||
            wave.nSamplesPerSec < audio->MinimumSampleFrequency ||
            wave.nSamplesPerSec > audio->MaximumSampleFrequency || !isRate(wave.nSamplesPerSec)) {
            return STATUS_NO_MATCH;
        }
    } else if (wave.wBitsPerSample != 24 || wave.nSamplesPerSec != 48000) {
        return STATUS_NO_MATCH;
    }
    // For these two tags a frame must be tightly packed: 2 channels of 24 bits need a block align
    // of 6. Other tags skip this test.
    if ((wave.wFormatTag == WAVE_FORMAT_PCM || wave.wFormatTag == WAVE_FORMAT_EXTENSIBLE) &&
        wave.nBlockAlign != wave.nChannels * (wave.wBitsPerSample / 8)) {
        return STATUS_NO_MATCH;
    }
    return STATUS_SUCCESS;
}

// Builds the best format that both ranges allow. The checks all run before anything is written to
// data, so a refused request leaves the buffer untouched.
NTSTATUS KxAvstreamAudioFilter::IntersectDataFormat(PVOID, PIRP, PKSP_PIN, const KSDATARANGE* caller,
                                                    const KSDATARANGE* ours, ULONG bufferSize, PVOID data,
                                                    ULONG* dataSize) {
    if (!matchesOrWild(caller->MajorFormat, ours->MajorFormat) ||
        !matchesOrWild(caller->SubFormat, ours->SubFormat) ||
        !matchesOrWild(caller->Specifier, ours->Specifier)) {
        return STATUS_NO_MATCH;
    }
    ULONG size = 0;
    if (KxIsEqualGuid(ours->Specifier, KSDATAFORMAT_SPECIFIER_NONE)) {
        size = sizeof(KSDATARANGE);
    } else if (KxIsEqualGuid(ours->Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) {
        size = kExtensibleSize;
    } else if (KxIsEqualGuid(ours->Specifier, KSDATAFORMAT_SPECIFIER_DSOUND)) {
        size = kDsoundExtensibleSize;
    } else {
        return STATUS_NO_MATCH;
    }
    // A zero-length buffer is the KS way of asking for the size: it is stored in dataSize and the
    // overflow status tells the caller to come back with that much.
    if (bufferSize == 0) {
        *dataSize = size;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < size) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    // Only the NONE specifier gives this size, since the wave forms are larger. The range itself
    // is then the answer, with no wave format to build.
    if (size == sizeof(KSDATARANGE)) {
        std::memcpy(data, ours, sizeof(KSDATARANGE));
        *dataSize = size;
        return STATUS_SUCCESS;
    }
    const auto* range = reinterpret_cast<const KSDATARANGE_AUDIO*>(ours);
    // These defaults stand when the caller's specifier is a wildcard, because such a range has no
    // audio limits to read.
    ULONG channels = range->MaximumChannels;
    ULONG rate = 48000;
    ULONG bits = 24;
    if (!KxIsEqualGuid(caller->Specifier, KSDATAFORMAT_WILDCARD)) {
        // The caller's range may be a bare KSDATARANGE, so its size is checked before the audio
        // fields are touched.
        if (caller->FormatSize < sizeof(KSDATARANGE_AUDIO)) {
            return STATUS_NO_MATCH;
        }
        const auto* theirs = reinterpret_cast<const KSDATARANGE_AUDIO*>(caller);
        // This channel count means that the caller has no preference: our own maximum is kept,
        // with 48000 and 24 bits. The overlap tests on rate and bits still apply.
        const bool any = theirs->MaximumChannels == 0xFFFFFFFF;
        if (!any && theirs->MaximumChannels < channels) {
            channels = theirs->MaximumChannels;
        }
        if (theirs->MinimumSampleFrequency > range->MaximumSampleFrequency ||
            range->MinimumSampleFrequency > theirs->MaximumSampleFrequency) {
            return STATUS_NO_MATCH;
        }
        // Takes the lower of the two maxima: a caller up to 192000 and a range up to 96000 give
        // 96000. The result is not rounded, so a caller's maximum of 50000 fails the rate test
        // below.
        rate = any ? 48000
                   : (theirs->MaximumSampleFrequency < range->MaximumSampleFrequency
                          ? theirs->MaximumSampleFrequency
                          : range->MaximumSampleFrequency);
        if (!isRate(rate)) {
            return STATUS_NO_MATCH;
        }
        if (theirs->MinimumBitsPerSample > range->MaximumBitsPerSample ||
            range->MinimumBitsPerSample > theirs->MaximumBitsPerSample) {
            return STATUS_NO_MATCH;
        }
        bits =
            any ? 24
                : (theirs->MaximumBitsPerSample < range->MaximumBitsPerSample ? theirs->MaximumBitsPerSample
                                                                              : range->MaximumBitsPerSample);
    }
    // A caller can lower the count to one without a layout, such as 3, and is refused here.
    const ULONG mask = channelMask(channels);
    if (mask == 0) {
        return STATUS_NO_MATCH;
    }
    WAVEFORMATEXTENSIBLE wave{};
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = static_cast<USHORT>(channels);
    wave.Format.nSamplesPerSec = rate;
    // For 8 channels of 24 bits this is 24 * 8 / 8 = 24 bytes per frame, and at 48000 the next
    // line gives 1152000 bytes per second.
    wave.Format.nBlockAlign = static_cast<USHORT>(bits * channels / 8);
    wave.Format.nAvgBytesPerSec = rate * wave.Format.nBlockAlign;
    wave.Format.wBitsPerSample = static_cast<USHORT>(bits);
    // The bytes that follow the base structure: 40 - 18 = 22.
    wave.Format.cbSize = 22;
    wave.wValidBitsPerSample = static_cast<USHORT>(bits);
    wave.dwChannelMask = mask;
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    KSDATAFORMAT header;
    // A data range and a data format share their header layout, so copying ours carries over the
    // three GUIDs; the sizes are then replaced.
    std::memcpy(&header, ours, sizeof header);
    header.FormatSize = size;
    header.SampleSize = wave.Format.nBlockAlign;
    auto* out = static_cast<UCHAR*>(data);
    // Clears the 8 DirectSound bytes as well, which neither copy below fills.
    std::memset(out, 0, size);
    std::memcpy(out, &header, sizeof header);
    // Placed from the end, the wave format lands at 104 - 40 = 64 or 112 - 40 = 72, the offsets at
    // which CheckFormat looks for it.
    std::memcpy(out + size - sizeof wave, &wave, sizeof wave);
    *dataSize = size;
    return STATUS_SUCCESS;
}
