#pragma once
// A floor unit's message port: its open ends with the handshake that tells the unit's endpoint
// which service the connection is for. The handshake is the frame {u16 kind, u16 channel, u32
// length 1, the channel byte}: mode 1 {0, 3} (no reply), 2 {1, 6}, 3 {1, 2}, 4 {1, 5}, 5 {1, 4};
// every other mode answers with a frame header and a payload, of which only the length is
// looked at.

#include "devlib/channel/KxBspMsgPort.h"

#include <cstdint>

constexpr std::int32_t kPortModeNotAllowed = -9105;
constexpr std::int32_t kPortEmptyReply = -9122;
constexpr std::int32_t kPortShortReply = -9123;
constexpr std::int32_t kPortShortWrite = -9124;
constexpr std::int32_t kPortBusFailure = -9300;

class KxOrvexMsgPort : public KxBspMsgPort {
public:
    static constexpr std::uint32_t kReplyBufferSize = 4096;
    static constexpr std::uint32_t kFrameHeader = 8;

    KxOrvexMsgPort(KxPortMode mode, std::uint32_t localIndex, std::uint32_t remoteAddress,
                   std::uint32_t heartbeatTimeout, std::uint32_t heartbeatInterval);

    // 0, 2 when already open, the result of changeMode, or -9300 for any failure of the bus part.
    std::int32_t open() override;
    // Allowed: 1, 3 and 4 among themselves, 2 to 2, 5 to 5; else -9105 with nothing sent.
    // "WillChangePortMode" comes first in every case, "DidChangePortMode" after a handshake
    // that succeeded.
    std::int32_t changeMode(KxPortMode newMode) override;
    // 0, -9105 for a mode outside 1 to 5, -9124 short write, -9123 short reply header, -9122
    // empty reply. A reply longer than the buffer is read to its end; what does not fit is
    // dropped.
    virtual std::int32_t handshake(KxPortMode mode);
    virtual std::int32_t reservedOrvex() { return 0; }

    // The last handshake reply: the frame header and as much payload as fits.
    const std::uint8_t* replyBuffer() const { return m_replyBuffer; }

private:
    std::uint8_t m_replyBuffer[kReplyBufferSize];
};
