/*
 * Adds a mode handshake to the bus port: open connects and then confirms the constructed mode
 * through changeMode, the same path that later changes take. The new mode is stored only once the
 * handshake has succeeded. The handshake reads its reply from the port's own stream, so no other
 * reader may be active meanwhile.
 */
#include "devlib/channel/KxOrvexMsgPort.h"

#include "platform/win32/WinSync.h"

#include <cstring>

namespace {

constexpr std::uint32_t kUpdateSettleMs = 50;

// Kind 0 is sent without waiting for an answer, kind 1 expects a reply.
struct HandshakeFrame {
    std::uint16_t kind;
    std::uint16_t channel;
};

bool frameFor(KxPortMode mode, HandshakeFrame& frame) {
    switch (mode) {
    case kUpdateMode:
        frame = {0, 3};
        return true;
    case kEditorMode:
        frame = {1, 6};
        return true;
    case kLibrarianMode:
        frame = {1, 2};
        return true;
    case kDeviceInfoMode:
        frame = {1, 5};
        return true;
    case kOrvexNotificationMode:
        frame = {1, 4};
        return true;
    default:
        return false;
    }
}

// The three update-group modes may change into one another; the other two may only be confirmed,
// which open needs. Librarian to update passes, editor to editor passes, editor to update does
// not.
bool allowed(KxPortMode from, KxPortMode to) {
    auto updateGroup = [](KxPortMode mode) {
        return mode == kUpdateMode || mode == kLibrarianMode || mode == kDeviceInfoMode;
    };
    if (updateGroup(to)) {
        return updateGroup(from);
    }
    return (to == kEditorMode || to == kOrvexNotificationMode) && from == to;
}

KxVariant modeChange(KxPortMode from, KxPortMode to) {
    KxVariant info;
    info.setToDictionary();
    info.valueForKey("oldMode") = KxVariant(static_cast<std::uint32_t>(from));
    info.valueForKey("newMode") = KxVariant(static_cast<std::uint32_t>(to));
    return info;
}

} // namespace

KxOrvexMsgPort::KxOrvexMsgPort(KxPortMode mode, std::uint32_t localIndex, std::uint32_t remoteAddress,
                               std::uint32_t heartbeatTimeout, std::uint32_t heartbeatInterval)
    : KxBspMsgPort(mode, localIndex, remoteAddress, heartbeatTimeout, heartbeatInterval), m_replyBuffer{} {}

std::int32_t KxOrvexMsgPort::open() {
    const std::int32_t result = KxBspMsgPort::open();
    // An open port has been through its handshake call already, so none is sent again.
    if (result == 2) {
        return 2;
    }
    if (result != 0) {
        return kPortBusFailure;
    }
    // Without a connection the base open also returned 0; the write then fails and this returns
    // kPortShortWrite. After a failed handshake the connection is still open until close is
    // called.
    return changeMode(mode());
}

std::int32_t KxOrvexMsgPort::changeMode(KxPortMode newMode) {
    const KxPortMode current = mode();
    const KxVariant info = modeChange(current, newMode);
    // Sent before the check, so a refused or failed change gives this notice without a
    // DidChangePortMode.
    notifyObservers("WillChangePortMode", info);
    if (!allowed(current, newMode)) {
        return kPortModeNotAllowed;
    }
    const std::int32_t result = handshake(newMode);
    if (result != 0) {
        return result;
    }
    m_mode = newMode;
    notifyObservers("DidChangePortMode", info);
    return 0;
}

std::int32_t KxOrvexMsgPort::handshake(KxPortMode mode) {
    HandshakeFrame frame{};
    if (!frameFor(mode, frame)) {
        return kPortModeNotAllowed;
    }
    // Kind and channel take two bytes each, then a four-byte length of 1 and one payload byte that
    // repeats the channel, low bytes first. Editor mode sends 01 00 06 00 01 00 00 00 06.
    const std::uint8_t message[9] = {static_cast<std::uint8_t>(frame.kind),
                                     static_cast<std::uint8_t>(frame.kind >> 8),
                                     static_cast<std::uint8_t>(frame.channel),
                                     static_cast<std::uint8_t>(frame.channel >> 8),
                                     1,
                                     0,
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(frame.channel)};
    if (write(message, sizeof message) != static_cast<std::int32_t>(sizeof message)) {
        return kPortShortWrite;
    }
    if (frame.kind == 0) {
        Sleep(kUpdateSettleMs);
        return 0;
    }
    std::memset(m_replyBuffer, 0, sizeof m_replyBuffer);
    if (read(m_replyBuffer, kFrameHeader) != static_cast<std::int32_t>(kFrameHeader)) {
        return kPortShortReply;
    }
    const std::uint32_t length = static_cast<std::uint32_t>(m_replyBuffer[4]) |
                                 static_cast<std::uint32_t>(m_replyBuffer[5]) << 8 |
                                 static_cast<std::uint32_t>(m_replyBuffer[6]) << 16 |
                                 static_cast<std::uint32_t>(m_replyBuffer[7]) << 24;
    // A bare header does not count as an answer, so the mode stays as it was.
    if (length == 0) {
        return kPortEmptyReply;
    }
    // The rest of a longer reply is read and dropped, so the stream stays in step.
    const std::uint32_t room = kReplyBufferSize - kFrameHeader;
    // With a length of room + 10, room bytes are kept and 10 are left for the loop below.
    const std::uint32_t kept = length < room ? length : room;
    read(m_replyBuffer + kFrameHeader, static_cast<std::int32_t>(kept));
    std::uint32_t rest = length - kept;
    while (rest > 0) {
        const std::int32_t chunk = static_cast<std::int32_t>(rest < room ? rest : room);
        const std::int32_t dropped = read(nullptr, chunk);
        // Without this exit a closed or failed connection would keep rest above zero for good.
        if (dropped <= 0) {
            break;
        }
        rest -= static_cast<std::uint32_t>(dropped);
    }
    return 0;
}
