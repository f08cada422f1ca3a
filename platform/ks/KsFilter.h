/*
 * Describes a streaming driver as constant tables and declares the live objects built on them. A
 * filter descriptor leads to arrays of pin and node descriptors, and filter, pin and node can each
 * name an automation table whose sets and items lead to property handlers. Creating a pin looks
 * its descriptor up by id and keeps it in the KSPIN; the descriptor's dispatch table then receives
 * the format, the create, the state steps and the close. The tables are reached through const
 * pointers, so changing one for a single object starts with a private copy from _KsEdit.
 */
#pragma once
// Filter and pin descriptors, automation tables, and the filter and pin objects the class driver
// makes from them.

#include "platform/ks/Ks.h"
#include "platform/ks/KsMedia.h"

struct KSSTREAM_POINTER;
using PKSSTREAM_POINTER = KSSTREAM_POINTER*;

// The values must stay consecutive and in this order: the state walk reaches its target by adding
// or subtracting 1, and a requested state is checked against KSSTATE_RUN as the highest.
enum KSSTATE { KSSTATE_STOP = 0, KSSTATE_ACQUIRE = 1, KSSTATE_PAUSE = 2, KSSTATE_RUN = 3 };
enum KSPIN_DATAFLOW { KSPIN_DATAFLOW_IN = 1, KSPIN_DATAFLOW_OUT = 2 };
enum KSPIN_COMMUNICATION {
    KSPIN_COMMUNICATION_NONE = 0,
    KSPIN_COMMUNICATION_SINK = 1,
    KSPIN_COMMUNICATION_SOURCE = 2,
    KSPIN_COMMUNICATION_BOTH = 3,
    // A bridge pin stands for a physical connection such as a jack, so a create on one is refused.
    KSPIN_COMMUNICATION_BRIDGE = 4
};

// A property request's head: the set, the item and the KSPROPERTY_TYPE_* flags.
struct KSPROPERTY {
    GUID Set;
    ULONG Id;
    ULONG Flags;
};
using KSIDENTIFIER = KSPROPERTY;
using PKSPROPERTY = KSPROPERTY*;
using PKSIDENTIFIER = KSIDENTIFIER*;
// Request flags are tested bit by bit. BASICSUPPORT is looked at before SET, and a request without
// SET is handled as a get.
constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
// Sends the request to a node: the input must then be at least a KSNODEPROPERTY, and the node's
// automation table replaces that of the filter or pin.
constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

// The property head comes first, so a KSPROPERTY pointer can be cast to this once the input length
// is known to cover it. It takes 24 + 4 + 4 = 32 bytes.
struct KSP_PIN {
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
};
using PKSP_PIN = KSP_PIN*;
struct KSP_NODE {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};
struct KSNODEPROPERTY {
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};
struct KSNODEPROPERTY_AUDIO_CHANNEL {
    KSNODEPROPERTY NodeProperty;
    LONG Channel;
    ULONG Reserved;
};
// 24 bytes of KSPROPERTY, 8 more for the node id and its reserved field, then 8 for the channel
// and its own reserved field.
static_assert(sizeof(KSNODEPROPERTY_AUDIO_CHANNEL) == 40, "the channel property is 40 bytes");

// Heads a packed list in which Count entries follow directly. Entries can differ in size, so a
// reader has to step from one to the next instead of indexing.
struct KSMULTIPLE_ITEM {
    ULONG Size;
    ULONG Count;
};

using PFNKSHANDLER = NTSTATUS (*)(PIRP irp, PKSIDENTIFIER request, PVOID data);

// MinProperty is the least input length and MinData the least output length. Both are checked
// before a get or set handler runs, but not before SupportHandler. A null get or set handler makes
// that direction an invalid request.
struct KSPROPERTY_ITEM {
    ULONG PropertyId;
    PFNKSHANDLER GetPropertyHandler;
    ULONG MinProperty;
    ULONG MinData;
    PFNKSHANDLER SetPropertyHandler;
    const void* Values;
    ULONG RelationsCount;
    const KSPROPERTY* Relations;
    PFNKSHANDLER SupportHandler;
    ULONG SerializedSize;
};

struct KSPROPERTY_SET {
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const void* FastIoTable;
};

struct KSAUTOMATION_TABLE {
    ULONG PropertySetsCount;
    ULONG PropertyItemSize;
    const KSPROPERTY_SET* PropertySets;
    ULONG MethodSetsCount;
    ULONG MethodItemSize;
    const void* MethodSets;
    ULONG EventSetsCount;
    ULONG EventItemSize;
    const void* EventSets;
};

struct KSNODE_DESCRIPTOR {
    const KSAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
};
// Three pointers make 24 bytes only where a pointer is 8 bytes, so this also ties the layout to a
// 64-bit build.
static_assert(sizeof(KSNODE_DESCRIPTOR) == 24, "a node descriptor is three pointers");

// Names the filter itself as an end of a connection. Being the highest ULONG, it cannot be
// mistaken for a node index below NodeDescriptorsCount.
constexpr ULONG KSFILTER_NODE = 0xFFFFFFFF;
struct KSTOPOLOGY_CONNECTION {
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};

struct KS_FRAMING_RANGE {
    ULONG MinFrameSize;
    ULONG MaxFrameSize;
    ULONG Stepping;
};
struct KS_FRAMING_RANGE_WEIGHTED {
    KS_FRAMING_RANGE Range;
    ULONG InPlaceWeight;
    ULONG NotInPlaceWeight;
};
struct KS_COMPRESSION {
    ULONG RatioNumerator;
    ULONG RatioDenominator;
    ULONG RatioConstantMargin;
};
struct KS_FRAMING_ITEM {
    GUID MemoryType;
    GUID BusType;
    ULONG MemoryFlags;
    ULONG BusFlags;
    ULONG Flags;
    ULONG Frames;
    ULONG FileAlignment;
    ULONG MemoryTypeWeight;
    KS_FRAMING_RANGE PhysicalRange;
    KS_FRAMING_RANGE_WEIGHTED FramingRange;
};
struct KSALLOCATOR_FRAMING_EX {
    ULONG CountItems;
    ULONG PinFlags;
    KS_COMPRESSION OutputCompression;
    ULONG PinWeight;
    KS_FRAMING_ITEM FramingItem[1];
};
// The four leading parts take 4 + 4 + 12 + 4 = 24 bytes and the item 32 + 24 + 12 + 20 = 88. The
// framing property copies exactly this size, so it returns one item.
static_assert(sizeof(KSALLOCATOR_FRAMING_EX) == 112, "one framing item makes 112 bytes");

struct KSPIN_DESCRIPTOR {
    ULONG InterfacesCount;
    const void* Interfaces;
    ULONG MediumsCount;
    const void* Mediums;
    ULONG DataRangesCount;
    const KSDATARANGE* const* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    const GUID* Category;
    const GUID* Name;
    ULONG ConstrainedDataRangesCount;
    const void* ConstrainedDataRanges;
};

using PFNKSINTERSECTHANDLEREX = NTSTATUS (*)(PVOID context, PIRP irp, PKSP_PIN pin,
                                             const KSDATARANGE* callerRange,
                                             const KSDATARANGE* descriptorRange, ULONG bufferSize, PVOID data,
                                             ULONG* dataSize);

// Entries may be null, and the pin code tests the ones it calls. SetDataFormat runs before Create,
// with the new format already in ConnectionFormat; STATUS_NO_MATCH from it means the next matching
// range is tried.
struct KSPIN_DISPATCH {
    NTSTATUS (*Create)(PKSPIN pin, PIRP irp);
    NTSTATUS (*Close)(PKSPIN pin, PIRP irp);
    NTSTATUS (*Process)(PKSPIN pin);
    void (*Reset)(PKSPIN pin);
    NTSTATUS(*SetDataFormat)
    (PKSPIN pin, const KSDATAFORMAT* oldFormat, const void* oldAttributes, const KSDATARANGE* dataRange,
     const void* attributeRange);
    // Called once for each single step, with the new state before the old one. A failure status
    // keeps the pin in the old state.
    NTSTATUS (*SetDeviceState)(PKSPIN pin, KSSTATE to, KSSTATE from);
    NTSTATUS (*Connect)(PKSPIN pin);
    void (*Disconnect)(PKSPIN pin);
    const void* Clock;
    const void* Allocator;
};

struct KSPIN_DESCRIPTOR_EX {
    const KSPIN_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR PinDescriptor;
    ULONG Flags;
    ULONG InstancesPossible;
    ULONG InstancesNecessary;
    // When null, the framing property is answered with STATUS_NOT_FOUND.
    const KSALLOCATOR_FRAMING_EX* AllocatorFraming;
    // Called for one pair of caller range and pin range at a time. STATUS_NO_MATCH asks for the
    // next pair; another status ends the search and becomes the answer.
    PFNKSINTERSECTHANDLEREX IntersectHandler;
};

constexpr ULONG KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING = 0x00000001;
constexpr ULONG KSPIN_FLAG_HYPERCRITICAL_PROCESSING = 0x00000004;
constexpr ULONG KSPIN_FLAG_ASYNCHRONOUS_PROCESSING = 0x00000008;
constexpr ULONG KSPIN_FLAG_INITIATE_PROCESSING_ON_EVERY_ARRIVAL = 0x00000020;
constexpr ULONG KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY = 0x00010000;
constexpr ULONG KSPIN_FLAG_USE_STANDARD_TRANSPORT = 0x00040000;
constexpr ULONG KSPIN_FLAG_GENERATE_EOS_EVENTS = 0x00200000;

struct KSFILTER_DISPATCH {
    NTSTATUS (*Create)(PKSFILTER filter, PIRP irp);
    NTSTATUS (*Close)(PKSFILTER filter, PIRP irp);
    NTSTATUS (*Process)(PKSFILTER filter, PVOID indexes);
    NTSTATUS (*Reset)(PKSFILTER filter);
};

constexpr ULONG KSFILTER_DESCRIPTOR_VERSION = 0xFFFFFFFF;

struct KSFILTER_DESCRIPTOR {
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    ULONG Version;
    ULONG Flags;
    const GUID* ReferenceGuid;
    ULONG PinDescriptorsCount;
    // The distance in bytes between pin descriptors. Lookup steps by this value and not by sizeof,
    // so a driver may use larger records that begin with KSPIN_DESCRIPTOR_EX. NodeDescriptorSize
    // does the same for nodes.
    ULONG PinDescriptorSize;
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const void* ComponentId;
};

struct KSFILTER {
    const KSFILTER_DESCRIPTOR* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

struct KSPIN {
    const KSPIN_DESCRIPTOR_EX* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    ULONG Id;
    KSPIN_COMMUNICATION Communication;
    KSPIN_DATAFLOW DataFlow;
    // Points into a copy of the format that the pin object holds, so it is valid no longer than
    // the pin.
    KSDATAFORMAT* ConnectionFormat;
    KSSTATE DeviceState;
};

// How a pin is connected: the pin's create carries this record, its format right after it, in
// the create's first argument; the file name is "\" and KSNAME_Pin's text, and the related file
// object is the filter's.
struct KSPIN_CONNECT {
    ULONG PinId;
    ULONG Priority;
};

PKSFILTER KsPinGetParentFilter(PKSPIN pin);
PKSDEVICE KsFilterGetDevice(PKSFILTER filter);
PKSDEVICE KsPinGetDevice(PKSPIN pin);
// Counts of the filter's pins of one id.
ULONG KsFilterGetChildPinCount(PKSFILTER filter, ULONG pinId);

// Copies the descriptor the pointer at `pointerToPointer` (in a pin's descriptor, or the pin's own
// descriptor pointer) names into pool owned by the object's bag, tagged `tag`, and points at the
// copy; a second edit of the same pointer keeps the copy.
NTSTATUS _KsEdit(KSOBJECT_BAG bag, PVOID* pointerToPointer, ULONG newSize, ULONG oldSize, ULONG tag);

// Asks for the pin's processing (on a worker when `asynchronous`, or when called at dispatch).
void KsPinAttemptProcessing(PKSPIN pin, BOOLEAN asynchronous);

using PFNKSPINPOWER = void (*)(PKSPIN pin, DEVICE_POWER_STATE state);
void KsPinRegisterPowerCallbacks(PKSPIN pin, PFNKSPINPOWER sleep, PFNKSPINPOWER wake);
