// The driver's entry and its framework callbacks: the device add, the PnP and power callbacks,
// the queue's control requests and the file objects with the shared block's user-mode mapping.
// Everything beyond creating, forwarding and tearing down lives in the device object.

#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/KxDriverContexts.h"
#include "drivers/usb/KxPowerStateName.h"
#include "drivers/usb/KxUsbDeviceProbe.h"
#include "drivers/usb/lib/KxPoolTags.h"
#include "platform/kernel/KxKernelException.h"
#include "platform/kernel/KxTrace.h"
#include "platform/kernel/WdfRequest.h"
#include "vaderadado/common/KxAvstreamBlock.h"
#include "vaderadado/common/KxSharedBlock.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"

#include <cstring>

namespace {

// Windows leaves device type values from 0x8000 up to vendors.
constexpr ULONG kDeviceType = 0x8000;
// "\VaderadadoDevice": a backslash and the reference string, in bytes.
constexpr USHORT kApplicationOpenNameBytes = 34;
// The reference string's array holds its terminator where the name holds the backslash.
static_assert(sizeof(kVaderadadoDriverReference) == kApplicationOpenNameBytes,
              "the application open's name is a backslash and the reference string");

// A handle opened on the device without a name has no string here and counts as no application.
// Create and close both ask this function, so what the one sets up the other takes down.
bool isApplicationOpen(WDFFILEOBJECT fileObject) {
    PUNICODE_STRING name = WdfFileObjectGetFileName(fileObject);
    return name != nullptr && name->Length == kApplicationOpenNameBytes;
}

// Maps the shared block into user mode for one handle and records the addresses in its file
// context. A failure is only traced: the fields stay null and the open still succeeds, so a client
// has to cope with a handle without a mapping.
void mapSharedBlock(DEVICE_CONTEXT* device, FILE_CONTEXT* file) {
    PMDL mdl = IoAllocateMdl(device->sharedBlock, device->sharedBlockSize, FALSE, FALSE, nullptr);
    if (mdl == nullptr) {
        KX_TRACE("KxEvtDeviceFileCreate - no MDL for the shared block");
        return;
    }
    // Nonpaged pool is resident already, so the page list is simply filled in. Nothing is locked
    // here, and for that reason KxEvtFileClose has nothing to unlock.
    MmBuildMdlForNonPagedPool(mdl);
    // A user-mode mapping reports failure by raising an exception, not by returning null, so
    // without the handler a shortage of address space would escape from the create callback.
    try {
        PVOID user =
            MmMapLockedPagesSpecifyCache(mdl, UserMode, MmCached, nullptr, FALSE, NormalPagePriority);
        // Filled in only once the mapping stands: KxEvtFileClose takes a non-null userAddress and
        // mdl as the sign that there is something to undo.
        file->mdl = mdl;
        file->userAddress = user;
        file->mappedBytes = mdl->ByteCount;
        // The dashboard lies at the start of the block, so it shares the block's address; the ASIO
        // area is found by its fixed offset.
        file->userDashboard = user;
        file->userAsioArea = static_cast<UCHAR*>(user) + KxSharedBlock::kAsioAreaOffset;
    } catch (const KxKernelException& exception) {
        KX_TRACE("KxEvtDeviceFileCreate - the shared block could not be mapped: 0x%08X",
                 static_cast<unsigned>(exception.code()));
        // Nothing was mapped, so the MDL is freed on its own.
        IoFreeMdl(mdl);
        file->mdl = nullptr;
        file->userAddress = nullptr;
    }
}

} // namespace

extern "C" {
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath);
}

namespace {

void KxEvtDriverContextCleanup(WDFOBJECT) {
    KX_TRACE("KxEvtDriverContextCleanup - tracing stops");
}

// Builds the two memory blocks first, then the device object, then starts it. That order lets the
// object find the blocks in the device context as soon as it runs.
NTSTATUS KxEvtDevicePrepareHardware(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST) {
    DEVICE_CONTEXT* context = KxGetDeviceContext(device);
    if (context == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    context->avstreamBlockSize = KxAvstreamBlock::kSize;
    context->avstreamBlock = static_cast<KxAvstreamBlock*>(
        ExAllocatePoolWithTag(NonPagedPool, KxAvstreamBlock::kSize, KX_TAG_DRIVER));
    context->sharedBlockSize = KxSharedBlock::kSize;
    context->sharedBlock =
        static_cast<KxSharedBlock*>(ExAllocatePoolWithTag(NonPagedPool, KxSharedBlock::kSize, KX_TAG_DRIVER));
    // If just one of the two allocations failed, the other block stays in the context.
    // KxEvtDeviceReleaseHardware frees it, as the framework calls that callback after a failed
    // prepare too.
    if (context->avstreamBlock == nullptr || context->sharedBlock == nullptr) {
        KX_TRACE("KxEvtDevicePrepareHardware - the blocks could not be allocated");
        context->avstreamBlockSize = 0;
        context->sharedBlockSize = 0;
        return STATUS_NO_MEMORY;
    }
    // Pool memory arrives with old contents. The shared block is later mapped into user mode, so
    // clearing it also keeps leftover kernel data from reaching an application.
    std::memset(context->avstreamBlock, 0, KxAvstreamBlock::kSize);
    std::memset(context->sharedBlock, 0, KxSharedBlock::kSize);
    // Both are views into the shared block and own nothing; they must be dropped when the block is
    // freed.
    context->dashboard = &context->sharedBlock->dashboard;
    context->asioArea = context->sharedBlock->asioArea;

    const USHORT productId = KxGetUsbProductId(device);
    const bool audioClass2 = KxIsUsbAudioClass2Device(device);
    context->device = KxDeviceFactory::create(KxDeviceFamilyFor(productId, audioClass2), device);
    // Null stands for an unsupported product as well as for lack of memory, and both end in the
    // same status. The trace line with the product id helps to tell them apart.
    if (context->device == nullptr) {
        KX_TRACE("KxEvtDevicePrepareHardware - no device object for product 0x%04X%s", productId,
                 audioClass2 ? " (audio class 2)" : "");
        return STATUS_NO_MEMORY;
    }
    return context->device->Start();
}

// Undoes KxEvtDevicePrepareHardware in reverse and copes with a prepare that stopped halfway,
// since each pointer may still be null.
NTSTATUS KxEvtDeviceReleaseHardware(WDFDEVICE device, WDFCMRESLIST) {
    DEVICE_CONTEXT* context = KxGetDeviceContext(device);
    // The object goes before the blocks because its threads and transfers may use them until its
    // destructor has finished.
    delete context->device;
    context->device = nullptr;
    if (context->sharedBlock != nullptr) {
        ExFreePoolWithTag(context->sharedBlock, KX_TAG_DRIVER);
        context->sharedBlock = nullptr;
    }
    if (context->avstreamBlock != nullptr) {
        ExFreePoolWithTag(context->avstreamBlock, KX_TAG_DRIVER);
        context->avstreamBlock = nullptr;
    }
    // The views into the freed block go with it.
    context->dashboard = nullptr;
    context->asioArea = nullptr;
    context->channelStates = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS KxEvtDeviceD0Entry(WDFDEVICE device, WDF_POWER_DEVICE_STATE previous) {
    KX_TRACE("KxEvtDeviceD0Entry - from %s", KxPowerStateName(previous));
    KxUsbAudioDevice* object = KxGetDeviceContext(device)->device;
    // Without a device object there is nothing to power up, and the transition is reported as
    // done.
    return object != nullptr ? object->OnD0Entry(previous) : STATUS_SUCCESS;
}

NTSTATUS KxEvtDeviceD0Exit(WDFDEVICE device, WDF_POWER_DEVICE_STATE target) {
    KX_TRACE("KxEvtDeviceD0Exit - to %s", KxPowerStateName(target));
    KxUsbAudioDevice* object = KxGetDeviceContext(device)->device;
    return object != nullptr ? object->OnD0Exit(target) : STATUS_SUCCESS;
}

void KxEvtDeviceSurpriseRemoval(WDFDEVICE device) {
    KxUsbAudioDevice* object = KxGetDeviceContext(device)->device;
    if (object != nullptr) {
        object->OnSurpriseRemoval();
    }
}

// Hands the request to the device object, which from then on has to see to its completion.
void KxEvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                          ULONG controlCode) {
    KxUsbAudioDevice* object = KxGetDeviceContext(WdfIoQueueGetDevice(queue))->device;
    // No one else will complete the request when the object is missing, so it is completed here;
    // otherwise the caller would wait forever.
    if (object == nullptr) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    object->OnIoDeviceControl(queue, request, outputLength, inputLength, controlCode);
}

void KxEvtIoInternalDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength, SIZE_T inputLength,
                                  ULONG controlCode) {
    KxUsbAudioDevice* object = KxGetDeviceContext(WdfIoQueueGetDevice(queue))->device;
    if (object == nullptr) {
        WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
        return;
    }
    object->OnIoInternalDeviceControl(queue, request, outputLength, inputLength, controlCode);
}

// Runs before the request reaches the queue, still in the requesting thread, so the object can do
// work that depends on the caller's process. The queue callbacks get no such guarantee.
void KxEvtIoInCallerContext(WDFDEVICE device, WDFREQUEST request) {
    KxUsbAudioDevice* object = KxGetDeviceContext(device)->device;
    if (object != nullptr) {
        object->OnIoInCallerContext(request);
    }
    const NTSTATUS status = WdfDeviceEnqueueRequest(device, request);
    // A request that could not be queued still belongs to the driver and has to be completed here.
    if (!NT_SUCCESS(status)) {
        WdfRequestComplete(request, status);
    }
}

// Only application opens get an app context and a mapping; every open, of either kind, is
// completed with success.
void KxEvtDeviceFileCreate(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT fileObject) {
    DEVICE_CONTEXT* context = KxGetDeviceContext(device);
    FILE_CONTEXT* file = KxGetFileContext(fileObject);
    if (isApplicationOpen(fileObject)) {
        if (context->device != nullptr) {
            context->device->OpenAppContext(file);
        }
        // Without a block (before PrepareHardware made it) there is nothing to map.
        if (file->userAddress == nullptr && context->sharedBlock != nullptr) {
            mapSharedBlock(context, file);
        }
    }
    WdfRequestComplete(request, STATUS_SUCCESS);
}

// The app context is closed first, while the mapping it may refer to still exists.
void KxEvtFileClose(WDFFILEOBJECT fileObject) {
    if (!isApplicationOpen(fileObject)) {
        return;
    }
    DEVICE_CONTEXT* context = KxGetDeviceContext(WdfFileObjectGetDevice(fileObject));
    FILE_CONTEXT* file = KxGetFileContext(fileObject);
    if (context->device != nullptr) {
        context->device->CloseAppContext(file);
    }
    // Unmapping needs the MDL, so the MDL is freed last. Clearing the fields leaves the context as
    // it was before the mapping.
    if (file->userAddress != nullptr && file->mdl != nullptr) {
        MmUnmapLockedPages(file->userAddress, file->mdl);
        file->userAddress = nullptr;
        file->userDashboard = nullptr;
        file->userAsioArea = nullptr;
        file->mappedBytes = 0;
        IoFreeMdl(file->mdl);
        file->mdl = nullptr;
    }
}

// Describes the device in `init`, creates it, then adds its queue and its interface. All settings
// on `init` must come before WdfDeviceCreate, which takes the structure over; the capabilities,
// queue and interface need the finished device handle.
NTSTATUS KxEvtDriverDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDevicePrepareHardware = KxEvtDevicePrepareHardware;
    pnp.EvtDeviceReleaseHardware = KxEvtDeviceReleaseHardware;
    pnp.EvtDeviceD0Entry = KxEvtDeviceD0Entry;
    pnp.EvtDeviceD0Exit = KxEvtDeviceD0Exit;
    pnp.EvtDeviceSurpriseRemoval = KxEvtDeviceSurpriseRemoval;
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);

    WDF_OBJECT_ATTRIBUTES requestAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&requestAttributes, REQUEST_CONTEXT);
    WdfDeviceInitSetRequestAttributes(init, &requestAttributes);

    WDF_FILEOBJECT_CONFIG fileConfig;
    WDF_FILEOBJECT_CONFIG_INIT(&fileConfig, KxEvtDeviceFileCreate, KxEvtFileClose, nullptr);
    // Tells the framework to keep its own link to the file object and leave the FsContext fields
    // alone, as other drivers in the stack may use them.
    fileConfig.FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
    WDF_OBJECT_ATTRIBUTES fileAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&fileAttributes, FILE_CONTEXT);
    WdfDeviceInitSetFileObjectConfig(init, &fileConfig, &fileAttributes);

    WdfDeviceInitSetIoType(init, WdfDeviceIoBuffered);
    WdfDeviceInitSetDeviceType(init, kDeviceType);
    WdfDeviceInitSetIoInCallerContextCallback(init, KxEvtIoInCallerContext);
    // The framework makes a function driver the power policy owner by default; FALSE leaves that
    // role to another driver in the stack.
    WdfDeviceInitSetPowerPolicyOwnership(init, FALSE);

    WDF_OBJECT_ATTRIBUTES deviceAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&deviceAttributes, DEVICE_CONTEXT);
    WDFDEVICE device = nullptr;
    NTSTATUS status = WdfDeviceCreate(&init, &deviceAttributes, &device);
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxEvtDriverDeviceAdd - WdfDeviceCreate failed: 0x%08X", static_cast<unsigned>(status));
        return status;
    }

    WDF_DEVICE_PNP_CAPABILITIES capabilities;
    WDF_DEVICE_PNP_CAPABILITIES_INIT(&capabilities);
    capabilities.SurpriseRemovalOK = WdfTrue;
    // All ones means that no bus address and no slot number is known.
    capabilities.Address = 0xFFFFFFFF;
    capabilities.UINumber = 0xFFFFFFFF;
    WdfDeviceSetPnpCapabilities(device, &capabilities);

    WDF_IO_QUEUE_CONFIG queueConfig;
    // Parallel dispatch lets several requests be in the callbacks at once, so the device object
    // has to guard its own state.
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queueConfig, WdfIoQueueDispatchParallel);
    queueConfig.AllowZeroLengthRequests = FALSE;
    queueConfig.EvtIoDeviceControl = KxEvtIoDeviceControl;
    queueConfig.EvtIoInternalDeviceControl = KxEvtIoInternalDeviceControl;
    WDFQUEUE queue = nullptr;
    status = WdfIoQueueCreate(device, &queueConfig, WDF_NO_OBJECT_ATTRIBUTES, &queue);
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxEvtDriverDeviceAdd - WdfIoQueueCreate failed: 0x%08X", static_cast<unsigned>(status));
        return status;
    }
    KxGetDeviceContext(device)->queue = queue;

    // The reference string becomes the file name of each open made through this interface, which
    // is what isApplicationOpen looks at. A changed string needs a changed
    // kApplicationOpenNameBytes.
    UNICODE_STRING reference;
    RtlInitUnicodeString(&reference, kVaderadadoDriverReference);
    status = WdfDeviceCreateDeviceInterface(device, &kVaderadadoDriverInterfaceClass, &reference);
    if (!NT_SUCCESS(status)) {
        KX_TRACE("KxEvtDriverDeviceAdd - WdfDeviceCreateDeviceInterface failed: 0x%08X",
                 static_cast<unsigned>(status));
    }
    return status;
}

} // namespace

// Registers the device-add callback and the driver object; devices are set up later, when the
// framework calls KxEvtDriverDeviceAdd.
extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PUNICODE_STRING registryPath) {
    KX_TRACE("DriverEntry - tracing starts");
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, KxEvtDriverDeviceAdd);
    config.DriverPoolTag = KX_TAG_DRIVER;
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, GLOBAL_DATA);
    attributes.EvtCleanupCallback = KxEvtDriverContextCleanup;
    const NTSTATUS status = WdfDriverCreate(driverObject, registryPath, &attributes, &config, WDF_NO_HANDLE);
    // Without a driver object its cleanup callback does not run, so the end of tracing is noted
    // here instead.
    if (!NT_SUCCESS(status)) {
        KX_TRACE("DriverEntry - WdfDriverCreate failed: 0x%08X; tracing stops",
                 static_cast<unsigned>(status));
    }
    return status;
}
