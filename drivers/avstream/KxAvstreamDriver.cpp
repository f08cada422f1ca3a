/*
 * Lets KsInitializeDriver fill in the driver object, saves the entry points it installed and puts
 * the hooks in their place. Each request then arrives at KxHookedDispatch, which looks at the name
 * in its file object: a match goes through the device table to the device below, the rest to the
 * saved handler for the same major code. The saved pointers are written in DriverEntry and only
 * read afterwards, so they need no lock.
 */
#include "drivers/avstream/KxAvstreamDriver.h"

#include "drivers/avstream/KxAvstreamAudioDevice.h"
#include "drivers/avstream/KxAvstreamNames.h"
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxDeviceTable.h"
#include "platform/kernel/KxTrace.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

KxDeviceTable g_kxDeviceTable;

namespace {

constexpr ULONG kMajorFunctions = IRP_MJ_MAXIMUM_FUNCTION + 1;

PDRIVER_ADD_DEVICE g_ksAddDevice = nullptr;
PDRIVER_UNLOAD g_ksDriverUnload = nullptr;
PDRIVER_DISPATCH g_ksDispatch[kMajorFunctions] = {};

// Compares just the leading characters and ignores case, so what follows the prefix in the name
// does not matter. A null file object, a null name buffer or a name shorter than the prefix
// answers false. Lengths are in bytes, hence the factor of sizeof(WCHAR).
bool passesThrough(PFILE_OBJECT file) {
    if (file == nullptr || file->FileName.Buffer == nullptr ||
        file->FileName.Length < kVaderadadoPassThroughPrefixLength * sizeof(WCHAR)) {
        return false;
    }
    UNICODE_STRING head{};
    head.Buffer = file->FileName.Buffer;
    head.Length = static_cast<USHORT>(kVaderadadoPassThroughPrefixLength * sizeof(WCHAR));
    head.MaximumLength = head.Length;
    UNICODE_STRING prefix{};
    prefix.Buffer = const_cast<WCHAR*>(kVaderadadoPassThroughPrefix);
    prefix.Length = head.Length;
    prefix.MaximumLength = head.Length;
    return RtlCompareUnicodeString(&head, &prefix, TRUE) == 0;
}

} // namespace

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    KX_TRACE("DriverEntry() - StreamFilter built " __DATE__ " " __TIME__);
    g_kxDeviceTable = KxDeviceTable{};
    KX_TRACE("DriverEntry() about to call KsInitializeDriver()");
    const NTSTATUS status =
        KsInitializeDriver(driverObject, registryPath, &KxAvstreamAudioDevice::deviceDescriptor());
    if (!NT_SUCCESS(status)) {
        KX_TRACE("DriverEntry() - KsInitializeDriver() failed: %s", KxNtStatusName(status));
    }
    // Has to come after KsInitializeDriver, which sets these fields, and before the hooks
    // overwrite them; saved any later, the hooks would call themselves without end.
    g_ksAddDevice = driverObject->DriverExtension->AddDevice;
    g_ksDriverUnload = driverObject->DriverUnload;
    for (ULONG major = 0; major < kMajorFunctions; ++major) {
        g_ksDispatch[major] = driverObject->MajorFunction[major];
    }
    driverObject->DriverExtension->AddDevice = KxHookedAddDevice;
    driverObject->DriverUnload = KxHookedDriverUnload;
    for (PDRIVER_DISPATCH& dispatch : driverObject->MajorFunction) {
        dispatch = KxHookedDispatch;
    }
    KxReadOsVersion();
    return status;
}

NTSTATUS KxHookedAddDevice(PDRIVER_OBJECT driverObject, PDEVICE_OBJECT physicalDeviceObject) {
    if (g_ksAddDevice == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return g_ksAddDevice(driverObject, physicalDeviceObject);
}

void KxHookedDriverUnload(PDRIVER_OBJECT driverObject) {
    KX_TRACE("KxHookedDriverUnload() - StreamFilter unloading");
    if (g_ksDriverUnload != nullptr) {
        g_ksDriverUnload(driverObject);
    }
}

NTSTATUS KxHookedDispatch(PDEVICE_OBJECT deviceObject, PIRP irp) {
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    // Both codes are copied now because the request may be completed, and its stack location gone,
    // by the time the trace below wants them.
    const UCHAR major = stack->MajorFunction;
    const UCHAR minor = stack->MinorFunction;
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    if (passesThrough(stack->FileObject)) {
        status = KxForwardToUsbDevice(deviceObject, irp);
    } else if (major < kMajorFunctions && g_ksDispatch[major] != nullptr) {
        status = g_ksDispatch[major](deviceObject, irp);
    } else {
        // Only a driver whose class-driver set-up failed gets here.
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = 0;
        IofCompleteRequest(irp, IO_NO_INCREMENT);
    }
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxHookedDispatch() - %s for major %u minor %u", KxNtStatusName(status), major, minor);
    }
    return status;
}

NTSTATUS KxForwardToUsbDevice(PDEVICE_OBJECT deviceObject, PIRP irp) {
    if (g_kxDeviceTable.count != 0) {
        for (PKSDEVICE device : g_kxDeviceTable.slots) {
            if (device == nullptr || device->FunctionalDeviceObject != deviceObject) {
                continue;
            }
            if (device->NextDeviceObject == nullptr) {
                break;
            }
            // This driver keeps no stack location of its own, so the lower driver sees the request
            // unchanged and completes it; irp must not be touched after the call.
            IoSkipCurrentIrpStackLocation(irp);
            return IofCallDriver(device->NextDeviceObject, irp);
        }
    }
    // Reached when no slot holds this device object or nothing lies below it: the request is
    // completed here, as no other driver will see it.
    irp->IoStatus.Information = 0;
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}
