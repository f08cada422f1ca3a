/*
 * Queues posted containers, cuts them into packed messages and passes each message to the best
 * matching handler. DeliverQueued, run by one thread at a time on the worker or the poster, walks
 * a container, and DispatchMessage wraps each message in a pool block. The container counts one
 * reference for the walk and one for each block in use, and its owner's completion runs when the
 * last is dropped. The lock guards the queue and the table and is not held while a handler or a
 * completion runs.
 */
#include "drivers/usb/lib/KxMessageRouter.h"

#include "drivers/usb/lib/KxInterlocked.h"

#include <cstddef>

int KxMessageRouter::Initialize(KxWorker* worker, KxBlockPool* pool, KxHandlerEntry* table, ULONG capacity) {
    m_pool = pool;
    m_table = table;
    m_capacity = capacity;
    m_count = 0;
    m_queue.Initialize();
    if (KxLockHandle::Create(&m_lock) != 0) {
        return KX_ERROR_NO_MEMORY;
    }
    m_work.Initialize(worker, &KxMessageRouter::WorkRoutine);
    return 0;
}

void KxMessageRouter::Shutdown() {
    m_work.Cancel();
    // A poster's delivery holds the queue and the table.
    while (m_delivery.IsRunning()) {
        LARGE_INTEGER pause;
        // A negative time is relative and counts units of 100 ns, so this waits 1 ms; the caller
        // must be able to sleep.
        pause.QuadPart = -10000;
        KeDelayExecutionThread(KernelMode, FALSE, &pause);
    }
    KxLockHandle::Destroy(m_lock);
    m_lock = nullptr;
}

int KxMessageRouter::AddHandler(USHORT id, USHORT mask, KxHandlerRecord* record) {
    KxLockHandle::Acquire(m_lock);
    int status = KX_ERROR_TABLE_FULL;
    if (m_count < m_capacity) {
        m_table[m_count++] = KxHandlerEntry{id, mask, record};
        status = 0;
    }
    KxLockHandle::Release(m_lock);
    return status;
}

void KxMessageRouter::RemoveHandler(KxHandlerRecord* record) {
    KxLockHandle::Acquire(m_lock);
    ULONG kept = 0;
    // Compacts in place: kept never passes i, so no unread entry is overwritten, and the order
    // that decides between equal masks survives.
    for (ULONG i = 0; i < m_count; ++i) {
        if (m_table[i].record != record) {
            m_table[kept++] = m_table[i];
        }
    }
    m_count = kept;
    KxLockHandle::Release(m_lock);
}

void KxMessageRouter::SetDeliveriesInPoster(bool on) {
    InterlockedExchange(&m_inPoster, on ? 1 : 0);
}

int KxMessageRouter::Post(KxMessageContainer* container) {
    KxLockHandle::Acquire(m_lock);
    m_queue.PushBack(&container->link);
    KxLockHandle::Release(m_lock);
    if (InterlockedCompareExchange(&m_inPoster, 0, 0) != 0) {
        // A handler that posts during a delivery does not recurse: Run finds the delivery running
        // and leaves the container to it.
        m_delivery.Run([this] { DeliverQueued(); });
        return 0;
    }
    return m_work.Queue();
}

void KxMessageRouter::WorkRoutine(KxWorkItem* item) {
    auto* router =
        reinterpret_cast<KxMessageRouter*>(reinterpret_cast<char*>(item) - offsetof(KxMessageRouter, m_work));
    router->m_delivery.Run([router] { router->DeliverQueued(); });
}

void KxMessageRouter::DeliverQueued() {
    for (;;) {
        KxLockHandle::Acquire(m_lock);
        KxLink* link = m_queue.PopFront();
        KxLockHandle::Release(m_lock);
        if (link == nullptr) {
            return;
        }
        auto* container = reinterpret_cast<KxMessageContainer*>(link);
        const int status =
            container->kind == KX_CONTAINER_PACKED ? DispatchContainer(container) : KX_ERROR_BAD_CONTAINER;
        // A nonzero status comes before any reference is taken, so the completion must run here;
        // after 0 the container may already be back with its owner.
        if (status != 0) {
            container->owner->completion(container->owner, container, status);
        }
    }
}

int KxMessageRouter::DispatchContainer(KxMessageContainer* container) {
    if (container->length == 0 || container->data == nullptr) {
        return KX_ERROR_BAD_CONTAINER;
    }
    // The walk's own reference. Without it, a handler that releases its block at once would
    // complete the container while later messages are unread. Two queued messages raise it to 3,
    // the end of the walk leaves 2, and their releases reach 0.
    container->references = 1;
    ULONG offset = 0;
    // In a 28-byte container a length of 5 takes 16 bytes and a length of 4 the last 12. The
    // offset never passes the length, so the subtraction cannot wrap; a tail under 8 bytes is
    // ignored.
    while (container->length - offset >= KxPackedHeader::kSize) {
        UCHAR* message = container->data + offset;
        const KxPackedHeader header = KxPackedHeader::Decode(message);
        const ULONG footprint = KxPackedHeader::Footprint(header.length);
        if (footprint > container->length - offset) {
            break;
        }
        // A message that fails is dropped; the walk goes on.
        DispatchMessage(container, message, KxPackedHeader::kSize + header.length);
        offset += footprint;
    }
    DropReference(container);
    return 0;
}

int KxMessageRouter::DispatchMessage(KxMessageContainer* container, UCHAR* message, ULONG size) {
    auto* block = static_cast<KxMessageBlock*>(m_pool->Allocate());
    if (block == nullptr) {
        return KX_ERROR_NO_BLOCK;
    }
    block->link.next = block->link.previous = nullptr;
    block->release = &KxMessageRouter::ReleaseBlock;
    block->container = container;
    block->size = size;
    block->message = KxGatherDescriptor{message, size};
    block->descriptor = &block->message;
    KxInterlockedIncrement(&container->references);

    const KxPackedHeader header = KxPackedHeader::Decode(message);
    KxHandlerRecord* record = FindHandler(header.routingId);
    int status = KX_ERROR_NO_HANDLER;
    if (record != nullptr) {
        // Only a message with a payload word has one to rewrite; a shorter one would have the
        // next message's header (or bytes past the buffer) rewritten instead.
        if (header.kind == 2 && header.length >= 4) {
            UCHAR* word = message + KxPackedHeader::kSize;
            // With a limit of 512, an upper half of 4096 becomes 512 and is stored as bytes 0 and
            // 2. The poster's buffer itself is changed.
            const ULONG upper = ULONG(word[2]) | ULONG(word[3]) << 8;
            const ULONG limited = upper < record->sizeLimit ? upper : record->sizeLimit;
            word[0] = UCHAR(word[0] + 1);
            word[1] = 0;
            word[2] = UCHAR(limited);
            word[3] = UCHAR(limited >> 8);
        }
        status = record->handler(record, block);
    }
    // After a negative answer the router frees the block, so the handler must not have kept or
    // released it; otherwise the handler owns it and must release it once.
    if (status < 0) {
        m_pool->Free(block);
        DropReference(container);
    }
    return status;
}

KxHandlerRecord* KxMessageRouter::FindHandler(USHORT routingId) {
    KxLockHandle::Acquire(m_lock);
    const KxHandlerEntry* best = nullptr;
    for (ULONG i = 0; i < m_count; ++i) {
        const KxHandlerEntry& entry = m_table[i];
        // Routing id 0x0123 matches id 0x0100 with mask 0xFF and id 0 with mask 0xFFF; the smaller
        // mask wins. An id with bits inside its own mask never matches.
        if (entry.id == USHORT(routingId & ~entry.mask) && (best == nullptr || entry.mask < best->mask)) {
            best = &entry;
        }
    }
    KxHandlerRecord* record = best != nullptr ? best->record : nullptr;
    KxLockHandle::Release(m_lock);
    return record;
}

void KxMessageRouter::ReleaseBlock(KxMessageBlock* block) {
    // Read first, because the block's fields may not be used once it is back in the pool.
    KxMessageContainer* container = block->container;
    container->owner->router->m_pool->Free(block);
    DropReference(container);
}

void KxMessageRouter::DropReference(KxMessageContainer* container) {
    if (KxInterlockedDecrement(&container->references) == 0) {
        container->owner->completion(container->owner, container, 0);
    }
}
