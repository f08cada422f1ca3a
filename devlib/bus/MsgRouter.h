#pragma once
// The device bus router: one per process. Channels hand it buffers of router records; it splits
// them on its own thread, looks every destination up in its routing table and hands the record
// to a channel for transmission or to a local endpoint. Plain functions over records with
// function pointers; results are 0 or one of the small negative codes below.
//
// Record layout (little-endian): u32 word 0 (kind bits 28-31, subkind 26-27, payload length n
// bits 0-15), u16 source, u16 destination, n payload bytes; records follow each other at
// (n + 11) & ~3 bytes. Kind 2 payloads begin with the path header {hop, 0, u16 window}.

#include <atomic>
#include <cstdint>

constexpr std::int32_t kBspFailed = -1;
constexpr std::int32_t kBspBadBuffer = -3;
constexpr std::int32_t kBspProtocolError = -4;
constexpr std::int32_t kBspInUse = -6;
constexpr std::int32_t kBspNoResource = -19;
constexpr std::int32_t kBspNoRoute = -21;
constexpr std::int32_t kBspTimedOut = -28;
constexpr std::int32_t kBspTableFull = -31;
constexpr std::int32_t kBspUnroutable = -34;
constexpr std::int32_t kBspBadArgument = -43;

constexpr std::uint16_t kBspRouterAddress = 0x2000;
constexpr std::uint32_t kMsgBufferRecords = 2;

struct BspRouter;
struct MsgChannel;

struct MsgLink {
    MsgLink* next;
    MsgLink* prev;
};

struct MsgFragment {
    std::uint8_t* data;
    std::uint32_t length;
};

// One record on its way: fragments are read in order until totalLength bytes are covered.
struct MsgPacket {
    MsgLink link;
    void (*complete)(void* user, MsgPacket* packet, std::int32_t result);
    void* user;
    std::uint32_t totalLength;
    MsgFragment* fragments;
    MsgFragment fragment;
};

// Completes a packet handed to a channel or an endpoint.
inline void MsgPacket_Complete(MsgPacket* packet, std::int32_t result) {
    packet->complete(packet->user, packet, result);
}

// Copies length bytes from offset of the packet's record; false when the record is shorter.
bool MsgPacket_Read(const MsgPacket* packet, std::uint32_t offset, void* out, std::uint32_t length);

// A block of records handed in by a channel; it goes back through the channel's release.
struct MsgBuffer {
    MsgLink link;
    std::uint32_t type;
    MsgChannel* channel;
    std::uint8_t* data;
    std::uint32_t length;
    std::atomic<std::int32_t> outstanding;
};

struct MsgChannel {
    BspRouter* router;
    // The largest record the channel carries; its low 16 bits clamp path windows.
    std::uint32_t mtu;
    // 0 or more: the channel owns the packet and completes it later.
    std::int32_t (*deliver)(MsgChannel* channel, MsgPacket* packet);
    void (*release)(MsgChannel* channel, MsgBuffer* buffer, std::int32_t result);
    void* owner;
};

// Creates the router on the first call, else counts one more reference; 0 or -1.
std::int32_t MsgRouter_Init(std::uint16_t address);
// Drops one reference; the last destroys the router. 0, or -1 when there was none.
std::int32_t MsgRouter_Term();
BspRouter* MsgRouter_Get();

std::int32_t MsgRouter_AddChannel(BspRouter* router, MsgChannel* channel);
// Appends {id, mask, channel}; -31 when the table holds 64 entries. flags is not used.
std::int32_t MsgRouter_AddRoutingEntry(BspRouter* router, std::uint16_t id, std::uint16_t mask,
                                       std::uint32_t flags, MsgChannel* channel);
std::int32_t MsgRouter_RemoveRoutingEntries(BspRouter* router, MsgChannel* channel);
// The channel of the entry with the smallest matching mask (the earliest among equals), or null.
MsgChannel* MsgRouter_FindRoute(BspRouter* router, std::uint16_t address);

// Queues a buffer for the router thread; safe from any thread. Returns 0.
std::int32_t MsgChannel_HandleInPacket(BspRouter* router, MsgBuffer* buffer);
