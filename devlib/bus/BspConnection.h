#pragma once
// A flow-controlled, ordered byte stream between a local endpoint of the router and an address
// on the device: SYN exchange (which learns the path's window), 8-bit sequence numbers, an
// absolute byte credit, optional heartbeats and a FIN exchange. Reads and writes block the
// caller; sending and receiving run on the router thread, the heartbeat clock on its 10 ms tick.
// There is no retransmission: a gap or a violation fails the connection.
//
// Connection header after the router header (and the path header of kind 2): byte 0, byte
// sequence, byte 0, byte flags, u32 credit.

#include <cstdint>

constexpr std::uint8_t kBspFlagSyn = 0x01;
constexpr std::uint8_t kBspFlagFin = 0x02;
constexpr std::uint8_t kBspFlagData = 0x04;
constexpr std::uint8_t kBspFlagWindowUpdate = 0x08;
constexpr std::uint8_t kBspFlagKeepAlive = 0x10;
constexpr std::uint8_t kBspFlagHeartbeatRequest = 0x20;

// States: a bit set of peer opened (1), local open sent (2), peer closed (4), local close sent
// (8); negative: failed with that code.
constexpr std::int32_t kBspClosed = 0;
constexpr std::int32_t kBspPeerOpened = 1;
constexpr std::int32_t kBspConnecting = 2;
constexpr std::int32_t kBspOpen = 3;
constexpr std::int32_t kBspPeerClosed = 7;
constexpr std::int32_t kBspClosing = 11;
constexpr std::int32_t kBspAborted = -12;

struct BspConnection;

struct BspStreamOps {
    std::int32_t (*read)(BspConnection* connection, void* buffer, std::int32_t count);
    std::int32_t (*write)(BspConnection* connection, const void* data, std::int32_t count);
    std::int32_t (*skip)(BspConnection* connection, std::int32_t count, std::int32_t mode);
    std::int32_t (*flush)(BspConnection* connection, bool wait);
};

// Null when no router exists or memory is short; otherwise closed, unbound, heartbeats off and
// auto-flush on.
BspConnection* BspConnection_New(std::uint32_t receiveSize, std::uint32_t transmitSize);
void BspConnection_Free(BspConnection* connection);
const BspStreamOps* BspConnection_StreamOps(BspConnection* connection);

// Binds to local index address & 0xFF (0: any free index from 128); 0, -6 or -19.
std::int32_t BspConnection_Bind(BspConnection* connection, std::uint16_t address,
                                std::uint16_t* localAddress);
// timeout > 0 turns heartbeats on with that timeout and interval (ms); otherwise off.
std::int32_t BspConnection_SetHeartbeat(BspConnection* connection, std::int32_t timeout,
                                        std::int32_t interval);
std::int32_t BspConnection_SetAutoFlush(BspConnection* connection, bool on);

// Blocks until open (0) or failed (the negative state).
std::int32_t BspConnection_Connect(BspConnection* connection, std::uint16_t peerAddress);
// Blocks until count bytes were read (a null buffer discards them); fewer when the stream ends.
std::int32_t BspConnection_Read(BspConnection* connection, void* buffer, std::int32_t count);
// Blocks until count bytes are in the transmit ring; -4 when the connection is not open.
std::int32_t BspConnection_Write(BspConnection* connection, const void* data, std::int32_t count);
// -43 for mode 0 or a negative count; otherwise reads and discards count bytes.
std::int32_t BspConnection_Skip(BspConnection* connection, std::int32_t count, std::int32_t mode);
std::int32_t BspConnection_Flush(BspConnection* connection, bool wait);
// Marks the connection failed (-12 unless it failed already) and wakes every thread blocked on
// it; 0.
std::int32_t BspConnection_Abort(BspConnection* connection);
// Closes gracefully and blocks until done; on a failed connection only resets it to closed.
std::int32_t BspConnection_Close(BspConnection* connection);

std::int32_t BspConnection_State(BspConnection* connection);
std::uint16_t BspConnection_LocalAddress(BspConnection* connection);
