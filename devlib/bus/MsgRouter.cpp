/*
 * Keeps the process's one reference-counted router and carries records from channels to their
 * destinations. A channel queues a buffer, and the router thread splits it, wraps each record in a
 * pooled packet and hands it to the channel that the routing table names. The buffer goes back to
 * its channel when the split and all of its packets are finished. Separately, a multimedia timer
 * advances the timer list, whose tick drives the endpoints. One critical section, tableSection,
 * guards both the routes and the input list.
 */
#include "devlib/bus/MsgRouter.h"

#include "devlib/bus/internal/BspRouterState.h"

#include "platform/win32/WinDebug.h"
#include "platform/win32/WinMultimediaTimer.h"
#include "platform/win32/WinTime.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr std::int32_t kPoolBlockPackets = 64;
constexpr std::uint32_t kTickPeriodMs = 10;

// Packets are allocated 64 at a time and the block is freed as a whole in poolDestroy, which casts
// the link back to the block; link must therefore stay first.
struct MsgPacketBlock {
    MsgLink link;
    MsgPacket packets[kPoolBlockPackets];
};

// Creating and releasing the router happen under one process-wide lock, made at start-up.
struct RouterLock {
    RouterLock() { BspMutex_Init(&mutex); }
    BspMutex mutex;
};

// The static has no destructor that does anything, so the mutex can still be locked when gReaper
// runs at program exit.
RouterLock& routerLock() {
    static RouterLock lock;
    return lock;
}

// Changed only under the routerLock mutex; null before the first successful creation and after the
// last release.
BspRouter* gRouter = nullptr;

// The router's trace lines are written only when the log filter names them.
bool tracing() {
    // The environment is read on the first call only, so later changes to the variable have no
    // effect.
    static const bool on = [] {
        const char* filter = std::getenv("KX_LOG");
        return filter != nullptr && std::strstr(filter, "MsgRouter") != nullptr;
    }();
    return on;
}

void trace(const char* format, ...) {
    if (!tracing()) {
        return;
    }
    char line[256];
    va_list arguments;
    va_start(arguments, format);
    // vsnprintf ends the text inside the buffer, so a line is cut after 255 characters.
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    OutputDebugStringA(line);
}

std::uint16_t readU16(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Each byte is widened before its shift, so the top byte never shifts into the sign bit of an int.
// Bytes 78 56 34 12 (hex) read as 0x12345678.
std::uint32_t readU32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void writeU16(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

void poolInit(MsgPacketPool* pool) {
    MsgList_Init(&pool->freeList);
    MsgList_Init(&pool->blocks);
    pool->inUse = 0;
    pool->highest = 0;
    InitializeCriticalSection(&pool->section);
}

void poolDestroy(MsgPacketPool* pool) {
    while (MsgLink* link = MsgList_PopFront(&pool->blocks)) {
        delete reinterpret_cast<MsgPacketBlock*>(link);
    }
    DeleteCriticalSection(&pool->section);
}

// An empty free list grows by one block: the 65th packet in use at once allocates a second one.
// Returns null when that allocation fails, with the counters unchanged.
MsgPacket* poolTake(MsgPacketPool* pool) {
    EnterCriticalSection(&pool->section);
    if (MsgList_Empty(&pool->freeList)) {
        MsgPacketBlock* block = new (std::nothrow) MsgPacketBlock;
        if (block == nullptr) {
            LeaveCriticalSection(&pool->section);
            return nullptr;
        }
        MsgList_Append(&pool->blocks, &block->link);
        for (MsgPacket& packet : block->packets) {
            MsgList_Append(&pool->freeList, &packet.link);
        }
    }
    MsgPacket* packet = reinterpret_cast<MsgPacket*>(MsgList_PopFront(&pool->freeList));
    if (++pool->inUse > pool->highest) {
        pool->highest = pool->inUse;
    }
    LeaveCriticalSection(&pool->section);
    return packet;
}

void poolReturn(MsgPacketPool* pool, MsgPacket* packet) {
    EnterCriticalSection(&pool->section);
    MsgList_Append(&pool->freeList, &packet->link);
    --pool->inUse;
    LeaveCriticalSection(&pool->section);
}

void releaseBuffer(MsgBuffer* buffer, std::int32_t result) {
    buffer->channel->release(buffer->channel, buffer, result);
}

// The packet goes back to the pool first, because the pool is reached through the buffer and
// dropping the count may give the buffer away. The result is ignored: the buffer is released with
// 0 however its records fared.
void completeForwarded(void* user, MsgPacket* packet, std::int32_t) {
    MsgBuffer* buffer = static_cast<MsgBuffer*>(user);
    poolReturn(&buffer->channel->router->pool, packet);
    if (buffer->outstanding.fetch_sub(1) == 1) {
        releaseBuffer(buffer, 0);
    }
}

// The record is not copied. The packet's fragment points into the buffer, and the buffer's
// outstanding count keeps that memory in place until the packet completes.
void forwardRecord(BspRouter* router, MsgBuffer* buffer, std::uint8_t* record, std::uint32_t length) {
    MsgPacket* packet = poolTake(&router->pool);
    if (packet == nullptr) {
        return;
    }
    packet->complete = completeForwarded;
    packet->user = buffer;
    packet->totalLength = length;
    packet->fragment = MsgFragment{record, length};
    packet->fragments = &packet->fragment;
    // Counted before routing, since each path below may complete the packet at once and completion
    // takes the count back.
    buffer->outstanding.fetch_add(1);

    MsgChannel* channel = MsgRouter_FindRoute(router, readU16(record + 6));
    if (channel == nullptr) {
        MsgPacket_Complete(packet, kBspUnroutable);
        return;
    }
    // The path header is rewritten inside the buffer: the hop count goes up by one and the window
    // shrinks to what the outgoing channel carries. A window of 4096 on a channel with mtu 1500
    // becomes 1500, while 1000 stays 1000.
    if ((readU32(record) >> 28) == 2) {
        // A kind-2 record too short for its path header would have the router write past it.
        if (length < 12) {
            MsgPacket_Complete(packet, kBspBadBuffer);
            return;
        }
        ++record[8];
        record[9] = 0;
        std::uint16_t window = readU16(record + 10);
        std::uint16_t mtu = static_cast<std::uint16_t>(channel->mtu & 0xFFFF);
        writeU16(record + 10, window < mtu ? window : mtu);
    }
    // A negative result means the channel did not take the packet, so it is completed here.
    // Otherwise the channel owns it and may already have completed it, so it must not be touched
    // again.
    if (channel->deliver(channel, packet) < 0) {
        MsgPacket_Complete(packet, kBspFailed);
    }
}

void processInput(BspWorkItem* item) {
    // The work item is embedded in the router, so taking the member's offset from its address
    // gives the router back.
    BspRouter* router =
        reinterpret_cast<BspRouter*>(reinterpret_cast<char*>(item) - offsetof(BspRouter, inputWork));
    // Several buffers can arrive while the item waits once in the queue, so one run has to empty
    // the list. The section is released before each buffer is processed, leaving channels free to
    // queue more.
    for (;;) {
        EnterCriticalSection(&router->tableSection);
        MsgBuffer* buffer = reinterpret_cast<MsgBuffer*>(MsgList_PopFront(&router->inputList));
        LeaveCriticalSection(&router->tableSection);
        if (buffer == nullptr) {
            return;
        }
        BspRouter_ProcessBuffer(router, buffer);
    }
}

// Runs inside BspTimerList_Advance with the timer list's mutex held. The first tick has no earlier
// reading to compare with and only records the clock.
void routerTick(BspTimer* timer) {
    BspRouter* router = static_cast<BspRouter*>(timer->user);
    std::uint32_t clock = static_cast<std::uint32_t>(router->timers.clock);
    if (router->firstTick) {
        router->firstTick = false;
        router->tickClock = clock;
        return;
    }
    // Unsigned subtraction stays right when the 32-bit clock wraps: from 0xFFFFFFFB to 5 gives 10.
    std::uint32_t delta = clock - router->tickClock;
    trace("MsgRouter::tick() - delta %u ms", delta);
    BspEndpointTable_Tick(&router->endpoints, delta);
    router->tickClock = clock;
}

DWORD routerThread(void* argument) {
    BspRouter* router = static_cast<BspRouter*>(argument);
    BspTimer_Start(&router->tickTimer, 0, kTickPeriodMs);
    trace("MsgRouter::thread() - %s started", router->thread.name);
    // Set before the post below: createRouter continues on that post, and destroyRouter asks for a
    // stop only when it finds this state.
    router->threadState = kBspThreadRunning;
    BspSemaphore_Post(&router->started);
    for (;;) {
        if (router->threadState == kBspThreadStopRequested) {
            break;
        }
        // destroyRouter changes the state and then posts, so a thread waiting here wakes, drains
        // the queue once more and leaves at the check above.
        BspSemaphore_Wait(&router->workQueue.posted);
        trace("MsgRouter::thread() - woken");
        BspWorkQueue_Drain(&router->workQueue);
    }
    return 0;
}

// The tick count is kept in whole milliseconds: as seconds in a double, the difference of two
// readings one millisecond apart times 1000 often truncates to 0 and the millisecond is lost.
void multimediaTimer(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    BspRouter* router = reinterpret_cast<BspRouter*>(user);
    std::uint64_t now = GetTickCount64();
    std::uint64_t elapsed = now - router->timeBase;
    router->timeBase = now;
    // The tick count can stand still between two callbacks. Nothing is lost, because the next
    // reading that differs covers the whole gap.
    if (elapsed == 0) {
        return;
    }
    trace("MsgRouter::timer() - elapsed %llu ms", static_cast<unsigned long long>(elapsed));
    BspTimerList_Advance(&router->timers, elapsed);
}

// Also takes apart a router that createRouter could not finish, so the thread state and timer id
// decide which steps apply. The thread is joined before the queue, table and pool it uses are
// destroyed.
void destroyRouter(BspRouter* router) {
    if (router->threadState == kBspThreadRunning) {
        router->threadState = kBspThreadStopRequested;
        BspSemaphore_Post(&router->workQueue.posted);
    }
    BspThread_Join(&router->thread);
    if (router->timerId != 0) {
        // The event was set with TIME_KILL_SYNCHRONOUS, so no callback runs once this returns and
        // the timer list can be taken down.
        timeKillEvent(router->timerId);
        timeEndPeriod(router->timerPeriod);
    }
    BspTimer_Disarm(&router->tickTimer);
    BspTimer_Stop(&router->tickTimer);
    BspTimerList_Destroy(&router->timers);
    MsgRouter_RemoveRoutingEntries(router, &router->endpoints.channel);
    BspEndpointTable_Destroy(&router->endpoints);
    BspWorkQueue_Cancel(&router->workQueue, &router->inputWork);
    // Buffers still waiting go back to their channels rather than being lost with the router.
    while (MsgLink* link = MsgList_PopFront(&router->inputList)) {
        releaseBuffer(reinterpret_cast<MsgBuffer*>(link), kBspFailed);
    }
    DeleteCriticalSection(&router->tableSection);
    BspWorkQueue_Destroy(&router->workQueue);
    poolDestroy(&router->pool);
    BspMutex_Destroy(&router->mutex);
    BspSemaphore_Destroy(&router->started);
    delete router;
}

// A failed semaphore is remembered in ok instead of returning at once, because destroyRouter
// expects the lists, locks and endpoint table to be initialised.
BspRouter* createRouter(std::uint16_t address) {
    BspRouter* router = new (std::nothrow) BspRouter;
    if (router == nullptr) {
        return nullptr;
    }
    router->address = address;
    router->timerPeriod = 1;
    router->timerId = 0;
    router->thread = BspThread{nullptr, 99, "ZtBsp Router thread"};
    router->threadState = kBspThreadCreated;
    router->running = false;
    // The semaphore's own initialisation is skipped when the work queue failed, yet destroyRouter
    // still passes it to BspSemaphore_Destroy.
    router->started.handle = nullptr;
    router->references = 0;
    router->firstTick = true;
    router->tickClock = 0;
    router->timeBase = 0;
    poolInit(&router->pool);
    bool ok = BspWorkQueue_Init(&router->workQueue);
    BspTimerList_Init(&router->timers);
    BspTimer_Init(&router->tickTimer, &router->timers, routerTick, router, 0);
    BspMutex_Init(&router->mutex);
    InitializeCriticalSection(&router->tableSection);
    router->routeCount = 0;
    router->routeCapacity = kMsgRouteCapacity;
    router->nextRouteSerial = 1;
    MsgList_Init(&router->inputList);
    router->inputWork.queue = nullptr;
    router->inputWork.function = processInput;
    BspEndpointTable_Init(&router->endpoints, router);
    // The mask marks the address bits that may vary, so with address 0x2000 the local endpoints
    // receive 0x2000 to 0x20FF.
    MsgRouter_AddRoutingEntry(router, address, 0x00FF, 0, &router->endpoints.channel);
    ok = ok && BspSemaphore_Init(&router->started, 0);
    if (!ok) {
        destroyRouter(router);
        return nullptr;
    }

    if (!BspThread_Start(&router->thread, routerThread, router)) {
        router->threadState = kBspThreadFailed;
        destroyRouter(router);
        return nullptr;
    }
    BspSemaphore_Wait(&router->started);
    router->running = true;

    // Must be set before the timer event exists; otherwise the first callback would take the
    // system's whole uptime as elapsed time.
    router->timeBase = GetTickCount64();
    TIMECAPS caps{};
    if (timeGetDevCaps(&caps, sizeof caps) == TIMERR_NOERROR) {
        // Aims for 1 ms within the device's range: a minimum of 5 gives 5. Without capabilities
        // the period stays at the 1 set above.
        UINT period = caps.wPeriodMin < 1 ? 1 : caps.wPeriodMin;
        router->timerPeriod = period > caps.wPeriodMax ? caps.wPeriodMax : period;
        trace("MsgRouter_Init() - timer capabilities %u to %u ms, period %u ms", caps.wPeriodMin,
              caps.wPeriodMax, router->timerPeriod);
    } else {
        trace("MsgRouter_Init() - timer capabilities not available");
    }
    timeBeginPeriod(router->timerPeriod);
    router->timerId =
        timeSetEvent(router->timerPeriod, router->timerPeriod, multimediaTimer,
                     reinterpret_cast<DWORD_PTR>(router), TIME_PERIODIC | TIME_KILL_SYNCHRONOUS);
    if (router->timerId == 0) {
        trace("MsgRouter_Init() - the timer did not start");
        // destroyRouter ends the period only for a non-zero timer id, so the request made above is
        // withdrawn here.
        timeEndPeriod(router->timerPeriod);
        destroyRouter(router);
        return nullptr;
    }
    return router;
}

// A router still alive when the program ends is destroyed with it.
struct RouterReaper {
    ~RouterReaper() {
        BspMutex_Lock(&routerLock().mutex);
        if (gRouter != nullptr) {
            // Outstanding references do not matter at this point.
            destroyRouter(gRouter);
            gRouter = nullptr;
        }
        BspMutex_Unlock(&routerLock().mutex);
    }
};

RouterReaper gReaper;

} // namespace

bool MsgPacket_Read(const MsgPacket* packet, std::uint32_t offset, void* out, std::uint32_t length) {
    // Comparing with the remainder avoids computing offset + length, which could wrap around.
    if (offset > packet->totalLength || length > packet->totalLength - offset) {
        return false;
    }
    std::uint8_t* target = static_cast<std::uint8_t*>(out);
    std::uint32_t position = 0;
    // The loop ends only when length reaches 0, so the fragments must cover totalLength. With
    // fragments of 8 and 20 bytes, reading 4 bytes at offset 6 copies 2 from the end of the first
    // and 2 from the start of the second.
    for (const MsgFragment* fragment = packet->fragments; length > 0; ++fragment) {
        std::uint32_t end = position + fragment->length;
        if (offset < end) {
            std::uint32_t from = offset - position;
            std::uint32_t count = fragment->length - from < length ? fragment->length - from : length;
            std::memcpy(target, fragment->data + from, count);
            target += count;
            offset += count;
            length -= count;
        }
        position = end;
    }
    return true;
}

// The address counts only for the call that creates the router. After a failed creation the
// pointer stays null, so a later call tries again.
std::int32_t MsgRouter_Init(std::uint16_t address) {
    BspMutex_Lock(&routerLock().mutex);
    std::int32_t result = 0;
    if (gRouter == nullptr) {
        gRouter = createRouter(address);
    }
    if (gRouter != nullptr) {
        ++gRouter->references;
    } else {
        result = kBspFailed;
    }
    BspMutex_Unlock(&routerLock().mutex);
    return result;
}

std::int32_t MsgRouter_Term() {
    BspMutex_Lock(&routerLock().mutex);
    std::int32_t result = kBspFailed;
    if (gRouter != nullptr) {
        result = 0;
        if (--gRouter->references == 0) {
            // Destroyed with the lock held, so a concurrent MsgRouter_Init waits and then creates
            // a fresh router.
            destroyRouter(gRouter);
            gRouter = nullptr;
        }
    }
    BspMutex_Unlock(&routerLock().mutex);
    return result;
}

// Adds no reference; the pointer lasts only as long as references taken through MsgRouter_Init
// keep the router alive.
BspRouter* MsgRouter_Get() {
    return gRouter;
}

BspTimerList* MsgRouter_TimerList(BspRouter* router) {
    return &router->timers;
}

std::int32_t MsgRouter_AddChannel(BspRouter*, MsgChannel*) {
    return 0;
}

std::int32_t MsgRouter_AddRoutingEntry(BspRouter* router, std::uint16_t id, std::uint16_t mask, std::uint32_t,
                                       MsgChannel* channel) {
    EnterCriticalSection(&router->tableSection);
    std::int32_t result = kBspTableFull;
    if (router->routeCount < router->routeCapacity) {
        router->routes[router->routeCount++] = MsgRoute{id, mask, channel, router->nextRouteSerial++};
        // Serial 0 is skipped after a wrap because BspRouter_FindRoute reports it for no route.
        if (router->nextRouteSerial == 0) {
            router->nextRouteSerial = 1;
        }
        result = 0;
    }
    LeaveCriticalSection(&router->tableSection);
    return result;
}

std::int32_t MsgRouter_RemoveRoutingEntries(BspRouter* router, MsgChannel* channel) {
    EnterCriticalSection(&router->tableSection);
    std::int32_t kept = 0;
    // Closes the gaps in place and keeps the order, which decides between equal masks: removing A
    // from A B A C leaves B C.
    for (std::int32_t i = 0; i < router->routeCount; ++i) {
        if (router->routes[i].channel != channel) {
            router->routes[kept++] = router->routes[i];
        }
    }
    router->routeCount = kept;
    LeaveCriticalSection(&router->tableSection);
    // The caller frees the channel next. A work item already running on the router thread (a
    // connection's send, a forwarded record) may have found the channel before the entries went:
    // the drain lock waits it out, and later items find no route.
    BspMutex_Lock(&router->workQueue.drainMutex);
    BspMutex_Unlock(&router->workQueue.drainMutex);
    return 0;
}

MsgChannel* MsgRouter_FindRoute(BspRouter* router, std::uint16_t address) {
    return BspRouter_FindRoute(router, address, nullptr);
}

// The smallest mask is the most specific. Given {0x2000, mask 0x00FF} and {0x2005, mask 0},
// address 0x2005 matches both and takes the second, while 0x2006 matches only the first. An id
// with bits inside its own mask never matches.
MsgChannel* BspRouter_FindRoute(BspRouter* router, std::uint16_t address, std::uint32_t* serial) {
    EnterCriticalSection(&router->tableSection);
    const MsgRoute* best = nullptr;
    for (std::int32_t i = 0; i < router->routeCount; ++i) {
        const MsgRoute& route = router->routes[i];
        if ((address & ~route.mask) == route.id && (best == nullptr || route.mask < best->mask)) {
            best = &route;
        }
    }
    MsgChannel* channel = best != nullptr ? best->channel : nullptr;
    if (serial != nullptr) {
        *serial = best != nullptr ? best->serial : 0;
    }
    LeaveCriticalSection(&router->tableSection);
    return channel;
}

// The serial tells apart two entries for the same channel pointer, for instance when a removed
// channel's memory is reused by a new one.
bool BspRouter_HoldsRoute(BspRouter* router, const MsgChannel* channel, std::uint32_t serial) {
    EnterCriticalSection(&router->tableSection);
    bool held = false;
    for (std::int32_t i = 0; i < router->routeCount && !held; ++i) {
        held = router->routes[i].channel == channel && router->routes[i].serial == serial;
    }
    LeaveCriticalSection(&router->tableSection);
    return held;
}

std::int32_t MsgChannel_HandleInPacket(BspRouter* router, MsgBuffer* buffer) {
    EnterCriticalSection(&router->tableSection);
    // Appended before the post, so the run that the post causes finds the buffer.
    MsgList_Append(&router->inputList, &buffer->link);
    LeaveCriticalSection(&router->tableSection);
    BspWorkQueue_Post(&router->workQueue, &router->inputWork);
    return 0;
}

void BspRouter_ProcessBuffer(BspRouter* router, MsgBuffer* buffer) {
    if (buffer->type != kMsgBufferRecords || buffer->length == 0 || buffer->data == nullptr) {
        releaseBuffer(buffer, kBspBadBuffer);
        return;
    }
    // This first count belongs to the split itself and keeps early completions from releasing the
    // buffer while records are still being read.
    buffer->outstanding = 1;
    std::uint32_t offset = 0;
    while (buffer->length - offset >= 8) {
        std::uint8_t* record = buffer->data + offset;
        std::uint32_t length = readU32(record) & 0xFFFF;
        // Header plus payload, rounded up to 4 bytes: a payload of 5 gives 16, of which 13 are the
        // record. A record whose padded size passes the buffer's end stops the split, and those
        // before it stay forwarded.
        std::uint32_t padded = (length + 11) & ~3u;
        if (padded > buffer->length - offset) {
            break;
        }
        forwardRecord(router, buffer, record, length + 8);
        offset += padded;
    }
    // Drops the split's own count. Whichever side reaches zero, this one or completeForwarded,
    // releases the buffer, so that happens once.
    if (buffer->outstanding.fetch_sub(1) == 1) {
        releaseBuffer(buffer, 0);
    }
}
