/*
 * Carries a byte stream between two bus addresses in numbered packets with credit-based flow
 * control. Writers copy into a transmit ring, a work item on the router's queue cuts it into
 * packets, and their completions give the space back. The socket handler takes arriving packets
 * and timer ticks, moves the state on and fills the receive ring that readers empty. One mutex
 * guards this shared state, though the ring copies of readers and writers run outside it, and
 * blocked callers wait on two conditions. A negative state is an error, which ends the waits.
 */
#include "devlib/bus/BspConnection.h"

#include "devlib/bus/internal/BspRouterState.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace {

constexpr std::int32_t kTransmitPackets = 4;
// 16 bytes are a 4-byte length word, two 2-byte addresses and an 8-byte connection part. A SYN
// packet has 4 more bytes in between.
constexpr std::uint32_t kHeaderSize = 16;
constexpr std::uint32_t kSynHeaderSize = 20;
constexpr std::uint8_t kOptionAutoFlush = 0x02;
// Bits of pendingWork. Window update and flush are left for the next tick; the closer bit says
// that a thread waits for the packets in flight to finish.
constexpr std::uint8_t kWorkWindowUpdate = 0x02;
constexpr std::uint8_t kWorkCloserWaits = 0x04;
constexpr std::uint8_t kWorkFlush = 0x08;
constexpr std::int32_t kDefaultHeartbeatTimeout = 4000;
constexpr std::int32_t kDefaultHeartbeatInterval = 1000;

// One reusable packet with its header. The packet has to stay the first member, because
// completeSend and sendRoutine cast its address, or that of its link, back to this structure. The
// three fragments are the header, the ring bytes up to the ring's end and those that wrap to its
// start.
struct TransmitPacket {
    MsgPacket packet;
    MsgFragment fragments[3];
    std::uint8_t header[kSynHeaderSize];
    std::uint32_t payload;
};

// Equal positions can mean an empty or a full ring, so the fill is taken from the running counters
// of the connection and not from here.
struct Ring {
    std::uint8_t* base;
    std::uint32_t size;
    std::uint32_t readPosition;
    std::uint32_t writePosition;
};

} // namespace

struct BspConnection {
    const BspStreamOps* ops;
    BspMutex mutex;
    BspCond readable;
    BspCond writable;
    BspSocket socket;
    // Packets taken from the free list and not yet given back. Their fragments point into the
    // transmit ring, so the rings must not be reset or freed while this is above zero.
    std::int32_t inFlight;
    // Receive ring: consumed by the reader, stored by the receive path.
    Ring receive;
    // Running byte totals that may wrap; stored - consumed is the number of bytes waiting to be
    // read.
    std::uint32_t consumed;
    std::uint32_t stored;
    // Transmit ring: readPosition is the send position.
    Ring transmit;
    // Running totals in the order released <= taken <= written, apart from wrapping. With written
    // 80, taken 50 and released 20, 30 bytes are unsent and 60 still occupy the ring.
    std::uint32_t taken;
    std::uint32_t released;
    std::uint32_t written;
    TransmitPacket packets[kTransmitPackets];
    BspWorkItem work;
    MsgLink freePackets;
    std::uint16_t expectedSource;
    // The total number of bytes the peer may send over the whole connection, not an increment. It
    // starts at the ring size and grows by every byte read.
    std::uint32_t creditToAdvertise;
    std::uint32_t totalSent;
    std::uint32_t peerCredit;
    // How many of the unsent bytes may go out now. Written data stays in the ring until a flush or
    // a full ring raises this.
    std::uint32_t ready;
    std::int32_t state;
    // The largest whole packet, header included, that the peer announced in its SYN. While it is 0
    // no data is sent.
    std::uint16_t peerWindow;
    // Set while the work item is queued and has not begun, so that the one item is not posted
    // twice.
    bool sendScheduled;
    std::uint8_t pendingFlags;
    std::uint8_t transmitSequence;
    std::uint8_t lastReceivedSequence;
    std::uint8_t options;
    std::uint8_t pendingWork;
    // A negative interval or timeout means that this timer is off.
    std::int32_t heartbeatInterval;
    std::int32_t intervalCountdown;
    std::int32_t configuredTimeout;
    std::int32_t effectiveTimeout;
    std::int32_t timeoutCountdown;
    std::uint32_t sendRuns;
    // Set by BspConnection_Free: no send is scheduled or started any more.
    bool freeing;
    BspRouter* router;
};

namespace {

// The router knows just the embedded socket, so the connection is found by subtracting the
// member's offset.
BspConnection* connectionOfSocket(BspSocket* socket) {
    return reinterpret_cast<BspConnection*>(reinterpret_cast<char*>(socket) -
                                            offsetof(BspConnection, socket));
}

BspConnection* connectionOfWork(BspWorkItem* item) {
    return reinterpret_cast<BspConnection*>(reinterpret_cast<char*>(item) - offsetof(BspConnection, work));
}

// Numbers on the wire are little-endian, whatever the byte order of the host.
std::uint32_t readU32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

void writeU16(std::uint8_t* bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}

void writeU32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

std::uint32_t smaller(std::uint32_t a, std::uint32_t b) {
    return a < b ? a : b;
}

// Unsigned subtraction stays right when the counters wrap.
std::uint32_t unsent(const BspConnection* c) {
    return c->written - c->taken;
}

void signalBoth(BspConnection* c) {
    BspCond_Broadcast(&c->readable);
    BspCond_Broadcast(&c->writable);
}

// The first error sticks.
void fail(BspConnection* c, std::int32_t error) {
    if (c->state >= 0) {
        c->state = error;
    }
    signalBoth(c);
}

bool closedOrClosing(std::int32_t state) {
    return state == kBspClosed || (state & 8) != 0;
}

// Posts the work item if there is something to send and a packet to send it with; the mutex must
// be held. Returning for want of a free packet loses nothing, since a successful completion calls
// this again.
void schedule(BspConnection* c) {
    if (c->freeing || c->sendScheduled || (c->ready == 0 && c->pendingFlags == 0) ||
        MsgList_Empty(&c->freePackets)) {
        return;
    }
    c->sendScheduled = true;
    BspWorkQueue_Post(&c->router->workQueue, &c->work);
}

// Called when the channel is done with a packet. It takes the mutex itself, so a packet must not
// be delivered or completed with the mutex held.
void completeSend(void* user, MsgPacket* packet, std::int32_t result) {
    BspConnection* c = static_cast<BspConnection*>(user);
    TransmitPacket* transmit = reinterpret_cast<TransmitPacket*>(packet);
    BspMutex_Lock(&c->mutex);
    // The packet goes back first, because schedule() does nothing while the free list is empty.
    MsgList_Append(&c->freePackets, &packet->link);
    if (result >= 0) {
        // Ring space becomes free here and not when the packet is built, as the channel reads the
        // bytes straight from the ring.
        c->released += transmit->payload;
        if (transmit->payload != 0) {
            BspCond_Broadcast(&c->writable);
        }
        schedule(c);
    } else {
        fail(c, result);
    }
    if (--c->inFlight == 0 && (c->pendingWork & kWorkCloserWaits) != 0) {
        signalBoth(c);
    }
    BspMutex_Unlock(&c->mutex);
}

// Sends one packet on each pass until neither flags nor sendable data remain, no packet is free,
// or a delivery fails.
void sendRoutine(BspWorkItem* item) {
    BspConnection* c = connectionOfWork(item);
    for (;;) {
        BspMutex_Lock(&c->mutex);
        ++c->sendRuns;
        // Cleared under the lock before the state is read, so that data or flags added later can
        // post the item again instead of relying on a run that has already looked.
        c->sendScheduled = false;
        // The signed difference survives wrapping: with peerCredit 5 and totalSent 0xFFFFFFFB the
        // credit is 10. A negative value counts as no window.
        std::int32_t credit = static_cast<std::int32_t>(c->peerCredit - c->totalSent);
        std::uint32_t window = credit > 0 ? static_cast<std::uint32_t>(credit) : 0;
        std::uint8_t flags = c->pendingFlags;
        std::uint32_t sendable = smaller(unsent(c), c->ready);
        std::int32_t state = c->state;
        std::uint32_t payload = 0;
        if (sendable != 0 && window != 0 &&
            (state == kBspPeerOpened || state == kBspConnecting || state == kBspOpen ||
             state == kBspPeerClosed)) {
            std::uint32_t header = (flags & kBspFlagSyn) != 0 ? kSynHeaderSize : kHeaderSize;
            // With peerWindow 128 and a 16-byte header the room is 112, so 300 sendable bytes and
            // a credit of 200 give a payload of 112. The rest follows on later passes.
            std::uint32_t room = c->peerWindow > header ? c->peerWindow - header : 0;
            payload = smaller(smaller(sendable, window), room);
            // A data flag that can carry no byte would be sent again and again.
            if (payload != 0) {
                flags |= kBspFlagData;
            }
        }
        // Flags that find no free packet stay in pendingFlags for a later run. A waiting closer is
        // woken here too, since it also waits for sendScheduled to clear.
        if (flags == 0 || c->freeing || MsgList_Empty(&c->freePackets)) {
            if (c->inFlight == 0 && (c->pendingWork & kWorkCloserWaits) != 0) {
                signalBoth(c);
            }
            BspMutex_Unlock(&c->mutex);
            return;
        }
        TransmitPacket* transmit = reinterpret_cast<TransmitPacket*>(MsgList_PopFront(&c->freePackets));
        c->pendingFlags = static_cast<std::uint8_t>(c->pendingFlags & ~flags);

        bool syn = (flags & kBspFlagSyn) != 0;
        std::uint32_t headerSize = syn ? kSynHeaderSize : kHeaderSize;
        transmit->payload = payload;
        transmit->fragments[0] = MsgFragment{transmit->header, headerSize};
        std::int32_t fragmentCount = 1;
        if (payload != 0) {
            // A payload across the ring's end takes two fragments: size 100, position 90 and 30
            // bytes give 10 bytes at 90 and 20 at 0, and the position moves on to 20.
            std::uint32_t first = smaller(payload, c->transmit.size - c->transmit.readPosition);
            transmit->fragments[fragmentCount++] =
                MsgFragment{c->transmit.base + c->transmit.readPosition, first};
            if (first < payload) {
                transmit->fragments[fragmentCount++] = MsgFragment{c->transmit.base, payload - first};
            }
            c->transmit.readPosition = (c->transmit.readPosition + payload) % c->transmit.size;
            c->taken += payload;
            c->ready -= payload;
        }
        transmit->packet.totalLength = headerSize + payload;
        // Counted before the lock is given up, so a thread that waits for inFlight to reach zero
        // cannot miss this packet.
        ++c->inFlight;
        std::uint8_t sequence = c->transmitSequence;
        std::uint32_t advertised = c->creditToAdvertise;
        c->totalSent += payload;
        c->transmitSequence = static_cast<std::uint8_t>(sequence + 1);

        std::uint8_t* h = transmit->header;
        // The first 8 bytes, the word and the addresses, are not counted: a 16-byte header with
        // 112 bytes of payload gives 120.
        std::uint32_t length = headerSize - 8 + payload;
        // The top four bits tell the two header forms apart, 2 with the extra SYN bytes and 1
        // without; receivePacket chooses its offsets by them.
        writeU32(h, (syn ? 0x28000000u : 0x18000000u) | length);
        writeU16(h + 4, c->socket.localAddress);
        writeU16(h + 6, c->socket.peerAddress);
        std::uint8_t* connection = h + 8;
        // A channel that has left the router's table may be freed: its pointer is not read, and
        // the connection fails with no route.
        MsgChannel* route = c->socket.route;
        std::int32_t unrouted = kBspProtocolError;
        if (route != nullptr && !BspRouter_HoldsRoute(c->router, route, c->socket.routeSerial)) {
            route = nullptr;
            unrouted = kBspNoRoute;
        }
        // The last two of the extra bytes carry the route's packet size, which the receiving side
        // stores as its peerWindow.
        if (syn) {
            h[8] = 0;
            h[9] = 0;
            writeU16(h + 10, static_cast<std::uint16_t>(route != nullptr ? route->mtu & 0xFFFF : 0));
            connection = h + 12;
        }
        connection[0] = 0;
        connection[1] = sequence;
        connection[2] = 0;
        connection[3] = flags;
        writeU32(connection + 4, advertised);
        // Each packet sent puts off the next keep-alive.
        c->intervalCountdown = c->heartbeatInterval;
        BspMutex_Unlock(&c->mutex);

        // Delivered without the mutex, because completeSend locks it and a channel may complete a
        // packet before deliver returns.
        std::int32_t result = route != nullptr ? route->deliver(route, &transmit->packet) : unrouted;
        if (result < 0) {
            BspMutex_Lock(&c->mutex);
            fail(c, result);
            // The refused packet is taken back here. This relies on a channel that returns an
            // error not completing the packet as well, or inFlight would be lowered twice.
            MsgList_Append(&c->freePackets, &transmit->packet.link);
            --c->inFlight;
            if (c->inFlight == 0 && (c->pendingWork & kWorkCloserWaits) != 0) {
                signalBoth(c);
            }
            BspMutex_Unlock(&c->mutex);
            return;
        }
    }
}

// Runs when a peer opens the connection and follows its wish: if it asks for a heartbeat, positive
// local values are kept and the defaults fill the others; if not, both timers are turned off.
void negotiateHeartbeat(BspConnection* c, bool requested) {
    if (requested) {
        c->effectiveTimeout = c->configuredTimeout > 0 ? c->configuredTimeout : kDefaultHeartbeatTimeout;
        c->heartbeatInterval = c->heartbeatInterval > 0 ? c->heartbeatInterval : kDefaultHeartbeatInterval;
    } else {
        c->effectiveTimeout = -1;
        c->heartbeatInterval = -1;
    }
}

// Copies into the receive ring; false when the payload does not fit the free space.
bool storeReceived(BspConnection* c, const MsgPacket* packet, std::uint32_t offset, std::uint32_t length) {
    // With a ring of 100, stored 250 and consumed 180, 70 bytes are waiting, so a payload of up to
    // 30 fits. Nothing is copied when it does not.
    if (length > c->receive.size - (c->stored - c->consumed)) {
        return false;
    }
    std::uint32_t first = smaller(length, c->receive.size - c->receive.writePosition);
    MsgPacket_Read(packet, offset, c->receive.base + c->receive.writePosition, first);
    MsgPacket_Read(packet, offset + first, c->receive.base, length - first);
    c->receive.writePosition = (c->receive.writePosition + length) % c->receive.size;
    c->stored += length;
    return true;
}

// Checks source and sequence, then handles SYN, data and FIN in that order, so one packet may
// carry several of them. Each path completes the packet once, after its bytes have been copied out
// and the mutex released.
void receivePacket(BspConnection* c, MsgPacket* packet) {
    std::uint8_t header[8];
    MsgPacket_Read(packet, 0, header, 8);
    std::uint32_t word0 = readU32(header);
    std::uint16_t source = static_cast<std::uint16_t>(header[4] | (header[5] << 8));
    bool kind2 = (word0 >> 28) == 2;
    std::uint32_t offset = kind2 ? 12 : 8;
    std::uint8_t path[4] = {0, 0, 0, 0};
    std::uint8_t connection[8];
    // A record too short for its headers is not looked at.
    if (packet->totalLength < offset + 8 || (kind2 && !MsgPacket_Read(packet, 8, path, 4)) ||
        !MsgPacket_Read(packet, offset, connection, 8)) {
        MsgPacket_Complete(packet, 0);
        return;
    }
    std::uint8_t sequence = connection[1];
    std::uint8_t flags = connection[3];
    std::uint32_t credit = readU32(connection + 4);
    std::uint32_t payloadOffset = offset + 8;
    std::uint32_t payload = packet->totalLength - payloadOffset;

    BspMutex_Lock(&c->mutex);
    // Every packet with complete headers restarts the timeout, even one that is then dropped for
    // its source.
    c->timeoutCountdown = c->effectiveTimeout;
    // A packet from another address is ignored without failing the connection.
    bool go = source == c->expectedSource;
    if (go && (flags & kBspFlagSyn) == 0) {
        // Sequence numbers run modulo 256, so 0 follows 255; a gap or a repeat ends the
        // connection. A SYN is exempt and sets the starting number instead.
        if (sequence != static_cast<std::uint8_t>(c->lastReceivedSequence + 1)) {
            fail(c, kBspProtocolError);
            go = false;
        }
        c->lastReceivedSequence = sequence;
    }
    if (go && (flags & kBspFlagSyn) != 0) {
        // A SYN on a closed connection means that the peer opens it; while connecting it completes
        // our own opening. In other states it is an error.
        if (c->state == kBspClosed) {
            negotiateHeartbeat(c, (flags & kBspFlagHeartbeatRequest) != 0);
            c->state = kBspPeerOpened;
        } else if (c->state == kBspConnecting) {
            c->state = kBspOpen;
        } else {
            fail(c, kBspProtocolError);
            go = false;
        }
        if (go) {
            if (kind2) {
                c->peerWindow = static_cast<std::uint16_t>(path[2] | (path[3] << 8));
            }
            c->socket.peerAddress = source;
            c->expectedSource = source;
            c->lastReceivedSequence = sequence;
            c->peerCredit = credit;
            signalBoth(c);
        }
    }
    if (go && (flags & (kBspFlagData | kBspFlagWindowUpdate)) != 0) {
        // Data still counts while we are closing, since the peer may not have sent its FIN yet. On
        // a closed connection, or after the peer's FIN, it is dropped without an error.
        if (c->state == kBspOpen || c->state == kBspClosing) {
            if (credit != c->peerCredit) {
                BspCond_Broadcast(&c->writable);
            }
            if (payload != 0) {
                BspCond_Broadcast(&c->readable);
            }
            c->peerCredit = credit;
            // A peer that keeps to the advertised credit cannot overfill the ring, so a payload
            // that does not fit is a protocol error.
            if (!storeReceived(c, packet, payloadOffset, payload)) {
                fail(c, kBspProtocolError);
                go = false;
            } else {
                // The new credit may let out data that was held back.
                schedule(c);
            }
        } else if (c->state != kBspClosed && c->state != kBspPeerClosed) {
            fail(c, kBspProtocolError);
            go = false;
        }
    }
    if (go && (flags & kBspFlagFin) != 0) {
        // Whichever side closes first, the connection is over when both FINs have passed: from
        // open the peer's FIN leaves our own to be sent, from closing it is the last.
        if (c->state == kBspOpen) {
            c->state = kBspPeerClosed;
        } else if (c->state == kBspClosing) {
            c->state = kBspClosed;
        } else {
            fail(c, kBspProtocolError);
        }
        signalBoth(c);
    }
    BspMutex_Unlock(&c->mutex);
    MsgPacket_Complete(packet, 0);
}

// Advances the timers by the elapsed time and does the work that reads and writes left for later.
// With an interval of 1000 and ticks of 300 the countdown runs 700, 400, 100, -200, so the fourth
// tick asks for a keep-alive.
void tick(BspConnection* c, std::uint32_t elapsed) {
    BspMutex_Lock(&c->mutex);
    std::int32_t step = static_cast<std::int32_t>(elapsed);
    if (c->state >= 0) {
        // An expired countdown stays at or below zero until the next packet is sent, so one expiry
        // asks for one keep-alive.
        if (c->intervalCountdown > 0) {
            c->intervalCountdown -= step;
            if (c->intervalCountdown <= 0 && !closedOrClosing(c->state)) {
                c->pendingFlags |= kBspFlagKeepAlive;
                schedule(c);
            }
        }
        if (c->timeoutCountdown > 0) {
            c->timeoutCountdown -= step;
            if (c->timeoutCountdown <= 0) {
                fail(c, kBspTimedOut);
            }
        }
    }
    // Reads leave their window update to the tick, so many small reads within one tick cost a
    // single packet.
    if ((c->pendingWork & kWorkWindowUpdate) != 0) {
        c->pendingWork &= ~kWorkWindowUpdate;
        if (!closedOrClosing(c->state)) {
            c->pendingFlags |= kBspFlagWindowUpdate;
            schedule(c);
        }
    }
    // Likewise, several small writes with auto-flush on go out together.
    if ((c->pendingWork & kWorkFlush) != 0) {
        c->pendingWork &= ~kWorkFlush;
        if (unsent(c) != 0) {
            c->ready = unsent(c);
            schedule(c);
        }
    }
    BspMutex_Unlock(&c->mutex);
}

void handleEvent(BspSocket* socket, std::int32_t event, MsgPacket* packet, std::uint32_t elapsed) {
    BspConnection* c = connectionOfSocket(socket);
    if (event == kBspEventPacket) {
        receivePacket(c, packet);
    } else if (event == kBspEventTick) {
        tick(c, elapsed);
    }
}

// Releases everything unsent for sending; the mutex must be held. With wait set it returns once
// the last byte has been put into a packet, which does not mean that the peer has received it.
std::int32_t flushLocked(BspConnection* c, bool wait) {
    if (!wait) {
        if (unsent(c) != 0) {
            c->pendingWork &= ~kWorkFlush;
            c->ready = unsent(c);
            schedule(c);
        }
        return 0;
    }
    while (unsent(c) != 0) {
        if (c->state < 0) {
            return c->state;
        }
        if (c->state != kBspOpen) {
            return 0;
        }
        // Set again on every pass, as a writer may add bytes while this thread waits with the
        // mutex released.
        c->ready = unsent(c);
        schedule(c);
        BspCond_Wait(&c->writable, &c->mutex);
    }
    return 0;
}

std::int32_t streamRead(BspConnection* c, void* buffer, std::int32_t count) {
    return BspConnection_Read(c, buffer, count);
}

std::int32_t streamWrite(BspConnection* c, const void* data, std::int32_t count) {
    return BspConnection_Write(c, data, count);
}

std::int32_t streamSkip(BspConnection* c, std::int32_t count, std::int32_t mode) {
    return BspConnection_Skip(c, count, mode);
}

std::int32_t streamFlush(BspConnection* c, bool wait) {
    return BspConnection_Flush(c, wait);
}

const BspStreamOps kStreamOps = {streamRead, streamWrite, streamSkip, streamFlush};

// Empties both rings but keeps their memory. No packet may be in flight, or its completion would
// add to the fresh counters.
void resetRings(BspConnection* c) {
    c->receive.readPosition = c->receive.writePosition = 0;
    c->transmit.readPosition = c->transmit.writePosition = 0;
    c->consumed = c->stored = 0;
    c->taken = c->released = c->written = 0;
}

} // namespace

// Makes a closed connection, or returns null without a router, with a ring size of zero or when
// memory runs out.
BspConnection* BspConnection_New(std::uint32_t receiveSize, std::uint32_t transmitSize) {
    BspRouter* router = MsgRouter_Get();
    if (router == nullptr || receiveSize == 0 || transmitSize == 0) {
        return nullptr;
    }
    BspConnection* c = new (std::nothrow) BspConnection{};
    if (c == nullptr) {
        return nullptr;
    }
    // Both rings share one allocation with the receive ring first, which is why BspConnection_Free
    // deletes through receive.base alone.
    std::uint8_t* rings = new (std::nothrow) std::uint8_t[std::size_t{receiveSize} + transmitSize];
    if (rings == nullptr) {
        delete c;
        return nullptr;
    }
    c->ops = &kStreamOps;
    c->router = router;
    BspMutex_Init(&c->mutex);
    BspCond_Init(&c->readable);
    BspCond_Init(&c->writable);
    MsgList_Init(&c->socket.link);
    c->socket.handler = handleEvent;
    c->receive = Ring{rings, receiveSize, 0, 0};
    c->transmit = Ring{rings + receiveSize, transmitSize, 0, 0};
    MsgList_Init(&c->freePackets);
    for (TransmitPacket& transmit : c->packets) {
        transmit.packet.complete = completeSend;
        transmit.packet.user = c;
        transmit.packet.fragments = transmit.fragments;
        MsgList_Append(&c->freePackets, &transmit.packet.link);
    }
    c->work.queue = nullptr;
    c->work.function = sendRoutine;
    c->state = kBspClosed;
    c->options = kOptionAutoFlush;
    // The heartbeat stays off until BspConnection_SetHeartbeat or a peer's request turns it on.
    c->heartbeatInterval = -1;
    c->intervalCountdown = -1;
    c->configuredTimeout = 0;
    c->effectiveTimeout = -1;
    c->timeoutCountdown = -1;
    c->transmitSequence = 1;
    c->creditToAdvertise = receiveSize;
    return c;
}

// The order matters: close, unbind so that no more events arrive, forbid new sends, cancel a
// queued one, wait out a running one, and then wait for the packets still in flight before the
// memory goes.
void BspConnection_Free(BspConnection* c) {
    if (c == nullptr || MsgRouter_Get() == nullptr) {
        return;
    }
    BspConnection_Close(c);
    if (c->socket.table != nullptr) {
        BspEndpointTable_Unbind(c->socket.table, &c->socket);
    }
    BspMutex_Lock(&c->mutex);
    c->freeing = true;
    BspMutex_Unlock(&c->mutex);
    BspWorkQueue_Cancel(&c->router->workQueue, &c->work);
    // A send routine already running on the router thread may still hand a packet to the
    // channel (a keep-alive of the tick that timed the connection out): the drain lock waits it
    // out before the packets in flight are counted, or one of them would outlive the connection.
    BspMutex_Lock(&c->router->workQueue.drainMutex);
    BspMutex_Unlock(&c->router->workQueue.drainMutex);
    // The channel still owns the packets in flight and completes them into this connection.
    BspMutex_Lock(&c->mutex);
    c->pendingWork |= kWorkCloserWaits;
    while (c->inFlight != 0) {
        BspCond_Wait(&c->readable, &c->mutex);
    }
    BspMutex_Unlock(&c->mutex);
    BspMutex_Destroy(&c->mutex);
    delete[] c->receive.base;
    delete c;
}

const BspStreamOps* BspConnection_StreamOps(BspConnection* c) {
    return c->ops;
}

std::int32_t BspConnection_Bind(BspConnection* c, std::uint16_t address, std::uint16_t* localAddress) {
    std::int32_t result = BspEndpointTable_Bind(&c->router->endpoints, &c->socket, address);
    // The caller's variable is written on success alone, and the pointer may be null.
    if (result == 0 && localAddress != nullptr) {
        *localAddress = c->socket.localAddress;
    }
    return result;
}

// A timeout of zero or less turns off both timers, whatever the interval. The running countdowns
// are not touched: a new timeout applies from the next connect or received packet, a new interval
// from the next connect or sent packet.
std::int32_t BspConnection_SetHeartbeat(BspConnection* c, std::int32_t timeout, std::int32_t interval) {
    BspMutex_Lock(&c->mutex);
    c->configuredTimeout = timeout;
    if (timeout > 0) {
        c->effectiveTimeout = timeout;
        c->heartbeatInterval = interval;
    } else {
        c->effectiveTimeout = -1;
        c->heartbeatInterval = -1;
    }
    BspMutex_Unlock(&c->mutex);
    return 0;
}

std::int32_t BspConnection_SetAutoFlush(BspConnection* c, bool on) {
    BspMutex_Lock(&c->mutex);
    if (on) {
        c->options |= kOptionAutoFlush;
        // Turning it on also releases what was written before, which no pending flush may cover.
        if (unsent(c) != 0) {
            c->ready = unsent(c);
            schedule(c);
        }
    } else {
        c->options &= ~kOptionAutoFlush;
    }
    BspMutex_Unlock(&c->mutex);
    return 0;
}

// Opens the connection and blocks until the peer answers or an error sets in. A failed connection
// may be connected again without being closed first.
std::int32_t BspConnection_Connect(BspConnection* c, std::uint16_t peerAddress) {
    BspMutex_Lock(&c->mutex);
    if (c->state > 0) {
        BspMutex_Unlock(&c->mutex);
        return kBspProtocolError;
    }
    c->state = kBspClosed;
    // Packets of the failed connection still in flight point into the rings and would add
    // their payloads to the new counters when they complete.
    c->pendingWork |= kWorkCloserWaits;
    while (c->inFlight != 0) {
        BspCond_Wait(&c->readable, &c->mutex);
    }
    c->pendingWork &= ~kWorkCloserWaits;
    resetRings(c);
    c->totalSent = 0;
    c->creditToAdvertise = c->receive.size;
    c->pendingFlags = 0;
    c->transmitSequence = 1;
    c->sendScheduled = false;
    c->ready = 0;
    c->expectedSource = peerAddress;
    c->socket.peerAddress = peerAddress;
    if (peerAddress == 0) {
        c->socket.route = nullptr;
        c->socket.routeSerial = 0;
        c->peerWindow = 0;
    } else {
        // The serial is kept with the route so that sendRoutine can tell whether this channel is
        // still in the table before it touches the pointer.
        c->socket.route = BspRouter_FindRoute(c->router, peerAddress, &c->socket.routeSerial);
        if (c->socket.route == nullptr) {
            c->expectedSource = 0;
            c->socket.peerAddress = 0;
            c->state = kBspNoRoute;
            signalBoth(c);
            BspMutex_Unlock(&c->mutex);
            return kBspNoRoute;
        }
    }
    c->pendingFlags = kBspFlagSyn;
    // The peer is asked for a heartbeat only if this side has one, so both ends run with it or
    // both without.
    if (c->effectiveTimeout > 0) {
        c->pendingFlags |= kBspFlagHeartbeatRequest;
    }
    c->state = kBspConnecting;
    schedule(c);
    // The timeout starts before the wait below, so a silent peer ends it with kBspTimedOut. With
    // the heartbeat off the wait has no time limit.
    c->timeoutCountdown = c->effectiveTimeout;
    c->intervalCountdown = c->heartbeatInterval;
    // A peer that opened and closed before this thread woke did open the connection: waiting on
    // for the open state would wait for ever.
    while (c->state != kBspOpen && c->state != kBspPeerClosed && c->state >= 0) {
        BspCond_Wait(&c->readable, &c->mutex);
    }
    std::int32_t result = c->state >= 0 ? 0 : c->state;
    if (result < 0) {
        c->timeoutCountdown = -1;
        c->intervalCountdown = -1;
    }
    BspMutex_Unlock(&c->mutex);
    return result;
}

// Blocks until count bytes have arrived. Bytes already stored are handed over first, even after a
// failure. Once the ring is empty, a failed connection returns its error and one that is no longer
// open returns the shorter count reached so far.
std::int32_t BspConnection_Read(BspConnection* c, void* buffer, std::int32_t count) {
    BspMutex_Lock(&c->mutex);
    // A read of nothing still asks for a window update on the next tick.
    if (count <= 0) {
        c->pendingWork |= kWorkWindowUpdate;
        BspMutex_Unlock(&c->mutex);
        return 0;
    }
    std::uint8_t* target = static_cast<std::uint8_t*>(buffer);
    std::uint32_t done = 0;
    std::uint32_t wanted = static_cast<std::uint32_t>(count);
    while (done < wanted) {
        std::uint32_t stored = c->stored - c->consumed;
        if (stored == 0) {
            if (c->state < 0 || c->state != kBspOpen) {
                std::int32_t result = c->state < 0 ? c->state : static_cast<std::int32_t>(done);
                BspMutex_Unlock(&c->mutex);
                return result;
            }
            // The peer must hear of the freed space before this thread sleeps. With a ring of 100
            // and a read of 250, the peer's credit is used up after 100 bytes, and both sides
            // could wait for each other.
            if (done != 0) {
                c->pendingFlags |= kBspFlagWindowUpdate;
                schedule(c);
            }
            BspCond_Wait(&c->readable, &c->mutex);
            continue;
        }
        std::uint32_t amount = smaller(stored, wanted - done);
        std::uint32_t position = c->receive.readPosition;
        std::uint32_t first = smaller(amount, c->receive.size - position);
        // The copy runs unlocked because the receive path writes to free space alone, and these
        // bytes are not free until consumed moves on below. Two readers at once would copy from
        // the same position.
        BspMutex_Unlock(&c->mutex);
        if (target != nullptr) {
            std::memcpy(target + done, c->receive.base + position, first);
            std::memcpy(target + done + first, c->receive.base, amount - first);
        }
        BspMutex_Lock(&c->mutex);
        c->receive.readPosition = (position + amount) % c->receive.size;
        c->consumed += amount;
        // Every byte taken out lets the peer send one more.
        c->creditToAdvertise += amount;
        done += amount;
    }
    c->pendingWork |= kWorkWindowUpdate;
    BspMutex_Unlock(&c->mutex);
    return count;
}

// Copies the data into the transmit ring and blocks while it is full. Returning count means that
// everything is in the ring, not that it was sent.
std::int32_t BspConnection_Write(BspConnection* c, const void* data, std::int32_t count) {
    BspMutex_Lock(&c->mutex);
    const std::uint8_t* source = static_cast<const std::uint8_t*>(data);
    std::uint32_t done = 0;
    std::uint32_t wanted = count > 0 ? static_cast<std::uint32_t>(count) : 0;
    while (done < wanted) {
        // Checked before each piece, so an error can come back after part of the data has already
        // gone into the ring.
        if (c->state != kBspOpen) {
            // A failed connection reports its error, as every other blocked call does.
            std::int32_t result = c->state < 0 ? c->state : kBspProtocolError;
            BspMutex_Unlock(&c->mutex);
            return result;
        }
        // Bytes in flight still take up space: with a ring of 100, written 250 and released 190,
        // 60 are held and 40 are free.
        std::uint32_t space = c->transmit.size - (c->written - c->released);
        if (space != 0) {
            std::uint32_t amount = smaller(space, wanted - done);
            std::uint32_t position = c->transmit.writePosition;
            std::uint32_t first = smaller(amount, c->transmit.size - position);
            // The sender does not read past written, which moves on only after the copy, so the
            // mutex can be released. This allows one writer at a time.
            BspMutex_Unlock(&c->mutex);
            std::memcpy(c->transmit.base + position, source + done, first);
            std::memcpy(c->transmit.base, source + done + first, amount - first);
            BspMutex_Lock(&c->mutex);
            c->transmit.writePosition = (position + amount) % c->transmit.size;
            c->written += amount;
            done += amount;
            continue;
        }
        // The ring is full. With peerWindow 128 a full packet carries 112 bytes: 200 unsent bytes
        // make 112 ready, while 40 unsent bytes in a ring of 256 are held until completions make
        // room, which avoids small packets. A ring smaller than 112 could not fill a packet, so
        // all it holds is made ready.
        std::uint32_t waiting = unsent(c);
        bool makeReady = true;
        if (c->peerWindow > kHeaderSize) {
            std::uint32_t most = c->peerWindow - kHeaderSize;
            if (waiting >= most) {
                waiting = most;
            } else if (c->transmit.size >= most) {
                // The ring is mostly in flight: its completions free space.
                makeReady = false;
            }
        }
        if (makeReady) {
            c->pendingWork &= ~kWorkFlush;
            c->ready = waiting;
            schedule(c);
        }
        BspCond_Wait(&c->writable, &c->mutex);
    }
    // The tail of the data goes out on the next tick. Without auto-flush it stays until a flush, a
    // close or a full ring.
    if ((c->options & kOptionAutoFlush) != 0) {
        c->pendingWork |= kWorkFlush;
    }
    BspMutex_Unlock(&c->mutex);
    return count;
}

// A read without a target, so it blocks and returns credit just as a read does.
std::int32_t BspConnection_Skip(BspConnection* c, std::int32_t count, std::int32_t mode) {
    if (mode == 0 || count < 0) {
        return kBspBadArgument;
    }
    return BspConnection_Read(c, nullptr, count);
}

std::int32_t BspConnection_Flush(BspConnection* c, bool wait) {
    BspMutex_Lock(&c->mutex);
    std::int32_t result = flushLocked(c, wait);
    BspMutex_Unlock(&c->mutex);
    return result;
}

// Sends nothing to the peer; it sets the error and wakes the blocked calls, which then return it.
std::int32_t BspConnection_Abort(BspConnection* c) {
    BspMutex_Lock(&c->mutex);
    fail(c, kBspAborted);
    BspMutex_Unlock(&c->mutex);
    return 0;
}

// Sends the remaining data and a FIN, then blocks until the peer has closed too and our last
// packet is done.
std::int32_t BspConnection_Close(BspConnection* c) {
    BspMutex_Lock(&c->mutex);
    if (c->state == kBspOpen) {
        flushLocked(c, true);
    }
    // Read again after the flush, which releases the mutex while it waits, so the connection may
    // have failed or been closed by the peer meanwhile.
    std::int32_t state = c->state;
    if (state == kBspClosed) {
        BspMutex_Unlock(&c->mutex);
        return 0;
    }
    // Closing a failed connection clears its error and succeeds.
    if (state < 0) {
        c->state = kBspClosed;
        BspMutex_Unlock(&c->mutex);
        return 0;
    }
    if (state == kBspOpen) {
        c->state = kBspClosing;
    } else if (state == kBspPeerClosed) {
        // The peer's FIN is already here, so our own completes the exchange.
        c->state = kBspClosed;
    } else {
        BspMutex_Unlock(&c->mutex);
        return kBspProtocolError;
    }
    c->pendingFlags |= kBspFlagFin;
    schedule(c);
    c->pendingWork |= kWorkCloserWaits;
    // Waiting for sendScheduled and inFlight as well makes sure that the FIN has left before this
    // returns. kBspPeerOpened counts as closed, because a new SYN may arrive between the closing
    // and this thread's waking.
    while (c->state >= 0 &&
           ((c->state != kBspClosed && c->state != kBspPeerOpened) || c->sendScheduled || c->inFlight != 0)) {
        BspCond_Wait(&c->readable, &c->mutex);
    }
    c->pendingWork &= ~kWorkCloserWaits;
    std::int32_t result = c->state < 0 ? c->state : 0;
    BspMutex_Unlock(&c->mutex);
    return result;
}

// The value may be out of date as soon as the mutex is released; a negative one is the
// connection's error.
std::int32_t BspConnection_State(BspConnection* c) {
    BspMutex_Lock(&c->mutex);
    std::int32_t state = c->state;
    BspMutex_Unlock(&c->mutex);
    return state;
}

std::uint16_t BspConnection_LocalAddress(BspConnection* c) {
    return c->socket.localAddress;
}
