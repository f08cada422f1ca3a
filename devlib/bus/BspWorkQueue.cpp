/*
 * Provides circular doubly linked lists with a separate head, and a work queue built on them.
 * Posting appends an item under the critical section and raises the semaphore; draining pops items
 * one by one and runs them on the calling thread. An item's queue pointer tells whether it is
 * waiting, so it must be null before the first post.
 */
#include "devlib/bus/internal/BspRouterState.h"

void MsgList_Init(MsgLink* head) {
    head->next = head;
    head->prev = head;
}

bool MsgList_Empty(const MsgLink* head) {
    return head->next == head;
}

void MsgList_Append(MsgLink* head, MsgLink* link) {
    link->prev = head->prev;
    link->next = head;
    head->prev->next = link;
    head->prev = link;
}

// The link ends up pointing at itself, so removing it again changes nothing.
void MsgList_Remove(MsgLink* link) {
    link->prev->next = link->next;
    link->next->prev = link->prev;
    link->next = link;
    link->prev = link;
}

MsgLink* MsgList_PopFront(MsgLink* head) {
    if (MsgList_Empty(head)) {
        return nullptr;
    }
    MsgLink* link = head->next;
    MsgList_Remove(link);
    return link;
}

bool BspWorkQueue_Init(BspWorkQueue* queue) {
    MsgList_Init(&queue->items);
    // The locks first: a router whose semaphore failed is torn down through them.
    InitializeCriticalSection(&queue->section);
    BspMutex_Init(&queue->drainMutex);
    return BspSemaphore_Init(&queue->posted, 0);
}

void BspWorkQueue_Destroy(BspWorkQueue* queue) {
    BspSemaphore_Destroy(&queue->posted);
    BspMutex_Destroy(&queue->drainMutex);
    DeleteCriticalSection(&queue->section);
}

void BspWorkQueue_Post(BspWorkQueue* queue, BspWorkItem* item) {
    EnterCriticalSection(&queue->section);
    // An item already waiting is not appended twice, but the semaphore is still raised; the extra
    // wake finds an empty queue.
    if (item->queue == nullptr) {
        item->queue = queue;
        MsgList_Append(&queue->items, &item->link);
    }
    LeaveCriticalSection(&queue->section);
    BspSemaphore_Post(&queue->posted);
}

void BspWorkQueue_Cancel(BspWorkQueue* queue, BspWorkItem* item) {
    EnterCriticalSection(&queue->section);
    if (item->queue == queue) {
        MsgList_Remove(&item->link);
        item->queue = nullptr;
    }
    LeaveCriticalSection(&queue->section);
}

void BspWorkQueue_Drain(BspWorkQueue* queue) {
    // Held until the queue is empty, so locking this mutex elsewhere waits for running items.
    BspMutex_Lock(&queue->drainMutex);
    for (;;) {
        EnterCriticalSection(&queue->section);
        MsgLink* link = MsgList_PopFront(&queue->items);
        BspWorkItem* item = reinterpret_cast<BspWorkItem*>(link);
        if (item != nullptr) {
            // Cleared before the function runs, so the item can be posted again meanwhile.
            item->queue = nullptr;
        }
        LeaveCriticalSection(&queue->section);
        if (item == nullptr) {
            break;
        }
        item->function(item);
    }
    BspMutex_Unlock(&queue->drainMutex);
}
