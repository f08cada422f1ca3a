/*
 * Plays the unit's end of a framed msgpack request protocol. receive cuts each endpoint's bytes
 * into frames, handleFrame checks a request strictly and finds the script or service for its
 * channel and opcode, and answer turns the returned Reply into frames that schedule queues by due
 * time for the sender thread. The state is guarded by m_lock, which handlers run under and the
 * sender thread gives up around its call out. An endpoint takes requests only after
 * connectionChanged or the handshaker has given it a suitable mode, and a new generation voids the
 * frames queued for the old connection.
 */
#include "sim/floorunit/SimFrameLayer.h"

#include "platform/win32/WinDebug.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"
#include "sim/floorunit/SimFloorUnitBus.h"
#include "sim/floorunit/internal/SimLocked.h"

#define MSGPACK_NO_BOOST
#include <msgpack.h>
#include <msgpack.hpp>

#include <cstdio>
#include <memory>

namespace {

// Two bytes of kind, two of channel and four of payload length, low byte first. The length does
// not include these 8 bytes.
constexpr std::uint32_t kFrameHeader = 8;
constexpr std::uint16_t kNotifyChannel = 4;
// Bounds the parser's container stack, and with it the recursion of readForms over the same
// document.
constexpr std::uint32_t kLargestDepth = 32;

// Gives the channel on which a connection of this mode takes requests. 0 means it takes none,
// which includes mode 5, the mode queueNotice asks for.
std::uint16_t channelOfMode(int mode) {
    switch (mode) {
    case 2:
        return 6;
    case 3:
        return 2;
    default:
        return 0;
    }
}

using Value = SimMsgValue;

// Builds the value from msgpack-c's parser and checks the byte forms the host must use, which
// the parser's events alone do not tell: a string's header byte sits right before its bytes.
class Reader : public msgpack::null_visitor {
public:
    // The base must be the start of the buffer being parsed, since visit_str looks at the bytes in
    // front of a string. m_slot points into this object, so a Reader must not be copied or moved.
    Reader(const char* base, std::size_t size, std::string& fault)
        : m_base(base), m_size(size), m_fault(fault) {
        m_slot = &m_root;
    }

    Value& root() { return m_root; }

    // The visit methods write into m_slot, which the start methods have aimed at the right item,
    // key or value beforehand. Returning false stops the parse.
    bool visit_nil() { return put(Value::Type::Nil); }
    bool visit_boolean(bool v) {
        slot(Value::Type::Bool)->boolean = v;
        return true;
    }
    bool visit_positive_integer(std::uint64_t v) {
        Value* value = slot(Value::Type::Unsigned);
        value->u = v;
        return true;
    }
    bool visit_negative_integer(std::int64_t v) {
        Value* value = slot(Value::Type::Signed);
        value->i = v;
        return true;
    }
    bool visit_float32(float v) {
        slot(Value::Type::Float)->f = v;
        return true;
    }
    bool visit_float64(double) { return fail("a float64 (the host writes floats as float32)"); }
    bool visit_str(const char* v, std::uint32_t size) {
        // The host writes an empty buffer as nil and an empty string as its zero byte, so an
        // empty raw value is wrong; the parser may hand one a pointer outside the frame.
        if (size == 0 || v < m_base || static_cast<std::size_t>(v - m_base) + size > m_size) {
            return fail("an empty raw value");
        }
        const std::size_t at = static_cast<std::size_t>(v - m_base);
        // The cast to unsigned keeps bytes from 0x80 up from turning negative, which would make
        // the comparisons with the markers fail.
        const auto byte = [this](std::size_t offset) { return static_cast<std::uint8_t>(m_base[offset]); };
        // The header is exactly one of the raw forms, its length field equal to the size.
        bool raw = false;
        // A string of 5 bytes must follow A5, and one of 300 bytes must follow DA 01 2C. The
        // longer forms are accepted for short strings too; a D9 header fits none of the three. The
        // tests on the offset keep the look back inside the frame.
        if (size <= 31 && at >= 1 && byte(at - 1) == (0xA0 | size)) {
            raw = true;
        } else if (at >= 3 && byte(at - 3) == 0xDA &&
                   static_cast<std::uint32_t>(byte(at - 2) << 8 | byte(at - 1)) == size) {
            raw = true;
        } else if (at >= 5 && byte(at - 5) == 0xDB &&
                   (static_cast<std::uint32_t>(byte(at - 4)) << 24 |
                    static_cast<std::uint32_t>(byte(at - 3)) << 16 |
                    static_cast<std::uint32_t>(byte(at - 2)) << 8 | byte(at - 1)) == size) {
            raw = true;
        }
        if (!raw) {
            return fail("a string in str8 form");
        }
        slot(Value::Type::Raw)->raw.assign(v, v + size);
        return true;
    }
    bool visit_bin(const char*, std::uint32_t) { return fail("a bin value"); }
    bool visit_ext(const char*, std::uint32_t) { return fail("an ext value"); }
    bool start_array(std::uint32_t) { return open(Value::Type::Array); }
    bool start_array_item() {
        // Growing the list may move earlier siblings, but those are complete and off m_stack. The
        // containers still open lie on the path above, so the pointers kept there stay valid.
        m_stack.back()->items.emplace_back();
        m_slot = &m_stack.back()->items.back();
        return true;
    }
    bool end_array() {
        m_stack.pop_back();
        return true;
    }
    bool start_map(std::uint32_t) { return open(Value::Type::Map); }
    bool start_map_key() {
        // A pair is added at its key and filled in two steps, so keys keep their wire order and
        // duplicates are kept. handleFrame relies on that order.
        m_stack.back()->entries.emplace_back();
        m_slot = &m_stack.back()->entries.back().first;
        return true;
    }
    bool start_map_value() {
        m_slot = &m_stack.back()->entries.back().second;
        return true;
    }
    bool end_map() {
        m_stack.pop_back();
        return true;
    }
    void parse_error(std::size_t, std::size_t) { note("malformed msgpack"); }
    void insufficient_bytes(std::size_t, std::size_t) { note("a truncated msgpack document"); }

private:
    Value* slot(Value::Type type) {
        m_slot->type = type;
        return m_slot;
    }
    bool put(Value::Type type) {
        slot(type);
        return true;
    }
    bool open(Value::Type type) {
        // The check comes before the push, so 32 open containers pass and a 33rd fails.
        if (m_stack.size() >= kLargestDepth) {
            return fail("containers nested too deep");
        }
        m_stack.push_back(slot(type));
        return true;
    }
    bool fail(const char* text) {
        note(text);
        return false;
    }
    void note(const char* text) {
        // The first fault wins, so a later, more general message cannot hide the cause.
        if (m_fault.empty()) {
            m_fault = text;
        }
    }

    const char* m_base;
    std::size_t m_size;
    std::string& m_fault;
    Value m_root;
    Value* m_slot;
    std::vector<Value*> m_stack;
};

// The parser's events do not say in which form a number came; a second walk over the checked
// document reads each number's marker. Returns the offset after the value.
std::size_t readForms(const std::uint8_t* bytes, std::size_t at, Value& value) {
    // Nothing is checked against the end of the bytes: the document must have been parsed already,
    // and value must be the tree made from these same bytes, or the walk loses step.
    const std::uint8_t marker = bytes[at++];
    // msgpack lengths are high byte first, unlike the frame header: 01 2C is 300. The call also
    // moves the offset past the length field.
    const auto length = [&](int width) {
        std::size_t count = 0;
        for (int byte = 0; byte < width; ++byte) {
            count = count << 8 | bytes[at + byte];
        }
        at += width;
        return count;
    };
    switch (value.type) {
    case Value::Type::Unsigned:
    case Value::Type::Signed:
    case Value::Type::Float:
        if (marker == 0xCA) {
            value.width = 4;
        } else if (marker >= 0xCC && marker <= 0xD3) {
            // CC to CF are the unsigned forms and D0 to D3 the signed ones, each of 1, 2, 4 and 8
            // bytes. D1 gives (0xD1 - 0xCC) & 3 = 1, so a width of 2.
            value.width = 1 << ((marker - 0xCC) & 3);
        }
        // A small integer sits in the marker itself and matches neither case, so its width must
        // still be 0 for the offset to be right.
        return at + value.width;
    case Value::Type::Raw:
        if (marker == 0xDA || marker == 0xDB) {
            return at + length(marker == 0xDA ? 2 : 4);
        }
        return at + (marker & 0x1F);
    case Value::Type::Array:
        if (marker == 0xDC || marker == 0xDD) {
            // Called just to step over the count; the number of elements comes from the parsed
            // value.
            length(marker == 0xDC ? 2 : 4);
        }
        for (Value& item : value.items) {
            at = readForms(bytes, at, item);
        }
        return at;
    case Value::Type::Map:
        if (marker == 0xDE || marker == 0xDF) {
            length(marker == 0xDE ? 2 : 4);
        }
        for (auto& entry : value.entries) {
            at = readForms(bytes, at, entry.first);
            at = readForms(bytes, at, entry.second);
        }
        return at;
    default:
        return at;
    }
}

// Low byte first, for the frame header; the msgpack payload has its own byte order.
void putU16(std::vector<std::uint8_t>& bytes, std::uint16_t value) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

// The write callback of the msgpack packer, whose user pointer is the vector set in pack. 0
// reports success.
int appendBytes(void* data, const char* bytes, std::size_t count) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(data);
    out->insert(out->end(), bytes, bytes + count);
    return 0;
}

bool isKey(const Value& key, std::uint64_t id) {
    return key.type == Value::Type::Unsigned && key.u == id;
}

} // namespace

SimFrameLayer::SimFrameLayer() {
    // The lock and the condition must be ready before the thread starts, because senderLoop uses
    // them at once.
    InitializeCriticalSection(&m_lock);
    InitializeConditionVariable(&m_changed);
    m_thread = CreateThread(nullptr, 0, senderThread, this, 0, nullptr);
}

SimFrameLayer::~SimFrameLayer() {
    {
        SimLocked lock(&m_lock);
        // Set under the lock, so the sender thread cannot miss it between testing m_stop and going
        // to sleep. Frames still queued are dropped.
        m_stop = true;
        WakeAllConditionVariable(&m_changed);
    }
    if (m_thread != nullptr) {
        // Waits with the lock released, since the thread needs it to wake and leave its loop. The
        // object must therefore not be destroyed from within the sender call, which would wait for
        // itself.
        WaitForSingleObject(m_thread, INFINITE);
        CloseHandle(m_thread);
    }
    DeleteCriticalSection(&m_lock);
}

void SimFrameLayer::setSender(Sender sender) {
    SimLocked lock(&m_lock);
    // When this returns, no call of the old sender runs any more.
    while (m_sending && GetCurrentThreadId() != m_senderThreadId) {
        // The sender thread is exempt because a sender that replaces itself would wait for its own
        // return. A script or service must not call this: it already runs under m_lock, and the
        // condition wait releases one level of the critical section only.
        SleepConditionVariableCS(&m_changed, &m_lock, INFINITE);
    }
    m_sender = std::move(sender);
}

void SimFrameLayer::setHandshaker(Handshaker handshaker) {
    SimLocked lock(&m_lock);
    m_handshaker = std::move(handshaker);
}

// Expects the caller to hold m_lock, as m_errors is a plain counter; countProblem is the way in
// for callers without it.
void SimFrameLayer::problem(const std::string& text) {
    ++m_errors;
    OutputDebugStringA(("SimFrameLayer - " + text).c_str());
}

void SimFrameLayer::connectionChanged(std::uint16_t endpoint, int mode) {
    SimLocked lock(&m_lock);
    Connection& connection = m_connections[endpoint];
    connection.mode = mode;
    // Frames queued under the old generation no longer match and are dropped by senderLoop, so a
    // reply cannot reach the connection that follows.
    ++connection.generation;
    connection.nextSequence = kFirstSequence;
    connection.collected.clear();
    connection.broken = false;
}

// The bytes may come in pieces of any size: a part of a frame waits in collected, and several
// frames in one piece are handled in turn. Handlers run inside this call, on the caller's thread.
void SimFrameLayer::receive(std::uint16_t endpoint, const std::uint8_t* data, std::size_t size) {
    SimLocked lock(&m_lock);
    Connection& connection = m_connections[endpoint];
    if (connection.broken || size == 0) {
        return;
    }
    connection.collected.insert(connection.collected.end(), data, data + size);
    while (connection.collected.size() >= kFrameHeader) {
        const std::uint8_t* at = connection.collected.data();
        const std::uint32_t length =
            static_cast<std::uint32_t>(at[4]) | static_cast<std::uint32_t>(at[5]) << 8 |
            static_cast<std::uint32_t>(at[6]) << 16 | static_cast<std::uint32_t>(at[7]) << 24;
        if (length > kLargestFrame) {
            problem("a frame of " + std::to_string(length) + " bytes on endpoint " +
                    std::to_string(endpoint));
            // With a wrong length the start of the next frame is unknown, so later bytes are
            // ignored until connectionChanged clears the mark.
            connection.broken = true;
            connection.collected.clear();
            return;
        }
        if (connection.collected.size() < kFrameHeader + length) {
            return;
        }
        // The frame is copied out and removed before it is handled, because the erase invalidates
        // the pointer into collected and leaves the next header in front.
        std::vector<std::uint8_t> frame(connection.collected.begin(),
                                        connection.collected.begin() + kFrameHeader + length);
        connection.collected.erase(connection.collected.begin(), connection.collected.begin() + frame.size());
        // No request is a single byte: this is a new handshake of the connection.
        if (length == 1 && m_handshaker) {
            const int mode = m_handshaker(endpoint, frame);
            // 0 from the handshaker leaves the mode as it was. The sequence and the generation
            // stay untouched either way.
            if (mode != 0) {
                connection.mode = mode;
            }
            continue;
        }
        handleFrame(endpoint, connection, frame);
    }
}

// Checks from the outside in: mode, kind and channel, msgpack, key order, sequence, opcode. A
// failed check counts one problem and drops the request without a reply, except that a wrong
// sequence number is counted and still served. A request that passes but has no handler gets a
// refusal.
void SimFrameLayer::handleFrame(std::uint16_t endpoint, Connection& connection,
                                const std::vector<std::uint8_t>& frame) {
    const std::uint16_t kind = static_cast<std::uint16_t>(frame[0] | frame[1] << 8);
    const std::uint16_t channel = static_cast<std::uint16_t>(frame[2] | frame[3] << 8);
    const std::string where = " on endpoint " + std::to_string(endpoint);
    const std::uint16_t expected = channelOfMode(connection.mode);
    if (expected == 0) {
        problem("a frame" + where + ", which takes none in mode " + std::to_string(connection.mode));
        return;
    }
    if (kind != 1 || channel != expected) {
        problem("a frame of kind " + std::to_string(kind) + " on channel " + std::to_string(channel) + where);
        return;
    }
    std::string fault;
    Reader reader(reinterpret_cast<const char*>(frame.data()), frame.size(), fault);
    // Parsing starts behind the header, while the reader sees the whole frame so that its offsets
    // agree. parse moves this offset to the end of the document, which the check for leftover
    // bytes uses.
    std::size_t offset = kFrameHeader;
    const bool parsed =
        msgpack::parse(reinterpret_cast<const char*>(frame.data()), frame.size(), offset, reader);
    if (!parsed || !fault.empty()) {
        problem((fault.empty() ? std::string("malformed msgpack") : fault) + where);
        return;
    }
    if (offset != frame.size()) {
        problem("bytes after the request's document" + where);
        return;
    }
    Value& root = reader.root();
    // Runs only once the parse has succeeded, because it reads without bounds checks.
    readForms(frame.data(), kFrameHeader, root);
    if (root.type != Value::Type::Map || root.entries.size() != 3 || !isKey(root.entries[0].first, 102) ||
        !isKey(root.entries[1].first, 100) || !isKey(root.entries[2].first, 101)) {
        problem("a request that is not {102, 100, 101} in that order" + where);
        return;
    }
    const Value& sequence = root.entries[0].second;
    const Value& opcode = root.entries[1].second;
    if (sequence.type != Value::Type::Unsigned || sequence.u == 0 || sequence.u > 0xFFFF) {
        problem("a request without a sequence number of 1 to 65535" + where);
        return;
    }
    if (sequence.u != connection.nextSequence) {
        problem("sequence " + std::to_string(sequence.u) + " where " +
                std::to_string(connection.nextSequence) + " was due" + where);
    }
    // Follows the number received, not the one expected, so a gap is counted once: if 5 was due
    // and 7 comes, 8 is due next. 65535 is followed by 1, as 0 is not a valid request number. This
    // comes before the opcode check, so a bad opcode still uses up its number.
    connection.nextSequence =
        static_cast<std::uint16_t>(sequence.u == 0xFFFF ? 1 : static_cast<std::uint16_t>(sequence.u + 1));
    if (opcode.type != Value::Type::Unsigned || opcode.u > 0xFF) {
        problem("a request without an opcode of 0 to 255" + where);
        return;
    }
    Request request;
    request.endpoint = endpoint;
    request.channel = channel;
    request.sequence = static_cast<std::uint16_t>(sequence.u);
    request.opcode = static_cast<std::uint8_t>(opcode.u);
    request.frame = frame;
    const Value& body = root.entries[2].second;
    request.nilRequest = body.type == Value::Type::Nil;
    request.body = body;
    if (body.type == Value::Type::Map) {
        for (const auto& entry : body.entries) {
            if (entry.first.type == Value::Type::Unsigned &&
                (entry.second.type == Value::Type::Unsigned || entry.second.type == Value::Type::Signed)) {
                // A flat view of the body's integer fields for handlers. Pairs with other keys or
                // values are found in body alone, and the last of duplicate keys wins.
                request.integers[entry.first.u] = entry.second.type == Value::Type::Unsigned
                                                      ? static_cast<std::int64_t>(entry.second.u)
                                                      : entry.second.i;
            }
        }
    }
    // Recorded before a handler is looked for, so requests also lists those that end in a refusal.
    m_requests.push_back(request);
    const std::pair<std::uint16_t, std::uint8_t> key{channel, request.opcode};
    auto script = m_scripts.find(key);
    // A script hides the service of the same channel and opcode until clearScripts removes it. A
    // service registered as an empty function counts as none.
    const Script* handler = script != m_scripts.end() ? &script->second : nullptr;
    if (handler == nullptr) {
        auto service = m_services.find(key);
        handler = service != m_services.end() && service->second ? &service->second : nullptr;
    }
    if (handler == nullptr) {
        problem("no service takes op " + std::to_string(request.opcode) + " on channel " +
                std::to_string(channel));
        Reply refusal;
        refusal.kind = Reply::Kind::Refuse;
        answer(endpoint, connection, request, refusal);
        return;
    }
    // A copy: the handler may register scripts while it runs.
    const Script run = *handler;
    // Runs with m_lock held, so other threads wait for the handler. On this thread the handler may
    // call setScript or sendNotification, as a critical section can be entered again by its owner.
    answer(endpoint, connection, request, run(request));
}

// A payload of 10 bytes with kind 2 on channel 6 starts 02 00 06 00 0A 00 00 00.
std::vector<std::uint8_t> SimFrameLayer::frameOf(std::uint16_t kind, std::uint16_t channel,
                                                 const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> bytes;
    putU16(bytes, kind);
    putU16(bytes, channel);
    const std::uint32_t length = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    }
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

void SimFrameLayer::answer(std::uint16_t endpoint, Connection& connection, const Request& request,
                           const Reply& reply) {
    (void)connection;
    // Returns before the notices at the end, so a Reply of this kind sends none of them either.
    if (reply.kind == Reply::Kind::None) {
        return;
    }
    const std::uint16_t sequence = reply.sequenceZero ? 0 : request.sequence;
    // With a payload the map is declared with 3 entries and ends on key 104, its value still open.
    // withPayload must then append exactly one msgpack value, which is why an empty payload has to
    // use the 2-entry form.
    const auto replyOf = [&](std::uint8_t kind, bool withPayload) {
        return pack([&](msgpack_packer* packer) {
            msgpack_pack_map(packer, withPayload ? 3 : 2);
            msgpack_pack_uint8(packer, 102);
            msgpack_pack_uint16(packer, sequence);
            msgpack_pack_uint8(packer, 103);
            msgpack_pack_uint8(packer, kind);
            if (withPayload) {
                msgpack_pack_uint8(packer, 104);
            }
        });
    };
    const auto withPayload = [&](std::vector<std::uint8_t> bytes) {
        bytes.insert(bytes.end(), reply.payload.begin(), reply.payload.end());
        return bytes;
    };
    std::uint32_t delay = reply.delayMs;
    if (reply.otherKindFirst) {
        // Scheduled first with the same delay, and schedule keeps equal times in order, so this
        // frame goes out ahead of the reply.
        schedule(endpoint, delay, frameOf(2, request.channel, std::vector<std::uint8_t>(10, 0x5A)));
    }
    const bool hasPayload = !reply.payload.empty();
    switch (reply.kind) {
    case Reply::Kind::Final:
        schedule(endpoint, delay, frameOf(1, request.channel, withPayload(replyOf(0, hasPayload))));
        break;
    case Reply::Kind::Refuse:
        schedule(endpoint, delay, frameOf(1, request.channel, withPayload(replyOf(2, hasPayload))));
        break;
    case Reply::Kind::Accept: {
        // An accepted request gets two answers: status 1 now on its own endpoint, and the final
        // reply map later as the body of a notification. With delays of 50 and 200 ms they fall
        // due after 50 and 250 ms.
        schedule(endpoint, delay, frameOf(1, request.channel, replyOf(1, false)));
        const std::vector<std::uint8_t> final = withPayload(replyOf(0, hasPayload));
        const std::uint32_t code = request.channel == 6 ? 20 : 1;
        const std::vector<std::uint8_t> notice = pack([&](msgpack_packer* packer) {
            msgpack_pack_map(packer, 2);
            msgpack_pack_uint8(packer, 105);
            msgpack_pack_uint32(packer, code);
            msgpack_pack_uint8(packer, 106);
        });
        std::vector<std::uint8_t> payload = notice;
        payload.insert(payload.end(), final.begin(), final.end());
        schedule(SimFloorUnitBus::kNotifyEndpoint, delay + reply.finalDelayMs,
                 frameOf(0, kNotifyChannel, payload));
        break;
    }
    case Reply::Kind::None:
        break;
    }
    for (const auto& notice : reply.notices) {
        // These share the first reply's delay and so follow it, and go ahead of an accepted
        // request's final answer if finalDelayMs sets that later. The result is ignored: without a
        // notify connection they are dropped.
        queueNotice(notice.first, notice.second, delay);
    }
}

// Expects m_lock to be held and body to be one complete msgpack value, since the map ends on key
// 106. True means queued, not delivered: the connection can still change before the frame is due.
bool SimFrameLayer::queueNotice(std::uint32_t code, const std::vector<std::uint8_t>& body,
                                std::uint32_t delayMs) {
    auto connection = m_connections.find(SimFloorUnitBus::kNotifyEndpoint);
    if (connection == m_connections.end() || connection->second.mode != 5) {
        return false;
    }
    std::vector<std::uint8_t> payload = pack([&](msgpack_packer* packer) {
        msgpack_pack_map(packer, 2);
        msgpack_pack_uint8(packer, 105);
        msgpack_pack_uint32(packer, code);
        msgpack_pack_uint8(packer, 106);
    });
    payload.insert(payload.end(), body.begin(), body.end());
    schedule(SimFloorUnitBus::kNotifyEndpoint, delayMs, frameOf(0, kNotifyChannel, payload));
    return true;
}

void SimFrameLayer::schedule(std::uint16_t endpoint, std::uint32_t delayMs, std::vector<std::uint8_t> bytes) {
    // Keeps the generation of the moment of queueing, which senderLoop compares with the one in
    // force at sending time.
    Pending pending{GetTickCount64() + delayMs, endpoint, m_connections[endpoint].generation,
                    std::move(bytes)};
    auto at = m_pending.end();
    // Searches from the back and stops at an equal time, so frames due together leave in the order
    // queued. A new frame due at 100 goes between those due at 100 and 300.
    while (at != m_pending.begin() && (at - 1)->due > pending.due) {
        --at;
    }
    m_pending.insert(at, std::move(pending));
    // The thread may be asleep until a later time or without limit, so it has to look at the queue
    // again. Wakes all waiters because setSender sleeps on the same condition.
    WakeAllConditionVariable(&m_changed);
}

void SimFrameLayer::setScript(std::uint16_t channel, std::uint8_t opcode, Script script) {
    SimLocked lock(&m_lock);
    m_scripts[{channel, opcode}] = std::move(script);
}

void SimFrameLayer::clearScripts() {
    SimLocked lock(&m_lock);
    m_scripts.clear();
}

void SimFrameLayer::setNextSequence(std::uint16_t endpoint, std::uint16_t sequence) {
    SimLocked lock(&m_lock);
    m_connections[endpoint].nextSequence = sequence;
}

bool SimFrameLayer::sendNotification(std::uint32_t code, const std::vector<std::uint8_t>& body) {
    SimLocked lock(&m_lock);
    return queueNotice(code, body, 0);
}

void SimFrameLayer::setService(std::uint16_t channel, std::uint8_t opcode, Script service) {
    SimLocked lock(&m_lock);
    m_services[{channel, opcode}] = std::move(service);
}

// Returns a copy, which stays usable after the service is replaced, or an empty function if none
// is registered; the caller must test it before calling.
SimFrameLayer::Script SimFrameLayer::service(std::uint16_t channel, std::uint8_t opcode) {
    SimLocked lock(&m_lock);
    auto found = m_services.find({channel, opcode});
    return found != m_services.end() ? found->second : Script();
}

void SimFrameLayer::countProblem(const std::string& text) {
    SimLocked lock(&m_lock);
    problem(text);
}

std::vector<SimFrameLayer::Request> SimFrameLayer::requests() {
    SimLocked lock(&m_lock);
    return m_requests;
}

int SimFrameLayer::protocolErrors() {
    SimLocked lock(&m_lock);
    return m_errors;
}

// The packer writes into the local vector, so write must finish its work before it returns and
// must not keep the pointer.
std::vector<std::uint8_t> SimFrameLayer::pack(const std::function<void(msgpack_packer*)>& write) {
    std::vector<std::uint8_t> bytes;
    msgpack_packer packer;
    msgpack_packer_init(&packer, &bytes, appendBytes);
    write(&packer);
    return bytes;
}

std::vector<std::uint8_t> SimFrameLayer::integer(std::int64_t value) {
    // The packer picks the shortest form for the value: 5 becomes the single byte 05 and 300
    // becomes CD 01 2C.
    return pack([value](msgpack_packer* packer) { msgpack_pack_int64(packer, value); });
}

std::vector<std::uint8_t>
SimFrameLayer::intMap(std::initializer_list<std::pair<std::uint32_t, std::int64_t>> entries) {
    return pack([&entries](msgpack_packer* packer) {
        msgpack_pack_map(packer, entries.size());
        for (const auto& entry : entries) {
            msgpack_pack_uint32(packer, entry.first);
            msgpack_pack_int64(packer, entry.second);
        }
    });
}

DWORD SimFrameLayer::senderThread(LPVOID self) {
    static_cast<SimFrameLayer*>(self)->senderLoop();
    return 0;
}

void SimFrameLayer::senderLoop() {
    SimLocked lock(&m_lock);
    // Set under the lock and before the first send, so setSender can rely on it whenever it finds
    // m_sending true.
    m_senderThreadId = GetCurrentThreadId();
    while (!m_stop) {
        const std::uint64_t now = GetTickCount64();
        if (!m_pending.empty() && m_pending.front().due <= now) {
            // Taken off the queue before the lock is released, because the queue may change during
            // the call.
            Pending pending = std::move(m_pending.front());
            m_pending.pop_front();
            const auto connection = m_connections.find(pending.endpoint);
            // A reply for a connection that has gone is dropped with it.
            if (connection == m_connections.end() || connection->second.generation != pending.generation ||
                connection->second.mode == 0 || !m_sender) {
                continue;
            }
            // Works on a copy, so a sender that calls setSender from inside its own call does not
            // destroy the function being run.
            Sender sender = m_sender;
            m_sending = true;
            // Released so that the sender may call receive or block without stopping other
            // threads. m_sending stands in for the lock meanwhile and makes setSender wait.
            LeaveCriticalSection(&m_lock);
            sender(pending.endpoint, pending.bytes);
            EnterCriticalSection(&m_lock);
            m_sending = false;
            WakeAllConditionVariable(&m_changed);
            continue;
        }
        const DWORD wait =
            m_pending.empty()
                ? INFINITE
                : static_cast<DWORD>(m_pending.front().due > now ? m_pending.front().due - now : 1);
        // Gives up the lock while asleep. An early wake does no harm, since the loop tests m_stop,
        // the queue and the time afresh.
        SleepConditionVariableCS(&m_changed, &m_lock, wait);
    }
}
