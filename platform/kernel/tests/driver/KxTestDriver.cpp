// A small framework driver for the kernel's tests: a parallel default queue, a manual queue, a
// mapped block per application open, requests sent to the bus below, and the faults the kernel
// must catch.

#include "platform/kernel/tests/driver/KxTestDriver.h"

#include "platform/kernel/KxKernelException.h"
#include "platform/kernel/PsThread.h"
#include "platform/kernel/WdfDevice.h"
#include "platform/kernel/WdfRequest.h"

#include <cstring>

namespace {

// Carried by the blocks this driver allocates, so a test can count them or find them in an unload
// report.
constexpr ULONG kTag = KxPoolTag("KXD2");
constexpr SIZE_T kBlockSize = 0x20000;

// One per device. Handlers on the parallel queue share it, which is why inside is changed with
// interlocked calls.
struct DEVICE_CONTEXT {
    WDFQUEUE manual;
    // Set by prepareHardware and cleared by releaseHardware; the opens in between map it.
    PVOID block;
    // Only counts up, and met is never reset, so one pair of kTestMeet requests can meet per
    // device.
    LONG inside;
    KEVENT met;
    // The request kTestHold took off the manual queue, or null. While it is here the driver alone
    // can complete it.
    WDFREQUEST held;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(DEVICE_CONTEXT, GetDeviceContext)

struct FILE_CONTEXT {
    // Null when the open has no mapping; fileClose relies on that.
    PMDL mdl;
    PVOID user;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(FILE_CONTEXT, GetFileContext)

KEVENT g_threadRelease;
KEVENT g_threadDone;
// Threads made by kTestThread that have not ended yet; the last one to end sets g_threadDone.
LONG g_threads = 0;
// Keeps the block from kTestLeak, which is left allocated so that the unload finds it.
PVOID g_leak = nullptr;

// Stays blocked until driverUnload sets the release event, so the thread outlives the request and
// the device that started it.
void threadMain(PVOID) {
    KeWaitForSingleObject(&g_threadRelease, Executive, KernelMode, FALSE, nullptr);
    if (InterlockedDecrement(&g_threads) == 0) {
        KeSetEvent(&g_threadDone, 0, FALSE);
    }
    PsTerminateSystemThread(STATUS_SUCCESS);
}

// Makes one call that is not allowed at the level a completion routine runs at. The results are
// ignored, because the kernel's report is what the test looks at.
void forbiddenCall(ULONG which, WDFREQUEST sent) {
    LARGE_INTEGER shortly;
    // A relative time of 10,000 units of 100 nanoseconds, one millisecond.
    shortly.QuadPart = -10000;
    switch (which) {
    case kForbidWait: {
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, &shortly);
        break;
    }
    case kForbidDelay:
        KeDelayExecutionThread(KernelMode, FALSE, &shortly);
        break;
    case kForbidMutex: {
        KMUTEX mutex;
        KeInitializeMutex(&mutex, 0);
        LARGE_INTEGER poll;
        // Zero means test and return. The report expected is the one for the mutex, not the one
        // for a time-out.
        poll.QuadPart = 0;
        KeWaitForSingleObject(&mutex, Executive, KernelMode, FALSE, &poll);
        break;
    }
    case kForbidThread: {
        HANDLE thread = nullptr;
        PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, threadMain, nullptr);
        break;
    }
    case kForbidSyncSend: {
        WDF_REQUEST_SEND_OPTIONS options;
        WDF_REQUEST_SEND_OPTIONS_INIT(&options, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
        // Sends the request again from within its own completion routine, this time synchronously.
        WdfRequestSend(sent, WdfRequestGetIoTarget(sent), &options);
        break;
    }
    default:
        break;
    }
}

// Travels with a request sent to the bus and leads its completion routine back to the caller's
// request.
struct SendContext {
    WDFREQUEST original;
    ULONG which;
};
WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(SendContext, GetSendContext)

void forbiddenCompleted(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS, WDFCONTEXT) {
    SendContext* context = GetSendContext(request);
    forbiddenCall(context->which, request);
    const ULONG irql = KeGetCurrentIrql();
    // Read before the delete, because the context goes away with the request it belongs to.
    WDFREQUEST original = context->original;
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
    PVOID out = nullptr;
    if (NT_SUCCESS(WdfRequestRetrieveOutputBuffer(original, sizeof(ULONG), &out, nullptr))) {
        std::memcpy(out, &irql, sizeof(irql));
        WdfRequestCompleteWithInformation(original, STATUS_SUCCESS, sizeof(irql));
    } else {
        WdfRequestComplete(original, STATUS_BUFFER_TOO_SMALL);
    }
}

// Creates and formats a request without buffers but does not send it, so the caller can still set
// its context, completion routine and options.
NTSTATUS sendToBus(WDFDEVICE device, ULONG code, WDFREQUEST* sent, PWDF_OBJECT_ATTRIBUTES attributes) {
    WDFIOTARGET target = WdfDeviceGetIoTarget(device);
    NTSTATUS status = WdfRequestCreate(attributes, target, sent);
    if (NT_SUCCESS(status)) {
        status = WdfIoTargetFormatRequestForIoctl(target, *sent, code, nullptr, nullptr, nullptr, nullptr);
    }
    return status;
}

// Puts the value in the caller's output and completes the request, which must not be touched
// afterwards. With less than four bytes of output the given status is dropped for
// STATUS_BUFFER_TOO_SMALL.
void completeWithUlong(WDFREQUEST request, NTSTATUS status, ULONG value) {
    PVOID out = nullptr;
    if (!NT_SUCCESS(WdfRequestRetrieveOutputBuffer(request, sizeof(ULONG), &out, nullptr))) {
        WdfRequestComplete(request, STATUS_BUFFER_TOO_SMALL);
        return;
    }
    std::memcpy(out, &value, sizeof(value));
    WdfRequestCompleteWithInformation(request, status, sizeof(value));
}

// Completes the original request with the status the bus gave the sent one.
void asyncCompleted(WDFREQUEST request, WDFIOTARGET, PWDF_REQUEST_COMPLETION_PARAMS params, WDFCONTEXT) {
    // The original and the bus's status are both copied out before the sent request, which owns
    // the context, is deleted.
    WDFREQUEST original = GetSendContext(request)->original;
    const NTSTATUS status = params->IoStatus.Status;
    WdfObjectDelete(reinterpret_cast<WDFOBJECT>(request));
    // The bus's status travels as the output value; the original request itself succeeds, so the
    // caller can tell a timed-out send from a failed control call.
    completeWithUlong(original, STATUS_SUCCESS, static_cast<ULONG>(status));
}

// Returns 0 when the input is shorter than four bytes, so a caller cannot tell that from a real 0.
ULONG inputUlong(WDFREQUEST request) {
    PVOID in = nullptr;
    ULONG value = 0;
    if (NT_SUCCESS(WdfRequestRetrieveInputBuffer(request, sizeof(ULONG), &in, nullptr))) {
        std::memcpy(&value, in, sizeof(value));
    }
    return value;
}

// Runs on the parallel queue, so several requests can be in here at once. A case completes its
// request, forwards it or leaves it to a completion routine; kTestTwice completes it twice on
// purpose.
void ioDeviceControl(WDFQUEUE queue, WDFREQUEST request, SIZE_T outputLength, SIZE_T, ULONG code) {
    WDFDEVICE device = WdfIoQueueGetDevice(queue);
    DEVICE_CONTEXT* context = GetDeviceContext(device);
    switch (code) {
    case kTestEcho: {
        PVOID in = nullptr;
        PVOID out = nullptr;
        SIZE_T length = 0;
        NTSTATUS status = WdfRequestRetrieveInputBuffer(request, 1, &in, &length);
        if (NT_SUCCESS(status)) {
            // The input length is the minimum for the output: twelve bytes in and room for four
            // fails here instead of being cut short.
            status = WdfRequestRetrieveOutputBuffer(request, length, &out, nullptr);
        }
        if (!NT_SUCCESS(status)) {
            WdfRequestComplete(request, status);
            return;
        }
        // With buffered transfer both pointers can lead to the same system buffer, which memcpy
        // does not allow.
        std::memmove(out, in, length);
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, length);
        return;
    }
    case kTestMeet: {
        // Both senders must be inside this handler at once for either to see the other.
        if (InterlockedIncrement(&context->inside) == 2) {
            KeSetEvent(&context->met, 0, FALSE);
        }
        LARGE_INTEGER fiveSeconds;
        // Five seconds, so a sender that stays alone gets 0 back instead of hanging.
        fiveSeconds.QuadPart = -50000000;
        const NTSTATUS wait =
            KeWaitForSingleObject(&context->met, Executive, KernelMode, FALSE, &fiveSeconds);
        completeWithUlong(request, STATUS_SUCCESS, wait == STATUS_WAIT_0 ? 1 : 0);
        return;
    }
    case kTestPark:
        // The manual queue owns the request from here on; it stays pending until it is popped,
        // released after a hold, or cancelled.
        WdfRequestForwardToIoQueue(request, context->manual);
        return;
    case kTestPop: {
        WDFREQUEST parked = nullptr;
        NTSTATUS status = WdfIoQueueRetrieveNextRequest(context->manual, &parked);
        if (!NT_SUCCESS(status)) {
            WdfRequestComplete(request, status);
            return;
        }
        // Read while the parked request is still ours: completing it gives up its buffers. Its
        // sender and the popping caller both receive the value.
        const ULONG tag = inputUlong(parked);
        completeWithUlong(parked, STATUS_SUCCESS, tag);
        completeWithUlong(request, STATUS_SUCCESS, tag);
        return;
    }
    case kTestMemoryEcho: {
        WDFMEMORY in = nullptr;
        WDFMEMORY out = nullptr;
        NTSTATUS status = WdfRequestRetrieveInputMemory(request, &in);
        if (NT_SUCCESS(status)) {
            status = WdfRequestRetrieveOutputMemory(request, &out);
        }
        if (!NT_SUCCESS(status)) {
            WdfRequestComplete(request, status);
            return;
        }
        SIZE_T inSize = 0;
        SIZE_T outSize = 0;
        const void* from = WdfMemoryGetBuffer(in, &inSize);
        void* to = WdfMemoryGetBuffer(out, &outSize);
        // Copies what fits, unlike kTestEcho, which refuses an output shorter than the input.
        const SIZE_T length = inSize < outSize ? inSize : outSize;
        std::memmove(to, from, length);
        WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, length);
        return;
    }
    case kTestHold: {
        WDFREQUEST parked = nullptr;
        // Refuses a second hold, since overwriting held would lose a request that nobody could
        // then complete.
        const NTSTATUS status = context->held != nullptr
                                    ? STATUS_INVALID_DEVICE_STATE
                                    : WdfIoQueueRetrieveNextRequest(context->manual, &parked);
        if (NT_SUCCESS(status)) {
            context->held = parked;
        }
        WdfRequestComplete(request, status);
        return;
    }
    case kTestRelease: {
        WDFREQUEST held = context->held;
        // Cleared before the completion, so another release finds nothing and does not complete
        // the same request again.
        context->held = nullptr;
        if (held == nullptr) {
            WdfRequestComplete(request, STATUS_INVALID_DEVICE_STATE);
            return;
        }
        completeWithUlong(held, STATUS_SUCCESS, inputUlong(held));
        WdfRequestComplete(request, STATUS_SUCCESS);
        return;
    }
    case kTestRequeue: {
        WDFREQUEST parked = nullptr;
        NTSTATUS status = WdfIoQueueRetrieveNextRequest(context->manual, &parked);
        if (NT_SUCCESS(status)) {
            // Goes back to the head of the queue, so the next retrieve returns the same request.
            status = WdfRequestRequeue(parked);
        }
        WdfRequestComplete(request, status);
        return;
    }
    case kTestTwice:
        WdfRequestComplete(request, STATUS_SUCCESS);
        WdfRequestComplete(request, STATUS_SUCCESS);
        return;
    case kTestSendSync: {
        WDFREQUEST sent = nullptr;
        NTSTATUS status = sendToBus(device, kBusSilent, &sent, WDF_NO_OBJECT_ATTRIBUTES);
        if (NT_SUCCESS(status)) {
            WDF_REQUEST_SEND_OPTIONS options;
            WDF_REQUEST_SEND_OPTIONS_INIT(&options, WDF_REQUEST_SEND_OPTION_SYNCHRONOUS);
            // The caller's input is the time-out in milliseconds. The bus never answers this code,
            // so the send ends only when the time is up.
            WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(inputUlong(request)));
            WdfRequestSend(sent, WdfDeviceGetIoTarget(device), &options);
            // Must be read before the request is deleted on the next line.
            status = WdfRequestGetStatus(sent);
            WdfObjectDelete(reinterpret_cast<WDFOBJECT>(sent));
        }
        completeWithUlong(request, STATUS_SUCCESS, static_cast<ULONG>(status));
        return;
    }
    case kTestSendAsync: {
        WDF_OBJECT_ATTRIBUTES attributes;
        WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, SendContext);
        WDFREQUEST sent = nullptr;
        NTSTATUS status = sendToBus(device, kBusSilent, &sent, &attributes);
        if (!NT_SUCCESS(status)) {
            WdfRequestComplete(request, status);
            return;
        }
        // Set before the send, because the completion routine may run before WdfRequestSend has
        // returned.
        GetSendContext(sent)->original = request;
        WDF_REQUEST_SEND_OPTIONS options;
        WDF_REQUEST_SEND_OPTIONS_INIT(&options, 0);
        WDF_REQUEST_SEND_OPTIONS_SET_TIMEOUT(&options, WDF_REL_TIMEOUT_IN_MS(inputUlong(request)));
        WdfRequestSetCompletionRoutine(sent, asyncCompleted, nullptr);
        // A send that returns false has not started and will not call the completion routine, so
        // both requests are finished here. Otherwise they belong to asyncCompleted and must not be
        // touched.
        if (!WdfRequestSend(sent, WdfDeviceGetIoTarget(device), &options)) {
            status = WdfRequestGetStatus(sent);
            WdfObjectDelete(reinterpret_cast<WDFOBJECT>(sent));
            completeWithUlong(request, STATUS_SUCCESS, static_cast<ULONG>(status));
        }
        return;
    }
    case kTestForbidden: {
        WDF_OBJECT_ATTRIBUTES attributes;
        WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, SendContext);
        WDFREQUEST sent = nullptr;
        NTSTATUS status = sendToBus(device, kBusAnswer, &sent, &attributes);
        if (!NT_SUCCESS(status) || outputLength < sizeof(ULONG)) {
            WdfRequestComplete(request, NT_SUCCESS(status) ? STATUS_BUFFER_TOO_SMALL : status);
            return;
        }
        GetSendContext(sent)->original = request;
        GetSendContext(sent)->which = inputUlong(request);
        WdfRequestSetCompletionRoutine(sent, forbiddenCompleted, nullptr);
        // The bus answers this code at once; forbiddenCompleted then makes the forbidden call and
        // completes the caller's request.
        WdfRequestSend(sent, WdfDeviceGetIoTarget(device), nullptr);
        return;
    }
    case kTestLeak:
        g_leak = ExAllocatePoolWithTag(NonPagedPool, inputUlong(request), kTag);
        WdfRequestComplete(request, g_leak != nullptr ? STATUS_SUCCESS : STATUS_NO_MEMORY);
        return;
    case kTestMap: {
        // The mapping was made when the file was opened; this only hands out its address, which is
        // null if the mapping failed.
        FILE_CONTEXT* file = GetFileContext(WdfRequestGetFileObject(request));
        PVOID out = nullptr;
        NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, sizeof(PVOID), &out, nullptr);
        if (NT_SUCCESS(status)) {
            std::memcpy(out, &file->user, sizeof(PVOID));
        }
        WdfRequestCompleteWithInformation(request, status, NT_SUCCESS(status) ? sizeof(PVOID) : 0);
        return;
    }
    case kTestThread: {
        HANDLE thread = nullptr;
        // Counted before the thread exists, because it could run to its end and count itself down
        // before the create call returns. A failed create takes the count back.
        InterlockedIncrement(&g_threads);
        NTSTATUS status =
            PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, threadMain, nullptr);
        if (NT_SUCCESS(status)) {
            // Gives up only the handle; the thread runs on and is waited for through g_threadDone.
            ZwClose(thread);
        } else {
            InterlockedDecrement(&g_threads);
        }
        WdfRequestComplete(request, status);
        return;
    }
    case kTestRegistry: {
        WDFKEY key = nullptr;
        NTSTATUS status = WdfDriverOpenParametersRegistryKey(WdfGetDriver(), KEY_ALL_ACCESS, nullptr, &key);
        ULONG value = 0;
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, u"OpenCount");
        if (NT_SUCCESS(status)) {
            status = WdfRegistryQueryULong(key, &name, &value);
            // Written even when the query failed: a missing value leaves 0, so 1 is stored while
            // the caller still gets the query's failure.
            WdfRegistryAssignULong(key, &name, value + 1);
            WdfRegistryClose(key);
        }
        completeWithUlong(request, status, value);
        return;
    }
    default:
        WdfRequestComplete(request, STATUS_INVALID_DEVICE_REQUEST);
    }
}

void fileCreate(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT fileObject) {
    DEVICE_CONTEXT* context = GetDeviceContext(device);
    FILE_CONTEXT* file = GetFileContext(fileObject);
    // Each open describes the shared block with an MDL of its own, which gives it a separate user
    // address for the same pages.
    file->mdl = IoAllocateMdl(context->block, static_cast<ULONG>(kBlockSize), FALSE, FALSE, nullptr);
    if (file->mdl != nullptr) {
        MmBuildMdlForNonPagedPool(file->mdl);
        // A failed mapping to user mode raises an exception and does not return null, so it has to
        // be caught here.
        try {
            file->user = MmMapLockedPagesSpecifyCache(file->mdl, UserMode, MmCached, nullptr, FALSE,
                                                      NormalPagePriority);
        } catch (const KxKernelException&) {
            IoFreeMdl(file->mdl);
            // Null tells fileClose that there is nothing to unmap or free.
            file->mdl = nullptr;
            file->user = nullptr;
        }
    }
    // Succeeds with or without a mapping, so the handle still serves the other requests.
    WdfRequestComplete(request, STATUS_SUCCESS);
}

void fileClose(WDFFILEOBJECT fileObject) {
    FILE_CONTEXT* file = GetFileContext(fileObject);
    if (file->mdl != nullptr) {
        // The MDL describes the mapping, so the view goes before the MDL is freed.
        MmUnmapLockedPages(file->user, file->mdl);
        IoFreeMdl(file->mdl);
    }
}

// Also runs after a restart, so it must find the block released by releaseHardware.
NTSTATUS prepareHardware(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST) {
    DEVICE_CONTEXT* context = GetDeviceContext(device);
    context->block = ExAllocatePoolWithTag(NonPagedPool, kBlockSize, kTag);
    return context->block != nullptr ? STATUS_SUCCESS : STATUS_NO_MEMORY;
}

NTSTATUS releaseHardware(WDFDEVICE device, WDFCMRESLIST) {
    DEVICE_CONTEXT* context = GetDeviceContext(device);
    // The block is null if prepareHardware could not allocate it.
    if (context->block != nullptr) {
        ExFreePoolWithTag(context->block, kTag);
        context->block = nullptr;
    }
    return STATUS_SUCCESS;
}

NTSTATUS deviceAdd(WDFDRIVER, PWDFDEVICE_INIT init) {
    WDF_PNPPOWER_EVENT_CALLBACKS pnp;
    WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
    pnp.EvtDevicePrepareHardware = prepareHardware;
    pnp.EvtDeviceReleaseHardware = releaseHardware;
    // The callbacks, file settings and device type are read from init when the device is created,
    // so they all have to be set before WdfDeviceCreate.
    WdfDeviceInitSetPnpPowerEventCallbacks(init, &pnp);
    WDF_FILEOBJECT_CONFIG files;
    WDF_FILEOBJECT_CONFIG_INIT(&files, fileCreate, fileClose, nullptr);
    WDF_OBJECT_ATTRIBUTES fileAttributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&fileAttributes, FILE_CONTEXT);
    WdfDeviceInitSetFileObjectConfig(init, &files, &fileAttributes);
    WdfDeviceInitSetIoType(init, WdfDeviceIoBuffered);
    WdfDeviceInitSetDeviceType(init, 0x8000);
    WdfDeviceInitSetPowerPolicyOwnership(init, FALSE);

    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, DEVICE_CONTEXT);
    WDFDEVICE device = nullptr;
    NTSTATUS status = WdfDeviceCreate(&init, &attributes, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    DEVICE_CONTEXT* context = GetDeviceContext(device);
    // The framework zeroes a new context, which is enough for the pointers and the counter but not
    // for an event.
    KeInitializeEvent(&context->met, NotificationEvent, FALSE);

    WDF_IO_QUEUE_CONFIG queue;
    // Parallel, because kTestMeet needs two requests in the handler together; a sequential queue
    // would hold back the second one.
    WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&queue, WdfIoQueueDispatchParallel);
    queue.EvtIoDeviceControl = ioDeviceControl;
    status = WdfIoQueueCreate(device, &queue, WDF_NO_OBJECT_ATTRIBUTES, nullptr);
    if (NT_SUCCESS(status)) {
        // No handler: requests stay here until kTestPop, kTestHold or kTestRequeue asks for one.
        WDF_IO_QUEUE_CONFIG_INIT(&queue, WdfIoQueueDispatchManual);
        status = WdfIoQueueCreate(device, &queue, WDF_NO_OBJECT_ATTRIBUTES, &context->manual);
    }
    if (NT_SUCCESS(status)) {
        UNICODE_STRING reference;
        RtlInitUnicodeString(&reference, u"KxTestDevice");
        // This is what makes the device findable by its interface, from which the tests take the
        // path to open.
        status = WdfDeviceCreateDeviceInterface(device, &kTestDriverInterface, &reference);
    }
    return status;
}

// Lets the threads go and waits for the last of them, since their code lies in the driver that is
// about to go away.
void driverUnload(WDFDRIVER) {
    KeSetEvent(&g_threadRelease, 0, FALSE);
    // With no thread left to set g_threadDone, or none ever started, a wait would not end.
    if (__atomic_load_n(&g_threads, __ATOMIC_SEQ_CST) > 0) {
        KeWaitForSingleObject(&g_threadDone, Executive, KernelMode, FALSE, nullptr);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject,
                                                                       PUNICODE_STRING registryPath) {
    // Notification events stay set, so one signal on unload releases all waiting threads, however
    // late they reach their wait.
    KeInitializeEvent(&g_threadRelease, NotificationEvent, FALSE);
    KeInitializeEvent(&g_threadDone, NotificationEvent, FALSE);
    g_threads = 0;
    WDF_DRIVER_CONFIG config;
    WDF_DRIVER_CONFIG_INIT(&config, deviceAdd);
    config.EvtDriverUnload = driverUnload;
    return WdfDriverCreate(driverObject, registryPath, WDF_NO_OBJECT_ATTRIBUTES, &config, nullptr);
}
