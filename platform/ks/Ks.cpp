/*
 * Runs the driver side of a kernel-streaming device: KsInitializeDriver fills the driver object,
 * addDevice builds a KxKsDevice per device object, and the major-function handlers turn IRPs into
 * calls on the minidriver's dispatch tables. A create finds a factory by name and hangs a filter
 * on the file object's FsContext, where close and the From-Irp lookups find it again. The device
 * mutex guards the factory and filter lists while they are searched or changed. Objects own what
 * was put in their bags, so teardown empties a bag before deleting the object around it.
 */
#include "platform/ks/Ks.h"

#include "platform/ks/KsFilter.h"
#include "platform/ks/internal/KxKsObjects.h"

#include <algorithm>
#include <new>
#include <string>

namespace {

// Kept here because AddDevice receives no descriptor argument. Only the pointer is stored, so the
// descriptor has to outlive the devices made from it.
const KSDEVICE_DESCRIPTOR* g_descriptor = nullptr;
// KSNAME_Pin's text: the file name of a pin's create.
const std::u16string kPinName = u"{146F1A80-4791-11D0-A5D6-28DB04C10000}";

// Returns its own status argument rather than reading it back from the IRP, which may be gone once
// IofCompleteRequest has run.
NTSTATUS complete(PIRP irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The device extension holds just one pointer to the KxKsDevice, which lives in its own
// allocation. Null comes back for a missing device object or extension.
KxKsDevice* deviceOf(PDEVICE_OBJECT fdo) {
    return fdo == nullptr || fdo->DeviceExtension == nullptr
               ? nullptr
               : *static_cast<KxKsDevice**>(fdo->DeviceExtension);
}

// Folds ASCII letters only; digits, braces and accented letters pass unchanged, so names differing
// in the case of a non-ASCII letter do not match.
char16_t upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool sameText(const std::u16string& a, const std::u16string& b) {
    // The size test comes first because this form of std::equal takes no end for the second range
    // and would read past a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char16_t x, char16_t y) { return upper(x) == upper(y); });
}

// With onlyFreeOnStop set, factories lacking KSCREATE_ITEM_FREEONSTOP stay in the list and survive
// a stop and restart; without it the list ends up empty.
void freeFactories(KxKsDevice& device, bool onlyFreeOnStop) {
    auto& factories = device.factories;
    for (auto it = factories.begin(); it != factories.end();) {
        if (!onlyFreeOnStop || ((*it)->createItemFlags & KSCREATE_ITEM_FREEONSTOP) != 0) {
            kxKsFreeBag(&(*it)->bag);
            delete *it;
            // erase yields the iterator to the following element, so this branch must not advance
            // it as the other one does.
            it = factories.erase(it);
        } else {
            ++it;
        }
    }
}

void stopDevice(KxKsDevice& device, PIRP irp) {
    // Makes the stop run once per start: a remove that follows a stop, or a start that failed,
    // finds Started false and skips the Stop callback.
    if (!device.ks.Started) {
        return;
    }
    const KSDEVICE_DISPATCH* dispatch = device.ks.Descriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Stop != nullptr) {
        dispatch->Stop(&device.ks, irp);
    }
    // The factories go after the Stop callback, which can therefore still use them.
    KsAcquireDevice(&device.ks);
    freeFactories(device, true);
    KsReleaseDevice(&device.ks);
    device.ks.Started = FALSE;
}

NTSTATUS dispatchPnp(PDEVICE_OBJECT fdo, PIRP irp) {
    KxKsDevice* device = deviceOf(fdo);
    const KSDEVICE_DISPATCH* dispatch = device->ks.Descriptor->Dispatch;
    switch (IoGetCurrentIrpStackLocation(irp)->MinorFunction) {
    case IRP_MN_START_DEVICE: {
        NTSTATUS status = STATUS_SUCCESS;
        if (dispatch != nullptr && dispatch->Start != nullptr) {
            status = dispatch->Start(&device->ks, irp, nullptr, nullptr);
        }
        // Started is set only on success and before PostStart, so that callback already sees a
        // started device, and a failed start leaves nothing for stopDevice to undo.
        if (NT_SUCCESS(status)) {
            device->ks.Started = TRUE;
            if (dispatch != nullptr && dispatch->PostStart != nullptr) {
                dispatch->PostStart(&device->ks);
            }
        }
        return complete(irp, status);
    }
    case IRP_MN_STOP_DEVICE:
        stopDevice(*device, irp);
        return complete(irp, STATUS_SUCCESS);
    case IRP_MN_SURPRISE_REMOVAL:
        // Only notifies the minidriver. The device's objects stay in place until
        // IRP_MN_REMOVE_DEVICE tears them down.
        if (dispatch != nullptr && dispatch->SurpriseRemoval != nullptr) {
            dispatch->SurpriseRemoval(&device->ks, irp);
        }
        return complete(irp, STATUS_SUCCESS);
    case IRP_MN_REMOVE_DEVICE: {
        stopDevice(*device, irp);
        if (dispatch != nullptr && dispatch->Remove != nullptr) {
            dispatch->Remove(&device->ks, irp);
        }
        // The order matters: the callbacks run while factories and bag are intact, then both are
        // emptied. NextDeviceObject is read before the KxKsDevice holding it is deleted, and the
        // device object whose extension points to it goes last.
        freeFactories(*device, false);
        kxKsFreeBag(device->ks.Bag);
        complete(irp, STATUS_SUCCESS);
        IoDetachDevice(device->ks.NextDeviceObject);
        delete device;
        IoDeleteDevice(fdo);
        return STATUS_SUCCESS;
    }
    default:
        return complete(irp, STATUS_NOT_SUPPORTED);
    }
}

NTSTATUS dispatchPower(PDEVICE_OBJECT fdo, PIRP irp) {
    KxKsDevice* device = deviceOf(fdo);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    if (stack->MinorFunction != IRP_MN_SET_POWER) {
        return complete(irp, STATUS_SUCCESS);
    }
    // The argument is a pointer-sized field carrying a number, hence the cast through ULONG_PTR.
    // Going from D0 to D3 gives to = 4 and from = 1, since the enumeration starts with
    // PowerDeviceUnspecified at 0.
    const auto to =
        static_cast<DEVICE_POWER_STATE>(reinterpret_cast<ULONG_PTR>(stack->Parameters.Others.Argument1));
    const DEVICE_POWER_STATE from = device->ks.DevicePowerState;
    const KSDEVICE_DISPATCH* dispatch = device->ks.Descriptor->Dispatch;
    if (to != PowerDeviceD0) {
        kxKsPowerPins(*device, to);
    }
    if (dispatch != nullptr && dispatch->SetPower != nullptr) {
        dispatch->SetPower(&device->ks, irp, to, from);
    }
    // Updated after SetPower, so during the callback the device still shows the old state, equal
    // to its from argument.
    device->ks.DevicePowerState = to;
    if (to == PowerDeviceD0) {
        kxKsPowerPins(*device, to);
    }
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS dispatchCreate(PDEVICE_OBJECT fdo, PIRP irp) {
    KxKsDevice* device = deviceOf(fdo);
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    // Length counts bytes, so this demands at least one character, the leading backslash.
    if (file == nullptr || file->FileName.Length < sizeof(WCHAR) || file->FileName.Buffer[0] != u'\\') {
        return complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    }
    // Drops the backslash: for "\abc", Length is 8, and 8 / 2 - 1 leaves 3 characters. A lone "\"
    // gives an empty name.
    const std::u16string name(file->FileName.Buffer + 1, file->FileName.Length / sizeof(WCHAR) - 1);
    auto* related = file->RelatedFileObject == nullptr
                        ? nullptr
                        : static_cast<KxKsHeader*>(file->RelatedFileObject->FsContext);
    // A create relative to an open filter can only be for a pin. A related file that carries no
    // context is handled as a filter create instead.
    if (related != nullptr) {
        if (related->type != KxKsHeader::Type::Filter || !sameText(name, kPinName)) {
            return complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
        }
        return complete(irp, kxKsCreatePin(static_cast<KxKsFilter*>(related->object), file, irp));
    }
    KsAcquireDevice(&device->ks);
    KxKsFactory* factory = nullptr;
    // The first match wins, so of two factories with the same reference string the one created
    // earlier gets the creates.
    for (KxKsFactory* candidate : device->factories) {
        if (sameText(candidate->reference, name)) {
            factory = candidate;
            break;
        }
    }
    KsReleaseDevice(&device->ks);
    if (factory == nullptr) {
        return complete(irp, STATUS_OBJECT_NAME_NOT_FOUND);
    }
    auto* filter = new KxKsFilter(factory);
    // Set before the Create callback so that KsGetFilterFromIrp already works inside it.
    file->FsContext = &filter->header;
    const KSFILTER_DISPATCH* dispatch = factory->ks.FilterDescriptor->Dispatch;
    NTSTATUS status = STATUS_SUCCESS;
    if (dispatch != nullptr && dispatch->Create != nullptr) {
        status = dispatch->Create(&filter->ks, irp);
    }
    if (!NT_SUCCESS(status)) {
        // Clearing the context keeps a later lookup or close on this file object from reaching the
        // deleted filter, which has not yet joined the device's list.
        file->FsContext = nullptr;
        kxKsFreeBag(filter->ks.Bag);
        delete filter;
    } else {
        KsAcquireDevice(&device->ks);
        device->filters.push_back(filter);
        KsReleaseDevice(&device->ks);
    }
    return complete(irp, status);
}

// A file object without a context, such as one whose create failed, falls past both branches and
// still completes with success.
NTSTATUS dispatchClose(PDEVICE_OBJECT, PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    auto* header = file == nullptr ? nullptr : static_cast<KxKsHeader*>(file->FsContext);
    if (header != nullptr && header->type == KxKsHeader::Type::Pin) {
        kxKsClosePin(static_cast<KxKsPin*>(header->object), irp);
        file->FsContext = nullptr;
    } else if (header != nullptr && header->type == KxKsHeader::Type::Filter) {
        auto* filter = static_cast<KxKsFilter*>(header->object);
        const KSFILTER_DISPATCH* dispatch = filter->ks.Descriptor->Dispatch;
        if (dispatch != nullptr && dispatch->Close != nullptr) {
            dispatch->Close(&filter->ks, irp);
        }
        KxKsDevice* device = filter->factory->device;
        // The filter leaves the list under the mutex before its memory goes, so a holder of the
        // mutex never finds a deleted filter there.
        KsAcquireDevice(&device->ks);
        device->filters.erase(std::remove(device->filters.begin(), device->filters.end(), filter),
                              device->filters.end());
        KsReleaseDevice(&device->ks);
        kxKsFreeBag(filter->ks.Bag);
        delete filter;
        file->FsContext = nullptr;
    }
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS dispatchSuccess(PDEVICE_OBJECT, PIRP irp) {
    return complete(irp, STATUS_SUCCESS);
}

NTSTATUS dispatchInvalid(PDEVICE_OBJECT, PIRP irp) {
    return complete(irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS addDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo) {
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status =
        IoCreateDevice(driver, sizeof(KxKsDevice*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* device = new KxKsDevice;
    *static_cast<KxKsDevice**>(fdo->DeviceExtension) = device;
    device->ks.Descriptor = g_descriptor;
    device->ks.FunctionalDeviceObject = fdo;
    device->ks.PhysicalDeviceObject = pdo;
    device->ks.NextDeviceObject = IoAttachDeviceToDeviceStack(fdo, pdo);
    const KSDEVICE_DISPATCH* dispatch = g_descriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Add != nullptr) {
        status = dispatch->Add(&device->ks);
    }
    if (!NT_SUCCESS(status)) {
        kxKsFreeBag(device->ks.Bag);
        IoDetachDevice(device->ks.NextDeviceObject);
        delete device;
        IoDeleteDevice(fdo);
        return status;
    }
    // Cleared last, since the I/O manager refuses opens of the device while the flag is set.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

void unload(PDRIVER_OBJECT) {}

} // namespace

// Destroying a bag runs no free routines; the owner has to call kxKsFreeBag first.
KxKsBag::~KxKsBag() = default;

// ks.Bag points into this same object, so a KxKsDevice must stay at one address. Starting in D0
// makes the first power request report D0 as its from state.
KxKsDevice::KxKsDevice() {
    ks.Bag = &bag;
    ks.DevicePowerState = PowerDeviceD0;
    bag.device = this;
    KeInitializeMutex(&mutex, 0);
}

KxKsFactory::KxKsFactory(KxKsDevice* owner) : device(owner) {
    ks.Bag = &bag;
    bag.device = owner;
}

KxKsFilter::KxKsFilter(KxKsFactory* owner) : factory(owner) {
    header.type = KxKsHeader::Type::Filter;
    header.object = this;
    ks.Descriptor = owner->ks.FilterDescriptor;
    ks.Bag = &bag;
    bag.device = owner->device;
}

void kxKsFreeBag(KSOBJECT_BAG bag) {
    // Items go newest first, so an item may still use what was added before it.
    while (!bag->items.empty()) {
        const KxKsBag::Item item = bag->items.back();
        // Removed before its free routine runs, so the item cannot be met twice; anything that
        // routine adds to the bag is picked up by the next pass.
        bag->items.pop_back();
        if (item.free != nullptr) {
            item.free(item.data);
        } else {
            ExFreePool(item.data);
        }
    }
}

NTSTATUS KsInitializeDriver(PDRIVER_OBJECT driver, PUNICODE_STRING, const KSDEVICE_DESCRIPTOR* descriptor) {
    if (driver == nullptr || descriptor == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    g_descriptor = descriptor;
    driver->DriverExtension->AddDevice = addDevice;
    driver->DriverUnload = unload;
    // Fills the whole table first; the assignments below then replace the supported entries, so
    // they must stay after this loop.
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) {
        dispatch = dispatchInvalid;
    }
    driver->MajorFunction[IRP_MJ_CREATE] = dispatchCreate;
    driver->MajorFunction[IRP_MJ_CLOSE] = dispatchClose;
    driver->MajorFunction[IRP_MJ_CLEANUP] = dispatchSuccess;
    driver->MajorFunction[IRP_MJ_POWER] = dispatchPower;
    driver->MajorFunction[IRP_MJ_PNP] = dispatchPnp;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = kxKsDispatchDeviceControl;
    return STATUS_SUCCESS;
}

// The device owns the new factory, and the optional out pointer only lends it: it goes stale once
// a stop or remove frees the factory.
NTSTATUS KsCreateFilterFactory(PDEVICE_OBJECT deviceObject, const KSFILTER_DESCRIPTOR* descriptor,
                               const WCHAR* referenceString, PVOID, ULONG createItemFlags,
                               PFNKSFILTERFACTORYPOWER, PFNKSFILTERFACTORYPOWER, PKSFILTERFACTORY* factory) {
    KxKsDevice* device = deviceOf(deviceObject);
    if (device == nullptr || descriptor == nullptr || referenceString == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* made = new (std::nothrow) KxKsFactory(device);
    if (made == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    made->ks.FilterDescriptor = descriptor;
    made->reference = referenceString;
    made->createItemFlags = createItemFlags;
    // The factory joins the list only when fully filled in, so a create searching under the mutex
    // never sees a half-built one.
    KsAcquireDevice(&device->ks);
    device->factories.push_back(made);
    KsReleaseDevice(&device->ks);
    if (factory != nullptr) {
        *factory = &made->ks;
    }
    return STATUS_SUCCESS;
}

// Hands the item over to the bag. Each call makes its own entry, so add an item just once or it is
// released twice.
NTSTATUS KsAddItemToObjectBag(KSOBJECT_BAG bag, PVOID item, PFNKSFREE free) {
    if (bag == nullptr || item == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    bag->items.push_back({item, free});
    return STATUS_SUCCESS;
}

// Waits without a time limit, and each acquire needs its own KsReleaseDevice on the same thread.
void KsAcquireDevice(PKSDEVICE device) {
    KeWaitForSingleObject(&kxKsDevice(device)->mutex, Executive, KernelMode, FALSE, nullptr);
}

void KsReleaseDevice(PKSDEVICE device) {
    KeReleaseMutex(&kxKsDevice(device)->mutex, FALSE);
}

PKSDEVICE KsGetDeviceForDeviceObject(PDEVICE_OBJECT functionalDeviceObject) {
    KxKsDevice* device = deviceOf(functionalDeviceObject);
    return device == nullptr ? nullptr : &device->ks;
}

PKSFILTER KsGetFilterFromIrp(PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    auto* header = file == nullptr ? nullptr : static_cast<KxKsHeader*>(file->FsContext);
    if (header == nullptr) {
        return nullptr;
    }
    // A header that is not a pin's is taken to be a filter's, so a new header type would need its
    // own case here.
    if (header->type == KxKsHeader::Type::Pin) {
        return &static_cast<KxKsPin*>(header->object)->filter->ks;
    }
    return &static_cast<KxKsFilter*>(header->object)->ks;
}

PKSPIN KsGetPinFromIrp(PIRP irp) {
    PFILE_OBJECT file = IoGetCurrentIrpStackLocation(irp)->FileObject;
    auto* header = file == nullptr ? nullptr : static_cast<KxKsHeader*>(file->FsContext);
    // The stored object pointer is used directly as a PKSPIN, which requires ks to sit at the very
    // start of KxKsPin.
    return header != nullptr && header->type == KxKsHeader::Type::Pin ? static_cast<PKSPIN>(header->object)
                                                                      : nullptr;
}

KxKsPin::KxKsPin(KxKsFilter* owner, ULONG id) : filter(owner) {
    header.type = KxKsHeader::Type::Pin;
    header.object = this;
    ks.Bag = &bag;
    ks.Id = id;
    bag.device = owner->factory->device;
}

PKSDEVICE KsFilterGetDevice(PKSFILTER filter) {
    return &kxKsFilter(filter)->factory->device->ks;
}

PKSDEVICE KsGetDevice(PVOID object) {
    // Reads the object's second pointer-sized slot as its bag, so Bag must directly follow a
    // single leading pointer, as it does in KSDEVICE. Passing a structure laid out differently
    // yields a meaningless pointer.
    auto* bag = static_cast<KSOBJECT_BAG*>(object)[1];
    return &bag->device->ks;
}
