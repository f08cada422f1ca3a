/*
 * Describes the playback filter to KS through constant tables and answers its property requests.
 * The tables lead KS to the streaming pin's handlers in KxAvstreamRenderPin and to the mute and
 * volume handlers here. Create builds the filter object and loads each channel's mute and volume
 * from the USB driver into the object's cache. Later requests find that object through the IRP and
 * hand the work to the shared audio filter class, with the render-side control code or counter
 * added.
 */
#include "drivers/avstream/KxAvstreamRenderFilter.h"

#include "drivers/avstream/KxAvstreamDataRanges.h"
#include "drivers/avstream/KxAvstreamPinDescriptors.h"
#include "drivers/avstream/KxAvstreamRenderPin.h"
#include "drivers/avstream/KxPinInstanceCounters.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <cstring>

namespace {

// {CE39A038-1BC7-4384-ABF0-A941039E8AFB}
constexpr GUID kStreamingPinName = {
    0xCE39A038, 0x1BC7, 0x4384, {0xAB, 0xF0, 0xA9, 0x41, 0x03, 0x9E, 0x8A, 0xFB}};
// {35E1DCCE-FA2C-441D-BAE2-B43B01DA278A}
constexpr GUID kBridgePinName = {
    0x35E1DCCE, 0xFA2C, 0x441D, {0xBA, 0xE2, 0xB4, 0x3B, 0x01, 0xDA, 0x27, 0x8A}};

// Processing may run at DISPATCH_LEVEL, so nothing under KxAvstreamRenderPin::Process may block.
// KS starts it on every frame arrival, but only in the run state, which matches the state check
// Process makes itself.
constexpr ULONG kRenderPinFlags =
    KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_HYPERCRITICAL_PROCESSING |
    KSPIN_FLAG_ASYNCHRONOUS_PROCESSING | KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL |
    KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_USE_STANDARD_TRANSPORT | KSPIN_FLAG_GENERATE_EOS_EVENTS;
static_assert(kRenderPinFlags == 0x25002D, "the render pin's flags");

// The pin-instance query is answered with the driver's own counters, which the pin raises in
// Create and lowers in destroy.
const KSPROPERTY_ITEM kFilterItems[] = {{KSPROPERTY_PIN_CINSTANCES, KxAvstreamRenderFilter::GetPinInstances,
                                         sizeof(KSP_PIN), sizeof(KSPIN_CINSTANCES), nullptr, nullptr, 0,
                                         nullptr, nullptr, 0}};
const KSPROPERTY_SET kFilterSets[] = {{&KSPROPSETID_Pin, 1, kFilterItems, 0, nullptr}};
const KSAUTOMATION_TABLE kFilterAutomation = {
    1, sizeof(KSPROPERTY_ITEM), kFilterSets, 0, 0, nullptr, 0, 0, nullptr};

// Both entries have a null set handler, so position and latency can only be read.
const KSPROPERTY_ITEM kPinItems[] = {
    {KSPROPERTY_AUDIO_POSITION, KxAvstreamRenderPin::GetPosition, sizeof(KSPROPERTY),
     sizeof(KSAUDIO_POSITION), nullptr, nullptr, 0, nullptr, nullptr, 0},
    {KSPROPERTY_AUDIO_LATENCY, KxAvstreamRenderPin::GetLatency, sizeof(KSPROPERTY), sizeof(KSTIME), nullptr,
     nullptr, 0, nullptr, nullptr, 0}};
const KSPROPERTY_SET kPinSets[] = {{&KSPROPSETID_Audio, 2, kPinItems, 0, nullptr}};
const KSAUTOMATION_TABLE kPinAutomation = {1,      sizeof(KSPROPERTY_ITEM), kPinSets, 0, 0, nullptr, 0, 0,
                                           nullptr};

const KSPROPERTY_ITEM kMuteItems[] = {{KSPROPERTY_AUDIO_MUTE, KxAvstreamRenderFilter::GetMute,
                                       sizeof(KSNODEPROPERTY_AUDIO_CHANNEL), sizeof(LONG),
                                       KxAvstreamRenderFilter::SetMute, nullptr, 0, nullptr,
                                       KxAvstreamRenderFilter::MuteSupport, 0}};
const KSPROPERTY_SET kMuteSets[] = {{&KSPROPSETID_Audio, 1, kMuteItems, 0, nullptr}};
const KSAUTOMATION_TABLE kMuteAutomation = {1,      sizeof(KSPROPERTY_ITEM), kMuteSets, 0, 0, nullptr, 0, 0,
                                            nullptr};
const KSPROPERTY_ITEM kVolumeItems[] = {{KSPROPERTY_AUDIO_VOLUMELEVEL, KxAvstreamRenderFilter::GetVolume,
                                         sizeof(KSNODEPROPERTY_AUDIO_CHANNEL), sizeof(LONG),
                                         KxAvstreamRenderFilter::SetVolume, nullptr, 0, nullptr,
                                         KxAvstreamRenderFilter::VolumeSupport, 0}};
const KSPROPERTY_SET kVolumeSets[] = {{&KSPROPSETID_Audio, 1, kVolumeItems, 0, nullptr}};
const KSAUTOMATION_TABLE kVolumeAutomation = {
    1, sizeof(KSPROPERTY_ITEM), kVolumeSets, 0, 0, nullptr, 0, 0, nullptr};

// Four entries, matching the count of 4 in the streaming pin's descriptor; change both together.
const KSDATARANGE* const kStreamingRanges[] = {
    &KxAvstreamDataRanges::render[0].DataRange, &KxAvstreamDataRanges::render[1].DataRange,
    &KxAvstreamDataRanges::render[2].DataRange, &KxAvstreamDataRanges::render[3].DataRange};

// Reset and disconnect release nothing. Frames held by the pin are given back when their requests
// complete or when the pin goes from pause to acquire.
void traceOnly(PKSPIN) {
    KX_TRACE("KxAvstreamRenderPin - reset or disconnect");
}

// The close entry is null because Create puts the pin object in the pin's bag with destroy as its
// free routine, and KS empties the bag when the pin goes away.
const KSPIN_DISPATCH kStreamingDispatch = {KxAvstreamRenderPin::Create,
                                           nullptr,
                                           KxAvstreamRenderPin::Process,
                                           traceOnly,
                                           KxAvstreamRenderPin::SetDataFormat,
                                           KxAvstreamRenderPin::SetDeviceState,
                                           nullptr,
                                           traceOnly,
                                           nullptr,
                                           nullptr};

// The position in this array is the pin id: 0 is the streaming pin, 1 the speaker bridge.
// kConnections and the instance counters depend on that order. The streaming pin allows one
// instance; the bridge is never opened, hence its null dispatch and zero counts.
const KSPIN_DESCRIPTOR_EX kPins[] = {
    {&kStreamingDispatch,
     &kPinAutomation,
     {0, nullptr, 0, nullptr, 4, kStreamingRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK,
      &KSCATEGORY_AUDIO, &kStreamingPinName, 0, nullptr},
     kRenderPinFlags,
     1,
     1,
     &KxAvstreamPinDescriptors::audioFraming,
     KxAvstreamAudioFilter::IntersectDataFormat},
    {nullptr,
     nullptr,
     {0, nullptr, 0, nullptr, 1, KxAvstreamPinDescriptors::analogRanges, KSPIN_DATAFLOW_OUT,
      KSPIN_COMMUNICATION_BRIDGE, &KSNODETYPE_SPEAKER, &kBridgePinName, 0, nullptr},
     0,
     0,
     0,
     nullptr,
     nullptr}};

const GUID kCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};

// The index in this array is the node id used by kConnections: 0 DAC, 1 mute, 2 volume. Reordering
// the nodes would rewire the topology.
const KSNODE_DESCRIPTOR kNodes[] = {{nullptr, &KSNODETYPE_DAC, nullptr},
                                    {&kMuteAutomation, &KSNODETYPE_MUTE, nullptr},
                                    {&kVolumeAutomation, &KSNODETYPE_VOLUME, nullptr}};

// Each entry reads from node, from pin, to node, to pin. The signal goes from filter pin 0 through
// volume, mute and DAC to filter pin 1; on a node, pin 1 is the input and pin 0 the output.
const KSTOPOLOGY_CONNECTION kConnections[] = {
    {KSFILTER_NODE, 0, 2, 1}, {2, 0, 1, 1}, {1, 0, 0, 1}, {0, 0, KSFILTER_NODE, 1}};

// With no filter-level process routine, KS drives processing through the pins.
const KSFILTER_DISPATCH kDispatch = {KxAvstreamRenderFilter::Create, KxAvstreamRenderFilter::Close, nullptr,
                                     nullptr};

// The counts of pins, categories, nodes and connections (2, 2, 3 and 4) are written by hand and
// must follow the arrays above.
const KSFILTER_DESCRIPTOR kDescriptor = {&kDispatch,
                                         &kFilterAutomation,
                                         KSFILTER_DESCRIPTOR_VERSION,
                                         0,
                                         &KSNAME_Filter,
                                         2,
                                         sizeof(KSPIN_DESCRIPTOR_EX),
                                         kPins,
                                         2,
                                         kCategories,
                                         3,
                                         sizeof(KSNODE_DESCRIPTOR),
                                         kNodes,
                                         4,
                                         kConnections,
                                         nullptr};

// KSPROPERTY_DESCRIPTION, KSPROPERTY_MEMBERSHEADER and KSPROPERTY_STEPPING_LONG, field by field.
NTSTATUS support(PIRP irp, PVOID data, LONG minimum, LONG maximum) {
    irp->IoStatus.Information = 0;
    KxAvstreamAudioFilter* filter = KxAvstreamAudioFilter::fromIrp(irp);
    const ULONG length = KxAvstreamAudioFilter::outputLength(irp);
    if (filter == nullptr || length < sizeof(ULONG)) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* out = static_cast<UCHAR*>(data);
    auto put = [out](ULONG at, ULONG value) { std::memcpy(out + at, &value, sizeof value); };
    const ULONG access = KSPROPERTY_TYPE_BASICSUPPORT | KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET;
    put(0, access);
    if (length < 40) {
        irp->IoStatus.Information = sizeof(ULONG);
        return STATUS_SUCCESS;
    }
    const ULONG channels = filter->channels();
    // 40 bytes of description, 16 of members header, then 16 per channel: 88 bytes for 2 channels,
    // 184 for 8.
    const ULONG descriptionSize = 56 + 16 * channels;
    put(4, descriptionSize);
    std::memcpy(out + 8, &KSPROPTYPESETID_General, sizeof(GUID));
    put(24, 3); // VT_I4
    put(28, 0);
    put(32, 1);
    put(36, 0);
    // The header already carries descriptionSize, so a caller with a 40-byte buffer learns how
    // much to allocate for a second query.
    if (length < descriptionSize) {
        irp->IoStatus.Information = 40;
        return STATUS_SUCCESS;
    }
    put(40, 2); // stepped ranges
    put(44, 16);
    put(48, channels);
    put(52, 2); // one range per channel
    for (ULONG i = 0; i < channels; ++i) {
        const ULONG at = 56 + 16 * i;
        put(at, 1);
        put(at + 4, 0);
        // The cast keeps the bit pattern, so a negative minimum reads back correctly as a LONG.
        put(at + 8, static_cast<ULONG>(minimum));
        put(at + 12, static_cast<ULONG>(maximum));
    }
    irp->IoStatus.Information = descriptionSize;
    return STATUS_SUCCESS;
}

} // namespace

const KSFILTER_DESCRIPTOR& KxAvstreamRenderFilter::descriptor() {
    return kDescriptor;
}

// Repeats the render counts of KxAvstreamProduct::lookup. A new product has to be entered in both
// switches, otherwise it gets 0 channels here.
ULONG KxAvstreamRenderFilter::ChannelCount(ULONG productId) {
    switch (productId) {
    case 0x4141:
        return 1;
    case 0x414D:
    case 0x4156:
    case 0x4157:
    case 0x5057:
    case 0x5058:
    case 0x5059:
    case 0x5061:
    case 0x5062:
    case 0x5063:
    case 0x5064:
    case 0x5065:
    case 0x5066:
    case 0x5167:
        return 2;
    case 0x4241:
    case 0x4242:
        return 8;
    default:
        KX_TRACE("KxAvstreamRenderFilter::ChannelCount() - no channels for product 0x%04X", productId);
        return 0;
    }
}

// Without a device the product id is taken as 0, which ChannelCount answers with 0 channels. When
// make yields no object, the status it set is returned.
NTSTATUS KxAvstreamRenderFilter::Create(PKSFILTER filter, PIRP) {
    auto* device = static_cast<KxAvstreamAudioDevice*>(KsFilterGetDevice(filter)->Context);
    NTSTATUS status = STATUS_SUCCESS;
    KxAvstreamAudioFilter* object =
        make(filter, ChannelCount(device == nullptr ? 0 : device->productId()), status);
    if (object == nullptr) {
        return status;
    }
    // A failure leaves the object in the filter's bag, which KS frees with the refused filter.
    for (ULONG i = 0; i < object->channels(); ++i) {
        // Mute and volume start from the cached values and are passed as outputs, so an output
        // that a request does not write keeps its cached value.
        UCHAR mute = object->channel(i).mute;
        LONG volume = object->channel(i).volume;
        UCHAR unusedMute = 0;
        LONG unusedVolume = 0;
        // Each channel is asked twice: mute is kept from the first answer and volume from the
        // second, while the other output of each request goes to a throwaway variable.
        object->sendParameters(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS,
                               static_cast<LONG>(i), 0, 0, 0, &mute, &unusedVolume);
        status = object->sendParameters(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS,
                                        static_cast<LONG>(i), 0, 0, 0, &unusedMute, &volume);
        object->setCachedChannel(i, mute, volume);
    }
    return status;
}

NTSTATUS KxAvstreamRenderFilter::Close(PKSFILTER, PIRP) {
    KX_TRACE("KxAvstreamRenderFilter::Close()");
    return STATUS_SUCCESS;
}

// kRender is the first of the render counters; the pin's Create counts itself under kRender plus
// its pin id, so the two must use the same base.
NTSTATUS KxAvstreamRenderFilter::GetPinInstances(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    KxAvstreamAudioFilter* filter = fromIrp(irp);
    irp->IoStatus.Information = 0;
    return filter == nullptr ? STATUS_INVALID_PARAMETER
                             : filter->pinInstances(irp, request, data, KxPinInstanceCounters::kRender);
}

NTSTATUS KxAvstreamRenderFilter::GetMute(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    KxAvstreamAudioFilter* filter = fromIrp(irp);
    irp->IoStatus.Information = 0;
    return filter == nullptr ? STATUS_INVALID_PARAMETER : filter->getChannel(irp, request, data, true, true);
}

NTSTATUS KxAvstreamRenderFilter::SetMute(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    KxAvstreamAudioFilter* filter = fromIrp(irp);
    irp->IoStatus.Information = 0;
    return filter == nullptr
               ? STATUS_INVALID_PARAMETER
               : filter->setChannel(irp, request, data, true,
                                    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS);
}

NTSTATUS KxAvstreamRenderFilter::MuteSupport(PIRP irp, PKSIDENTIFIER, PVOID data) {
    return support(irp, data, 0, 1);
}

NTSTATUS KxAvstreamRenderFilter::GetVolume(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    KxAvstreamAudioFilter* filter = fromIrp(irp);
    irp->IoStatus.Information = 0;
    return filter == nullptr ? STATUS_INVALID_PARAMETER
                             : filter->getChannel(irp, request, data, false, false);
}

// Normalises the requested level before the shared setter sees it. Levels are in units of 1/65536
// dB: 65536 (+1 dB) becomes 0, -65536 stays as it is, and -2000000 (about -30.5 dB) or lower
// becomes kSilentVolume.
NTSTATUS KxAvstreamRenderFilter::SetVolume(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    KxAvstreamAudioFilter* filter = fromIrp(irp);
    irp->IoStatus.Information = 0;
    if (filter == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // A buffer too short for a LONG is not touched here and goes on to setChannel as it came.
    if (outputLength(irp) >= sizeof(LONG)) {
        LONG volume = 0;
        std::memcpy(&volume, data, sizeof volume);
        if (volume > 0) {
            volume = 0;
        }
        if (volume <= kMinimumVolume) {
            volume = kSilentVolume;
        }
        // The adjusted level replaces the caller's value in the request buffer, because setChannel
        // takes the level from there.
        std::memcpy(data, &volume, sizeof volume);
    }
    return filter->setChannel(irp, request, data, false,
                              KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS);
}

// The range reported ends at kMinimumVolume, not at kSilentVolume: the bottom of a caller's slider
// is the value that SetVolume turns into silence.
NTSTATUS KxAvstreamRenderFilter::VolumeSupport(PIRP irp, PKSIDENTIFIER, PVOID data) {
    return support(irp, data, kMinimumVolume, 0);
}

// Supplies this filter's descriptor to the shared check, so the pin code can test a format with
// just a pin id.
NTSTATUS KxAvstreamRenderFilter::CheckFormat(ULONG pinId, const KSDATAFORMAT* format,
                                             const KSDATARANGE* range) {
    return KxAvstreamAudioFilter::CheckFormat(kDescriptor, pinId, format, range);
}
