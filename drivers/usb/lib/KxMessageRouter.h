#pragma once
// Splits received buffers of packed messages into single messages and hands each to the handler
// registered for its routing id, on the worker's thread. A container completes once, when its
// last message block is released.

#include "drivers/usb/lib/KxBlockPool.h"
#include "drivers/usb/lib/KxMessageBlock.h"
#include "drivers/usb/lib/KxMessageContainer.h"
#include "drivers/usb/lib/KxOneAtATime.h"
#include "drivers/usb/lib/KxPackedHeader.h"
#include "drivers/usb/lib/KxWorker.h"

struct KxHandlerRecord;
using KxMessageHandler = int (*)(KxHandlerRecord* record, KxMessageBlock* block);

struct KxHandlerRecord {
    ULONG ownerValue;
    ULONG sizeLimit; // upper bound of the upper half of a kind-2 message's first payload word
    KxMessageHandler handler;
};

struct KxHandlerEntry {
    USHORT id;
    USHORT mask;
    KxHandlerRecord* record;
};

constexpr int KX_ERROR_BAD_CONTAINER = -3;
constexpr int KX_ERROR_NO_BLOCK = -19;
constexpr int KX_ERROR_TABLE_FULL = -31;
constexpr int KX_ERROR_NO_HANDLER = -34;

class KxMessageRouter {
public:
    // The pool's blocks hold at least a KxMessageBlock; the table has `capacity` entries.
    int Initialize(KxWorker* worker, KxBlockPool* pool, KxHandlerEntry* table, ULONG capacity);
    void Shutdown();

    // An entry matches a routing id when id = routing id AND NOT mask; the smallest mask wins,
    // then the first. KX_ERROR_TABLE_FULL when there is no room.
    int AddHandler(USHORT id, USHORT mask, KxHandlerRecord* record);
    void RemoveHandler(KxHandlerRecord* record);
    int Post(KxMessageContainer* container);
    // With `on`, a post delivers on the poster's thread while no delivery runs, sparing the
    // worker's hand-off; the deliveries stay one at a time and in the order posted. Off by default:
    // a handler that waits for its poster needs the worker's thread.
    void SetDeliveriesInPoster(bool on);

    int AttachOwner(KxRouterOwner*) { return 0; }
    int OpenOwnerChannel(KxRouterOwner*) { return 0; }

    // The release function of every block the router hands out.
    static void ReleaseBlock(KxMessageBlock* block);
    static void WorkRoutine(KxWorkItem* item);

private:
    int DispatchContainer(KxMessageContainer* container);
    int DispatchMessage(KxMessageContainer* container, UCHAR* message, ULONG size);
    KxHandlerRecord* FindHandler(USHORT routingId);
    static void DropReference(KxMessageContainer* container);
    void DeliverQueued();

    KxBlockPool* m_pool = nullptr;
    KxWorkItem m_work{};
    KxLink m_queue{};
    KxLockHandle* m_lock = nullptr;
    KxHandlerEntry* m_table = nullptr;
    ULONG m_count = 0;
    ULONG m_capacity = 0;
    volatile LONG m_inPoster = 0;
    KxOneAtATime m_delivery;
};
