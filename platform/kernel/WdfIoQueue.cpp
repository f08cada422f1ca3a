/*
 * Delivers requests to a driver's handlers or keeps them until the driver asks. KxWdfQueue::add is
 * the entry for both: a manual queue parks the request in m_waiting with a cancel routine set,
 * other queues call a handler at once. A parked request can be wanted by a retrieve, a file cancel
 * and an IRP cancel at the same time; whoever swaps out the non-null cancel routine owns it, and
 * the others leave it alone. m_lock guards m_waiting, and driver callbacks run only after it is
 * released.
 */
#include "platform/kernel/WdfIoQueue.h"

#include "platform/kernel/internal/KxWdfInternal.h"

#include <algorithm>

namespace {

// The IRP's fourth driver context slot must hold the framework request before the IRP is parked,
// since the cancel routine receives only the IRP.
KxWdfRequest* requestOf(PIRP irp) {
    return static_cast<KxWdfRequest*>(irp->Tail.Overlay.DriverContext[3]);
}

// Runs with the cancel spin lock held; the request leaves the queue here unless a retrieve was first.
void cancelWaiting(PDEVICE_OBJECT, PIRP irp) {
    // Given back before the queue lock is taken, so the two are not nested here. CancelIrql holds
    // the level saved when the cancel lock was acquired.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KxWdfRequest* request = requestOf(irp);
    KxWdfQueue* queue = request->m_queue;
    // add sets the cancel routine while holding this lock, so waiting for it here ensures that add
    // has finished with the list.
    KIRQL irql = KfAcquireSpinLock(&queue->m_lock);
    auto it = std::find(queue->m_waiting.begin(), queue->m_waiting.end(), request);
    const bool found = it != queue->m_waiting.end();
    if (found) {
        queue->m_waiting.erase(it);
    }
    KfReleaseSpinLock(&queue->m_lock, irql);
    if (found) {
        queue->cancelled(request);
    }
}

} // namespace

// Removes the three kinds of pointer the device keeps to this queue: its list entry, the default
// queue and the per-type routes. One left behind would dangle once the object is freed.
void KxWdfQueue::teardown() {
    auto& queues = m_device->m_queues;
    queues.erase(std::remove(queues.begin(), queues.end(), this), queues.end());
    if (m_device->m_defaultQueue == this) {
        m_device->m_defaultQueue = nullptr;
    }
    for (auto it = m_device->m_dispatch.begin(); it != m_device->m_dispatch.end();) {
        it = it->second == this ? m_device->m_dispatch.erase(it) : std::next(it);
    }
}

// Expects a request already taken out of m_waiting. With a callback, completing the request
// becomes the driver's job; without one it is completed here.
void KxWdfQueue::cancelled(KxWdfRequest* request) {
    if (m_config.EvtIoCanceledOnQueue != nullptr) {
        m_config.EvtIoCanceledOnQueue(kxHandle<WDFQUEUE>(this), kxHandle<WDFREQUEST>(request));
    } else {
        WdfRequestComplete(kxHandle<WDFREQUEST>(request), STATUS_CANCELLED);
    }
}

// For a queue that is not manual, the handler runs on the calling thread and may have completed
// the request by the time this returns; atHead matters only to a manual queue.
void KxWdfQueue::add(KxWdfRequest* request, bool atHead) {
    request->m_queue = this;
    if (m_config.DispatchType != WdfIoQueueDispatchManual) {
        PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(request->m_irp);
        const auto& io = stack->Parameters.DeviceIoControl;
        WDFQUEUE queue = kxHandle<WDFQUEUE>(this);
        WDFREQUEST handle = kxHandle<WDFREQUEST>(request);
        // Handlers are tried from specific to general. A device control without its own handler
        // falls to EvtIoDefault, as a read does, and with no default either it fails with
        // STATUS_INVALID_DEVICE_REQUEST.
        if (request->m_requestType == WdfRequestTypeDeviceControl && m_config.EvtIoDeviceControl != nullptr) {
            m_config.EvtIoDeviceControl(queue, handle, io.OutputBufferLength, io.InputBufferLength,
                                        io.IoControlCode);
        } else if (request->m_requestType == WdfRequestTypeDeviceControlInternal &&
                   m_config.EvtIoInternalDeviceControl != nullptr) {
            m_config.EvtIoInternalDeviceControl(queue, handle, io.OutputBufferLength, io.InputBufferLength,
                                                io.IoControlCode);
        } else if (m_config.EvtIoDefault != nullptr) {
            m_config.EvtIoDefault(queue, handle);
        } else {
            WdfRequestComplete(handle, STATUS_INVALID_DEVICE_REQUEST);
        }
        return;
    }
    PIRP irp = request->m_irp;
    KIRQL irql = KfAcquireSpinLock(&m_lock);
    if (atHead) {
        m_waiting.push_front(request);
    } else {
        m_waiting.push_back(request);
    }
    IoSetCancelRoutine(irp, cancelWaiting);
    // Cancelled before the routine was set: take it back unless the cancel routine already has it.
    const bool cancelledAlready = irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr;
    if (cancelledAlready) {
        // The search cannot miss: the request was pushed under this same hold of the lock.
        m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), request));
    }
    KfReleaseSpinLock(&m_lock, irql);
    if (cancelledAlready) {
        cancelled(request);
    }
}

// Takes only requests whose cancel routine it can still remove. If the first and third of three
// belong to the file and the third is already being cancelled, only the first is taken; the third
// stays for cancelWaiting.
void KxWdfQueue::cancelFile(KxWdfFileObject* file) {
    std::vector<KxWdfRequest*> taken;
    KIRQL irql = KfAcquireSpinLock(&m_lock);
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if ((*it)->m_file == file && IoSetCancelRoutine((*it)->m_irp, nullptr) != nullptr) {
            taken.push_back(*it);
            it = m_waiting.erase(it);
        } else {
            ++it;
        }
    }
    KfReleaseSpinLock(&m_lock, irql);
    // Done after the unlock because cancelled may enter driver code, which may call back into this
    // queue and need m_lock.
    for (KxWdfRequest* request : taken) {
        cancelled(request);
    }
}

NTSTATUS WdfIoQueueCreate(WDFDEVICE device, WDF_IO_QUEUE_CONFIG* config, PWDF_OBJECT_ATTRIBUTES attributes,
                          WDFQUEUE* queue) {
    if (device == nullptr || config == nullptr || config->DispatchType == WdfIoQueueDispatchInvalid) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* owner = kxWdf<KxWdfDevice>(device);
    // A device has at most one default queue; a second is refused before anything is allocated.
    if (config->DefaultQueue && owner->m_defaultQueue != nullptr) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    auto* object = new KxWdfQueue;
    object->m_device = owner;
    object->m_config = *config;
    if (!kxWdfAttach(object, attributes, owner)) {
        // A failed attach has not linked the object, and the device does not list it yet, so a
        // plain delete is enough.
        delete object;
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    owner->m_queues.push_back(object);
    if (config->DefaultQueue) {
        owner->m_defaultQueue = object;
    }
    if (queue != nullptr) {
        *queue = kxHandle<WDFQUEUE>(object);
    }
    return STATUS_SUCCESS;
}

// Replaces an earlier route for the same type. The map holds a bare pointer, which teardown erases
// when the queue is deleted.
NTSTATUS WdfDeviceConfigureRequestDispatching(WDFDEVICE device, WDFQUEUE queue, WDF_REQUEST_TYPE type) {
    kxWdf<KxWdfDevice>(device)->m_dispatch[type] = kxWdf<KxWdfQueue>(queue);
    return STATUS_SUCCESS;
}

WDFDEVICE WdfIoQueueGetDevice(WDFQUEUE queue) {
    return kxHandle<WDFDEVICE>(kxWdf<KxWdfQueue>(queue)->m_device);
}

// Scans from the oldest request and returns the first it can claim, so STATUS_NO_MORE_ENTRIES can
// also mean that those left are all being cancelled. A returned request no longer has this queue's
// cancel routine, but its m_queue stays set, which WdfRequestRequeue relies on.
NTSTATUS WdfIoQueueRetrieveNextRequest(WDFQUEUE queue, WDFREQUEST* request) {
    auto* object = kxWdf<KxWdfQueue>(queue);
    KxWdfRequest* found = nullptr;
    KIRQL irql = KfAcquireSpinLock(&object->m_lock);
    for (auto it = object->m_waiting.begin(); it != object->m_waiting.end(); ++it) {
        // A request whose cancel routine is on its way stays for that routine to take.
        if (IoSetCancelRoutine((*it)->m_irp, nullptr) != nullptr) {
            found = *it;
            object->m_waiting.erase(it);
            // Leaving at once is required, since the erase has invalidated the iterator.
            break;
        }
    }
    KfReleaseSpinLock(&object->m_lock, irql);
    if (found == nullptr) {
        return STATUS_NO_MORE_ENTRIES;
    }
    *request = kxHandle<WDFREQUEST>(found);
    return STATUS_SUCCESS;
}

// Works only for an incoming request and a queue of the same device. If the target is not manual,
// its handler runs inside this call, so do not touch the request after success.
NTSTATUS WdfRequestForwardToIoQueue(WDFREQUEST request, WDFQUEUE queue) {
    auto* target = kxWdf<KxWdfQueue>(queue);
    auto* object = kxWdf<KxWdfRequest>(request);
    if (!object->m_incoming || target->m_device != object->m_device) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    target->add(object, false);
    return STATUS_SUCCESS;
}

// Puts a retrieved request back at the head, so it keeps its turn. Other queue types are refused
// because add would call their handler again immediately.
NTSTATUS WdfRequestRequeue(WDFREQUEST request) {
    auto* object = kxWdf<KxWdfRequest>(request);
    if (object->m_queue == nullptr || object->m_queue->m_config.DispatchType != WdfIoQueueDispatchManual) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    object->m_queue->add(object, true);
    return STATUS_SUCCESS;
}
