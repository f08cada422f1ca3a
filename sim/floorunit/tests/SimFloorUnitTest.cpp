/*
 * Drives the simulated unit with encoded bus records, as a host would, and compares the raw bytes
 * it answers. The helpers build a record, open a connection with a SYN, send one frame and join
 * the payloads that come back, so the tests see a plain byte stream without record headers. Cases
 * get a unit of their own, because error counts, handshakes and reply faults stay in the unit. The
 * last test also polls, since a service's answer can come later than the handshake's.
 */
#include "sim/floorunit/SimFloorUnit.h"

#include "sim/floorunit/SimBusRecord.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Callers pass only flags such as the SYN; the data flag follows from the payload, so an empty
// payload gives a record without it. The fixed source 0x2080 is what the handshake test later
// expects as the host.
Bytes record(std::uint16_t destination, std::uint8_t sequence, std::uint8_t flags, Bytes payload = {}) {
    SimBusRecord r;
    r.kind = (flags & kSimBusSyn) != 0 ? 2 : 1;
    r.source = 0x2080;
    r.destination = destination;
    r.window = 512;
    r.sequence = sequence;
    r.flags = static_cast<std::uint8_t>(flags | (payload.empty() ? 0 : kSimBusData));
    r.credit = 4096;
    r.payload = std::move(payload);
    return SimBusEncodeRecord(r);
}

// Opens a connection to the endpoint, sends the frame, and returns the payload bytes the unit
// sent back.
Bytes exchange(SimFloorUnit& unit, std::uint16_t endpoint, const Bytes& frame) {
    // The SYN has to come first and takes sequence 1, so the data record continues with 2.
    Bytes syn = record(endpoint, 1, kSimBusSyn);
    unit.receiveFromHost(syn.data(), syn.size());
    Bytes data = record(endpoint, 2, 0, frame);
    unit.receiveFromHost(data.data(), data.size());
    Bytes received;
    Bytes transfer;
    // Drains what is ready now. An answer produced after this loop ends is left for a later
    // takeInbound.
    while (unit.takeInbound(4096, transfer)) {
        std::vector<SimBusRecord> records;
        std::vector<std::string> problems;
        SimBusParseTransfer(transfer.data(), transfer.size(), records, problems);
        EXPECT_TRUE(problems.empty());
        for (const SimBusRecord& r : records) {
            received.insert(received.end(), r.payload.begin(), r.payload.end());
        }
    }
    return received;
}

// Lays the words out low byte first: 0x02800162 becomes 62 01 80 02.
Bytes words(std::initializer_list<std::uint32_t> values) {
    Bytes bytes;
    for (std::uint32_t value : values) {
        for (int i = 0; i < 4; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }
    return bytes;
}

// Each endpoint takes only its own handshakes; every other frame is a protocol error and gets
// no answer.
TEST(SimFloorUnit, HandshakesEachEndpointTakes) {
    struct Case {
        const char* name;
        std::uint16_t endpoint;
        Bytes frame;
        Bytes reply;
        int errors;
    };
    SimFloorUnit::Identity identity;
    identity.productId = 0x4242;
    identity.serial = "QS0009";
    identity.firmware = 0x02800162;
    // Word 1 is 0 here only as a placeholder, because the unit derives it from the serial. Six
    // words make the 24 bytes that the reply's header announces.
    const Bytes info = words({0x4242, 0, 1, 0, 0x02800162, 0x1a2b});
    // A frame is a two-byte kind, a two-byte channel, a four-byte length and the payload, low
    // bytes first. {1, 0, 6, 0, 1, 0, 0, 0, 6} is kind 1, channel 6, length 1 and payload 6. The
    // update row is accepted although it has no reply.
    const std::vector<Case> cases = {
        {"editor", 1005, {1, 0, 6, 0, 1, 0, 0, 0, 6}, {1, 0, 6, 0, 1, 0, 0, 0, 2}, 0},
        {"librarian", 1007, {1, 0, 2, 0, 1, 0, 0, 0, 2}, {1, 0, 2, 0, 1, 0, 0, 0, 3}, 0},
        {"notification", 1008, {1, 0, 4, 0, 1, 0, 0, 0, 4}, {1, 0, 4, 0, 1, 0, 0, 0, 5}, 0},
        {"update", 1007, {0, 0, 3, 0, 1, 0, 0, 0, 3}, {}, 0},
        {"device information", 1007, {1, 0, 5, 0, 1, 0, 0, 0, 5}, {}, 0},
        {"the librarian's handshake on the editor", 1005, {1, 0, 2, 0, 1, 0, 0, 0, 2}, {}, 1},
        {"the editor's handshake on the notification endpoint", 1008, {1, 0, 6, 0, 1, 0, 0, 0, 6}, {}, 1},
        {"a payload other than the channel", 1007, {1, 0, 2, 0, 1, 0, 0, 0, 3}, {}, 1},
        {"a length of 2", 1005, {1, 0, 6, 0, 2, 0, 0, 0, 6, 6}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimFloorUnit unit(identity);
        Bytes reply = exchange(unit, c.endpoint, c.frame);
        // Byte 2 is the channel. Channel 5 is the device information, whose reply is 8 header
        // bytes and 24 payload bytes and is checked in parts.
        if (c.frame[2] == 5) {
            ASSERT_EQ(reply.size(), 32u);
            EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 8), (Bytes{1, 0, 5, 0, 24, 0, 0, 0}));
            Bytes payload(reply.begin() + 8, reply.end());
            // Word 1 is a hash of the serial.
            EXPECT_NE(Bytes(payload.begin() + 4, payload.begin() + 8), Bytes(4, 0));
            // Once word 1 is known not to be zero it is overwritten with the placeholder, so that
            // the other words can be compared in one go.
            std::copy(info.begin() + 4, info.begin() + 8, payload.begin() + 4);
            EXPECT_EQ(payload, info);
        } else {
            EXPECT_EQ(reply, c.reply);
        }
        EXPECT_EQ(unit.protocolErrors(), c.errors);
        // A refused handshake is recorded too, so the count is 1 in the error rows as well.
        ASSERT_EQ(unit.handshakes().size(), 1u);
        EXPECT_EQ(unit.handshakes()[0].host, 0x2080);
    }
}

TEST(SimFloorUnit, RepliesTheSwitchesSpoil) {
    struct Case {
        SimFloorUnit::ReplyFault fault;
        Bytes reply;
    };
    const Bytes handshake = {1, 0, 5, 0, 1, 0, 0, 0, 5};
    // EmptyReply sends a whole header with length 0, ShortHeader stops after five of the eight
    // header bytes, and NoReply sends nothing. None of them counts as an error of the host.
    const std::vector<Case> cases = {
        {SimFloorUnit::ReplyFault::EmptyReply, {1, 0, 5, 0, 0, 0, 0, 0}},
        {SimFloorUnit::ReplyFault::ShortHeader, {1, 0, 5, 0, 24}},
        {SimFloorUnit::ReplyFault::NoReply, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        SimFloorUnit unit(SimFloorUnit::Identity{});
        unit.setReplyFault(1007, c.fault);
        EXPECT_EQ(exchange(unit, 1007, handshake), c.reply);
        EXPECT_EQ(unit.protocolErrors(), 0);
    }
    SimFloorUnit unit(SimFloorUnit::Identity{});
    unit.setReplyFault(1007, SimFloorUnit::ReplyFault::WrongInfoLength);
    const Bytes reply = exchange(unit, 1007, handshake);
    ASSERT_EQ(reply.size(), 24u);
    // The header agrees with what is sent, 16 bytes after 8 of header; the fault is that four
    // words arrive where six are due.
    EXPECT_EQ(reply[4], 16);

    std::uint32_t mtu = 0;
    EXPECT_TRUE(unit.mtuQuery(mtu));
    EXPECT_EQ(mtu, 512u);
    unit.setMtuQueryFails(true);
    EXPECT_FALSE(unit.mtuQuery(mtu));
}

// Through the bus: the Editor's handshake and a status request in one record, answered by the
// unit's own service from its fresh state.
TEST(SimFloorUnit, TheEditorServiceAnswersThroughTheBus) {
    SimFloorUnit::Identity identity;
    identity.unit.counts = {1, 2, 1};
    SimFloorUnit unit(identity);
    // Two frames in one record: the nine-byte handshake, then a header with length 9 for the
    // request {102: 1000, 100: 23, 101: nil}.
    Bytes frames = {1, 0, 6, 0, 1, 0, 0, 0, 6, 1, 0, 6, 0, 9, 0, 0, 0};
    const Bytes request = {0x83, 0x66, 0xCD, 0x03, 0xE8, 0x64, 0x17, 0x65, 0xC0};
    frames.insert(frames.end(), request.begin(), request.end());
    Bytes received = exchange(unit, 1005, frames);
    // A map of five: 107 and 108 are 0, 109 is the name, 117 is false and 83 holds 1000 twice.
    // These 27 bytes follow 8 bytes of envelope, so the frame's length is 35.
    const Bytes status = {0x85, 0x6B, 0x00, 0x6C, 0x00, 0x6D, 0xAA, 'N',  'e',  'w',  ' ',  'P',  'r', 'e',
                          's',  'e',  't',  0x75, 0xC2, 0x53, 0x92, 0xCD, 0x03, 0xE8, 0xCD, 0x03, 0xE8};
    Bytes reply = {
        1,    0,    6,    0,   static_cast<std::uint8_t>(8 + status.size()), 0, 0, 0, 0x83, 0x66, 0xCD, 0x03,
        0xE8, 0x67, 0x00, 0x68};
    reply.insert(reply.end(), status.begin(), status.end());
    // Waits for 9 + 43 = 52 bytes, with at most 400 sleeps of 5 ms, so a missing answer ends in a
    // failed size check and not in a hang.
    for (int i = 0; i < 400 && received.size() < 9 + reply.size(); ++i) {
        Sleep(5);
        Bytes transfer;
        while (unit.takeInbound(4096, transfer)) {
            std::vector<SimBusRecord> records;
            std::vector<std::string> problems;
            SimBusParseTransfer(transfer.data(), transfer.size(), records, problems);
            for (const SimBusRecord& r : records) {
                received.insert(received.end(), r.payload.begin(), r.payload.end());
            }
        }
    }
    ASSERT_EQ(received.size(), 9 + reply.size());
    EXPECT_EQ(Bytes(received.begin() + 9, received.end()), reply);
    EXPECT_EQ(unit.services().state().setlists.size(), 1u);
    EXPECT_EQ(unit.protocolErrors(), 0);
}

} // namespace
