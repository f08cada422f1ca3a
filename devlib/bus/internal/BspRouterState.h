#pragma once
// The router's record and what the connections use of it: lists, the work queue, the endpoint
// table with its sockets, the timer list.

#include "devlib/bus/BspTimer.h"
#include "devlib/bus/MsgRouter.h"
#include "devlib/bus/internal/BspPosix.h"

#include <atomic>
#include <cstdint>

// Circular lists with a sentinel head.
void MsgList_Init(MsgLink* head);
bool MsgList_Empty(const MsgLink* head);
void MsgList_Append(MsgLink* head, MsgLink* link);
void MsgList_Remove(MsgLink* link);
// The first element, taken off the list; null when empty.
MsgLink* MsgList_PopFront(MsgLink* head);

struct BspWorkQueue;

struct BspWorkItem {
    MsgLink link;
    // The queue while the item is queued, else null.
    BspWorkQueue* queue;
    void (*function)(BspWorkItem* item);
};

struct BspWorkQueue {
    MsgLink items;
    CRITICAL_SECTION section;
    BspSemaphore posted;
    BspMutex drainMutex;
};

bool BspWorkQueue_Init(BspWorkQueue* queue);
void BspWorkQueue_Destroy(BspWorkQueue* queue);
// Queues the item unless it is queued, then posts the semaphore.
void BspWorkQueue_Post(BspWorkQueue* queue, BspWorkItem* item);
// Takes the item off the queue if it is queued.
void BspWorkQueue_Cancel(BspWorkQueue* queue, BspWorkItem* item);
// Runs queued items, one at a time outside the list's section, until the queue is empty.
void BspWorkQueue_Drain(BspWorkQueue* queue);

constexpr std::int32_t kBspEventPacket = 0;
constexpr std::int32_t kBspEventTick = 4;

struct BspEndpointTable;

// The part of a connection the endpoint table knows.
struct BspSocket {
    MsgLink link;
    BspEndpointTable* table;
    MsgChannel* route;
    // The serial of the routing entry the route was found through: the route is live only
    // while the router still holds that entry.
    std::uint32_t routeSerial;
    void (*handler)(BspSocket* socket, std::int32_t event, MsgPacket* packet, std::uint32_t elapsed);
    std::uint16_t localAddress;
    std::uint16_t peerAddress;
    bool bound;
};

struct BspEndpointTable {
    MsgChannel channel;
    std::uint16_t address;
    BspMutex mutex;
    std::uint32_t freeMap[8];
    MsgLink sockets;
};

std::int32_t BspEndpointTable_Bind(BspEndpointTable* table, BspSocket* socket, std::uint16_t address);
void BspEndpointTable_Unbind(BspEndpointTable* table, BspSocket* socket);
void BspEndpointTable_Tick(BspEndpointTable* table, std::uint32_t elapsed);

struct BspTimerList {
    BspMutex mutex;
    MsgLink armed;
    MsgLink idle;
    std::uint64_t clock;
    // Bit 0 enabled.
    std::uint32_t flags;
};

void BspTimerList_Init(BspTimerList* list);
void BspTimerList_Destroy(BspTimerList* list);
// Advances the list's clock and fires the due timers on the calling thread.
void BspTimerList_Advance(BspTimerList* list, std::uint64_t elapsed);

struct MsgRoute {
    std::uint16_t id;
    std::uint16_t mask;
    MsgChannel* channel;
    // Unique per entry, so a channel made at a freed one's address is not taken for it.
    std::uint32_t serial;
};

constexpr std::int32_t kMsgRouteCapacity = 64;

struct MsgPacketPool {
    MsgLink freeList;
    MsgLink blocks;
    std::int32_t inUse;
    std::int32_t highest;
    CRITICAL_SECTION section;
};

constexpr std::int32_t kBspThreadCreated = 1;
constexpr std::int32_t kBspThreadRunning = 2;
constexpr std::int32_t kBspThreadStopRequested = 3;
constexpr std::int32_t kBspThreadFailed = 4;

struct BspRouter {
    std::uint16_t address;
    MsgRoute routes[kMsgRouteCapacity];
    std::int32_t routeCount;
    std::int32_t routeCapacity;
    std::uint32_t nextRouteSerial;
    CRITICAL_SECTION tableSection;
    MsgLink inputList;
    BspWorkItem inputWork;
    BspWorkQueue workQueue;
    MsgPacketPool pool;
    BspEndpointTable endpoints;
    BspTimerList timers;
    BspTimer tickTimer;
    BspThread thread;
    std::atomic<std::int32_t> threadState;
    BspSemaphore started;
    bool running;
    BspMutex mutex;
    UINT timerPeriod;
    UINT timerId;
    // The tick count (ms) at the last multimedia timer call.
    std::uint64_t timeBase;
    std::uint32_t tickClock;
    bool firstTick;
    std::int32_t references;
};

// MsgRouter_FindRoute that also gives the entry's serial (0 with no route).
MsgChannel* BspRouter_FindRoute(BspRouter* router, std::uint16_t address, std::uint32_t* serial);
// True while the entry of that serial for that channel is in the table. Checked on the router
// thread, it stays true until the work item returns: a channel's entries are removed only after
// any running work item has finished.
bool BspRouter_HoldsRoute(BspRouter* router, const MsgChannel* channel, std::uint32_t serial);

// Runs the split of one buffer on the calling thread (the router thread does it for the input
// list); the buffer is released when its last record is done.
void BspRouter_ProcessBuffer(BspRouter* router, MsgBuffer* buffer);

void BspEndpointTable_Init(BspEndpointTable* table, BspRouter* router);
void BspEndpointTable_Destroy(BspEndpointTable* table);
