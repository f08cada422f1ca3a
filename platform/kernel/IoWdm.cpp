/*
 * Moves IRPs down and back up stacks of devices, and supports this with device lists, cancellation
 * and MDL maps. Each send steps an IRP to the next lower stack location and calls that device's
 * dispatch function; completion climbs the same locations, running the routines set there, until
 * the IRP returns to its maker. Device lists and attachments share one mutex, user-mode maps have
 * another, and one global spin lock covers cancellation. A completion routine has to be set before
 * the send, because it is written into the location the send will enter.
 */
#include "platform/kernel/IoWdm.h"

#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelException.h"
#include "platform/kernel/internal/KxKernelInternal.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr ULONG MULTIPLE_IRP_COMPLETE_REQUESTS = 0x44;
constexpr ULONG NO_MORE_IRP_STACK_LOCATIONS = 0x35;

// Guards each driver's device list and the attachment links in both directions.
std::mutex g_stackMutex;
KSPIN_LOCK g_cancelLock = 0;
// User-mode maps still to fail.
std::atomic<ULONG> g_mapFailures{0};
std::mutex g_mapsMutex;
std::map<void*, std::size_t> g_userMaps; // page-aligned base → length

// IRP already declares one location, so the size is counted from the start of KxStack: a stack
// size of 3 gives the fixed part plus three locations. Sizes below 1 still get one.
std::size_t irpSize(CCHAR stackSize) {
    return offsetof(IRP, KxStack) +
           sizeof(IO_STACK_LOCATION) * static_cast<std::size_t>(stackSize < 1 ? 1 : stackSize);
}

constexpr std::size_t kExtraAlignment = alignof(std::max_align_t);

// Finishes an IRP that has no KxOnCompleted callback. The event is read before the IRP is freed
// and set last, because the waiter may then at once read or discard the status block and output
// buffer.
void completeBuiltIrp(PIRP irp, PVOID) {
    if (irp->UserIosb != nullptr) {
        *irp->UserIosb = irp->IoStatus;
    }
    // Put there by IoBuildDeviceIoControlRequest; the slot has to keep its value until completion.
    const ULONG outputLength =
        static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(irp->Tail.Overlay.DriverContext[0]));
    if (irp->UserBuffer != nullptr && irp->AssociatedIrp.SystemBuffer != nullptr &&
        irp->IoStatus.Status >= 0) {
        // The smaller of the two lengths: a driver reporting 100 bytes for a 64-byte output gets
        // 64 copied.
        const ULONG_PTR bytes =
            irp->IoStatus.Information < outputLength ? irp->IoStatus.Information : outputLength;
        std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, bytes);
    }
    PKEVENT event = irp->UserEvent;
    IoFreeIrp(irp);
    if (event != nullptr) {
        KeSetEvent(event, 0, FALSE);
    }
}

} // namespace

// Fills the location of the driver below, where IofCompleteRequest will look for it. Call it after
// IoCopyCurrentIrpStackLocationToNext, which clears the routine, and before IoCallDriver.
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control =
        static_cast<UCHAR>((onSuccess ? SL_INVOKE_ON_SUCCESS : 0) | (onError ? SL_INVOKE_ON_ERROR : 0) |
                           (onCancel ? SL_INVOKE_ON_CANCEL : 0));
}

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING, ULONG deviceType, ULONG,
                        BOOLEAN, PDEVICE_OBJECT* device) {
    // Object and extension share one zeroed allocation, so IoDeleteDevice frees both at once.
    auto* object = static_cast<DEVICE_OBJECT*>(std::calloc(1, sizeof(DEVICE_OBJECT) + extensionSize));
    if (object == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    object->DriverObject = driver;
    object->StackSize = 1;
    object->Flags = DO_DEVICE_INITIALIZING;
    object->DeviceType = deviceType;
    object->DeviceExtension = extensionSize > 0 ? object + 1 : nullptr;
    std::lock_guard<std::mutex> lock(g_stackMutex);
    // New devices go to the head of the driver's list.
    object->NextDevice = driver->DeviceObject;
    driver->DeviceObject = object;
    *device = object;
    return STATUS_SUCCESS;
}

// Unlinks the device from its driver's list but leaves attachments alone, so it has to be detached
// first; otherwise its neighbours in the stack keep pointers to freed memory.
void IoDeleteDevice(PDEVICE_OBJECT device) {
    {
        std::lock_guard<std::mutex> lock(g_stackMutex);
        for (PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject; *link != nullptr;
             link = &(*link)->NextDevice) {
            if (*link == device) {
                *link = device->NextDevice;
                break;
            }
        }
    }
    std::free(device);
}

// Climbs to the top first, so `target` may be any device of the stack.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target) {
    std::lock_guard<std::mutex> lock(g_stackMutex);
    PDEVICE_OBJECT top = target;
    while (top->AttachedDevice != nullptr) {
        top = top->AttachedDevice;
    }
    top->AttachedDevice = source;
    source->KxLowerDevice = top;
    // One location per device from here down: attached above a device of stack size 2, the source
    // gets 3.
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

// Takes the device below, as returned by IoAttachDeviceToDeviceStack, and not the one being
// detached. Stack sizes stay as they were.
void IoDetachDevice(PDEVICE_OBJECT lower) {
    std::lock_guard<std::mutex> lock(g_stackMutex);
    if (lower->AttachedDevice != nullptr) {
        lower->AttachedDevice->KxLowerDevice = nullptr;
        lower->AttachedDevice = nullptr;
    }
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device) {
    std::lock_guard<std::mutex> lock(g_stackMutex);
    while (device->AttachedDevice != nullptr) {
        device = device->AttachedDevice;
    }
    return device;
}

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN) {
    return kxAllocateIrp(stackSize, 0, nullptr);
}

// Not calloc (nor malloc and memset, which the compiler turns into calloc): calloc never takes a
// block from the thread's cache, and an IRP is made and freed at every request.
PIRP kxAllocateIrp(CCHAR stackSize, std::size_t extra, void** extraMemory, std::size_t zeroedExtra) {
    // Rounds the IRP part up so that the extra memory behind it suits any ordinary type: with an
    // alignment of 16, 456 bytes become 464.
    const std::size_t head = (irpSize(stackSize) + kExtraAlignment - 1) / kExtraAlignment * kExtraAlignment;
    const std::size_t size = extra > 0 ? head + extra : irpSize(stackSize);
    auto* irp = static_cast<IRP*>(::operator new(size, std::nothrow));
    if (irp == nullptr) {
        return nullptr;
    }
    // Extra memory beyond `zeroedExtra` stays uninitialised, and the caller must fill it before
    // reading it.
    std::memset(irp, 0, extra > 0 ? head + std::min(extra, zeroedExtra) : size);
    // What IoReuseIrp sets beyond zeroes.
    irp->StackCount = stackSize;
    // Starts one past the last location, so there is no current one until the first send. With two
    // locations, CurrentLocation goes 3, 2, 1 while the pointer goes from KxStack + 2 to KxStack +
    // 0.
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = irp->KxStack + stackSize;
    if (extraMemory != nullptr) {
        *extraMemory = extra > 0 ? reinterpret_cast<char*>(irp) + head : nullptr;
    }
    return irp;
}

// Resets the stack, status and cancel state only. Buffers, the completion callback and any extra
// memory stay, so the maker can send the same IRP again once it has it back.
void IoReuseIrp(PIRP irp, NTSTATUS status) {
    const CCHAR stackSize = irp->StackCount;
    std::memset(irp->KxStack, 0, sizeof(IO_STACK_LOCATION) * static_cast<std::size_t>(stackSize));
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    // A cancel of the request's last send may still be under way on another thread.
    __atomic_store_n(&irp->Cancel, FALSE, __ATOMIC_RELAXED);
    irp->PendingReturned = FALSE;
    __atomic_store_n(&irp->CancelRoutine, nullptr, __ATOMIC_RELAXED);
    irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
    irp->Tail.Overlay.CurrentStackLocation = irp->KxStack + stackSize;
}

// Extra memory from kxAllocateIrp lies in the same block and goes with it. A system buffer is
// freed only if the IRP owns it.
void IoFreeIrp(PIRP irp) {
    if (irp->KxOwnsSystemBuffer) {
        std::free(irp->AssociatedIrp.SystemBuffer);
    }
    ::operator delete(irp);
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    // Location 1 is the lowest; another step down would leave the KxStack array.
    if (irp->CurrentLocation <= 1) {
        KxBugCheck(NO_MORE_IRP_STACK_LOCATIONS, "IofCallDriver with no stack location left");
        return STATUS_INVALID_PARAMETER;
    }
    --irp->CurrentLocation;
    --irp->Tail.Overlay.CurrentStackLocation;
    PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
    // Completion routines and cancel routines are later called with this device.
    stack->DeviceObject = device;
    // The driver may complete the IRP, and its maker free it, before this returns, so the IRP is
    // not touched afterwards.
    return device->DriverObject->MajorFunction[stack->MajorFunction](device, irp);
}

// Completes from the current location upwards. With two locations and the lower driver completing,
// the routine in location 1 runs with the upper driver's device, then the one in location 2 with a
// null device, and then the maker gets the IRP. An IRP that was never sent goes straight to its
// maker.
void IofCompleteRequest(PIRP irp, CCHAR) {
    if (irp->CurrentLocation > irp->StackCount + 1 || irp->IoStatus.Status == STATUS_PENDING) {
        KxBugCheck(MULTIPLE_IRP_COMPLETE_REQUESTS, "IofCompleteRequest of an IRP already completed");
        return;
    }
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION stack = irp->Tail.Overlay.CurrentStackLocation;
        const PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
        PVOID context = stack->Context;
        const UCHAR control = stack->Control;
        irp->PendingReturned = (control & SL_PENDING_RETURNED) != 0;
        // Stepping up before the call makes the routine's own location the current one, and lets a
        // later IofCompleteRequest resume at the right place.
        ++irp->CurrentLocation;
        ++irp->Tail.Overlay.CurrentStackLocation;
        PDEVICE_OBJECT caller = irp->CurrentLocation <= irp->StackCount
                                    ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                                    : nullptr;
        // Read anew at each level, because a routine below may have changed it.
        const NTSTATUS status = irp->IoStatus.Status;
        const bool invoke =
            routine != nullptr &&
            ((NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) ||
             (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) ||
             (__atomic_load_n(&irp->Cancel, __ATOMIC_RELAXED) && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke) {
            if (routine(caller, irp, context) == STATUS_MORE_PROCESSING_REQUIRED) {
                // The routine has kept the IRP and may already have freed it, so nothing here may
                // touch it. Completion goes on when IofCompleteRequest is called again.
                return;
            }
        } else if (irp->PendingReturned && irp->CurrentLocation <= irp->StackCount) {
            // With no routine called, the pending mark is carried up here; a routine that is
            // called has to carry it up itself.
            IoMarkIrpPending(irp);
        }
    }
    // Past the top: the IRP goes back to whoever made it.
    irp->CurrentLocation = static_cast<CCHAR>(irp->StackCount + 2);
    if (irp->KxOnCompleted != nullptr) {
        irp->KxOnCompleted(irp, irp->KxOnCompletedContext);
    } else {
        completeBuiltIrp(irp, nullptr);
    }
}

// Only builds the IRP; the caller sends it with IoCallDriver. The status block, output buffer and
// event must stay valid until completion, which uses them.
PIRP IoBuildDeviceIoControlRequest(ULONG controlCode, PDEVICE_OBJECT device, PVOID input, ULONG inputLength,
                                   PVOID output, ULONG outputLength, BOOLEAN internal, PKEVENT event,
                                   PIO_STATUS_BLOCK statusBlock) {
    PIRP irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr) {
        return nullptr;
    }
    // One buffer serves both directions, so it has the larger size: 16 bytes in and 64 out give
    // 64, zeroed past the input.
    const ULONG bufferLength = inputLength > outputLength ? inputLength : outputLength;
    if (bufferLength > 0) {
        irp->AssociatedIrp.SystemBuffer = std::calloc(1, bufferLength);
        if (irp->AssociatedIrp.SystemBuffer == nullptr) {
            IoFreeIrp(irp);
            return nullptr;
        }
        irp->KxOwnsSystemBuffer = TRUE;
        if (input != nullptr && inputLength > 0) {
            std::memcpy(irp->AssociatedIrp.SystemBuffer, input, inputLength);
        }
    }
    irp->UserBuffer = output;
    irp->UserEvent = event;
    irp->UserIosb = statusBlock;
    irp->Tail.Overlay.DriverContext[0] = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(outputLength));
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = controlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = inputLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = outputLength;
    return irp;
}

void IoAcquireCancelSpinLock(KIRQL* irql) {
    KeAcquireSpinLock(&g_cancelLock, irql);
}

void IoReleaseCancelSpinLock(KIRQL irql) {
    KeReleaseSpinLock(&g_cancelLock, irql);
}

// The exchange settles races: of a driver clearing the routine and IoCancelIrp taking it, just one
// gets the non-null pointer. A driver that gets null back must leave completion to the cancel
// routine.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine) {
    return __atomic_exchange_n(&irp->CancelRoutine, routine, __ATOMIC_SEQ_CST);
}

BOOLEAN IoCancelIrp(PIRP irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Set before the routine is taken, so a driver that installs its routine after that exchange
    // and then reads Cancel sees the cancel.
    __atomic_store_n(&irp->Cancel, TRUE, __ATOMIC_RELAXED);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    // No routine to call: the flag alone stays, and the IRP remains with its current holder.
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    irp->CancelIrql = irql;
    // The routine releases the cancel spin lock and may complete the IRP: it is not touched again.
    routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
    return TRUE;
}

// Only records the range; no pages are locked or mapped. Returns null when memory runs out.
PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN, BOOLEAN, PIRP) {
    auto* mdl = static_cast<MDL*>(std::calloc(1, sizeof(MDL)));
    if (mdl != nullptr) {
        mdl->StartVa = virtualAddress;
        mdl->ByteCount = length;
    }
    return mdl;
}

void IoFreeMdl(PMDL mdl) {
    std::free(mdl);
}

void MmBuildMdlForNonPagedPool(PMDL mdl) {
    mdl->MappedSystemVa = mdl->StartVa;
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
}

PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE, PVOID, ULONG, ULONG) {
    if (mode == KernelMode) {
        return mdl->StartVa;
    }
    ULONG failures = g_mapFailures.load();
    // Takes one failure without going below zero, even with several threads mapping at once. A
    // failed exchange reloads `failures`, so a value above 0 after the loop means this call took
    // one.
    while (failures > 0 && !g_mapFailures.compare_exchange_weak(failures, failures - 1)) {
    }
    if (failures > 0) {
        throw KxKernelException(STATUS_INSUFFICIENT_RESOURCES);
    }
    int fd = -1;
    std::size_t offset = 0;
    std::size_t mapSize = 0;
    if (!kxPoolFindMapped(mdl->StartVa, mdl->ByteCount, fd, offset, mapSize)) {
        // Small pool blocks have no pages of their own: user mode sees the block itself.
        return mdl->StartVa;
    }
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // mmap needs a page-aligned file offset, so the map starts at the page boundary and the rest
    // is added to the result. With 4096-byte pages, offset 5000 and 4000 bytes give 904 within the
    // page and a length of 8192.
    const std::size_t inPage = offset % page;
    const std::size_t length = (inPage + mdl->ByteCount + page - 1) / page * page;
    // A shared map keeps the memfd's pages alive by itself, even after the pool block is freed.
    void* base =
        ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(offset - inPage));
    if (base == MAP_FAILED) {
        throw KxKernelException(STATUS_INSUFFICIENT_RESOURCES);
    }
    std::lock_guard<std::mutex> lock(g_mapsMutex);
    g_userMaps[base] = length;
    return static_cast<char*>(base) + inPage;
}

void MmUnmapLockedPages(PVOID baseAddress, PMDL) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Rounding down recovers the address mmap gave, as the part added to it was less than a page.
    void* base = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(baseAddress) / page * page);
    std::size_t length = 0;
    {
        std::lock_guard<std::mutex> lock(g_mapsMutex);
        auto it = g_userMaps.find(base);
        if (it == g_userMaps.end()) {
            // Also the path for small blocks, whose own address was handed out and never recorded.
            return;
        }
        length = it->second;
        // Erased before the unmapping, since another thread's mmap may get this address right
        // after it and record its own map there.
        g_userMaps.erase(it);
    }
    ::munmap(base, length);
}

// Looks at the last map starting at or before the address. Whole pages count, so bytes around the
// described range are mapped too; the end is exclusive.
bool KxIsUserMapped(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::lock_guard<std::mutex> lock(g_mapsMutex);
    auto it = g_userMaps.upper_bound(const_cast<void*>(address));
    if (it == g_userMaps.begin()) {
        return false;
    }
    --it;
    return at < reinterpret_cast<std::uintptr_t>(it->first) + it->second;
}

// Replaces the remaining count instead of adding to it; 0 ends the failures.
void KxInjectMapFailure(ULONG count) {
    g_mapFailures = count;
}
