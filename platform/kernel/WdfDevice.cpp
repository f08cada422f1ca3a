/*
 * Builds framework devices over WDM device objects and routes their IRPs. A driver fills a
 * WDFDEVICE_INIT through the setters, and WdfDeviceCreate consumes it, keeps a copy in the device
 * and attaches to the stack. From then on kxWdfDispatch finds the device through the WDM object's
 * KxFramework pointer: opens and closes become file objects and callbacks, control requests go to
 * a queue or to the in-caller-context callback. A filter passes down what it has no handler for,
 * and other devices complete it themselves.
 */
#include "platform/kernel/WdfDevice.h"

#include "platform/kernel/internal/KxKernelInternal.h"
#include "platform/kernel/internal/KxWdfInternal.h"

namespace {

// The result must be stored first, since the IRP may be gone once IofCompleteRequest is called.
void completeIrp(PIRP irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IofCompleteRequest(irp, IO_NO_INCREMENT);
}

// Skipping the stack location lets the lower driver see the same parameters, with no completion
// routine of ours in between. The IRP belongs to the lower driver afterwards, so callers only
// return the status.
NTSTATUS passDown(KxWdfDevice* device, PIRP irp) {
    IoSkipCurrentIrpStackLocation(irp);
    return IofCallDriver(device->m_lower, irp);
}

} // namespace

void KxWdfDevice::teardown() {
    // The DPC thread goes first, while the device objects its work may use still exist; detaching
    // then precedes deletion so that the stack below does not keep a link to a deleted device.
    m_dpc.reset();
    if (m_lower != nullptr) {
        IoDetachDevice(m_lower);
    }
    if (m_fdo != nullptr) {
        IoDeleteDevice(m_fdo);
    }
}

KxDpcThread& KxWdfDevice::dpc() {
    // The thread is made on first use, and call_once keeps two simultaneous first callers from
    // making two.
    std::call_once(m_dpcStarted, [this] { m_dpc = std::make_unique<KxDpcThread>(); });
    return *m_dpc;
}

void WdfDeviceInitSetPnpPowerEventCallbacks(PWDFDEVICE_INIT init, WDF_PNPPOWER_EVENT_CALLBACKS* callbacks) {
    // Copied, as in the other setters, so the caller's structure may be a local variable.
    init->pnp = *callbacks;
}

void WdfDeviceInitSetRequestAttributes(PWDFDEVICE_INIT init, PWDF_OBJECT_ATTRIBUTES attributes) {
    init->hasRequestAttributes = true;
    init->requestAttributes = *attributes;
}

void WdfDeviceInitSetFileObjectConfig(PWDFDEVICE_INIT init, WDF_FILEOBJECT_CONFIG* config,
                                      PWDF_OBJECT_ATTRIBUTES fileAttributes) {
    init->fileConfig = *config;
    // Null attributes clear the flag, and the create path then passes null instead of reading the
    // stored copy.
    init->hasFileAttributes = fileAttributes != nullptr;
    if (fileAttributes != nullptr) {
        init->fileAttributes = *fileAttributes;
    }
}

void WdfDeviceInitSetIoType(PWDFDEVICE_INIT init, WDF_DEVICE_IO_TYPE ioType) {
    init->ioType = ioType;
}

void WdfDeviceInitSetDeviceType(PWDFDEVICE_INIT init, ULONG deviceType) {
    init->deviceType = deviceType;
}

void WdfDeviceInitSetIoInCallerContextCallback(PWDFDEVICE_INIT init, PFN_WDF_IO_IN_CALLER_CONTEXT callback) {
    init->inCallerContext = callback;
}

void WdfDeviceInitSetPowerPolicyOwnership(PWDFDEVICE_INIT init, BOOLEAN isPowerPolicyOwner) {
    init->powerPolicyOwner = isPowerPolicyOwner != FALSE;
}

void WdfFdoInitSetFilter(PWDFDEVICE_INIT init) {
    // Changes the fate of unhandled requests in kxWdfDispatch from completion here to being passed
    // down.
    init->filter = true;
}

NTSTATUS WdfDeviceCreate(PWDFDEVICE_INIT* init, PWDF_OBJECT_ATTRIBUTES attributes, WDFDEVICE* device) {
    if (init == nullptr || *init == nullptr || device == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // From here on the record is ours, on failure as well as success. Clearing the caller's
    // pointer keeps it from being used or freed again; the parameter check above leaves it
    // untouched.
    WDFDEVICE_INIT* record = *init;
    *init = nullptr;
    PDEVICE_OBJECT fdo = nullptr;
    NTSTATUS status = IoCreateDevice(record->driver->m_wdm, 0, nullptr, record->deviceType, 0, FALSE, &fdo);
    if (!NT_SUCCESS(status)) {
        delete record;
        return status;
    }
    auto* object = new KxWdfDevice;
    object->m_driver = record->driver;
    object->m_fdo = fdo;
    // Dispatch reads the callbacks and flags from this copy for the life of the device, so the
    // record itself can be freed.
    object->m_init = *record;
    delete record;
    WDF_DEVICE_PNP_CAPABILITIES_INIT(&object->m_capabilities);
    // The way back from the WDM object to the framework device; without it kxWdfDispatch rejects
    // each IRP.
    fdo->KxFramework = object;
    if (object->m_init.ioType == WdfDeviceIoBuffered) {
        fdo->Flags |= DO_BUFFERED_IO;
    }
    if (!kxWdfAttach(object, attributes, object->m_driver)) {
        kxWdfDelete(object);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    object->m_lower = IoAttachDeviceToDeviceStack(fdo, object->m_init.physicalDevice);
    auto* target = new KxWdfIoTarget;
    target->m_device = object;
    // The default I/O target sends to the same lower device that passDown uses.
    target->m_target = object->m_lower;
    kxWdfAttach(target, nullptr, object);
    object->m_ioTarget = target;
    // Cleared last, because the flag holds off opens and further attachments until the lower
    // device and the I/O target are in place.
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    *device = kxHandle<WDFDEVICE>(object);
    return STATUS_SUCCESS;
}

void WdfDeviceSetPnpCapabilities(WDFDEVICE device, WDF_DEVICE_PNP_CAPABILITIES* capabilities) {
    kxWdf<KxWdfDevice>(device)->m_capabilities = *capabilities;
}

WDF_DEVICE_PNP_CAPABILITIES KxWdfDevicePnpCapabilities(WDFDEVICE device) {
    return kxWdf<KxWdfDevice>(device)->m_capabilities;
}

NTSTATUS WdfDeviceCreateDeviceInterface(WDFDEVICE device, const GUID* interfaceClass,
                                        PCUNICODE_STRING referenceString) {
    if (device == nullptr || interfaceClass == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The interface is only recorded here. A null reference string leaves an empty one, and a
    // repeated call adds another entry.
    KxWdfDevice::Interface entry{*interfaceClass, {}};
    if (referenceString != nullptr && referenceString->Buffer != nullptr) {
        // Length is in bytes: 6 bytes give 3 units.
        entry.referenceString.assign(referenceString->Buffer, referenceString->Length / sizeof(WCHAR));
    }
    kxWdf<KxWdfDevice>(device)->m_interfaces.push_back(entry);
    return STATUS_SUCCESS;
}

NTSTATUS WdfDeviceAssignS0IdleSettings(WDFDEVICE, WDF_DEVICE_POWER_POLICY_IDLE_SETTINGS*) {
    return STATUS_INVALID_DEVICE_REQUEST;
}

NTSTATUS WdfDeviceAssignSxWakeSettings(WDFDEVICE, WDF_DEVICE_POWER_POLICY_WAKE_SETTINGS*) {
    return STATUS_INVALID_DEVICE_REQUEST;
}

// The way on for a request that the in-caller-context callback was given. It is handed over in any
// case: with no queue to take it, it is completed with an error there, and this still returns
// STATUS_SUCCESS.
NTSTATUS WdfDeviceEnqueueRequest(WDFDEVICE device, WDFREQUEST request) {
    kxWdfEnqueue(kxWdf<KxWdfDevice>(device), kxWdf<KxWdfRequest>(request));
    return STATUS_SUCCESS;
}

PDEVICE_OBJECT WdfDeviceWdmGetDeviceObject(WDFDEVICE device) {
    return kxWdf<KxWdfDevice>(device)->m_fdo;
}

WDFDRIVER WdfDeviceGetDriver(WDFDEVICE device) {
    return kxHandle<WDFDRIVER>(kxWdf<KxWdfDevice>(device)->m_driver);
}

WDFIOTARGET WdfDeviceGetIoTarget(WDFDEVICE device) {
    return kxHandle<WDFIOTARGET>(kxWdf<KxWdfDevice>(device)->m_ioTarget);
}

PUNICODE_STRING WdfFileObjectGetFileName(WDFFILEOBJECT fileObject) {
    // Points into the WDM file object and is valid only as long as that object.
    return &kxWdf<KxWdfFileObject>(fileObject)->m_wdm->FileName;
}

PFILE_OBJECT WdfFileObjectWdmGetFileObject(WDFFILEOBJECT fileObject) {
    return kxWdf<KxWdfFileObject>(fileObject)->m_wdm;
}

WDFDEVICE WdfFileObjectGetDevice(WDFFILEOBJECT fileObject) {
    return kxHandle<WDFDEVICE>(kxWdf<KxWdfFileObject>(fileObject)->m_device);
}

void kxWdfEnqueue(KxWdfDevice* device, KxWdfRequest* request) {
    auto it = device->m_dispatch.find(request->m_requestType);
    // A queue set for this request type wins over the default queue; with neither, the request is
    // completed at once so that its sender does not wait forever.
    KxWdfQueue* queue = it != device->m_dispatch.end() ? it->second : device->m_defaultQueue;
    if (queue == nullptr) {
        WdfRequestComplete(kxHandle<WDFREQUEST>(request), STATUS_INVALID_DEVICE_REQUEST);
        return;
    }
    queue->add(request, false);
}

NTSTATUS kxWdfDispatch(PDEVICE_OBJECT fdo, PIRP irp) {
    auto* device = static_cast<KxWdfDevice*>(fdo->KxFramework);
    if (device == nullptr) {
        completeIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    KxWdfDeviceScope scope(device);
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    const WDF_FILEOBJECT_CONFIG& files = device->m_init.fileConfig;
    switch (stack->MajorFunction) {
    case IRP_MJ_CREATE: {
        // No framework file object is made in this case, so the later cleanup and close fail the
        // ownership test below and follow the create down the stack.
        if (device->m_init.filter && files.EvtDeviceFileCreate == nullptr) {
            return passDown(device, irp);
        }
        auto* file = new KxWdfFileObject;
        file->m_device = device;
        file->m_wdm = stack->FileObject;
        kxWdfAttach(file, device->m_init.hasFileAttributes ? &device->m_init.fileAttributes : nullptr,
                    device);
        // Stored before the callback runs, as cleanup and close find the file object through this
        // slot.
        stack->FileObject->KxFramework = file;
        KxWdfRequest* request = kxWdfIncomingRequest(device, irp);
        // Must come before the callback, which may complete the request at once and with it the
        // IRP. A marked IRP also obliges us to return STATUS_PENDING, even if it has already
        // completed.
        IoMarkIrpPending(irp);
        if (files.EvtDeviceFileCreate != nullptr) {
            files.EvtDeviceFileCreate(kxHandle<WDFDEVICE>(device), kxHandle<WDFREQUEST>(request),
                                      kxHandle<WDFFILEOBJECT>(file));
        } else {
            WdfRequestComplete(kxHandle<WDFREQUEST>(request), STATUS_SUCCESS);
        }
        return STATUS_PENDING;
    }
    case IRP_MJ_CLEANUP:
    case IRP_MJ_CLOSE: {
        auto* file = static_cast<KxWdfFileObject*>(stack->FileObject->KxFramework);
        // A WDM file object has one framework slot for the whole stack, so what it holds may
        // belong to another device.
        if (file == nullptr || file->m_device != device) {
            return device->m_init.filter ? passDown(device, irp)
                                         : (completeIrp(irp, STATUS_SUCCESS), STATUS_SUCCESS);
        }
        if (stack->MajorFunction == IRP_MJ_CLEANUP) {
            // Requests still queued for this file are cancelled before the driver's cleanup
            // callback hears of it.
            for (KxWdfQueue* queue : device->m_queues) {
                queue->cancelFile(file);
            }
            if (files.EvtFileCleanup != nullptr) {
                files.EvtFileCleanup(kxHandle<WDFFILEOBJECT>(file));
            }
        } else {
            if (files.EvtFileClose != nullptr) {
                files.EvtFileClose(kxHandle<WDFFILEOBJECT>(file));
            }
            // The slot is emptied before the object goes, so that it does not keep a dangling
            // pointer.
            stack->FileObject->KxFramework = nullptr;
            kxWdfDelete(file);
        }
        completeIrp(irp, STATUS_SUCCESS);
        return STATUS_SUCCESS;
    }
    case IRP_MJ_DEVICE_CONTROL:
    case IRP_MJ_INTERNAL_DEVICE_CONTROL: {
        // The framework's request types have the same values as the major function codes, so the
        // cast gives the key for m_dispatch.
        const WDF_REQUEST_TYPE type = static_cast<WDF_REQUEST_TYPE>(stack->MajorFunction);
        // A filter keeps the request if either a queue for the type or a default queue exists. A
        // device that is no filter goes on regardless, and kxWdfEnqueue fails the request when
        // there is no queue.
        if (device->m_init.filter && device->m_dispatch.count(type) == 0 &&
            device->m_defaultQueue == nullptr) {
            return passDown(device, irp);
        }
        KxWdfRequest* request = kxWdfIncomingRequest(device, irp);
        IoMarkIrpPending(irp);
        // The callback takes the place of queueing and owns the request: it must complete it or
        // pass it on with WdfDeviceEnqueueRequest.
        if (device->m_init.inCallerContext != nullptr) {
            device->m_init.inCallerContext(kxHandle<WDFDEVICE>(device), kxHandle<WDFREQUEST>(request));
        } else {
            kxWdfEnqueue(device, request);
        }
        return STATUS_PENDING;
    }
    default:
        if (device->m_init.filter) {
            return passDown(device, irp);
        }
        completeIrp(irp, STATUS_INVALID_DEVICE_REQUEST);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}
