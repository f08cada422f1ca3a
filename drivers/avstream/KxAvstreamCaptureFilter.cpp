/*
 * Describes the capture side of the device to KS as constant tables and answers the requests those
 * tables route here. Creating a filter turns the product id into a channel count and has the base
 * class build the shared context; later property requests find that context through the IRP and go
 * on to its generic handlers with capture-specific arguments. Streaming belongs to the pin class,
 * whose callbacks are plugged into the pin tables. Pins and nodes are referred to by array index,
 * so the tables must change together.
 */
#include "drivers/avstream/KxAvstreamCaptureFilter.h"

#include "drivers/avstream/KxAvstreamCapturePin.h"
#include "drivers/avstream/KxAvstreamDataRanges.h"
#include "drivers/avstream/KxAvstreamPinDescriptors.h"
#include "drivers/avstream/KxPinInstanceCounters.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

namespace {

// {CE722CFD-1FB5-4C5A-9880-275298A14013}
constexpr GUID kStreamingPinName = {
    0xCE722CFD, 0x1FB5, 0x4C5A, {0x98, 0x80, 0x27, 0x52, 0x98, 0xA1, 0x40, 0x13}};
// {072663A0-A8F2-4D4E-8029-B640564ED6EB}
constexpr GUID kBridgePinName = {
    0x072663A0, 0xA8F2, 0x4D4E, {0x80, 0x29, 0xB6, 0x40, 0x56, 0x4E, 0xD6, 0xEB}};

const KSPROPERTY_ITEM kFilterItems[] = {{KSPROPERTY_PIN_CINSTANCES, KxAvstreamCaptureFilter::GetPinInstances,
                                         sizeof(KSP_PIN), sizeof(KSPIN_CINSTANCES), nullptr, nullptr, 0,
                                         nullptr, nullptr, 0}};
const KSPROPERTY_SET kFilterSets[] = {{&KSPROPSETID_Pin, 1, kFilterItems, 0, nullptr}};
const KSAUTOMATION_TABLE kFilterAutomation = {
    1, sizeof(KSPROPERTY_ITEM), kFilterSets, 0, 0, nullptr, 0, 0, nullptr};

const KSPROPERTY_ITEM kLatencyItems[] = {{KSPROPERTY_AUDIO_LATENCY, KxAvstreamCapturePin::GetLatency,
                                          sizeof(KSPROPERTY), sizeof(KSTIME), nullptr, nullptr, 0, nullptr,
                                          nullptr, 0}};
const KSPROPERTY_SET kPinSets[] = {{&KSPROPSETID_Audio, 1, kLatencyItems, 0, nullptr}};
const KSAUTOMATION_TABLE kPinAutomation = {1,      sizeof(KSPROPERTY_ITEM), kPinSets, 0, 0, nullptr, 0, 0,
                                           nullptr};

// Mute is handled per channel: the request is a KSNODEPROPERTY_AUDIO_CHANNEL, which names the node
// and the channel, and the value is one LONG.
const KSPROPERTY_ITEM kMuteItems[] = {{KSPROPERTY_AUDIO_MUTE, KxAvstreamCaptureFilter::GetMute,
                                       sizeof(KSNODEPROPERTY_AUDIO_CHANNEL), sizeof(LONG),
                                       KxAvstreamCaptureFilter::SetMute, nullptr, 0, nullptr, nullptr, 0}};
const KSPROPERTY_SET kMuteSets[] = {{&KSPROPSETID_Audio, 1, kMuteItems, 0, nullptr}};
const KSAUTOMATION_TABLE kMuteAutomation = {1,      sizeof(KSPROPERTY_ITEM), kMuteSets, 0, 0, nullptr, 0, 0,
                                            nullptr};
// The value is a signed LONG in steps of 1/65536 dB, so -6 dB travels as -393216.
const KSPROPERTY_ITEM kVolumeItems[] = {
    {KSPROPERTY_AUDIO_VOLUMELEVEL, KxAvstreamCaptureFilter::GetVolume, sizeof(KSNODEPROPERTY_AUDIO_CHANNEL),
     sizeof(LONG), KxAvstreamCaptureFilter::SetVolume, nullptr, 0, nullptr, nullptr, 0}};
const KSPROPERTY_SET kVolumeSets[] = {{&KSPROPSETID_Audio, 1, kVolumeItems, 0, nullptr}};
const KSAUTOMATION_TABLE kVolumeAutomation = {
    1, sizeof(KSPROPERTY_ITEM), kVolumeSets, 0, 0, nullptr, 0, 0, nullptr};

const KSDATARANGE* const kStreamingRanges[] = {
    &KxAvstreamDataRanges::capture[0].DataRange, &KxAvstreamDataRanges::capture[1].DataRange,
    &KxAvstreamDataRanges::capture[2].DataRange, &KxAvstreamDataRanges::capture[3].DataRange};

// The entries are positional: create, close, process, reset, set format, set state, connect,
// disconnect, clock, allocator. Close stays null because the pin object sits in the pin's object
// bag, which calls its destroy routine.
const KSPIN_DISPATCH kStreamingDispatch = {KxAvstreamCapturePin::Create,
                                           nullptr,
                                           KxAvstreamCapturePin::Process,
                                           nullptr,
                                           KxAvstreamCapturePin::SetDataFormat,
                                           KxAvstreamCapturePin::SetDeviceState,
                                           nullptr,
                                           nullptr,
                                           nullptr,
                                           nullptr};

// The index in this array is the pin id: 0 is the stream a client opens, 1 the bridge that stands
// for the analog input. Pin 0 allows one instance, and its run-state flag keeps KS from calling
// Process before KSSTATE_RUN. Pin 1 has zero possible instances and no dispatch, since it just
// marks where the signal enters. The range count 4 must follow kStreamingRanges.
const KSPIN_DESCRIPTOR_EX kPins[] = {
    {&kStreamingDispatch,
     &kPinAutomation,
     {0, nullptr, 0, nullptr, 4, kStreamingRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK,
      &KSCATEGORY_AUDIO, &kStreamingPinName, 0, nullptr},
     KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_USE_STANDARD_TRANSPORT,
     1,
     1,
     &KxAvstreamPinDescriptors::audioFraming,
     KxAvstreamAudioFilter::IntersectDataFormat},
    {nullptr,
     nullptr,
     {0, nullptr, 0, nullptr, 1, KxAvstreamPinDescriptors::analogRanges, KSPIN_DATAFLOW_IN,
      KSPIN_COMMUNICATION_BRIDGE, &KSNODETYPE_ANALOG_CONNECTOR, &kBridgePinName, 0, nullptr},
     0,
     0,
     0,
     nullptr,
     nullptr}};

const GUID kCategories[] = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};

// Positions here are the node ids used by the connections: 0 ADC, 1 mute, 2 volume. The ADC has no
// automation table, so it offers no settings here.
const KSNODE_DESCRIPTOR kNodes[] = {{nullptr, &KSNODETYPE_ADC, nullptr},
                                    {&kMuteAutomation, &KSNODETYPE_MUTE, nullptr},
                                    {&kVolumeAutomation, &KSNODETYPE_VOLUME, nullptr}};

// Each entry reads from node, from pin, to node, to pin; on these nodes pin 1 is the input and pin
// 0 the output. Beside KSFILTER_NODE the number is a filter pin instead, so the path runs bridge
// pin 1, ADC, mute, volume, streaming pin 0.
const KSTOPOLOGY_CONNECTION kConnections[] = {
    {KSFILTER_NODE, 1, 0, 1}, {0, 0, 1, 1}, {1, 0, 2, 1}, {2, 0, KSFILTER_NODE, 0}};

const KSFILTER_DISPATCH kDispatch = {KxAvstreamCaptureFilter::Create, KxAvstreamCaptureFilter::Close, nullptr,
                                     nullptr};

// The counts 2, 2, 3 and 4 are literals for pins, categories, nodes and connections, and must
// follow the sizes of those arrays.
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

KxAvstreamAudioFilter* filterOf(PIRP irp) {
    return KxAvstreamAudioFilter::fromIrp(irp);
}

} // namespace

const KSFILTER_DESCRIPTOR& KxAvstreamCaptureFilter::descriptor() {
    return kDescriptor;
}

// Maps a product id to its number of capture channels. The highest, 20, equals kMaxChannels, the
// size of the base class's channel cache, so a larger count needs that array enlarged first. An
// unlisted id is traced and gives 0.
ULONG KxAvstreamCaptureFilter::ChannelCount(ULONG productId) {
    switch (productId) {
    case 0x4141:
        return 1;
    case 0x414D:
    case 0x4156:
    case 0x4157:
    case 0x5057:
    case 0x5058:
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
    case 0x5059:
        return 20;
    default:
        KX_TRACE("KxAvstreamCaptureFilter::ChannelCount() - no channels for product 0x%04X", productId);
        return 0;
    }
}

// The pointer from make is not kept, since the context belongs to the filter's bag; its status
// decides whether the filter opens. A missing device is looked up as product 0, which no case
// lists, so the count passed is 0.
NTSTATUS KxAvstreamCaptureFilter::Create(PKSFILTER filter, PIRP) {
    auto* device = static_cast<KxAvstreamAudioDevice*>(KsFilterGetDevice(filter)->Context);
    NTSTATUS status = STATUS_SUCCESS;
    make(filter, ChannelCount(device == nullptr ? 0 : device->productId()), status);
    return status;
}

NTSTATUS KxAvstreamCaptureFilter::Close(PKSFILTER, PIRP) {
    KX_TRACE("KxAvstreamCaptureFilter::Close()");
    return STATUS_SUCCESS;
}

// Clearing Information first means that a request without a filter object reports no returned
// bytes. kCapture is the same counter base to which the pin adds its id when it opens.
NTSTATUS KxAvstreamCaptureFilter::GetPinInstances(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    KxAvstreamAudioFilter* filter = filterOf(irp);
    irp->IoStatus.Information = 0;
    return filter == nullptr ? STATUS_INVALID_PARAMETER
                             : filter->pinInstances(irp, request, data, KxPinInstanceCounters::kCapture);
}

NTSTATUS KxAvstreamCaptureFilter::GetMute(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    KxAvstreamAudioFilter* filter = filterOf(irp);
    irp->IoStatus.Information = 0;
    return filter == nullptr ? STATUS_INVALID_PARAMETER : filter->getChannel(irp, request, data, true, false);
}

NTSTATUS KxAvstreamCaptureFilter::GetVolume(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    KxAvstreamAudioFilter* filter = filterOf(irp);
    irp->IoStatus.Information = 0;
    return filter == nullptr ? STATUS_INVALID_PARAMETER
                             : filter->getChannel(irp, request, data, false, false);
}

// The capture channels' own set code: the USB driver checks the channel against the direction
// the code names.
NTSTATUS KxAvstreamCaptureFilter::SetMute(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    KxAvstreamAudioFilter* filter = filterOf(irp);
    irp->IoStatus.Information = 0;
    return filter == nullptr
               ? STATUS_INVALID_PARAMETER
               : filter->setChannel(irp, request, data, true,
                                    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS);
}

NTSTATUS KxAvstreamCaptureFilter::SetVolume(PIRP irp, PKSIDENTIFIER request, PVOID data) {
    KxAvstreamAudioFilter* filter = filterOf(irp);
    irp->IoStatus.Information = 0;
    return filter == nullptr
               ? STATUS_INVALID_PARAMETER
               : filter->setChannel(irp, request, data, false,
                                    KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS);
}

// Binds the shared check to this filter's descriptor, which is private to this source, so the pin
// code needs to know just its pin id.
NTSTATUS KxAvstreamCaptureFilter::CheckFormat(ULONG pinId, const KSDATAFORMAT* format,
                                              const KSDATARANGE* range) {
    return KxAvstreamAudioFilter::CheckFormat(kDescriptor, pinId, format, range);
}
