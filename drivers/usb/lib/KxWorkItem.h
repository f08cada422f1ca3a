#pragma once
// A unit of work for a KxWorker. Its links are null while it is not queued.

#include "drivers/usb/lib/KxLink.h"

class KxWorker;
struct KxWorkItem;

using KxWorkFunction = void (*)(KxWorkItem* item);

constexpr int KX_ERROR_NO_WORKER = -7;

struct KxWorkItem {
    KxLink link;
    KxWorker* worker;
    KxWorkFunction function;

    void Initialize(KxWorker* owner, KxWorkFunction work) {
        link.next = link.previous = nullptr;
        worker = owner;
        function = work;
    }
    // KX_ERROR_NO_WORKER without a worker; an item already queued stays queued once.
    int Queue();
    // Waits for a running item to finish, takes the item off the queue and unbinds it.
    void Cancel();
};
