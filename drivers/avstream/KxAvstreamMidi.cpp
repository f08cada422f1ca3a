/*
 * Carries MIDI between KS stream frames and the USB driver, with one filter per direction, each
 * having a streaming pin and a bridge pin. On capture, Process sends a retrieve; its completion
 * stores the bytes in the pin's buffer and asks for processing, and a Process call writes them
 * into a frame. On render, Process sends each frame's event down and leaves a clone of the stream
 * pointer for the completion to delete. State, activation count and flags are shared with
 * completions through interlocked operations, and destroy waits a limited time for m_outstanding
 * to reach zero before freeing the pin.
 */
#include "drivers/avstream/KxAvstreamMidi.h"

#include "drivers/avstream/KxAvstreamNames.h"
#include "drivers/avstream/KxAvstreamPinDescriptors.h"
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxAvstreamSend.h"
#include "drivers/avstream/KxPinInstanceCounters.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <cstdint>
#include <cstring>

namespace {

// Bytes in front of an event's data: a 4-byte time delta, then a 4-byte count.
constexpr ULONG kEventHeader = 8;
// The direction values go down as the 4-byte input of the activate and deactivate requests; the
// capture pin sends the first, the render pin the second.
constexpr ULONG kMidiIn = 0;
constexpr ULONG kMidiOut = 1;

struct KSDATARANGE_MUSIC {
    KSDATARANGE DataRange;
    GUID Technology;
    ULONG Channels;
    ULONG Notes;
    ULONG ChannelMask;
};
// 64 bytes of KSDATARANGE, 16 of GUID and three 4-byte fields, with no padding. FormatSize is
// taken from sizeof, so a change in packing would alter what the pins announce.
static_assert(sizeof(KSDATARANGE_MUSIC) == 92, "the music range is 92 bytes");

// {C831ED5E-1A99-4DF8-8B83-5C62ECD6031C}
constexpr GUID kCaptureName = {0xC831ED5E, 0x1A99, 0x4DF8, {0x8B, 0x83, 0x5C, 0x62, 0xEC, 0xD6, 0x03, 0x1C}};
// {15DF9487-DF78-4F20-8B32-7F8770A81481}
constexpr GUID kRenderName = {0x15DF9487, 0xDF78, 0x4F20, {0x8B, 0x32, 0x7F, 0x87, 0x70, 0xA8, 0x14, 0x81}};

// The mask 0xFFFF has one bit set for each of the 16 MIDI channels.
const KSDATARANGE_MUSIC kMusicRange = {{sizeof(KSDATARANGE_MUSIC), 0, 0, 0, KSDATAFORMAT_TYPE_MUSIC,
                                        KSDATAFORMAT_SUBTYPE_MIDI, KSDATAFORMAT_SPECIFIER_NONE},
                                       KSMUSIC_TECHNOLOGY_PORT,
                                       0,
                                       0,
                                       0xFFFF};
const KSDATARANGE* const kMusicRanges[] = {&kMusicRange.DataRange};
const KSDATARANGE kBusRange = {
    sizeof(KSDATARANGE),        0, 0, 0, KSDATAFORMAT_TYPE_MUSIC, KSDATAFORMAT_SUBTYPE_MIDI_BUS,
    KSDATAFORMAT_SPECIFIER_NONE};
const KSDATARANGE* const kBusRanges[] = {&kBusRange};

// One framing item: eight frames of nonpaged kernel memory, each of any size from 1 byte up in
// steps of 1.
const KSALLOCATOR_FRAMING_EX kMidiFraming = {1,
                                             0,
                                             {1, 1, 0},
                                             0,
                                             {{KSMEMORY_TYPE_KERNEL_NONPAGED,
                                               KSDATAFORMAT_WILDCARD,
                                               0,
                                               0,
                                               0x80000002,
                                               8,
                                               0,
                                               0,
                                               {0, 0xFFFFFFFF, 1},
                                               {{1, 0xFFFFFFFF, 1}, 0, 0}}}};

// Runs before the filter has any pin, so both pin Create methods can copy this context into
// m_filter.
NTSTATUS filterCreate(PKSFILTER filter, PIRP) {
    // The filter's context is the device object; nothing of its own is kept.
    filter->Context = KsFilterGetDevice(filter)->Context;
    return STATUS_SUCCESS;
}

NTSTATUS filterClose(PKSFILTER, PIRP) {
    KX_TRACE("KxAvstreamMidiFilter::Close()");
    return STATUS_SUCCESS;
}

const KSFILTER_DISPATCH kFilterDispatch = {filterCreate, filterClose, nullptr, nullptr};

// The Close entry is null because the pin's object bag holds the pin object and calls destroy when
// the bag is emptied.
const KSPIN_DISPATCH kCaptureDispatch = {KxAvstreamMidiCapturePin::Create,
                                         nullptr,
                                         KxAvstreamMidiCapturePin::Process,
                                         nullptr,
                                         KxAvstreamMidiCapturePin::SetDataFormat,
                                         KxAvstreamMidiCapturePin::SetDeviceState,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};
const KSPIN_DISPATCH kRenderDispatch = {KxAvstreamMidiRenderPin::Create,
                                        nullptr,
                                        KxAvstreamMidiRenderPin::Process,
                                        nullptr,
                                        KxAvstreamMidiRenderPin::SetDataFormat,
                                        KxAvstreamMidiRenderPin::SetDeviceState,
                                        nullptr,
                                        nullptr,
                                        nullptr,
                                        nullptr};

// No category is defined for the capture bridge pin and the render streaming pin; they take
// the audio category the other pins of the two filters carry.
const KSPIN_DESCRIPTOR_EX kCapturePins[] = {
    {&kCaptureDispatch,
     nullptr,
     {0, nullptr, 0, nullptr, 1, kMusicRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_SINK,
      &KSCATEGORY_AUDIO, &kCaptureName, 0, nullptr},
     KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY,
     1,
     1,
     &kMidiFraming,
     nullptr},
    {nullptr,
     nullptr,
     {0, nullptr, 0, nullptr, 1, KxAvstreamPinDescriptors::analogRanges, KSPIN_DATAFLOW_IN,
      KSPIN_COMMUNICATION_BRIDGE, &KSCATEGORY_AUDIO, nullptr, 0, nullptr},
     0,
     0,
     0,
     nullptr,
     nullptr}};
// Pin 0 takes the client's frames, allows one instance and is processed only in the run state. Pin
// 1 is the bridge to the device: it has no dispatch table and allows zero instances, so no client
// opens it. The connection tables below name the pins by these indexes, so the order matters.
const KSPIN_DESCRIPTOR_EX kRenderPins[] = {
    {&kRenderDispatch,
     nullptr,
     {0, nullptr, 0, nullptr, 1, kMusicRanges, KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK, &KSCATEGORY_AUDIO,
      &kRenderName, 0, nullptr},
     KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY | KSPIN_FLAG_GENERATE_EOS_EVENTS,
     1,
     1,
     &kMidiFraming,
     nullptr},
    {nullptr,
     nullptr,
     {0, nullptr, 0, nullptr, 1, kBusRanges, KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BRIDGE,
      &KSCATEGORY_AUDIO, nullptr, 0, nullptr},
     0,
     0,
     0,
     nullptr,
     nullptr}};

const GUID kCategories[] = {KSCATEGORY_AUDIO};
// Links run the way the data flows: capture from bridge pin 1 to streaming pin 0, render from
// streaming pin 0 to bridge pin 1. KSFILTER_NODE at both ends means that no topology node lies
// between.
const KSTOPOLOGY_CONNECTION kCaptureConnections[] = {{KSFILTER_NODE, 1, KSFILTER_NODE, 0}};
const KSTOPOLOGY_CONNECTION kRenderConnections[] = {{KSFILTER_NODE, 0, KSFILTER_NODE, 1}};

const KSFILTER_DESCRIPTOR kCaptureFilter = {&kFilterDispatch,
                                            nullptr,
                                            KSFILTER_DESCRIPTOR_VERSION,
                                            0,
                                            &KSNAME_Filter,
                                            2,
                                            sizeof(KSPIN_DESCRIPTOR_EX),
                                            kCapturePins,
                                            1,
                                            kCategories,
                                            0,
                                            0,
                                            nullptr,
                                            1,
                                            kCaptureConnections,
                                            nullptr};
const KSFILTER_DESCRIPTOR kRenderFilter = {&kFilterDispatch,
                                           nullptr,
                                           KSFILTER_DESCRIPTOR_VERSION,
                                           0,
                                           &KSNAME_Filter,
                                           2,
                                           sizeof(KSPIN_DESCRIPTOR_EX),
                                           kRenderPins,
                                           1,
                                           kCategories,
                                           0,
                                           0,
                                           nullptr,
                                           1,
                                           kRenderConnections,
                                           nullptr};

// Accepts the connection only if type, subtype and specifier all fit. A wildcard in the range
// matches anything, while a wildcard in the connection format matches only a wildcard in the
// range. STATUS_NO_MATCH lets KS go on to another range if the pin has one.
NTSTATUS checkGuids(PKSPIN pin, const KSDATARANGE* range) {
    const KSDATAFORMAT* format = pin->ConnectionFormat;
    auto matches = [](const GUID& ours, const GUID& theirs) {
        return KxIsEqualGuid(theirs, KSDATAFORMAT_WILDCARD) || KxIsEqualGuid(ours, theirs);
    };
    return matches(format->MajorFormat, range->MajorFormat) && matches(format->SubFormat, range->SubFormat) &&
                   matches(format->Specifier, range->Specifier)
               ? STATUS_SUCCESS
               : STATUS_NO_MATCH;
}

// The state is written by the state walk and read by processing and completions on other
// threads: whole, never torn or cached.
KSSTATE loadState(const KSSTATE& state) {
    // Exchanging 0 for 0 never changes the value; it is a read with a full memory barrier, which
    // is also why the const can be cast away.
    return static_cast<KSSTATE>(
        InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(const_cast<KSSTATE*>(&state)), 0, 0));
}

void storeState(KSSTATE& state, KSSTATE value) {
    InterlockedExchange(reinterpret_cast<volatile LONG*>(&state), value);
}

void delay10ms() {
    LARGE_INTEGER interval;
    // Negative means relative to now, in units of 100 ns: 100000 of them make 10 ms. The caller
    // has to be at an IRQL that allows waiting.
    interval.QuadPart = -100000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

// Both the input bytes and the status block live on this stack frame, so the request has to be
// finished before KxSendSynchronous returns. The event is the pin's m_syncEvent, shared by its
// activate and deactivate calls, which must therefore not overlap.
NTSTATUS sendDirection(PDEVICE_OBJECT lower, PKEVENT event, ULONG code, ULONG direction) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &direction, sizeof bytes);
    IO_STATUS_BLOCK statusBlock{};
    return KxSendSynchronous(lower, event, statusBlock, code, bytes, sizeof bytes, nullptr, 0);
}

// Writes the event {0, count, bytes} at `at` and answers the advance: the count rounded up to 4
// plus the header.
ULONG writeEvent(UCHAR* at, const UCHAR* bytes, ULONG count) {
    const ULONG delta = 0;
    std::memcpy(at, &delta, 4);
    std::memcpy(at + 4, &count, 4);
    std::memcpy(at + kEventHeader, bytes, count);
    // A count of 5 gives (5 + 3) & ~3 = 8, plus the header 16; a count of 4 gives 12 and a count
    // of 0 just the 8 of the header. The result can exceed the header plus count by up to 3, so
    // the caller has to limit it to the frame.
    return ((count + 3) & ~3u) + kEventHeader;
}

PDEVICE_OBJECT lowerOf(KxAvstreamAudioDevice* device) {
    return device == nullptr || device->ksDevice() == nullptr ? nullptr
                                                              : device->ksDevice()->NextDeviceObject;
}

} // namespace

const KSFILTER_DESCRIPTOR& KxAvstreamMidiFilters::capture() {
    return kCaptureFilter;
}

const KSFILTER_DESCRIPTOR& KxAvstreamMidiFilters::render() {
    return kRenderFilter;
}

PDEVICE_OBJECT KxAvstreamMidiCapturePin::lower() const {
    return lowerOf(m_device);
}

// Builds the pin object and publishes it in pin->Context only when every step has worked. The
// activation count, the ready and retrieving flags and the outstanding count are not set here, so
// they rely on the pool block arriving zero-filled. After the first allocation, any failure goes
// through destroy, which undoes the counter, the timer and the buffer together.
NTSTATUS KxAvstreamMidiCapturePin::Create(PKSPIN pin, PIRP) {
    auto* object = static_cast<KxAvstreamMidiCapturePin*>(KxAllocatePool(sizeof(KxAvstreamMidiCapturePin)));
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    object->m_ksPin = pin;
    object->m_state = KSSTATE_STOP;
    KeInitializeEvent(&object->m_syncEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&object->m_retrieveEvent, NotificationEvent, FALSE);
    object->m_device = static_cast<KxAvstreamAudioDevice*>(KsPinGetDevice(pin)->Context);
    object->m_filter = KsPinGetParentFilter(pin)->Context;
    object->m_pinId = pin->Id;
    object->m_buffer = static_cast<UCHAR*>(KxAllocatePool(kReceiveSize));
    NTSTATUS status = object->m_buffer == nullptr ? STATUS_INSUFFICIENT_RESOURCES : STATUS_SUCCESS;
    // The enter call stands first in the condition so that it runs even when the buffer could not
    // be allocated: destroy calls leave without asking, and the two calls have to stay paired.
    if (!KxPinInstanceCounters::enter(KxPinInstanceCounters::kMidiCapture + pin->Id) && NT_SUCCESS(status)) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    // 10000 units of 100 ns ask for a 1 ms timer. It is done even after an earlier failure,
    // because destroy always gives the resolution back.
    ExSetTimerResolution(10000, TRUE);
    if (NT_SUCCESS(status)) {
        // Once this succeeds the bag owns the object and will call destroy. If it fails the bag
        // has nothing, so the direct call below cannot free the object twice.
        status = KsAddItemToObjectBag(pin->Bag, object, destroy);
    }
    if (!NT_SUCCESS(status)) {
        destroy(object);
        return status;
    }
    pin->Context = object;
    return STATUS_SUCCESS;
}

// Walks the state down one step at a time, skipping steps already passed. KSSTATE counts stop 0,
// acquire 1, pause 2 and run 3, so the state before each step is to + 1. A pin in pause (2) skips
// the first step, goes 2 to 1, which deactivates if still needed, then 1 to 0.
void KxAvstreamMidiCapturePin::destroy(PVOID block) {
    auto* object = static_cast<KxAvstreamMidiCapturePin*>(block);
    const KSSTATE steps[] = {KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_STOP};
    for (KSSTATE to : steps) {
        if (loadState(object->m_state) > to) {
            object->changeState(to, static_cast<KSSTATE>(to + 1));
        }
    }
    KxPinInstanceCounters::leave(KxPinInstanceCounters::kMidiCapture + object->m_pinId);
    ExSetTimerResolution(10000, FALSE);
    // Completions write to the buffer and the pin object, so this wait comes before both are
    // freed. It ends when the count reaches zero or after 100 waits of 10 ms, about one second.
    for (int step = 0; step < 100 && InterlockedCompareExchange(&object->m_outstanding, 0, 0) > 0; ++step) {
        delay10ms();
    }
    KxFreePool(object->m_buffer);
    KxFreePool(object);
}

NTSTATUS KxAvstreamMidiCapturePin::SetDataFormat(PKSPIN pin, const KSDATAFORMAT*, const void*,
                                                 const KSDATARANGE* range, const void*) {
    return checkGuids(pin, range);
}

// Starts the input direction at the USB driver unless it is already active. The count rises only
// after success, so a failed activation can be tried again and Deactivate sends nothing for it.
// With state changes coming one at a time it stays at 0 or 1.
NTSTATUS KxAvstreamMidiCapturePin::Activate() {
    if (m_activations != 0) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = sendDirection(lower(), &m_syncEvent, KX_INTERNAL_IOCTL_MIDI_ACTIVATE, kMidiIn);
    if (NT_SUCCESS(status)) {
        InterlockedIncrement(&m_activations);
    }
    return status;
}

// Does nothing at count 0. That is the usual case on the way from pause to acquire, since run to
// pause has already deactivated. After a failed request the count stays up, so the next downward
// step tries again.
NTSTATUS KxAvstreamMidiCapturePin::Deactivate() {
    if (m_activations == 0) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = sendDirection(lower(), &m_syncEvent, KX_INTERNAL_IOCTL_MIDI_DEACTIVATE, kMidiIn);
    if (NT_SUCCESS(status)) {
        InterlockedDecrement(&m_activations);
    }
    return status;
}

// Only three moves reach the USB driver: stop to acquire activates, while run to pause and pause
// to acquire deactivate. The others just store the new state, and a failed request leaves the old
// one in place. When the device is absent the move reports success and stores nothing, so tearing
// down is not held up.
NTSTATUS KxAvstreamMidiCapturePin::changeState(KSSTATE to, KSSTATE from) {
    if (m_device == nullptr || !m_device->present() || to == from) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (to == KSSTATE_ACQUIRE && from == KSSTATE_STOP) {
        // Bytes a retrieve brought before the last stop belong to no frame of this run.
        InterlockedExchange(&m_ready, 0);
    }
    if (to == KSSTATE_ACQUIRE) {
        // Acquire is entered from both sides, so the state left behind decides: coming from stop
        // is the way up, anything else the way down.
        status = from == KSSTATE_STOP ? Activate() : Deactivate();
    } else if (to == KSSTATE_PAUSE && from == KSSTATE_RUN) {
        status = Deactivate();
    }
    if (NT_SUCCESS(status)) {
        storeState(m_state, to);
    }
    return status;
}

NTSTATUS KxAvstreamMidiCapturePin::SetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    auto* object = static_cast<KxAvstreamMidiCapturePin*>(pin->Context);
    return object == nullptr ? STATUS_SUCCESS : object->changeState(to, from);
}

NTSTATUS KxAvstreamMidiCapturePin::SendRetrieve(UCHAR* buffer, ULONG length, ULONG* delivered) {
    std::memset(buffer, 0x55, length);
    // Raised before sending because the completion may run before KxSendPended returns, and it
    // clears the flag. Raised afterwards, the flag could stay at 1 with no request under way, and
    // Process would never send again.
    InterlockedExchange(&m_retrieving, 1);
    const NTSTATUS status =
        KxSendPended(lower(), &m_retrieveEvent, m_statusBlock, KX_INTERNAL_IOCTL_MIDI_RETRIEVE, nullptr, 0,
                     buffer, length, retrieveCompleted, this, &m_outstanding);
    // STATUS_PENDING passes NT_SUCCESS, so the flag stays up while the request waits at the USB
    // driver.
    if (!NT_SUCCESS(status)) {
        InterlockedExchange(&m_retrieving, 0);
    }
    if (NT_SUCCESS(status)) {
        *delivered = static_cast<ULONG>(m_statusBlock.Information);
    }
    return status;
}

// The completion of a retrieve hands its bytes to the next processing call instead of writing
// the frame itself: it may run on the USB driver's thread while Process still holds the leading
// edge, and the two would work one stream pointer at once.
NTSTATUS KxAvstreamMidiCapturePin::Process(PKSPIN pin) {
    auto* object = static_cast<KxAvstreamMidiCapturePin*>(pin->Context);
    if (object == nullptr || loadState(object->m_state) != KSSTATE_RUN) {
        return STATUS_SUCCESS;
    }
    // Frames filled here go on to the next one: nothing else asks for processing after them.
    for (;;) {
        // Each pass settles one frame at the leading edge by the first case that fits: too small,
        // bytes ready, direction inactive, retrieve waiting, or a new retrieve. Only a pass that
        // advanced the frame goes round again; the others leave it in place and return their
        // result.
        PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(pin, KSSTREAM_POINTER_STATE_LOCKED);
        if (leading == nullptr) {
            return STATUS_SUCCESS;
        }
        PKSSTREAM_POINTER clone = nullptr;
        // The clone keeps its own hold on the frame, so the frame is not handed back while this
        // pass still works on it. It is deleted before the pass ends; if cloning fails, the
        // pointer stays null and the pass goes on without it.
        KsStreamPointerClone(leading, nullptr, 0, &clone);
        NTSTATUS result = STATUS_SUCCESS;
        bool filled = false;
        // A frame of 8 bytes or fewer has no room for data after the header. It is sent on empty,
        // which also keeps the subtraction of the header from Remaining from wrapping around in an
        // untouched frame.
        if (leading->StreamHeader->FrameExtent <= kEventHeader) {
            result = KsStreamPointerAdvanceOffsets(leading, 0, 0, TRUE);
            filled = NT_SUCCESS(result);
        } else if (object->takeReceived(leading, &result)) {
            filled = NT_SUCCESS(result);
        } else if (InterlockedCompareExchange(&object->m_activations, 0, 0) == 0) {
            // Run, pause, run leaves the direction deactivated: a retrieve sent now would wait at
            // the USB driver past this pin's end and complete into a freed pin. The frame waits.
            result = STATUS_SUCCESS;
        } else if (InterlockedCompareExchange(&object->m_retrieving, 0, 0) != 0) {
            // The waiting retrieve's completion asks for processing again. Not the outstanding
            // count: a completion lowers it only after its request for processing, which an
            // earlier frame may have taken up already.
            result = STATUS_PENDING;
        } else {
            // A frame with 64 bytes left takes 56 bytes of data. The limit of kReceiveSize matches
            // the size m_buffer was allocated with.
            ULONG length = leading->OffsetOut.Remaining - kEventHeader;
            length = length < kReceiveSize ? length : kReceiveSize;
            ULONG delivered = 0;
            const NTSTATUS status = object->SendRetrieve(object->m_buffer, length, &delivered);
            if (status == STATUS_SUCCESS) {
                // Completed at once: its bytes are ready for this frame.
                filled = object->takeReceived(leading, &result) && NT_SUCCESS(result);
            } else if (status == STATUS_PENDING) {
                // The frame stays at the leading edge; the completion will ask for the processing
                // call that fills it.
                result = STATUS_PENDING;
            } else {
                KX_TRACE("KxAvstreamMidiCapturePin::Process() - retrieve: %s", KxNtStatusName(status));
                result = status;
            }
        }
        if (clone != nullptr) {
            KsStreamPointerDelete(clone);
        }
        // No eject here: a filled frame was already ejected by its advance, and an unfilled one
        // has to stay for a later call.
        KsStreamPointerUnlock(leading, FALSE);
        if (!filled) {
            return result;
        }
    }
}

// Writes the bytes of a finished retrieve into the frame, if there are any. Exchanging m_ready for
// 0 claims them in one step, so one retrieve fills one frame. It answers true once the bytes are
// claimed, even if the advance fails; that status goes out through result.
bool KxAvstreamMidiCapturePin::takeReceived(PKSSTREAM_POINTER leading, NTSTATUS* result) {
    if (InterlockedExchange(&m_ready, 0) == 0) {
        return false;
    }
    const ULONG room = leading->OffsetOut.Remaining - kEventHeader;
    const ULONG count = m_received < room ? m_received : room;
    // Rounding up may pass the end of the frame: with 61 bytes remaining and 53 received, the
    // advance comes to 56 + 8 = 64 and is cut to 61 below.
    const ULONG advance = writeEvent(leading->OffsetOut.Data, m_buffer, count);
    *result = KsStreamPointerAdvanceOffsets(
        leading, 0, advance < leading->OffsetOut.Remaining ? advance : leading->OffsetOut.Remaining, TRUE);
    return true;
}

// May run on any thread at up to dispatch level, even before the sending call has returned, so it
// only copies, sets flags and queues work.
NTSTATUS KxAvstreamMidiCapturePin::retrieveCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* object = static_cast<KxAvstreamMidiCapturePin*>(context);
    KxDetachFinishedRequest(irp);
    if (NT_SUCCESS(irp->IoStatus.Status)) {
        // The bytes are in the request's buffer (a direct output would have them in place).
        const auto* received = static_cast<const UCHAR*>(irp->AssociatedIrp.SystemBuffer);
        ULONG count = static_cast<ULONG>(irp->IoStatus.Information);
        // Bounds the copy by the size of m_buffer, whatever count the request reports.
        count = count < kReceiveSize ? count : kReceiveSize;
        if (received != nullptr && count > 0) {
            std::memcpy(object->m_buffer, received, count);
        }
        object->m_received = count;
        // Raised only after the bytes and their count are in place, because takeReceived reads
        // both as soon as it sees 1.
        InterlockedExchange(&object->m_ready, 1);
        // Has to precede the request for processing. Process fills a frame from the ready bytes
        // and turns to the next one; with this flag still up it would return pending there, with
        // no completion left to wake it.
        InterlockedExchange(&object->m_retrieving, 0);
        if (loadState(object->m_state) == KSSTATE_RUN) {
            // TRUE asks for asynchronous processing, so Process is not called from inside the
            // completion.
            KsPinAttemptProcessing(object->m_ksPin, TRUE);
        }
    } else {
        // A failed retrieve leaves no bytes and asks for no processing; clearing the flag lets the
        // next Process call send a new one.
        InterlockedExchange(&object->m_retrieving, 0);
    }
    // Last: the pin's destructor waits for the count before the pin goes.
    InterlockedDecrement(&object->m_outstanding);
    return STATUS_SUCCESS;
}

PDEVICE_OBJECT KxAvstreamMidiRenderPin::lower() const {
    return lowerOf(m_device);
}

// Follows the capture pin's scheme: after the first allocation each failure ends in destroy, and
// the counter and timer calls are made in every case so that destroy can undo them. There is no
// buffer, as the data is sent from the frame itself.
NTSTATUS KxAvstreamMidiRenderPin::Create(PKSPIN pin, PIRP) {
    auto* object = static_cast<KxAvstreamMidiRenderPin*>(KxAllocatePool(sizeof(KxAvstreamMidiRenderPin)));
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    object->m_ksPin = pin;
    object->m_state = KSSTATE_STOP;
    KeInitializeEvent(&object->m_syncEvent, NotificationEvent, FALSE);
    KeInitializeEvent(&object->m_streamPointerEvent, NotificationEvent, FALSE);
    object->m_device = static_cast<KxAvstreamAudioDevice*>(KsPinGetDevice(pin)->Context);
    object->m_filter = KsPinGetParentFilter(pin)->Context;
    object->m_pinId = pin->Id;
    NTSTATUS status = STATUS_SUCCESS;
    if (!KxPinInstanceCounters::enter(KxPinInstanceCounters::kMidiRender + pin->Id)) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    }
    KeInitializeSpinLock(&object->m_lock);
    ExSetTimerResolution(10000, TRUE);
    if (NT_SUCCESS(status)) {
        status = KsAddItemToObjectBag(pin->Bag, object, destroy);
    }
    if (!NT_SUCCESS(status)) {
        destroy(object);
        return status;
    }
    pin->Context = object;
    return STATUS_SUCCESS;
}

// The wait sits between the state steps on purpose. Going to pause first makes Process refuse
// further frames, then requests under way get up to about a second to finish while the output is
// still active, and only the step from pause to acquire deactivates it.
void KxAvstreamMidiRenderPin::destroy(PVOID block) {
    auto* object = static_cast<KxAvstreamMidiRenderPin*>(block);
    if (loadState(object->m_state) == KSSTATE_RUN) {
        object->changeState(KSSTATE_PAUSE, KSSTATE_RUN);
    }
    for (int step = 0; step < 100 && InterlockedCompareExchange(&object->m_outstanding, 0, 0) > 0; ++step) {
        delay10ms();
    }
    if (loadState(object->m_state) == KSSTATE_PAUSE) {
        object->changeState(KSSTATE_ACQUIRE, KSSTATE_PAUSE);
    }
    if (loadState(object->m_state) == KSSTATE_ACQUIRE) {
        object->changeState(KSSTATE_STOP, KSSTATE_ACQUIRE);
    }
    KxPinInstanceCounters::leave(KxPinInstanceCounters::kMidiRender + object->m_pinId);
    ExSetTimerResolution(10000, FALSE);
    KxFreePool(object);
}

NTSTATUS KxAvstreamMidiRenderPin::SetDataFormat(PKSPIN pin, const KSDATAFORMAT*, const void*,
                                                const KSDATARANGE* range, const void*) {
    return checkGuids(pin, range);
}

// Works like the capture pin's method but for the output direction, with a count of its own, so
// the two directions are switched independently.
NTSTATUS KxAvstreamMidiRenderPin::Activate() {
    if (m_activations != 0) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = sendDirection(lower(), &m_syncEvent, KX_INTERNAL_IOCTL_MIDI_ACTIVATE, kMidiOut);
    if (NT_SUCCESS(status)) {
        InterlockedIncrement(&m_activations);
    }
    return status;
}

NTSTATUS KxAvstreamMidiRenderPin::Deactivate() {
    if (m_activations == 0) {
        return STATUS_SUCCESS;
    }
    const NTSTATUS status = sendDirection(lower(), &m_syncEvent, KX_INTERNAL_IOCTL_MIDI_DEACTIVATE, kMidiOut);
    if (NT_SUCCESS(status)) {
        InterlockedDecrement(&m_activations);
    }
    return status;
}

// Only the moves into acquire reach the USB driver: from stop they activate, from pause they
// deactivate. Unlike capture, pausing leaves the direction active, so pause and run can alternate
// without a new activation.
NTSTATUS KxAvstreamMidiRenderPin::changeState(KSSTATE to, KSSTATE from) {
    if (m_device == nullptr || !m_device->present() || to == from) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = STATUS_SUCCESS;
    if (to == KSSTATE_ACQUIRE) {
        status = from == KSSTATE_STOP ? Activate() : Deactivate();
    }
    if (NT_SUCCESS(status)) {
        storeState(m_state, to);
    }
    return status;
}

NTSTATUS KxAvstreamMidiRenderPin::SetDeviceState(PKSPIN pin, KSSTATE to, KSSTATE from) {
    auto* object = static_cast<KxAvstreamMidiRenderPin*>(pin->Context);
    return object == nullptr ? STATUS_SUCCESS : object->changeState(to, from);
}

// Takes frames until one walk answers something other than STATUS_SUCCESS. STATUS_DEVICE_NOT_READY
// means the leading edge ran past the last queued frame; it becomes STATUS_PENDING, which tells KS
// to wait for new data instead of calling again at once.
NTSTATUS KxAvstreamMidiRenderPin::Process(PKSPIN pin) {
    auto* object = static_cast<KxAvstreamMidiRenderPin*>(pin->Context);
    if (object == nullptr || object->m_device == nullptr || !object->m_device->present() ||
        loadState(object->m_state) != KSSTATE_RUN) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS status = STATUS_SUCCESS;
    do {
        status = object->WalkStreamPointers();
    } while (status == STATUS_SUCCESS);
    return status == STATUS_DEVICE_NOT_READY ? STATUS_PENDING : STATUS_SUCCESS;
}

NTSTATUS KxAvstreamMidiRenderPin::WalkStreamPointers() {
    PKSSTREAM_POINTER leading = KsPinGetLeadingEdgeStreamPointer(m_ksPin, KSSTREAM_POINTER_STATE_LOCKED);
    if (leading == nullptr) {
        return STATUS_END_OF_FILE;
    }
    PKSSTREAM_POINTER clone = nullptr;
    // The leading edge moves on as soon as the request is sent, but the USB driver may still be
    // reading the frame. The clone holds the frame until streamPointerCompleted deletes it.
    KsStreamPointerClone(leading, nullptr, 0, &clone);
    const ULONG used = leading->StreamHeader->DataUsed;
    bool sent = false;
    if (used >= kEventHeader) {
        ULONG count = 0;
        // The count is the second 4-byte field of the header; the time delta in front of it is not
        // read.
        std::memcpy(&count, leading->OffsetIn.Data + 4, sizeof count);
        // An event longer than the frame's data is cut to it.
        if (count > used - kEventHeader) {
            // With 20 bytes used and a count of 100, 12 bytes are sent.
            count = used - kEventHeader;
        }
        if (count != 0) {
            const NTSTATUS status = SendStreamPointer(leading->OffsetIn.Data + kEventHeader, count);
            if (!NT_SUCCESS(status)) {
                KX_TRACE("KxAvstreamMidiRenderPin::WalkStreamPointers() - %s", KxNtStatusName(status));
            }
            sent = true;
        }
    }
    // A frame that sent nothing has no completion to release it: it goes back as it is consumed.
    if (!sent && clone != nullptr) {
        // Completions of earlier frames look up and delete clones under the same lock on other
        // threads, so this deletion must not run beside them.
        const KIRQL irql = KfAcquireSpinLock(&m_lock);
        KsStreamPointerDelete(clone);
        KfReleaseSpinLock(&m_lock, irql);
    }
    // The whole frame counts as consumed. The status is kept across the unlock because it decides
    // whether Process takes another frame.
    const NTSTATUS advanced = KsStreamPointerAdvanceOffsets(leading, used, 0, FALSE);
    KsStreamPointerUnlock(leading, FALSE);
    return advanced;
}

// Passes the address inside the frame as the request's input and copies nothing here, which is why
// the caller makes its clone before calling.
NTSTATUS KxAvstreamMidiRenderPin::SendStreamPointer(const UCHAR* bytes, ULONG count) {
    return KxSendPended(lower(), &m_streamPointerEvent, m_statusBlock,
                        KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER, const_cast<UCHAR*>(bytes), count,
                        nullptr, 0, streamPointerCompleted, this, &m_outstanding);
}

// The context is the pin and not a clone, so each completion releases the first clone in the pin's
// list, under the lock that guards the list against other completions and the walk.
NTSTATUS KxAvstreamMidiRenderPin::streamPointerCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* object = static_cast<KxAvstreamMidiRenderPin*>(context);
    KxDetachFinishedRequest(irp);
    const KIRQL irql = KfAcquireSpinLock(&object->m_lock);
    PKSSTREAM_POINTER clone = KsPinGetFirstCloneStreamPointer(object->m_ksPin);
    if (clone != nullptr) {
        // Marks the rest of the clone's input as consumed; deleting the clone then gives up its
        // hold on the frame.
        KsStreamPointerAdvanceOffsets(clone, clone->OffsetIn.Remaining, 0, FALSE);
        KsStreamPointerDelete(clone);
    }
    KfReleaseSpinLock(&object->m_lock, irql);
    // A failed request has released its frame above as well, but it does not ask for more
    // processing, and neither does one that finishes after the pin has left run.
    if (NT_SUCCESS(irp->IoStatus.Status) && loadState(object->m_state) == KSSTATE_RUN) {
        KsPinAttemptProcessing(object->m_ksPin, TRUE);
    }
    // Last: the pin's destructor waits for the count before the pin goes.
    InterlockedDecrement(&object->m_outstanding);
    return STATUS_SUCCESS;
}
