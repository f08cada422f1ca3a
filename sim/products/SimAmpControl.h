#pragma once
// The amps' control face on endpoint 0: vendor request 1 answers the firmware word (0 in the
// bootloader), vendor request 0x68 carries the update protocol in both directions, served by
// SimUpdateCore from the amp's image table (image 0 the main firmware in 4-byte words, image 1 in
// 2-byte words). An OUT piece feeds the core; an IN piece takes exactly wLength bytes of the
// queued reply, and asking more than are queued stalls endpoint 0. When a session that started an
// image ends (its close or its own failure reply read by the host), or is cut, the amp leaves the
// machine (its leave handler) to come back with the new firmware word, or in its bootloader when
// an image was left unfinished. Every request is logged; anything else is a protocol error.

#include "platform/kernel/Usb.h"
#include "sim/updatecore/SimUpdateCore.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class SimAmpControl {
public:
    static constexpr std::uint8_t kVersionRequest = 1;
    static constexpr std::uint8_t kUpdateRequest = 0x68;
    static constexpr std::uint16_t kLargestPiece = 64;
    static constexpr std::uint32_t kMaxChunkWords = 1024;

    // One setup packet as it came, and whether it was stalled.
    struct Request {
        std::uint8_t requestType;
        std::uint8_t request;
        std::uint16_t value;
        std::uint16_t index;
        std::uint16_t length;
        bool stalled;
        bool operator==(const Request& other) const {
            return requestType == other.requestType && request == other.request && value == other.value &&
                   index == other.index && length == other.length && stalled == other.stalled;
        }
    };

    struct Switches {
        // The version answered in this many bytes instead of 4.
        std::uint16_t versionReplyBytes = 4;
        // The reply to that command (counted from 0 in a session) one byte short.
        std::int64_t shortReplyAt = -1;
        bool declineNegotiation = false;
        std::int64_t corruptChunk = -1;
        // The amp leaves, unanswered, as chunk k of a session arrives.
        std::int64_t cutAtChunk = -1;
    };

    // (bootloader, firmware word): called with the amp's lock held; it may only schedule.
    using LeaveHandler = std::function<void(bool bootloader, std::uint32_t firmware)>;

    // The amp (re-)enumerates: a new firmware word, no session.
    void arrive(std::uint32_t firmware, bool bootloader);
    void setLeaveHandler(LeaveHandler handler);
    void setSwitches(const Switches& switches);

    // A vendor request from the bus. IN: `data` gets the answer; false stalls the request.
    bool control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data);
    // The stand-in library's view: the raw 519 messages, and IM_BLOCK_AUDIO.
    void noteMessage(const std::uint8_t* message, std::size_t size);
    void noteBlockAudio();
    // Malformed traffic found by the transport in front of the amp.
    void protocolError(const char* what);

    std::uint32_t firmware() const;
    bool isBootloader() const;
    std::vector<Request> requests() const;
    std::vector<std::vector<std::uint8_t>> messages() const;
    // The update requests seen before each IM_BLOCK_AUDIO.
    std::vector<std::size_t> blockAudioAt() const;
    // Every image committed, over all sessions.
    std::vector<SimUpdateCore::Commit> commits() const;
    std::shared_ptr<const SimUpdateCore> lastUpdate() const;
    int sessions() const;
    bool left() const;
    // The amp's own and its cores' protocol errors.
    int protocolErrors() const;

private:
    bool updateOut(const std::vector<std::uint8_t>& data);
    bool updateIn(std::uint16_t length, std::vector<std::uint8_t>& data);
    void endSession(bool cut);
    void error(const char* what);

    mutable std::mutex m_mutex;
    std::uint32_t m_firmware = 0;
    bool m_bootloader = false;
    bool m_left = false;
    Switches m_switches;
    LeaveHandler m_leaveHandler;
    std::shared_ptr<SimUpdateCore> m_core;
    std::shared_ptr<SimUpdateCore> m_lastCore;
    std::deque<std::uint8_t> m_reply;
    // Replies queued in this session, and whether the last one was cut short on purpose.
    std::int64_t m_replies = 0;
    bool m_replyCut = false;
    // A deque: the log of a long run grows without copying what it holds.
    std::deque<Request> m_requests;
    std::vector<std::vector<std::uint8_t>> m_messages;
    std::vector<std::size_t> m_blockAudioAt;
    std::size_t m_updateRequests = 0;
    // The ended sessions that may have committed images; their commits are gathered when asked,
    // so that ending a session copies no image.
    std::vector<std::shared_ptr<const SimUpdateCore>> m_endedCores;
    int m_sessions = 0;
    int m_errors = 0;
    int m_pastCoreErrors = 0;
};
