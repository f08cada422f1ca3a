#pragma once
// The floor unit's service frames on the connections of its Editor (1005), Librarian (1007) and
// Notify (1008) endpoints once their handshakes are done: each connection's bytes, in records of
// any size, are split into frames {u16 kind, u16 channel, u32 length, one msgpack document}.
// Requests are checked strictly for the forms the host writes: kind 1 on the channel of the
// endpoint's mode, a map of exactly {102 sequence, 100 opcode, 101 request} in that order, the
// sequence from 1000 up by one per connection (65535 followed by 1, never 0), strings and buffers
// as the old raw type (0xA0-0xBF, 0xDA, 0xDB), never str8, bin, ext or float64. Whether a raw
// value is a string (one zero byte at its end) is for the service that reads its key to check.
// Each violation is logged and counted. An operation goes to the script a test registered for
// its channel and opcode, else to the unit's own service for it; the answer says how the unit
// replies {102, 103, 104}: at once or
// later, accepted with the final reply later as Notify code 20 (Editor) or 1 (Librarian),
// refused, not at all, with sequence 0, or behind a frame of another kind. The Notify endpoint
// sends {105 code, 106 body} frames of kind 0. Replies are packed with msgpack-c.

#include "platform/win32/WinConditionVariable.h"
#include "platform/win32/WinSync.h"
#include "sim/floorunit/SimMsgValue.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct msgpack_packer;

class SimFrameLayer {
public:
    static constexpr std::uint16_t kFirstSequence = 1000;
    static constexpr std::uint32_t kLargestFrame = 1024 * 1024;

    struct Request {
        std::uint16_t endpoint = 0;
        std::uint16_t channel = 0;
        std::uint16_t sequence = 0;
        std::uint8_t opcode = 0;
        // The value of key 101 as decoded.
        SimMsgValue body;
        // The request's integer entries under integer keys, when key 101 holds a map.
        std::map<std::uint64_t, std::int64_t> integers;
        bool nilRequest = false;
        // The frame as it came, header included.
        std::vector<std::uint8_t> frame;
    };

    struct Reply {
        enum class Kind {
            // {103: 0, 104: payload}.
            Final,
            // {103: 1} now; the final reply later through the Notify endpoint.
            Accept,
            // {103: 2, 104: payload}.
            Refuse,
            // Nothing.
            None,
        };
        Kind kind = Kind::Final;
        // One msgpack document as the value of key 104; empty: no key 104.
        std::vector<std::uint8_t> payload;
        std::uint32_t delayMs = 0;
        // The final reply of an accepted request this long after the acceptance.
        std::uint32_t finalDelayMs = 0;
        bool sequenceZero = false;
        // A kind-2 frame of 10 bytes goes first.
        bool otherKindFirst = false;
        // Notifications {code, body} sent after the reply (after the acceptance of an accepted
        // request), in order.
        std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> notices;
    };

    using Script = std::function<Reply(const Request&)>;
    // Sends bytes from an endpoint to the host.
    using Sender = std::function<void(std::uint16_t endpoint, const std::vector<std::uint8_t>& bytes)>;

    // Takes a handshake frame (length 1) that comes after the first: the endpoint's new mode, 0
    // when it is refused.
    using Handshaker = std::function<int(std::uint16_t endpoint, const std::vector<std::uint8_t>& frame)>;

    SimFrameLayer();
    ~SimFrameLayer();
    SimFrameLayer(const SimFrameLayer&) = delete;
    SimFrameLayer& operator=(const SimFrameLayer&) = delete;

    void setSender(Sender sender);
    void setHandshaker(Handshaker handshaker);
    // The endpoint's handshake for mode 2 (Editor, channel 6), 3 (Librarian, channel 2), 4
    // (device information) or 5 (Notify, channel 4) was answered; 0 when its connection ended.
    void connectionChanged(std::uint16_t endpoint, int mode);
    // Bytes of the connection after its handshake.
    void receive(std::uint16_t endpoint, const std::uint8_t* data, std::size_t size);

    // A test's script goes before the unit's own service of that channel and opcode.
    void setScript(std::uint16_t channel, std::uint8_t opcode, Script script);
    // Removes every script; the unit's services answer again.
    void clearScripts();
    // An empty function removes the service.
    void setService(std::uint16_t channel, std::uint8_t opcode, Script service);
    // The unit's own service of that channel and opcode (empty when there is none), for a script
    // that answers some requests itself and hands the others on.
    Script service(std::uint16_t channel, std::uint8_t opcode);
    // Counts a request that a service refuses for its form.
    void countProblem(const std::string& text);
    // The sequence number the next request of the endpoint's connection must carry.
    void setNextSequence(std::uint16_t endpoint, std::uint16_t sequence);
    // {105: code, 106: body} as a kind-0 frame on channel 4; false when the Notify endpoint has no
    // connection past its handshake.
    bool sendNotification(std::uint32_t code, const std::vector<std::uint8_t>& body);

    std::vector<Request> requests();
    int protocolErrors();

    // msgpack documents for scripts and notification bodies.
    static std::vector<std::uint8_t> pack(const std::function<void(msgpack_packer*)>& write);
    static std::vector<std::uint8_t> integer(std::int64_t value);
    static std::vector<std::uint8_t>
    intMap(std::initializer_list<std::pair<std::uint32_t, std::int64_t>> entries);

private:
    struct Connection {
        int mode = 0;
        std::uint32_t generation = 0;
        std::uint16_t nextSequence = kFirstSequence;
        std::vector<std::uint8_t> collected;
        bool broken = false;
    };
    struct Pending {
        std::uint64_t due;
        std::uint16_t endpoint;
        std::uint32_t generation;
        std::vector<std::uint8_t> bytes;
    };

    void problem(const std::string& text);
    void handleFrame(std::uint16_t endpoint, Connection& connection, const std::vector<std::uint8_t>& frame);
    void answer(std::uint16_t endpoint, Connection& connection, const Request& request, const Reply& reply);
    void schedule(std::uint16_t endpoint, std::uint32_t delayMs, std::vector<std::uint8_t> bytes);
    bool queueNotice(std::uint32_t code, const std::vector<std::uint8_t>& body, std::uint32_t delayMs);
    static std::vector<std::uint8_t> frameOf(std::uint16_t kind, std::uint16_t channel,
                                             const std::vector<std::uint8_t>& payload);
    static DWORD senderThread(LPVOID self);
    void senderLoop();

    CRITICAL_SECTION m_lock;
    CONDITION_VARIABLE m_changed;
    HANDLE m_thread = nullptr;
    bool m_stop = false;
    bool m_sending = false;
    DWORD m_senderThreadId = 0;
    Sender m_sender;
    Handshaker m_handshaker;
    std::map<std::uint16_t, Connection> m_connections;
    std::map<std::pair<std::uint16_t, std::uint8_t>, Script> m_scripts;
    std::map<std::pair<std::uint16_t, std::uint8_t>, Script> m_services;
    std::deque<Pending> m_pending;
    std::vector<Request> m_requests;
    int m_errors = 0;
};
