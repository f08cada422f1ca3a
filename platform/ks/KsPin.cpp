// Pins: their create on a filter, the state walk, property requests on filters, nodes and pins,
// descriptor edits and power callbacks.

#include "platform/ks/KsFilter.h"
#include "platform/ks/internal/KxKsObjects.h"

#include <algorithm>
#include <cstring>

namespace {

// A GUID is 16 bytes without padding, so comparing raw memory is exact.
bool sameGuid(const GUID& a, const GUID& b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}

// The wildcard is honoured on the range's side. A format that carries it gets no special treatment
// and fits just a range that has the wildcard too.
bool matches(const GUID& format, const GUID& range) {
    return sameGuid(range, KSDATAFORMAT_WILDCARD) || sameGuid(format, range);
}

const KSPIN_DESCRIPTOR_EX* pinDescriptor(const KSFILTER_DESCRIPTOR* filter, ULONG id) {
    if (id >= filter->PinDescriptorsCount) {
        return nullptr;
    }
    // Steps in bytes by the size the driver declared. With a PinDescriptorSize of 144, id 2 lies
    // 288 bytes in, whatever sizeof(KSPIN_DESCRIPTOR_EX) is.
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*>(
        reinterpret_cast<const char*>(filter->PinDescriptors) +
        static_cast<std::size_t>(id) * filter->PinDescriptorSize);
}

const KSPROPERTY_SET* findSet(const KSAUTOMATION_TABLE* table, const GUID& set) {
    // The null test sits in the loop condition, so an object or node without an automation table
    // has no sets and needs no check by the caller.
    for (ULONG i = 0; table != nullptr && i < table->PropertySetsCount; ++i) {
        if (sameGuid(*table->PropertySets[i].Set, set)) {
            return &table->PropertySets[i];
        }
    }
    return nullptr;
}

// Accepts the null that findSet returns for an unknown set, which lets property() chain the two
// lookups and test the item alone.
const KSPROPERTY_ITEM* findItem(const KSPROPERTY_SET* set, ULONG id) {
    for (ULONG i = 0; set != nullptr && i < set->PropertiesCount; ++i) {
        if (set->PropertyItem[i].PropertyId == id) {
            return &set->PropertyItem[i];
        }
    }
    return nullptr;
}

NTSTATUS complete(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    // Returns the argument and does not read it back from the request, which may be gone once it
    // has been completed.
    return status;
}

// Answers a request from a driver's table entry. The handler's status goes back through property()
// to the dispatcher, which completes the request, so nothing is completed here.
NTSTATUS runItem(const KSPROPERTY_ITEM& item, PIRP irp, PKSPROPERTY property, ULONG inputLength) {
    const ULONG outputLength =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID data = irp->UserBuffer;
    // Handled ahead of the length checks, because asking what an item supports need not carry the
    // item's full input or data.
    if ((property->Flags & KSPROPERTY_TYPE_BASICSUPPORT) != 0) {
        if (item.SupportHandler != nullptr) {
            return item.SupportHandler(irp, property, data);
        }
        if (outputLength < sizeof(ULONG)) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        // Without a support handler the answer comes from the handlers present: an item with just
        // a get handler reports 0x201, one with both reports 0x203.
        const ULONG access = KSPROPERTY_TYPE_BASICSUPPORT |
                             (item.GetPropertyHandler ? KSPROPERTY_TYPE_GET : 0) |
                             (item.SetPropertyHandler ? KSPROPERTY_TYPE_SET : 0);
        std::memcpy(data, &access, sizeof access);
        irp->IoStatus.Information = sizeof access;
        return STATUS_SUCCESS;
    }
    if (inputLength < item.MinProperty) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    // An output length of zero is a question about size. It gets the warning
    // STATUS_BUFFER_OVERFLOW with MinData in Information, while a buffer that is there but too
    // short gets an error.
    if (outputLength < item.MinData) {
        irp->IoStatus.Information = item.MinData;
        return outputLength == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL;
    }
    // SET decides: with both flags the set handler runs, and with neither the get handler does.
    PFNKSHANDLER handler =
        (property->Flags & KSPROPERTY_TYPE_SET) != 0 ? item.SetPropertyHandler : item.GetPropertyHandler;
    return handler != nullptr ? handler(irp, property, data) : STATUS_INVALID_DEVICE_REQUEST;
}

// KS's own answer to a data intersection on a filter: each caller range against each of the
// pin's ranges until the pin's handler finds one.
NTSTATUS intersect(KxKsFilter* filter, PIRP irp, PKSPROPERTY property, ULONG inputLength) {
    // The input is a 32-byte KSP_PIN, an 8-byte KSMULTIPLE_ITEM and then the caller's ranges.
    // These first 40 bytes must be present before PinId and Count may be read.
    if (inputLength < sizeof(KSP_PIN) + sizeof(KSMULTIPLE_ITEM)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    auto* pin = reinterpret_cast<PKSP_PIN>(property);
    const KSPIN_DESCRIPTOR_EX* descriptor = pinDescriptor(filter->ks.Descriptor, pin->PinId);
    if (descriptor == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const auto* items = reinterpret_cast<const KSMULTIPLE_ITEM*>(pin + 1);
    const auto* at = reinterpret_cast<const std::uint8_t*>(items + 1);
    const std::uint8_t* end = reinterpret_cast<const std::uint8_t*>(property) + inputLength;
    const ULONG outputLength =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    for (ULONG i = 0; i < items->Count; ++i) {
        // Count comes from the caller, so the bytes left are measured before each header is read.
        // The difference is signed because rounding up the previous range can carry the position
        // past the end, which gives a negative value and fails here.
        if (end - at < static_cast<std::ptrdiff_t>(sizeof(KSDATARANGE))) {
            return STATUS_INVALID_BUFFER_SIZE;
        }
        const auto* caller = reinterpret_cast<const KSDATARANGE*>(at);
        // The lower bound also guarantees that the walk moves forward; the upper one keeps the
        // range's tail inside the input before the driver sees it.
        if (caller->FormatSize < sizeof(KSDATARANGE) ||
            end - at < static_cast<std::ptrdiff_t>(caller->FormatSize)) {
            return STATUS_INVALID_BUFFER_SIZE;
        }
        // A pin without an intersect handler skips this loop, yet the caller's ranges are still
        // checked for form before STATUS_NO_MATCH is returned.
        for (ULONG r = 0;
             descriptor->IntersectHandler != nullptr && r < descriptor->PinDescriptor.DataRangesCount; ++r) {
            ULONG written = 0;
            const NTSTATUS status = descriptor->IntersectHandler(&filter->ks, irp, pin, caller,
                                                                 descriptor->PinDescriptor.DataRanges[r],
                                                                 outputLength, irp->UserBuffer, &written);
            // Errors and size answers end the search just as success does. Information takes the
            // handler's count even then, so a size the handler reports reaches the caller.
            if (status != STATUS_NO_MATCH) {
                irp->IoStatus.Information = written;
                return status;
            }
        }
        // Ranges start on 8-byte boundaries: an 84-byte audio range is followed by the next one 88
        // bytes on, while a 64-byte range needs no filling.
        at += (caller->FormatSize + 7) & ~7u;
    }
    return STATUS_NO_MATCH;
}

// Built-in answer for the connection state, reached when the pin's own table has no such item.
// Both directions move one ULONG, so the length check serves get and set alike.
NTSTATUS connectionState(KxKsPin* pin, PIRP irp, PKSPROPERTY property) {
    const ULONG outputLength =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    if (outputLength < sizeof(ULONG)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    if ((property->Flags & KSPROPERTY_TYPE_SET) != 0) {
        ULONG state = 0;
        std::memcpy(&state, irp->UserBuffer, sizeof state);
        // Checked as a ULONG before the cast. Being unsigned, the value needs no lower bound, and
        // the walk in kxKsSetPinState could never arrive at a state outside the enum.
        if (state > KSSTATE_RUN) {
            return STATUS_INVALID_PARAMETER;
        }
        return kxKsSetPinState(pin, static_cast<KSSTATE>(state));
    }
    const ULONG state = kxKsPinState(*pin);
    std::memcpy(irp->UserBuffer, &state, sizeof state);
    irp->IoStatus.Information = sizeof state;
    return STATUS_SUCCESS;
}

// Picks the automation table for the request and tries it first; the built-in answers follow for
// what the table leaves out. The returned status is for the caller to complete the request with.
NTSTATUS property(KxKsHeader* header, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const ULONG inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    auto* request = static_cast<PKSPROPERTY>(stack->Parameters.DeviceIoControl.Type3InputBuffer);
    if (request == nullptr || inputLength < sizeof(KSPROPERTY)) {
        return STATUS_INVALID_BUFFER_SIZE;
    }
    // The file object's header says whether the handle is a pin or a filter. For a pin the filter
    // is taken from it, because node requests on a pin also use the filter's node list.
    KxKsPin* pin = header->type == KxKsHeader::Type::Pin ? static_cast<KxKsPin*>(header->object) : nullptr;
    KxKsFilter* filter = pin != nullptr ? pin->filter : static_cast<KxKsFilter*>(header->object);
    const KSAUTOMATION_TABLE* table =
        pin != nullptr ? pin->ks.Descriptor->AutomationTable : filter->ks.Descriptor->AutomationTable;
    if ((request->Flags & KSPROPERTY_TYPE_TOPOLOGY) != 0) {
        // NodeId lies behind the plain KSPROPERTY that was checked above, so the longer length has
        // to be proven before it is read.
        if (inputLength < sizeof(KSNODEPROPERTY)) {
            return STATUS_INVALID_BUFFER_SIZE;
        }
        const ULONG node = reinterpret_cast<KSNODEPROPERTY*>(request)->NodeId;
        const KSFILTER_DESCRIPTOR* descriptor = filter->ks.Descriptor;
        if (node >= descriptor->NodeDescriptorsCount) {
            return STATUS_INVALID_DEVICE_REQUEST;
        }
        table = reinterpret_cast<const KSNODE_DESCRIPTOR*>(
                    reinterpret_cast<const char*>(descriptor->NodeDescriptors) +
                    static_cast<std::size_t>(node) * descriptor->NodeDescriptorSize)
                    ->AutomationTable;
    }
    const KSPROPERTY_SET* set = findSet(table, request->Set);
    const KSPROPERTY_ITEM* item = findItem(set, request->Id);
    // A driver's entry wins over the built-in answer: a pin that lists its own connection state
    // item never gets to connectionState.
    if (item != nullptr) {
        return runItem(*item, irp, request, inputLength);
    }
    if (pin != nullptr && sameGuid(request->Set, KSPROPSETID_Connection) &&
        request->Id == KSPROPERTY_CONNECTION_STATE) {
        return connectionState(pin, irp, request);
    }
    if (pin != nullptr && sameGuid(request->Set, KSPROPSETID_Connection) &&
        request->Id == KSPROPERTY_CONNECTION_ALLOCATORFRAMING_EX &&
        (request->Flags & KSPROPERTY_TYPE_GET) != 0) {
        const KSALLOCATOR_FRAMING_EX* framing = pin->ks.Descriptor->AllocatorFraming;
        if (framing == nullptr) {
            return STATUS_NOT_FOUND;
        }
        if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof *framing) {
            return STATUS_BUFFER_TOO_SMALL;
        }
        std::memcpy(irp->UserBuffer, framing, sizeof *framing);
        irp->IoStatus.Information = sizeof *framing;
        return STATUS_SUCCESS;
    }
    // Intersection is a filter request, since the caller is still looking for a format and has no
    // pin yet. The pin meant is named by PinId in the input.
    if (pin == nullptr && sameGuid(request->Set, KSPROPSETID_Pin) &&
        request->Id == KSPROPERTY_PIN_DATAINTERSECTION) {
        return intersect(filter, irp, request, inputLength);
    }
    // Tells an unknown set apart from a known set that lacks the item.
    return set == nullptr ? STATUS_PROPSET_NOT_FOUND : STATUS_NOT_FOUND;
}

} // namespace

NTSTATUS kxKsDispatchDeviceControl(PDEVICE_OBJECT, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    auto* header =
        stack->FileObject == nullptr ? nullptr : static_cast<KxKsHeader*>(stack->FileObject->FsContext);
    // Cleared first so that paths which return no data report zero bytes; handlers that do return
    // data set it afterwards.
    irp->IoStatus.Information = 0;
    if (header == nullptr) {
        return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_KS_PROPERTY:
        return complete(irp, property(header, irp));
    default:
        // Returned without complete(): the request is handed over whole, and completing it here as
        // well would complete it twice.
        return kxKsDispatchStream(header, irp);
    }
}

// Builds the pin, lets the driver accept the format and then create, and lists the pin on the
// filter last. The request is not completed here; the status goes back to the caller.
NTSTATUS kxKsCreatePin(KxKsFilter* filter, PFILE_OBJECT file, PIRP irp) {
    const auto* connect =
        static_cast<const KSPIN_CONNECT*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
    if (connect == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    const auto* format = reinterpret_cast<const KSDATAFORMAT*>(connect + 1);
    const KSPIN_DESCRIPTOR_EX* descriptor = pinDescriptor(filter->ks.Descriptor, connect->PinId);
    if (descriptor == nullptr || format->FormatSize < sizeof(KSDATAFORMAT)) {
        return STATUS_INVALID_PARAMETER;
    }
    if (descriptor->PinDescriptor.Communication == KSPIN_COMMUNICATION_BRIDGE) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // The format is copied because the request's memory does not outlast the create.
    // ConnectionFormat points into that vector, so resizing the vector later would leave the
    // pointer dangling.
    auto* pin = new KxKsPin(filter, connect->PinId);
    pin->ks.Descriptor = descriptor;
    pin->ks.Communication = descriptor->PinDescriptor.Communication;
    pin->ks.DataFlow = descriptor->PinDescriptor.DataFlow;
    pin->ks.DeviceState = KSSTATE_STOP;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(format);
    pin->format.assign(bytes, bytes + format->FormatSize);
    pin->ks.ConnectionFormat = reinterpret_cast<KSDATAFORMAT*>(pin->format.data());
    // Set before the driver's callbacks run, so the file object already leads to the pin during
    // them. The failure path below has to clear it again before the pin is deleted.
    file->FsContext = &pin->header;
    // Stays like this when no range fits, so a format that matches nothing fails the create
    // without a call to the driver.
    NTSTATUS status = STATUS_NO_MATCH;
    const KSPIN_DISPATCH* dispatch = descriptor->Dispatch;
    for (ULONG r = 0; r < descriptor->PinDescriptor.DataRangesCount; ++r) {
        const KSDATARANGE* range = descriptor->PinDescriptor.DataRanges[r];
        if (!matches(format->MajorFormat, range->MajorFormat) ||
            !matches(format->SubFormat, range->SubFormat) || !matches(format->Specifier, range->Specifier)) {
            continue;
        }
        // Without a SetDataFormat callback the first range whose three GUIDs fit is accepted.
        status = dispatch != nullptr && dispatch->SetDataFormat != nullptr
                     ? dispatch->SetDataFormat(&pin->ks, nullptr, nullptr, range, nullptr)
                     : STATUS_SUCCESS;
        // A real error ends the search as well; otherwise a later range could hide it.
        if (status != STATUS_NO_MATCH) {
            break;
        }
    }
    if (NT_SUCCESS(status) && dispatch != nullptr && dispatch->Create != nullptr) {
        status = dispatch->Create(&pin->ks, irp);
    }
    if (!NT_SUCCESS(status)) {
        file->FsContext = nullptr;
        // The bag is freed while the pin still exists, then the pin goes. Close is not called, as
        // the create did not succeed.
        kxKsFreeBag(pin->ks.Bag);
        delete pin;
        return status;
    }
    kxKsPinStarted(pin);
    // The pin is listed after the driver's create has succeeded, so KsFilterGetChildPinCount
    // called from inside that create does not count it yet.
    filter->pins.push_back(pin);
    return STATUS_SUCCESS;
}

void kxKsClosePin(KxKsPin* pin, PIRP irp) {
    // Walks down first, so a running pin passes through PAUSE and ACQUIRE and the driver sees each
    // step before its Close.
    kxKsSetPinState(pin, KSSTATE_STOP);
    const KSPIN_DISPATCH* dispatch = pin->ks.Descriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Close != nullptr) {
        dispatch->Close(&pin->ks, irp);
    }
    auto& pins = pin->filter->pins;
    // Done after Close, so a count taken inside that callback still includes this pin.
    pins.erase(std::remove(pins.begin(), pins.end(), pin), pins.end());
    // Processing ends, then the bag goes while the stream still takes the completions of the
    // requests the driver's objects there wait for.
    kxKsPinQuiesce(pin);
    kxKsFreeBag(pin->ks.Bag);
    kxKsPinStopping(pin);
    delete pin;
}

// Moves one state at a time and asks the driver before each step. STOP to RUN gives the pairs 0 to
// 1, 1 to 2 and 2 to 3; the way down runs in reverse. If the pin is already in the state, nothing
// is called.
NTSTATUS kxKsSetPinState(KxKsPin* pin, KSSTATE state) {
    const KSPIN_DISPATCH* dispatch = pin->ks.Descriptor->Dispatch;
    while (kxKsPinState(*pin) != state) {
        const KSSTATE from = kxKsPinState(*pin);
        const KSSTATE to = static_cast<KSSTATE>(state > from ? from + 1 : from - 1);
        if (dispatch != nullptr && dispatch->SetDeviceState != nullptr) {
            const NTSTATUS status = dispatch->SetDeviceState(&pin->ks, to, from);
            if (!NT_SUCCESS(status)) {
                // Steps already taken are not undone: if PAUSE is refused on the way to RUN, the
                // pin stays in ACQUIRE and the caller gets the driver's status.
                return status;
            }
        }
        // Stored after the driver agrees and before the change is announced, so
        // kxKsPinStateChanged runs with the new state in place.
        kxKsStorePinState(*pin, to);
        kxKsPinStateChanged(pin, from, to);
    }
    return STATUS_SUCCESS;
}

PKSFILTER KsPinGetParentFilter(PKSPIN pin) {
    return &kxKsPin(pin)->filter->ks;
}

PKSDEVICE KsPinGetDevice(PKSPIN pin) {
    return &kxKsPin(pin)->filter->factory->device->ks;
}

ULONG KsFilterGetChildPinCount(PKSFILTER filter, ULONG pinId) {
    const auto& pins = kxKsFilter(filter)->pins;
    return static_cast<ULONG>(
        std::count_if(pins.begin(), pins.end(), [pinId](const KxKsPin* pin) { return pin->ks.Id == pinId; }));
}

// The bag is both owner and record: a pointer already among its items was edited before. The
// caller's pointer is switched last, so a failed allocation leaves it on the old descriptor.
NTSTATUS _KsEdit(KSOBJECT_BAG bag, PVOID* pointerToPointer, ULONG newSize, ULONG oldSize, ULONG tag) {
    for (const KxKsBag::Item& item : bag->items) {
        if (item.data == *pointerToPointer) {
            return STATUS_SUCCESS;
        }
    }
    PVOID copy = ExAllocatePoolWithTag(NonPagedPool, newSize, tag);
    if (copy == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    std::memset(copy, 0, newSize);
    if (*pointerToPointer != nullptr) {
        // The smaller size limits the copy. Growing from 112 to 200 bytes leaves the last 88 zero,
        // and shrinking cuts the tail off. A null source gives an all-zero block.
        std::memcpy(copy, *pointerToPointer, std::min(newSize, oldSize));
    }
    bag->items.push_back({copy, nullptr});
    *pointerToPointer = copy;
    return STATUS_SUCCESS;
}

// Replaces both callbacks together; passing null for one turns that notification off.
void KsPinRegisterPowerCallbacks(PKSPIN pin, PFNKSPINPOWER sleep, PFNKSPINPOWER wake) {
    kxKsPin(pin)->sleep = sleep;
    kxKsPin(pin)->wake = wake;
}

void kxKsPowerPins(KxKsDevice& device, DEVICE_POWER_STATE state) {
    // The filter list is copied under the device lock and the lock released before any callback,
    // so a driver may take the device lock in its callback without meeting it held by this
    // function.
    KsAcquireDevice(&device.ks);
    const std::vector<KxKsFilter*> filters = device.filters;
    KsReleaseDevice(&device.ks);
    for (KxKsFilter* filter : filters) {
        for (KxKsPin* pin : filter->pins) {
            // D0 is the working state and calls wake; every other state calls sleep, and the state
            // passed along tells the driver how deep it goes.
            PFNKSPINPOWER callback = state == PowerDeviceD0 ? pin->wake : pin->sleep;
            if (callback != nullptr) {
                callback(&pin->ks, state);
            }
        }
    }
}
