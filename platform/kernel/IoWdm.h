#pragma once
// The I/O manager's kernel side: driver objects, device stacks, file objects, IRPs with their
// stack locations and completion routines, the cancel spin lock, and MDLs with their user-mode
// maps.

#include "platform/kernel/KeSync.h"

struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
struct IRP;
struct MDL;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;
using PIRP = IRP*;
using PMDL = MDL*;

constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

// The plug-and-play requests the kernel sends a stack's WDM devices (framework devices get their
// callbacks instead).
constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

constexpr ULONG FILE_DEVICE_UNKNOWN = 0x22;
constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG CTL_CODE(ULONG deviceType, ULONG function, ULONG method, ULONG access) {
    return deviceType << 16 | access << 14 | function << 2 | method;
}

constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

constexpr ULONG DO_BUFFERED_IO = 0x04;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x80;

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};
using PIO_STATUS_BLOCK = IO_STATUS_BLOCK*;

using PDRIVER_DISPATCH = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp);
using PDRIVER_ADD_DEVICE = NTSTATUS (*)(PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDevice);
using PDRIVER_UNLOAD = void (*)(PDRIVER_OBJECT driver);
using PDRIVER_CANCEL = void (*)(PDEVICE_OBJECT device, PIRP irp);
using PIO_COMPLETION_ROUTINE = NTSTATUS (*)(PDEVICE_OBJECT device, PIRP irp, PVOID context);
using PDRIVER_INITIALIZE = NTSTATUS (*)(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

struct DRIVER_EXTENSION {
    PDRIVER_OBJECT DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
    PDEVICE_OBJECT DeviceObject;
    DRIVER_EXTENSION* DriverExtension;
    UNICODE_STRING DriverName;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
    PVOID KxFramework; // the framework driver made on this object, if any
};

struct DEVICE_OBJECT {
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice;     // the next device of the same driver
    PDEVICE_OBJECT AttachedDevice; // the device attached above this one
    CCHAR StackSize;
    ULONG Flags;
    ULONG DeviceType;
    PVOID DeviceExtension;
    PVOID KxFramework;            // the framework device of this object, if any
    PDEVICE_OBJECT KxLowerDevice; // the device this one is attached to
};

struct FILE_OBJECT {
    PDEVICE_OBJECT DeviceObject;
    FILE_OBJECT* RelatedFileObject; // the object a create is relative to (a pin's filter)
    UNICODE_STRING FileName;
    PVOID FsContext;
    PVOID FsContext2;
    PVOID KxFramework; // the framework file object, if any
};
using PFILE_OBJECT = FILE_OBJECT*;

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};
using PIO_STACK_LOCATION = IO_STACK_LOCATION*;

struct IRP {
    PMDL MdlAddress;
    union {
        PVOID SystemBuffer;
    } AssociatedIrp;
    IO_STATUS_BLOCK IoStatus;
    CCHAR StackCount;
    CCHAR CurrentLocation; // StackCount + 1 before the first call, 1 at the lowest driver
    BOOLEAN Cancel;
    KIRQL CancelIrql;
    BOOLEAN PendingReturned;
    KPROCESSOR_MODE RequestorMode;
    PDRIVER_CANCEL CancelRoutine;
    PVOID UserBuffer;
    PKEVENT UserEvent;
    PIO_STATUS_BLOCK UserIosb;
    struct {
        struct {
            PVOID DriverContext[4];
            PIO_STACK_LOCATION CurrentStackLocation;
        } Overlay;
    } Tail;
    // Called when the IRP's completion has passed every driver; the caller that made the IRP
    // frees it there (or later). Null: the kernel signals UserEvent, fills UserIosb and frees it.
    void (*KxOnCompleted)(PIRP irp, PVOID context);
    PVOID KxOnCompletedContext;
    BOOLEAN KxOwnsSystemBuffer;
    // Room in the IRP's block for the framework request made for it; taken by the first framework
    // device that gets the IRP.
    PVOID KxRequestRoom;
    IO_STACK_LOCATION KxStack[1]; // StackCount locations follow the IRP
};

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) {
    return irp->Tail.Overlay.CurrentStackLocation;
}
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}
inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
    ++irp->CurrentLocation;
    ++irp->Tail.Overlay.CurrentStackLocation;
}
inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
    PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    *next = *current;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
    next->Control = 0;
}
inline void IoMarkIrpPending(PIRP irp) {
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context, BOOLEAN onSuccess,
                            BOOLEAN onError, BOOLEAN onCancel);

NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name, ULONG deviceType,
                        ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device);
void IoDeleteDevice(PDEVICE_OBJECT device);
// Attaches `source` above the top of `target`'s stack; returns the device it now sits on.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
void IoDetachDevice(PDEVICE_OBJECT lower);
PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device);

PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota);
void IoFreeIrp(PIRP irp);
void IoReuseIrp(PIRP irp, NTSTATUS status);
NTSTATUS IofCallDriver(PDEVICE_OBJECT device, PIRP irp);
void IofCompleteRequest(PIRP irp, CCHAR priorityBoost);
inline NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp) {
    return IofCallDriver(device, irp);
}
inline void IoCompleteRequest(PIRP irp, CCHAR priorityBoost) {
    IofCompleteRequest(irp, priorityBoost);
}
constexpr CCHAR IO_NO_INCREMENT = 0;

// A buffered request to the top of `device`'s stack. On completion the status block is filled,
// the output copied and the event (if any) set; the kernel frees the IRP.
PIRP IoBuildDeviceIoControlRequest(ULONG controlCode, PDEVICE_OBJECT device, PVOID input, ULONG inputLength,
                                   PVOID output, ULONG outputLength, BOOLEAN internal, PKEVENT event,
                                   PIO_STATUS_BLOCK statusBlock);

// The cancel spin lock guards every IRP's cancel routine; a cancel routine is called with it held
// and releases it with IoReleaseCancelSpinLock(irp->CancelIrql).
void IoAcquireCancelSpinLock(KIRQL* irql);
void IoReleaseCancelSpinLock(KIRQL irql);
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine);
BOOLEAN IoCancelIrp(PIRP irp);

struct MDL {
    PMDL Next;
    PVOID StartVa; // the start of the described range
    ULONG ByteCount;
    PVOID MappedSystemVa;
    SHORT MdlFlags;
};

enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };
constexpr SHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

PMDL IoAllocateMdl(PVOID virtualAddress, ULONG length, BOOLEAN secondaryBuffer, BOOLEAN chargeQuota,
                   PIRP irp);
void IoFreeMdl(PMDL mdl);
void MmBuildMdlForNonPagedPool(PMDL mdl);
// In user mode each map of a large pool block maps its pages again at a new address; a failure
// raises KxKernelException. A kernel-mode map answers the block's own address.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cache,
                                   PVOID requestedAddress, ULONG bugCheckOnFailure, ULONG priority);
void MmUnmapLockedPages(PVOID baseAddress, PMDL mdl);
// The next `count` user-mode maps fail.
void KxInjectMapFailure(ULONG count);
// Whether `address` lies in a user-mode map that has not been unmapped.
bool KxIsUserMapped(const void* address);
