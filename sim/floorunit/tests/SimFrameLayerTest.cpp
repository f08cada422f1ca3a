/*
 * Feeds host bytes into the frame layer and checks the decoded requests, the packed replies and
 * the count of protocol errors. The helpers build a frame header and a request in the byte forms
 * the host uses. A script registered for channel 6 and op 24 answers in the place of a service,
 * and the fixture's sender collects what the layer sends under a mutex. Sequences start at 1000
 * and go up by one with each request.
 */
#include "sim/floorunit/SimFrameLayer.h"

#include "testsupport/KxVirtualTimeScope.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Reply = SimFrameLayer::Reply;

constexpr std::uint16_t kEditor = 1005;

// Header fields are low byte first. Kind and channel are cut to one byte, so both have to be below
// 256, while the length is written in full.
Bytes frame(std::uint16_t kind, std::uint16_t channel, const Bytes& payload) {
    Bytes bytes = {static_cast<std::uint8_t>(kind), 0, static_cast<std::uint8_t>(channel), 0};
    for (int i = 0; i < 4; ++i) {
        bytes.push_back(static_cast<std::uint8_t>(payload.size() >> (8 * i)));
    }
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// {102: sequence, 100: 24, 101: body} as the host writes it.
Bytes request(std::uint16_t sequence, const Bytes& body) {
    // Unlike the header, msgpack numbers are high byte first: 1000 is CD 03 E8. The order 102,
    // 100, 101 is part of the form, and other orders are errors.
    Bytes bytes = {
        0x83, 0x66, 0xCD, static_cast<std::uint8_t>(sequence >> 8), static_cast<std::uint8_t>(sequence),
        0x64, 0x18, 0x65};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
}

class FrameLayerTest : public ::testing::Test {
protected:
    FrameLayerTest() {
        // Replies can arrive after receive has returned, so the list they go to is guarded.
        m_frames.setSender([this](std::uint16_t endpoint, const Bytes& bytes) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.emplace_back(endpoint, bytes);
        });
        m_frames.connectionChanged(kEditor, 2);
        m_frames.setScript(6, 24, [](const SimFrameLayer::Request&) {
            Reply reply;
            reply.payload = SimFrameLayer::intMap({{119, 1}});
            return reply;
        });
    }
    // The sender captures this fixture, so it is taken away before the members go.
    ~FrameLayerTest() override { m_frames.setSender(nullptr); }

    void send(const Bytes& bytes) { m_frames.receive(kEditor, bytes.data(), bytes.size()); }
    // Waits at most 100 sleeps of 10 ms for a first message and returns a copy, which is empty if
    // none came. The lock is let go before each sleep so that the sender can get in.
    std::vector<std::pair<std::uint16_t, Bytes>> sent() {
        for (int i = 0; i < 100; ++i) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (!m_sent.empty()) {
                    break;
                }
            }
            Sleep(10);
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }

    // Declared first, so the time scope is in place before the frame layer is made and outlives
    // it.
    KxVirtualTimeScope m_time;
    std::mutex m_mutex;
    std::vector<std::pair<std::uint16_t, Bytes>> m_sent;
    SimFrameLayer m_frames;
};

// A request split at every byte is read whole, and the reply is packed by msgpack-c.
TEST_F(FrameLayerTest, ARequestInPiecesAndItsReply) {
    // The body is {118: 73}. The expected reply reads {102: 1000, 103: 0, 104: {119: 1}}, with the
    // script's payload under 104.
    const Bytes bytes = frame(1, 6, request(1000, {0x81, 0x76, 0x49}));
    for (std::uint8_t byte : bytes) {
        send({byte});
    }
    const auto replies = sent();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].first, kEditor);
    EXPECT_EQ(replies[0].second,
              frame(1, 6, {0x83, 0x66, 0xCD, 0x03, 0xE8, 0x67, 0x00, 0x68, 0x81, 0x77, 0x01}));
    ASSERT_EQ(m_frames.requests().size(), 1u);
    EXPECT_EQ(m_frames.requests()[0].integers.at(118), 73);
    EXPECT_EQ(m_frames.protocolErrors(), 0);
}

// Each value keeps the form it came in, so a test can tell a u8 from a fixint or an i16.
TEST_F(FrameLayerTest, TheDecodedRequestKeepsEachValuesForm) {
    send(frame(1, 6, request(1000, {0x87, 0x50, 0xCC, 0x03, 0x51, 0xA3, 0x61, 0x62, 0x00, 0x52, 0x92,
                                    0x01, 0xD1, 0xFF, 0xFE, 0x53, 0xCA, 0x3F, 0xC0, 0x00, 0x00, 0x54,
                                    0xC0, 0x55, 0xC3, 0xCD, 0x00, 0x56, 0xDA, 0x00, 0x02, 0x01, 0x02})));
    ASSERT_EQ(sent().size(), 1u);
    // Raw values are told apart by their end: 61 62 00 is the string "ab", while 01 02 has no zero
    // byte and stays raw(2). Key 86 is sent as a u16 and still found as 86.
    const SimMsgValue body = m_frames.requests().at(0).body;
    EXPECT_EQ(body.text(),
              "{80: u8 3, 81: \"ab\", 82: [1, i16 -2], 83: f32 1.5, 84: nil, 85: true, 86: raw(2)}");
    ASSERT_NE(body.find(81), nullptr);
    EXPECT_EQ(body.find(81)->string(), "ab");
    EXPECT_EQ(body.find(82)->items.at(1).integer(), -2);
    EXPECT_EQ(body.find(99), nullptr);
}

TEST_F(FrameLayerTest, WhatTheUnitCountsAsProtocolErrors) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    // Each row breaks one rule. The truncated document announces two items and has one; op 0x19 is
    // 25, for which nothing is registered. The last row is only a header: its length 0x00100001 is
    // one byte over 1 MiB, and it is counted without any payload.
    const Case cases[] = {
        {"a string in str8 form", frame(1, 6, request(1000, {0xD9, 0x02, 0x61, 0x00}))},
        {"an empty raw value", frame(1, 6, request(1000, {0xA0}))},
        {"a bin value", frame(1, 6, request(1000, {0xC4, 0x01, 0x00}))},
        {"a float64", frame(1, 6, request(1000, {0xCB, 0, 0, 0, 0, 0, 0, 0, 0}))},
        {"the keys out of order", frame(1, 6, {0x83, 0x64, 0x18, 0x66, 0xCD, 0x03, 0xE8, 0x65, 0xC0})},
        {"a sequence out of turn", frame(1, 6, request(1001, {0xC0}))},
        {"sequence 0", frame(1, 6, {0x83, 0x66, 0x00, 0x64, 0x18, 0x65, 0xC0})},
        {"kind 0", frame(0, 6, request(1000, {0xC0}))},
        {"another service's channel", frame(1, 2, request(1000, {0xC0}))},
        {"bytes after the document", frame(1, 6, request(1000, {0xC0, 0xC0}))},
        {"a truncated document", frame(1, 6, request(1000, {0x92, 0x01}))},
        {"an op no service takes", frame(1, 6, {0x83, 0x66, 0xCD, 0x03, 0xE8, 0x64, 0x19, 0x65, 0xC0})},
        {"a frame longer than 1 MiB", {1, 0, 6, 0, 0x01, 0x00, 0x10, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new layer expects sequence 1000 again, so one row's error cannot upset the next.
        SimFrameLayer frames;
        frames.connectionChanged(kEditor, 2);
        frames.setScript(6, 24, [](const SimFrameLayer::Request&) { return Reply(); });
        frames.receive(kEditor, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(frames.protocolErrors(), 1);
    }
}

TEST_F(FrameLayerTest, AStringOfTheHostsFormsIsTaken) {
    // The same string with a 16-bit length; both raw forms are taken when they end in a zero byte.
    Bytes text = {0xDA, 0x00, 0x02, 0x61, 0x00};
    send(frame(1, 6, request(1000, {0xA2, 0x61, 0x00})));
    send(frame(1, 6, request(1001, text)));
    EXPECT_EQ(m_frames.protocolErrors(), 0);
    EXPECT_EQ(m_frames.requests().size(), 2u);
}

TEST_F(FrameLayerTest, TheNotifyEndpointSendsNotificationsOfKind0) {
    // Refused, because the Notify endpoint has no connection yet; the same call succeeds after the
    // next line.
    EXPECT_FALSE(m_frames.sendNotification(40, SimFrameLayer::intMap({{91, 1}})));
    m_frames.connectionChanged(1008, 5);
    EXPECT_TRUE(m_frames.sendNotification(40, SimFrameLayer::intMap({{91, 1}})));
    const auto notices = sent();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, 1008);
    // The payload is {105: 40, 106: {91: 1}}: the number goes under 105 and the body under 106,
    // without a sequence.
    EXPECT_EQ(notices[0].second, frame(0, 4, {0x82, 0x69, 0x28, 0x6A, 0x81, 0x5B, 0x01}));
    // The Notify endpoint takes no frames from the host.
    const Bytes bytes = frame(1, 4, request(1000, {0xC0}));
    m_frames.receive(1008, bytes.data(), bytes.size());
    EXPECT_EQ(m_frames.protocolErrors(), 1);
}

} // namespace
