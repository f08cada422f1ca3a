/*
 * Implements both lives of a framework request. An incoming one wraps an IRP, sits in a live list
 * until it is completed, and is destroyed before its IRP goes back. One the driver creates is
 * formatted with an IRP of its own, sent, and finished in sentCompleted, which either wakes a
 * synchronous sender or queues runCompletion on the device's DPC thread or in the sender's own
 * list. The kernel lock guards the send state and the target's counters, and is released before
 * driver callbacks and before cancelling. Formatting must come before each first send and again
 * after a reuse.
 */
#include "platform/kernel/WdfRequest.h"

#include "platform/kernel/internal/KxKernelInternal.h"
#include "platform/kernel/internal/KxKernelWait.h"
#include "platform/kernel/internal/KxWdfInternal.h"
#include "platform/win32/KxClock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

namespace {

// Requests that arrived and are not completed yet, guarded by the tree's lock: a second
// completion finds its request gone.
std::vector<const KxWdfRequest*> g_live;

// The completions of bulk and interrupt requests that the bus makes while a thread at
// PASSIVE_LEVEL is inside its send of one: they run on that thread once the call returns, sparing
// two thread hand-offs per transfer. Guarded by the clock's mutex.
struct SenderCompletions {
    KxWdfDevice* device = nullptr;
    // Other threads may append here too while a target's m_inSender points at this record, so even
    // the owning thread takes the lock to read it.
    std::deque<KxWdfRequest*> done;
};
// Points at a record on the stack of the outermost WdfRequestSend on this thread, and is null
// outside one.
thread_local SenderCompletions* t_sender = nullptr;

// With the tree's lock held: true when the request was live. The request is looked up by address
// before it is touched, since a second completion hands in one already deleted.
bool takeLive(KxWdfRequest* request) {
    // The search runs from the newest entry back. Removal copies the last entry over the found one
    // and drops the tail, so [A, B, C] without A becomes [C, B]: the list keeps no order.
    auto it = std::find(g_live.rbegin(), g_live.rend(), request);
    if (it == g_live.rend()) {
        return false;
    }
    *it = g_live.back();
    g_live.pop_back();
    request->m_live.store(false, std::memory_order_relaxed);
    return true;
}

// Only for requests the driver made. An incoming request's IRP belongs to whoever sent it and
// leaves through IofCompleteRequest, so the callers rule out incoming requests first.
void freeIrp(KxWdfRequest* request) {
    if (request->m_irp != nullptr) {
        IoFreeIrp(request->m_irp);
        request->m_irp = nullptr;
    }
}

// Input and output share the IRP's one system buffer, so writing the output overwrites the input:
// read what is needed first. With 8 bytes in, 64 out and a minimum of 16, the input call fails and
// the output call reports 64.
NTSTATUS retrieve(WDFREQUEST request, SIZE_T minimumLength, PVOID* buffer, SIZE_T* length, bool input) {
    auto* object = kxWdf<KxWdfRequest>(request);
    if (object->m_irp == nullptr || !object->m_incoming) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    const auto& io = IoGetCurrentIrpStackLocation(object->m_irp)->Parameters.DeviceIoControl;
    const SIZE_T available = input ? io.InputBufferLength : io.OutputBufferLength;
    // An empty buffer is refused even when the minimum is 0, so success means at least one usable
    // byte.
    if (available == 0 || available < minimumLength || object->m_irp->AssociatedIrp.SystemBuffer == nullptr) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    *buffer = object->m_irp->AssociatedIrp.SystemBuffer;
    if (length != nullptr) {
        *length = available;
    }
    return STATUS_SUCCESS;
}

// Wraps the system buffer without copying it. The memory object is parented to the request, so it
// is deleted with the request and does not outlast the buffer it points into.
NTSTATUS retrieveMemory(WDFREQUEST request, WDFMEMORY* memory, bool input) {
    PVOID buffer = nullptr;
    SIZE_T length = 0;
    NTSTATUS status = retrieve(request, 1, &buffer, &length, input);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    WDF_OBJECT_ATTRIBUTES attributes;
    WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
    attributes.ParentObject = kxHandle<WDFOBJECT>(kxWdf<KxWdfRequest>(request));
    return WdfMemoryCreatePreallocated(&attributes, buffer, length, memory);
}

// The I/O manager calls a cancel routine with the cancel spin lock held and the old IRQL saved in
// the IRP. The lock is released first because the driver's callback may complete the request,
// which would otherwise happen under the lock.
void requestCancelled(PDEVICE_OBJECT, PIRP irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    auto* request = static_cast<KxWdfRequest*>(irp->Tail.Overlay.DriverContext[3]);
    PFN_WDF_REQUEST_CANCEL cancel = request->m_cancel;
    // Cleared before the call, since the callback may complete the request and so delete it.
    request->m_cancel = nullptr;
    cancel(kxHandle<WDFREQUEST>(request));
}

// Both counts drop under one lock and the waiters are then woken, which lets a teardown waiting
// for m_completing to reach 0 go on. It must be the last use of the target in a completion.
void targetSentDone(KxWdfIoTarget* target) {
    KxKernelLock lock;
    --target->m_sent;
    --target->m_completing;
    kxKernelNotify();
}

// The second half of an asynchronous completion. m_outstanding is cleared before the driver's
// routine runs, so the routine can reuse, format and send the same request again.
void runCompletion(KxWdfRequest* request) {
    std::uint64_t ticket = 0;
    {
        KxKernelLock lock;
        request->m_outstanding = false;
        // The ticket is taken and zeroed under the lock, and cancelled after the lock is released,
        // so a time-out does not linger for a request that is already done.
        ticket = request->m_timerTicket;
        request->m_timerTicket = 0;
    }
    // Copied out now because the target is still needed after the routine, when the request may no
    // longer exist.
    KxWdfIoTarget* target = request->m_target;
    if (ticket != 0) {
        target->m_device->dpc().cancel(ticket);
    }
    // The routine may delete the request.
    if (request->m_completion != nullptr) {
        KxWdfDeviceScope scope(target->m_device);
        request->m_completion(kxHandle<WDFREQUEST>(request), kxHandle<WDFIOTARGET>(target),
                              &request->m_params, request->m_completionContext);
    }
    targetSentDone(target);
}

// Runs when the lower driver completes the IRP. It returns STATUS_MORE_PROCESSING_REQUIRED on each
// path, which stops the I/O manager's handling there: the IRP stays with the request, to be freed
// by a reformat, a reuse or the teardown.
NTSTATUS sentCompleted(PDEVICE_OBJECT, PIRP irp, PVOID context) {
    auto* request = static_cast<KxWdfRequest*>(context);
    NTSTATUS status = irp->IoStatus.Status;
    ULONG_PTR information = irp->IoStatus.Information;
    if (NT_SUCCESS(status) && request->m_outputBuffer != nullptr &&
        irp->AssociatedIrp.SystemBuffer != nullptr) {
        // The reported length is clipped to the caller's output range: 24 bytes reported for a
        // 16-byte range copies 16 and reports 16. The copy comes before m_done is set, since a
        // woken sender may release the buffer at once.
        if (information > request->m_outputLength) {
            information = request->m_outputLength;
        }
        std::memcpy(request->m_outputBuffer, irp->AssociatedIrp.SystemBuffer, information);
    }
    // Called before the results are published and without the lock, so the hook can finish its own
    // output while no waiter has yet seen the request as done.
    if (request->m_urbCompleted != nullptr) {
        request->m_urbCompleted(request);
    }
    KxKernelLock lock;
    // Only a cancelled request turns into a time-out. If it finished with another status just as
    // the deadline passed, that status stands.
    if (request->m_timedOut && status == STATUS_CANCELLED) {
        status = STATUS_IO_TIMEOUT;
    }
    request->m_status = status;
    request->m_information = information;
    request->m_params.IoStatus.Status = status;
    request->m_params.IoStatus.Information = information;
    request->m_done = true;
    // A synchronous send ends here: the waiting thread picks up the status, and the completion
    // routine set on the request is not called.
    if (request->m_synchronous) {
        request->m_outstanding = false;
        --request->m_target->m_sent;
        kxKernelNotify();
    } else {
        KxWdfIoTarget* target = request->m_target;
        // Counted under the lock before the completion is queued, so a target being torn down
        // waits for it. A count of 1 below means no earlier completion of this target is pending;
        // at 2 or more without a sender's list, this one must follow the others to the DPC thread.
        ++target->m_completing;
        // Once a target has entries in a sender's list, its later completions join that list
        // whichever thread they arrive on, which keeps them in order.
        auto* into = static_cast<SenderCompletions*>(target->m_inSender);
        // Only with none of the target's completions on the DPC thread, so they keep their order.
        if (into == nullptr && t_sender != nullptr && t_sender->device == target->m_device &&
            target->m_completesInSender && target->m_completing == 1) {
            into = t_sender;
            target->m_inSender = into;
        }
        if (into != nullptr) {
            into->done.push_back(request);
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
        lock.unlock();
        target->m_device->dpc().post([request] { runCompletion(request); });
    }
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Runs what the bus completed inside the sender's call, in order, as the DPC thread would.
void runSenderCompletions(SenderCompletions& mine) {
    for (;;) {
        KxWdfRequest* next = nullptr;
        {
            KxKernelLock lock;
            // The list is found empty and t_sender cleared under one lock. By then no target
            // points at this record, so nothing can append to it after the caller's stack frame is
            // gone.
            if (mine.done.empty()) {
                t_sender = nullptr;
                return;
            }
            next = mine.done.front();
            mine.done.pop_front();
            KxWdfIoTarget* target = next->m_target;
            // The target's next completions go to the DPC thread, which runs them after this one.
            if (std::none_of(mine.done.begin(), mine.done.end(),
                             [target](const KxWdfRequest* other) { return other->m_target == target; })) {
                // Reached when the entry just taken was this target's last in the list. With
                // entries for targets X, Y, X, taking the first leaves X attached, taking the
                // second detaches Y and taking the third detaches X.
                target->m_inSender = nullptr;
            }
        }
        // Run without the lock, because runCompletion takes it and the driver's routine may send
        // more. A send nested here finds t_sender set, so it makes no list of its own and may add
        // to this one.
        mine.device->dpc().runHere([next] { runCompletion(next); });
    }
}

} // namespace

// A completion routine may end the caller's wait before the DPC thread is done with the target:
// the target outlives that last step.
void KxWdfIoTarget::teardown() {
    // On the DPC thread the wait could never end: the completion being waited for may be the one
    // that is running this teardown.
    if (m_device == nullptr || m_device->dpc().isCurrentThread()) {
        return;
    }
    KxKernelLock lock;
    kxKernelWait(lock, KxClock::kNoDeadline, [this] { return m_completing == 0; });
}

namespace {

// Checks everything that can be refused before dropping the old IRP, so a bad state or range
// leaves earlier formatting intact. An allocation failure comes later and leaves m_irp null, which
// WdfRequestSend then refuses.
NTSTATUS format(WDFIOTARGET target, WDFREQUEST request, UCHAR major, ULONG controlCode, WDFMEMORY input,
                PWDFMEMORY_OFFSET inputOffset, WDFMEMORY output, PWDFMEMORY_OFFSET outputOffset) {
    auto* object = kxWdf<KxWdfRequest>(request);
    auto* to = kxWdf<KxWdfIoTarget>(target);
    if (object->m_incoming || object->m_outstanding || to == nullptr || to->m_target == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // Turns a memory object and an optional offset into a pointer and length. A null memory gives
    // an empty range and succeeds; a BufferLength of 0 means the rest of the buffer. For 64 bytes
    // at offset 16, length 0 gives 48 and length 49 is rejected.
    auto range = [](WDFMEMORY memory, PWDFMEMORY_OFFSET offset, char*& buffer, SIZE_T& length) {
        buffer = nullptr;
        length = 0;
        if (memory == nullptr) {
            return true;
        }
        SIZE_T size = 0;
        buffer = static_cast<char*>(WdfMemoryGetBuffer(memory, &size));
        length = size;
        if (offset != nullptr) {
            // The offset is compared with the size first, so the subtraction that follows cannot
            // wrap below zero.
            if (offset->BufferOffset > size ||
                (offset->BufferLength != 0 && offset->BufferLength > size - offset->BufferOffset)) {
                return false;
            }
            buffer += offset->BufferOffset;
            length = offset->BufferLength != 0 ? offset->BufferLength : size - offset->BufferOffset;
        }
        return true;
    };
    char* in = nullptr;
    char* out = nullptr;
    SIZE_T inLength = 0;
    SIZE_T outLength = 0;
    if (!range(input, inputOffset, in, inLength) || !range(output, outputOffset, out, outLength)) {
        return STATUS_INVALID_PARAMETER;
    }
    freeIrp(object);
    object->m_urb = nullptr;
    object->m_urbCompleted = nullptr;
    PIRP irp = IoAllocateIrp(to->m_target->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // One buffer serves both directions, so it takes the larger length: 8 in and 64 out allocate
    // 64 bytes. It is zero-filled, so the part past the input holds no stale heap data.
    const SIZE_T bufferLength = inLength > outLength ? inLength : outLength;
    if (bufferLength > 0) {
        irp->AssociatedIrp.SystemBuffer = std::calloc(1, bufferLength);
        if (irp->AssociatedIrp.SystemBuffer == nullptr) {
            IoFreeIrp(irp);
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        irp->KxOwnsSystemBuffer = TRUE;
        if (inLength > 0) {
            // The input is copied now, at formatting: later changes to the memory object do not
            // reach the target.
            std::memcpy(irp->AssociatedIrp.SystemBuffer, in, inLength);
        }
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = major;
    next->Parameters.DeviceIoControl.IoControlCode = controlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(inLength);
    next->Parameters.DeviceIoControl.OutputBufferLength = static_cast<ULONG>(outLength);
    irp->Tail.Overlay.DriverContext[3] = object;
    object->m_irp = irp;
    object->m_target = to;
    // Only the pointer is kept, and sentCompleted writes through it, so the output memory must
    // stay valid until the request completes.
    object->m_outputBuffer = out;
    object->m_outputLength = outLength;
    object->m_inputLength = inLength;
    // The request type has the same value as the IRP major function. WdfRequestSend casts it back
    // when it rebuilds the stack location.
    object->m_requestType = static_cast<WDF_REQUEST_TYPE>(major);
    object->m_params = WDF_REQUEST_COMPLETION_PARAMS{};
    object->m_params.Size = sizeof(WDF_REQUEST_COMPLETION_PARAMS);
    object->m_params.Type = object->m_requestType;
    object->m_params.Parameters.Ioctl.IoControlCode = controlCode;
    object->m_params.Parameters.Ioctl.Input.Buffer = input;
    object->m_params.Parameters.Ioctl.Input.Offset = inputOffset != nullptr ? inputOffset->BufferOffset : 0;
    object->m_params.Parameters.Ioctl.Output.Buffer = output;
    object->m_params.Parameters.Ioctl.Output.Offset =
        outputOffset != nullptr ? outputOffset->BufferOffset : 0;
    object->m_params.Parameters.Ioctl.Output.Length = outLength;
    return STATUS_SUCCESS;
}

} // namespace

// Formats a USB request. The URB travels by pointer with no system buffer, so it must stay valid
// until completion. Zeroed output fields keep sentCompleted from copying anything, and
// m_urbCompleted is cleared, so a hook has to be set after this call.
NTSTATUS kxWdfFormatUrb(KxWdfRequest* request, KxWdfIoTarget* target, PURB urb) {
    if (request->m_incoming || request->m_outstanding || target == nullptr || target->m_target == nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    freeIrp(request);
    PIRP irp = IoAllocateIrp(target->m_target->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    irp->Tail.Overlay.DriverContext[3] = request;
    request->m_irp = irp;
    request->m_target = target;
    request->m_urb = urb;
    request->m_urbCompleted = nullptr;
    request->m_outputBuffer = nullptr;
    request->m_outputLength = 0;
    request->m_inputLength = 0;
    request->m_requestType = WdfRequestTypeDeviceControlInternal;
    request->m_params = WDF_REQUEST_COMPLETION_PARAMS{};
    request->m_params.Size = sizeof(WDF_REQUEST_COMPLETION_PARAMS);
    request->m_params.Type = WdfRequestTypeDeviceControlInternal;
    request->m_params.Parameters.Ioctl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    // The USB record lives inside the request and the parameters only point at it, so it is good
    // no longer than the request.
    request->m_usbParams = WDF_USB_REQUEST_COMPLETION_PARAMS{};
    request->m_params.Parameters.Usb.Completion = &request->m_usbParams;
    return STATUS_SUCCESS;
}

// Wraps an arriving IRP. When the IRP offers room, the request is built there instead of on the
// heap; the room pointer is cleared so that it is used once, and m_inPlace records where the
// storage came from.
KxWdfRequest* kxWdfIncomingRequest(KxWdfDevice* device, PIRP irp) {
    KxWdfRequest* request = nullptr;
    if (irp->KxRequestRoom != nullptr) {
        request = new (irp->KxRequestRoom) KxWdfRequest;
        request->m_inPlace = true;
        irp->KxRequestRoom = nullptr;
    } else {
        request = new KxWdfRequest;
    }
    request->m_device = device;
    request->m_irp = irp;
    request->m_incoming = true;
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
    request->m_requestType = static_cast<WDF_REQUEST_TYPE>(stack->MajorFunction);
    if (stack->FileObject != nullptr) {
        request->m_file = static_cast<KxWdfFileObject*>(stack->FileObject->KxFramework);
    }
    // Lets requestCancelled, which is given only the IRP, find its request.
    irp->Tail.Overlay.DriverContext[3] = request;
    // The callback enters the request in g_live as part of attaching it, so it counts as live from
    // then on and can be completed once.
    kxWdfAttach(request, device->m_init.hasRequestAttributes ? &device->m_init.requestAttributes : nullptr,
                device, [](KxWdfObject* object) {
                    auto* live = static_cast<KxWdfRequest*>(object);
                    g_live.push_back(live);
                    live->m_live.store(true, std::memory_order_relaxed);
                });
    return request;
}

// An incoming request leaves its IRP alone here. One deleted without being completed is still live
// and must leave g_live, or the list would keep a dangling pointer. Checking the flag first spares
// completed requests the lock.
void KxWdfRequest::teardown() {
    if (!m_incoming) {
        freeIrp(this);
    }
    // A completed request left the live list at its completion.
    if (m_live.load(std::memory_order_relaxed)) {
        std::lock_guard<KxSpinMutex> lock(kxWdfTreeLock());
        takeLive(this);
    }
}

NTSTATUS WdfRequestRetrieveInputBuffer(WDFREQUEST request, SIZE_T minimumLength, PVOID* buffer,
                                       SIZE_T* length) {
    return retrieve(request, minimumLength, buffer, length, true);
}

NTSTATUS WdfRequestRetrieveOutputBuffer(WDFREQUEST request, SIZE_T minimumLength, PVOID* buffer,
                                        SIZE_T* length) {
    return retrieve(request, minimumLength, buffer, length, false);
}

NTSTATUS WdfRequestRetrieveInputMemory(WDFREQUEST request, WDFMEMORY* memory) {
    return retrieveMemory(request, memory, true);
}

NTSTATUS WdfRequestRetrieveOutputMemory(WDFREQUEST request, WDFMEMORY* memory) {
    return retrieveMemory(request, memory, false);
}

void WdfRequestGetParameters(WDFREQUEST request, WDF_REQUEST_PARAMETERS* parameters) {
    auto* object = kxWdf<KxWdfRequest>(request);
    WDF_REQUEST_PARAMETERS_INIT(parameters);
    parameters->Type = object->m_requestType;
    // For a request the driver made, only the size and type are filled in; the other fields stay
    // zero.
    if (object->m_irp != nullptr && object->m_incoming) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(object->m_irp);
        parameters->MinorFunction = stack->MinorFunction;
        parameters->Parameters.DeviceIoControl.OutputBufferLength =
            stack->Parameters.DeviceIoControl.OutputBufferLength;
        parameters->Parameters.DeviceIoControl.InputBufferLength =
            stack->Parameters.DeviceIoControl.InputBufferLength;
        parameters->Parameters.DeviceIoControl.IoControlCode =
            stack->Parameters.DeviceIoControl.IoControlCode;
    }
}

namespace {

// A null information pointer keeps the value stored by WdfRequestSetInformation. Requests made
// with WdfRequestCreate are not entered in g_live, so completing one ends in the bug check too.
void complete(WDFREQUEST request, NTSTATUS status, const ULONG_PTR* information) {
    auto* object = kxWdf<KxWdfRequest>(request);
    bool live = false;
    // A request with nothing to run before it leaves its parent (no children, no cleanup callback,
    // nothing for its teardown) is unlinked in the same pass of the tree's lock.
    bool unlinked = false;
    {
        std::lock_guard<KxSpinMutex> lock(kxWdfTreeLock());
        live = takeLive(object);
        if (live && object->m_incoming && object->m_cleanup == nullptr &&
            object->m_childCount.load(std::memory_order_relaxed) == 0) {
            kxWdfUnlinkLocked(object);
            unlinked = true;
        }
    }
    if (!live) {
        KxBugCheck(WDF_VIOLATION, "WdfRequestComplete of a request already completed");
        return;
    }
    if (information != nullptr) {
        object->m_information = *information;
    }
    // The IRP pointer and the information are taken from the request while it still exists; after
    // the deletion below only the IRP is used.
    PIRP irp = object->m_irp;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = object->m_information;
    // Only the request's own driver sets a cancel routine: none now means none later, and the
    // common case spares the exchange.
    if (__atomic_load_n(&irp->CancelRoutine, __ATOMIC_ACQUIRE) != nullptr) {
        IoSetCancelRoutine(irp, nullptr);
    }
    // The request goes before its IRP is completed, because completion may free the IRP, and an
    // in-place request lives in room that the IRP supplied. An unlinked request needs only
    // destroying; the others take the full delete with children and cleanup.
    if (unlinked) {
        kxWdfDestroy(object);
    } else {
        kxWdfDelete(object);
    }
    IofCompleteRequest(irp, IO_NO_INCREMENT);
}

} // namespace

void WdfRequestComplete(WDFREQUEST request, NTSTATUS status) {
    complete(request, status, nullptr);
}

void WdfRequestCompleteWithInformation(WDFREQUEST request, NTSTATUS status, ULONG_PTR information) {
    complete(request, status, &information);
}

void WdfRequestSetInformation(WDFREQUEST request, ULONG_PTR information) {
    kxWdf<KxWdfRequest>(request)->m_information = information;
}

ULONG_PTR WdfRequestGetInformation(WDFREQUEST request) {
    return kxWdf<KxWdfRequest>(request)->m_information;
}

NTSTATUS WdfRequestGetStatus(WDFREQUEST request) {
    // sentCompleted writes the status under this lock, so a caller on another thread reads a
    // settled value.
    KxKernelLock lock;
    return kxWdf<KxWdfRequest>(request)->m_status;
}

WDFFILEOBJECT WdfRequestGetFileObject(WDFREQUEST request) {
    return kxHandle<WDFFILEOBJECT>(kxWdf<KxWdfRequest>(request)->m_file);
}

WDFQUEUE WdfRequestGetIoQueue(WDFREQUEST request) {
    return kxHandle<WDFQUEUE>(kxWdf<KxWdfRequest>(request)->m_queue);
}

PIRP WdfRequestWdmGetIrp(WDFREQUEST request) {
    return kxWdf<KxWdfRequest>(request)->m_irp;
}

// The callback is stored before the cancel routine is installed, since a cancel may arrive the
// moment it is. The callback can also run inside this call, so the request may be gone on return.
void WdfRequestMarkCancelable(WDFREQUEST request, PFN_WDF_REQUEST_CANCEL cancel) {
    auto* object = kxWdf<KxWdfRequest>(request);
    object->m_cancel = cancel;
    IoSetCancelRoutine(object->m_irp, requestCancelled);
    // The IRP may have been cancelled before the routine was in place, when nobody could be
    // called. The exchange settles who acts: a non-null result means this thread took the routine
    // back and must call the callback itself; null means the canceller has it.
    if (object->m_irp->Cancel && IoSetCancelRoutine(object->m_irp, nullptr) != nullptr) {
        object->m_cancel = nullptr;
        cancel(request);
    }
}

NTSTATUS WdfRequestUnmarkCancelable(WDFREQUEST request) {
    auto* object = kxWdf<KxWdfRequest>(request);
    // A null result means the cancel path has already claimed the routine, so m_cancel is left for
    // it and the callback owns the request's completion.
    if (IoSetCancelRoutine(object->m_irp, nullptr) == nullptr) {
        return STATUS_CANCELLED;
    }
    object->m_cancel = nullptr;
    return STATUS_SUCCESS;
}

NTSTATUS WdfRequestCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFIOTARGET target, WDFREQUEST* request) {
    if (request == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    // The target is optional: without one the device stays null as well, until formatting sets a
    // target. If attaching fails, the object is deleted and the caller's handle is left unwritten.
    auto* object = new KxWdfRequest;
    object->m_target = kxWdf<KxWdfIoTarget>(target);
    object->m_device = object->m_target != nullptr ? object->m_target->m_device : nullptr;
    if (!kxWdfAttach(object, attributes, kxWdf<KxWdfObject>(WdfGetDriver()))) {
        kxWdfDelete(object);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    *request = kxHandle<WDFREQUEST>(object);
    return STATUS_SUCCESS;
}

// Clears the results of the last send and frees the IRP, so the request must be formatted again
// before it is sent. Of the parameters only Status is read, and null stands for STATUS_SUCCESS.
// The completion routine and its context stay set.
NTSTATUS WdfRequestReuse(WDFREQUEST request, WDF_REQUEST_REUSE_PARAMS* params) {
    auto* object = kxWdf<KxWdfRequest>(request);
    KxKernelLock lock;
    if (object->m_incoming || object->m_outstanding) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    object->m_status = params != nullptr ? params->Status : STATUS_SUCCESS;
    object->m_information = 0;
    object->m_done = false;
    object->m_timedOut = false;
    lock.unlock();
    freeIrp(object);
    return STATUS_SUCCESS;
}

NTSTATUS WdfIoTargetFormatRequestForIoctl(WDFIOTARGET target, WDFREQUEST request, ULONG controlCode,
                                          WDFMEMORY input, PWDFMEMORY_OFFSET inputOffset, WDFMEMORY output,
                                          PWDFMEMORY_OFFSET outputOffset) {
    return format(target, request, IRP_MJ_DEVICE_CONTROL, controlCode, input, inputOffset, output,
                  outputOffset);
}

NTSTATUS WdfIoTargetFormatRequestForInternalIoctl(WDFIOTARGET target, WDFREQUEST request, ULONG controlCode,
                                                  WDFMEMORY input, PWDFMEMORY_OFFSET inputOffset,
                                                  WDFMEMORY output, PWDFMEMORY_OFFSET outputOffset) {
    return format(target, request, IRP_MJ_INTERNAL_DEVICE_CONTROL, controlCode, input, inputOffset, output,
                  outputOffset);
}

PDEVICE_OBJECT WdfIoTargetWdmGetTargetDeviceObject(WDFIOTARGET target) {
    return kxWdf<KxWdfIoTarget>(target)->m_target;
}

// Set it before the send: runCompletion reads both fields without the lock, possibly before
// WdfRequestSend has returned.
void WdfRequestSetCompletionRoutine(WDFREQUEST request, PFN_WDF_REQUEST_COMPLETION_ROUTINE routine,
                                    WDFCONTEXT context) {
    auto* object = kxWdf<KxWdfRequest>(request);
    object->m_completion = routine;
    object->m_completionContext = context;
}

void WdfRequestGetCompletionParams(WDFREQUEST request, PWDF_REQUEST_COMPLETION_PARAMS params) {
    // The lock keeps status and information from the same completion together. For a USB request
    // the copy still points at the record inside the request.
    KxKernelLock lock;
    *params = kxWdf<KxWdfRequest>(request)->m_params;
}

// Checks and marks the request as sent, rebuilds the IRP's stack location, arms any time-out and
// calls the target's driver. The completion may run during that call, so all the state it reads is
// set beforehand.
BOOLEAN WdfRequestSend(WDFREQUEST request, WDFIOTARGET target, WDF_REQUEST_SEND_OPTIONS* options) {
    auto* object = kxWdf<KxWdfRequest>(request);
    auto* to = kxWdf<KxWdfIoTarget>(target);
    const bool synchronous =
        options != nullptr && (options->Flags & WDF_REQUEST_SEND_OPTION_SYNCHRONOUS) != 0;
    const bool timed = options != nullptr && (options->Flags & WDF_REQUEST_SEND_OPTION_TIMEOUT) != 0;
    // A synchronous send blocks this thread, which is allowed only at PASSIVE_LEVEL.
    if (synchronous && !kxRequirePassive("WdfRequestSend synchronously")) {
        object->m_status = STATUS_INVALID_DEVICE_STATE;
        return FALSE;
    }
    PIRP irp = object->m_irp;
    {
        KxKernelLock lock;
        // The target must be the one the request was formatted for, since the IRP has as many
        // stack locations as that target's device needs.
        if (irp == nullptr || object->m_incoming || object->m_outstanding || to != object->m_target) {
            object->m_status = STATUS_INVALID_DEVICE_REQUEST;
            return FALSE;
        }
        if (to->m_stopped) {
            object->m_status = STATUS_INVALID_DEVICE_STATE;
            return FALSE;
        }
        // Counted under the same lock as the m_stopped check, so no other holder of the lock can
        // see the target between the two.
        ++to->m_sent;
        object->m_outstanding = true;
        object->m_done = false;
        object->m_timedOut = false;
        object->m_synchronous = synchronous;
        object->m_status = STATUS_PENDING;
    }
    IoReuseIrp(irp, STATUS_SUCCESS);
    // IoReuseIrp clears the stack; the formatted location is written again.
    const WDF_REQUEST_COMPLETION_PARAMS& params = object->m_params;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = static_cast<UCHAR>(object->m_requestType);
    // A URB request's parameters hold the USB completion record in place of the control code.
    next->Parameters.DeviceIoControl.IoControlCode =
        object->m_urb != nullptr ? IOCTL_INTERNAL_USB_SUBMIT_URB : params.Parameters.Ioctl.IoControlCode;
    next->Parameters.DeviceIoControl.OutputBufferLength = static_cast<ULONG>(object->m_outputLength);
    next->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(object->m_inputLength);
    if (object->m_urb != nullptr) {
        next->Parameters.Others.Argument1 = object->m_urb;
    }
    irp->Tail.Overlay.DriverContext[3] = object;
    IoSetCompletionRoutine(irp, sentCompleted, object, TRUE, TRUE, TRUE);

    // Only a negative, relative Timeout sets a deadline; zero or more waits without limit. The
    // value counts 100-ns units and becomes nanoseconds: 50 ms is -500000, which gives 50,000,000
    // ns from now.
    const std::uint64_t deadline = timed && options->Timeout < 0
                                       ? KxClock::now() + static_cast<std::uint64_t>(-options->Timeout) * 100
                                       : KxClock::kNoDeadline;
    std::uint64_t ticket = 0;
    if (!synchronous && deadline != KxClock::kNoDeadline) {
        // Announced only once the call is back and the request still out: most complete first.
        ticket = to->m_device->dpc().postAtQuietly(deadline, [object] {
            {
                KxKernelLock lock;
                if (object->m_done) {
                    return;
                }
                // Marked before the cancel, so that sentCompleted reports the resulting
                // STATUS_CANCELLED as STATUS_IO_TIMEOUT.
                object->m_timedOut = true;
            }
            object->m_timerTicket = 0;
            IoCancelIrp(object->m_irp);
        });
        KxKernelLock lock;
        // Stored before the driver is called, so that a completion during the call finds the
        // ticket and cancels it.
        object->m_timerTicket = ticket;
    }
    SenderCompletions mine;
    // A nested send finds t_sender already set and leaves the draining to the outer one. At raised
    // IRQL, completions go to the DPC thread as usual.
    const bool sender =
        !synchronous && t_sender == nullptr && to->m_completesInSender && KeGetCurrentIrql() == PASSIVE_LEVEL;
    if (sender) {
        mine.device = to->m_device;
        t_sender = &mine;
    }
    // Taken before the call, because afterwards an asynchronous request may already have been
    // deleted by its completion routine. The steps that follow for it use only this reference, the
    // ticket and the local list.
    KxDpcThread& dpc = to->m_device->dpc();
    IofCallDriver(to->m_target, irp);
    if (sender) {
        runSenderCompletions(mine);
    }
    if (ticket != 0) {
        dpc.announce(ticket);
    }
    if (!synchronous) {
        return TRUE;
    }
    KxKernelLock lock;
    if (!kxKernelWait(lock, deadline, [object] { return object->m_done; })) {
        // The lock is released around the cancel because that may complete the IRP on this thread,
        // and sentCompleted takes the lock. The second wait has no deadline: the IRP and the
        // output buffer stay in use until the target lets go.
        object->m_timedOut = true;
        lock.unlock();
        IoCancelIrp(irp);
        lock.lock();
        kxKernelWait(lock, KxClock::kNoDeadline, [object] { return object->m_done; });
    }
    return NT_SUCCESS(object->m_status) ? TRUE : FALSE;
}

// Asks for cancellation and does not wait: the request still finishes through sentCompleted. FALSE
// is returned when it is not out or is already done. The lock is dropped first, as the cancel can
// complete the IRP on this thread.
BOOLEAN WdfRequestCancelSentRequest(WDFREQUEST request) {
    auto* object = kxWdf<KxWdfRequest>(request);
    {
        KxKernelLock lock;
        if (!object->m_outstanding || object->m_done) {
            return FALSE;
        }
    }
    return IoCancelIrp(object->m_irp);
}

WDFIOTARGET WdfRequestGetIoTarget(WDFREQUEST request) {
    return kxHandle<WDFIOTARGET>(kxWdf<KxWdfRequest>(request)->m_target);
}
