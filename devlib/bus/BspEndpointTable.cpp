/*
 * Hands out local endpoint addresses and passes packets and clock ticks to the sockets bound to
 * them. Init sets the table up as a router channel whose deliver callback finds a socket by
 * destination address, while Bind and Unbind keep the free-index bitmap and the socket list in
 * step. One recursive mutex guards both. Handlers run with it held, so a handler that blocks also
 * stalls binding, delivery and ticks on other threads.
 */
#include "devlib/bus/internal/BspRouterState.h"

namespace {

// A set bit means free; index 133 is bit 5 of word 4.
bool indexFree(const BspEndpointTable* table, std::uint32_t index) {
    return (table->freeMap[index / 32] & (1u << (index % 32))) != 0;
}

void setIndexFree(BspEndpointTable* table, std::uint32_t index, bool free) {
    std::uint32_t bit = 1u << (index % 32);
    if (free) {
        table->freeMap[index / 32] |= bit;
    } else {
        table->freeMap[index / 32] &= ~bit;
    }
}

BspSocket* socketOf(MsgLink* link) {
    return reinterpret_cast<BspSocket*>(link);
}

// Takes the destination from packet bytes 6 and 7, low byte first: 0x85, 0x12 gives 0x1285. Once a
// socket matches, the result is 0 whatever its handler returns.
std::int32_t deliverLocal(MsgChannel* channel, MsgPacket* packet) {
    BspEndpointTable* table = static_cast<BspEndpointTable*>(channel->owner);
    std::uint8_t bytes[2];
    if (!MsgPacket_Read(packet, 6, bytes, 2)) {
        return kBspUnroutable;
    }
    std::uint16_t destination = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
    BspMutex_Lock(&table->mutex);
    for (MsgLink* link = table->sockets.next; link != &table->sockets; link = link->next) {
        BspSocket* socket = socketOf(link);
        if (socket->localAddress == destination) {
            socket->handler(socket, kBspEventPacket, packet, 0);
            BspMutex_Unlock(&table->mutex);
            return 0;
        }
    }
    BspMutex_Unlock(&table->mutex);
    return kBspUnroutable;
}

} // namespace

void BspEndpointTable_Init(BspEndpointTable* table, BspRouter* router) {
    table->channel.router = router;
    table->channel.mtu = 0xFFFF;
    table->channel.deliver = deliverLocal;
    table->channel.release = nullptr;
    table->channel.owner = table;
    table->address = router->address;
    BspMutex_Init(&table->mutex);
    for (std::uint32_t& word : table->freeMap) {
        word = 0xFFFFFFFF;
    }
    MsgList_Init(&table->sockets);
}

void BspEndpointTable_Destroy(BspEndpointTable* table) {
    BspMutex_Destroy(&table->mutex);
}

std::int32_t BspEndpointTable_Bind(BspEndpointTable* table, BspSocket* socket, std::uint16_t address) {
    BspMutex_Lock(&table->mutex);
    // Any earlier binding goes first, so a bind that then fails leaves the socket unbound. Unbind
    // takes the mutex a second time, which relies on it being recursive.
    BspEndpointTable_Unbind(table, socket);
    std::uint32_t index = address & 0xFF;
    if (index != 0) {
        if (!indexFree(table, index)) {
            BspMutex_Unlock(&table->mutex);
            return kBspInUse;
        }
    } else {
        // Automatic choice covers 128 to 239 only; stopping at 240 means all of them are taken.
        for (index = 128; index < 240 && !indexFree(table, index); ++index) {
        }
        if (index == 240) {
            BspMutex_Unlock(&table->mutex);
            return kBspNoResource;
        }
    }
    setIndexFree(table, index, false);
    socket->table = table;
    // The high byte comes from the table, not the caller: table address 0x1200 with index 133
    // gives 0x1285.
    socket->localAddress = static_cast<std::uint16_t>((table->address & 0xFF00) | index);
    socket->route = nullptr;
    socket->routeSerial = 0;
    socket->bound = true;
    MsgList_Append(&table->sockets, &socket->link);
    BspMutex_Unlock(&table->mutex);
    return 0;
}

void BspEndpointTable_Unbind(BspEndpointTable* table, BspSocket* socket) {
    BspMutex_Lock(&table->mutex);
    // An unbound socket is left alone, so Bind can call this unconditionally.
    if (socket->bound) {
        setIndexFree(table, socket->localAddress & 0xFF, true);
        MsgList_Remove(&socket->link);
        socket->bound = false;
    }
    BspMutex_Unlock(&table->mutex);
}

void BspEndpointTable_Tick(BspEndpointTable* table, std::uint32_t elapsed) {
    BspMutex_Lock(&table->mutex);
    for (MsgLink* link = table->sockets.next; link != &table->sockets; link = link->next) {
        BspSocket* socket = socketOf(link);
        socket->handler(socket, kBspEventTick, nullptr, elapsed);
    }
    BspMutex_Unlock(&table->mutex);
}
