/*
 * Calls the simulated unit's USB side directly, in the place of a host controller, and checks
 * descriptors, clock requests, isochronous audio, bus transfers and MIDI. The fixture holds one
 * device and wraps its packet calls; the helpers build setup packets and audio frames of eight
 * four-byte slots. Audio needs the configuration first and then setting 1 on both streaming
 * interfaces. Most checks pair the data with a counter, because the device tells refused,
 * malformed and silent traffic apart by separate counts that add up over a test.
 */
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/floorunit/SimFloorUnit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Only direction, request and length vary; wValue and wIndex keep addressing the same clock
// control. In the USB audio class the high byte of wIndex names the entity and the low byte the
// interface.
WDF_USB_CONTROL_SETUP_PACKET clockSetup(std::uint8_t requestType, std::uint8_t request,
                                        std::uint16_t length) {
    WDF_USB_CONTROL_SETUP_PACKET setup{};
    setup.bmRequestType = requestType;
    setup.bRequest = request;
    setup.wValue = 0x0100;
    setup.wIndex = 0x1001;
    setup.wLength = length;
    return setup;
}

// Byte 0 of a slot is no part of the sample; the other three hold 24 bits, low byte first. Bytes
// E8 03 00 after it read as 1000.
std::uint32_t slotSample(const std::uint8_t* slot) {
    return static_cast<std::uint32_t>(slot[1] | slot[2] << 8 | slot[3] << 16);
}

// One OUT packet of whole frames whose samples are channel * 1000 + the frame's index.
Bytes outPacket(std::size_t frames, std::uint32_t first) {
    // The zero fill matters: byte 0 of each slot stays 0, and the OUT checker treats another value
    // there as malformed.
    Bytes packet(frames * SimFloorUnitUsb::kFrameBytes, 0);
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < SimFloorUnitUsb::kChannels; ++c) {
            // The parameter first lets packets join up: after outPacket(6, 0), outPacket(7, 6)
            // continues channel 2 at 2006.
            const std::uint32_t sample = c * 1000 + first + static_cast<std::uint32_t>(f);
            std::uint8_t* at = packet.data() + f * 32 + c * 4;
            at[1] = static_cast<std::uint8_t>(sample);
            at[2] = static_cast<std::uint8_t>(sample >> 8);
            at[3] = static_cast<std::uint8_t>(sample >> 16);
        }
    }
    return packet;
}

class SimFloorUnitUsbTest : public ::testing::Test {
protected:
    // Selects the configuration before the interface settings. Without setting 1 on an interface
    // its isochronous packets are protocol errors.
    void stream() {
        m_usb.configurationSet(1);
        m_usb.interfaceSet(SimFloorUnitUsb::kOutInterface, 1);
        m_usb.interfaceSet(SimFloorUnitUsb::kInInterface, 1);
    }
    // Offers the largest packet and then cuts the buffer to the length the device returned, so
    // packet.size() / 32 is the number of whole frames.
    std::size_t in(Bytes& packet) {
        packet.assign(SimFloorUnitUsb::kIsoMaxPacket, 0);
        const std::size_t length =
            m_usb.isoIn(SimFloorUnitUsb::kIsoIn, 0, packet.data(), SimFloorUnitUsb::kIsoMaxPacket);
        packet.resize(length);
        return length;
    }
    void out(const Bytes& packet) { m_usb.isoOut(SimFloorUnitUsb::kIsoOut, 0, packet.data(), packet.size()); }

    SimFloorUnitUsb m_usb;
};

} // namespace

TEST_F(SimFloorUnitUsbTest, TheUnitCarriesItsFaceAndTheDescriptorsNameFiveInterfaces) {
    SimFloorUnit::Identity identity;
    identity.productId = 0x4242;
    SimFloorUnit unit(identity);
    ASSERT_NE(nullptr, unit.usb());
    const SimUsbDescriptors descriptors = SimFloorUnitUsb::descriptors(0x4242);
    // Bytes 4 to 6 are class, subclass and protocol. EF 02 01 is the USB combination for a device
    // that groups interfaces with an association descriptor.
    EXPECT_EQ((Bytes{0xEF, 2, 1}), Bytes(descriptors.device.begin() + 4, descriptors.device.begin() + 7));
    EXPECT_EQ(0x9D, descriptors.device[8]);
    EXPECT_EQ(0x3A, descriptors.device[9]);
    EXPECT_EQ(0x42, descriptors.device[10]);
    EXPECT_TRUE(descriptors.highSpeed);
    const Bytes& configuration = descriptors.configuration;
    // The total length at bytes 2 and 3 has to match the real size, since a host reads the
    // configuration by it.
    EXPECT_EQ(configuration.size(), static_cast<std::size_t>(configuration[2] | configuration[3] << 8));
    EXPECT_EQ(5, configuration[4]);
    // The walk by lengths: the IAD (1, 4 interfaces, audio 0x20) and both 224-byte iso endpoints.
    std::vector<Bytes> iads;
    std::vector<Bytes> isoEndpoints;
    // A length below 2 ends the walk. A zero would otherwise keep it at the same place for good,
    // and byte 1, the type, has to exist.
    for (std::size_t at = 0; at + 2 <= configuration.size() && configuration[at] >= 2;
         at += configuration[at]) {
        const Bytes descriptor(configuration.begin() + at, configuration.begin() + at + configuration[at]);
        // Type 11 is an interface association and type 5 an endpoint. The low two bits of an
        // endpoint's attributes are 1 for isochronous.
        if (descriptor[1] == 11) {
            iads.push_back(descriptor);
        } else if (descriptor[1] == 5 && (descriptor[3] & 3) == 1) {
            isoEndpoints.push_back(descriptor);
        }
    }
    ASSERT_EQ(1u, iads.size());
    EXPECT_EQ((Bytes{8, 11, 1, 4, 1, 0, 0x20, 0}), iads[0]);
    ASSERT_EQ(2u, isoEndpoints.size());
    EXPECT_EQ(SimFloorUnitUsb::kIsoOut, isoEndpoints[0][2]);
    EXPECT_EQ(SimFloorUnitUsb::kIsoIn, isoEndpoints[1][2]);
    for (const Bytes& endpoint : isoEndpoints) {
        EXPECT_EQ(224, endpoint[4] | endpoint[5] << 8);
    }
}

TEST_F(SimFloorUnitUsbTest, TheClockAnswersCurAndRangeAndCountsWhatItCannotTake) {
    struct Row {
        std::uint8_t type;
        std::uint8_t request;
        std::uint16_t length;
        bool answered;
        Bytes answer;
        std::uint64_t errors;
    };
    // 0xA1 reads from the device; request 1 is CUR and 2 is RANGE. 48000 is 0xBB80, sent as 80 BB
    // 00 00. RANGE answers a two-byte count of 1, then minimum, maximum and step, 2 + 3 * 4 = 14
    // bytes. The last three rows have a wrong length or an unknown request.
    const Row rows[] = {
        {0xA1, 1, 4, true, {0x80, 0xBB, 0, 0}, 0},
        {0xA1, 2, 14, true, {1, 0, 0x80, 0xBB, 0, 0, 0x80, 0xBB, 0, 0, 0, 0, 0, 0}, 0},
        {0xA1, 1, 14, false, {}, 1},
        {0xA1, 2, 1, false, {}, 1},
        {0xA1, 3, 4, false, {}, 1},
    };
    for (const Row& row : rows) {
        // A new device for each row keeps the expected error count at 0 or 1.
        SimFloorUnitUsb usb;
        Bytes data;
        EXPECT_EQ(row.answered, usb.control(clockSetup(row.type, row.request, row.length), data))
            << +row.request;
        if (row.answered) {
            EXPECT_EQ(row.answer, data);
        }
        EXPECT_EQ(row.errors, usb.protocolErrors()) << +row.request << " " << row.length;
    }
    // Setting 48000 is taken; 44100 is not; refused requests stall and are no error.
    Bytes rate{0x80, 0xBB, 0, 0};
    EXPECT_TRUE(m_usb.control(clockSetup(0x21, 1, 4), rate));
    // 44 AC is 0xAC44, or 44100. This refusal raises the count to the 1 that the checks below
    // still find.
    rate = {0x44, 0xAC, 0, 0};
    EXPECT_FALSE(m_usb.control(clockSetup(0x21, 1, 4), rate));
    EXPECT_EQ(1u, m_usb.protocolErrors());
    m_usb.refuseClock(true);
    Bytes data;
    EXPECT_FALSE(m_usb.control(clockSetup(0xA1, 1, 4), data));
    EXPECT_EQ(1u, m_usb.protocolErrors());
    // Neither the two attempts to set the rate nor the refused read counts as a CUR request.
    EXPECT_EQ(0u, m_usb.clockCurRequests());
}

TEST_F(SimFloorUnitUsbTest, InPacketsFollowThePatternWithEveryChannelsSequence) {
    stream();
    m_usb.setFramePattern({5, 6, 7});
    // Runs on across packets: the pattern sets only how many frames a packet carries, while the
    // sequences continue from one packet to the next.
    std::uint64_t frame = 0;
    Bytes packet;
    for (std::size_t expected : {5, 6, 7, 5, 6, 7}) {
        ASSERT_EQ(expected * 32, in(packet));
        for (std::size_t f = 0; f < expected; ++f, ++frame) {
            for (std::uint32_t c = 0; c < 8; ++c) {
                EXPECT_EQ(SimFloorUnitUsb::kInSlotFill, packet[f * 32 + c * 4]);
                EXPECT_EQ(SimFloorUnitUsb::sequenceSample(c, frame), slotSample(&packet[f * 32 + c * 4]));
            }
        }
    }
    // An injected 200-byte packet: 6 frames of the stream and 8 bytes more.
    m_usb.injectInLength(200);
    ASSERT_EQ(200u, in(packet));
    EXPECT_EQ(SimFloorUnitUsb::sequenceSample(7, frame + 5), slotSample(&packet[5 * 32 + 7 * 4]));
    // Frame is 36 after two rounds of 5, 6 and 7, so the count is 42. The 8 bytes of a seventh
    // frame are not counted.
    EXPECT_EQ(frame + 6, m_usb.inFrames());
    // A new selection of the IN setting starts the sequences again.
    m_usb.interfaceSet(SimFloorUnitUsb::kInInterface, 1);
    in(packet);
    EXPECT_EQ(SimFloorUnitUsb::sequenceSample(3, 0), slotSample(&packet[3 * 4]));
    EXPECT_EQ(0u, m_usb.protocolErrors());
}

TEST_F(SimFloorUnitUsbTest, TheOutCheckerRecordsEachChannelAndCountsMalformedPackets) {
    stream();
    m_usb.keepOutSamples(true);
    // Five packets arrive: two good ones, one with 8 bytes beyond its six frames, one with byte 0
    // set in frame 2, channel 3, and one of eight frames. The last three are malformed, yet their
    // samples are still recorded, with the oversized one cut to seven frames.
    out(outPacket(6, 0));
    out(outPacket(7, 6));
    Bytes odd = outPacket(6, 13);
    odd.resize(200);
    out(odd);
    Bytes dirty = outPacket(5, 19);
    dirty[2 * 32 + 3 * 4] = 1;
    out(dirty);
    out(Bytes(256, 0));
    EXPECT_EQ(5u, m_usb.outPackets());
    EXPECT_EQ(3u, m_usb.malformedOutPackets());
    const std::vector<std::uint32_t> channel2 = m_usb.outSamples(2);
    ASSERT_EQ(6u + 7 + 6 + 5 + 7, channel2.size());
    // The first four packets carry 6 + 7 + 6 + 5 = 24 frames numbered without a gap, so channel 2
    // reads 2000 to 2023. The zeros after them are not compared.
    for (std::uint32_t f = 0; f < 24; ++f) {
        EXPECT_EQ(2000 + f, channel2[f]);
    }
    EXPECT_EQ(0u, m_usb.protocolErrors());
}

TEST_F(SimFloorUnitUsbTest, LoopbackReturnsOutOnInAfterKFrames) {
    stream();
    // With a delay of 10, the 12 OUT frames come back after 10 silent ones. Three IN packets of
    // six take 18 frames, so index 10 holds 5001 and index 17 holds 5008.
    m_usb.setLoopback(true, 10);
    out(outPacket(6, 1));
    out(outPacket(6, 7));
    Bytes packet;
    std::vector<std::uint32_t> channel5;
    for (int i = 0; i < 3; ++i) {
        in(packet);
        for (std::size_t f = 0; f < packet.size() / 32; ++f) {
            channel5.push_back(slotSample(&packet[f * 32 + 5 * 4]));
        }
    }
    ASSERT_EQ(18u, channel5.size());
    for (std::size_t f = 0; f < 10; ++f) {
        EXPECT_EQ(0u, channel5[f]);
    }
    for (std::size_t f = 10; f < 18; ++f) {
        EXPECT_EQ(5000 + f - 9, channel5[f]);
    }
    // The ten silent frames at the start are the delay itself and do not count as underruns.
    EXPECT_EQ(0u, m_usb.loopbackUnderruns());
    // Four frames are left; the two past them are silence, counted.
    in(packet);
    EXPECT_EQ(2u, m_usb.loopbackUnderruns());
    EXPECT_EQ(0u, m_usb.protocolErrors());
}

TEST_F(SimFloorUnitUsbTest, StreamingOutsideSettingOneAndAnUnpaddedBulkTransferAreProtocolErrors) {
    m_usb.configurationSet(1);
    Bytes packet;
    // The interfaces are still at setting 0, so the IN and the OUT packet are errors one and two.
    // The one-byte bulk transfer, no multiple of four, is the third.
    EXPECT_EQ(0u, in(packet));
    out(outPacket(6, 0));
    const std::uint8_t byte = 0;
    m_usb.bulkOut(SimFloorUnitUsb::kBusOut, &byte, 1);
    EXPECT_EQ(3u, m_usb.protocolErrors());
    EXPECT_EQ(0u, m_usb.outPackets());
    EXPECT_TRUE(m_usb.acceptsSetting(SimFloorUnitUsb::kInInterface, 1));
    m_usb.refuseStreamingSetting(true);
    EXPECT_FALSE(m_usb.acceptsSetting(SimFloorUnitUsb::kInInterface, 1));
    EXPECT_FALSE(m_usb.acceptsSetting(SimFloorUnitUsb::kOutInterface, 1));
    // Setting 0 stays available while streaming is refused, so a host can still leave an interface
    // idle.
    EXPECT_TRUE(m_usb.acceptsSetting(SimFloorUnitUsb::kInInterface, 0));
}

// Device-bus OUT goes to the bus side whole (or to the capture); malformed transfers go nowhere.
TEST_F(SimFloorUnitUsbTest, DeviceBusOutReachesTheBusSideOneTransferAtATime) {
    std::vector<Bytes> received;
    m_usb.setBusReceiver([&received](const std::uint8_t* data, std::size_t size) {
        received.emplace_back(data, data + size);
    });
    const Bytes good(512, 0x11);
    const Bytes small{1, 2, 3, 4};
    m_usb.bulkOut(SimFloorUnitUsb::kBusOut, good.data(), good.size());
    m_usb.bulkOut(SimFloorUnitUsb::kBusOut, small.data(), small.size());
    // 516 is a multiple of four but longer than the 512 bytes taken above; the next transfer fits
    // but has 3 bytes. Each adds one error and reaches no receiver.
    const Bytes tooLong(516, 0);
    m_usb.bulkOut(SimFloorUnitUsb::kBusOut, tooLong.data(), tooLong.size());
    m_usb.bulkOut(SimFloorUnitUsb::kBusOut, small.data(), 3);
    EXPECT_EQ((std::vector<Bytes>{good, small}), received);
    EXPECT_EQ(2u, m_usb.protocolErrors());
    m_usb.captureBusOut(true);
    m_usb.bulkOut(SimFloorUnitUsb::kBusOut, small.data(), small.size());
    EXPECT_EQ(2u, received.size());
    EXPECT_EQ((std::vector<Bytes>{small}), m_usb.capturedBusOut());
    // Counts the two delivered transfers and the captured one; the malformed pair is left out.
    EXPECT_EQ(3u, m_usb.busOutTransfers());
    // The receiver refers to the local vector, which goes before the fixture's device does.
    m_usb.setBusReceiver(nullptr);
    // Not on a bus: nothing goes to the host.
    EXPECT_FALSE(m_usb.sendBusIn(small.data(), small.size()));
    EXPECT_FALSE(m_usb.sendMidi({{0x09, 0x90, 0x3C, 0x7F}}));
}

// Byte 0 carries the channel of a channel message and the code index of the status byte.
TEST_F(SimFloorUnitUsbTest, MidiEventsAreRecordedWhenByteZeroMatchesTheirStatus) {
    // The high half of byte 0 is the channel and the low half the code index: 0x39 goes with 0x93,
    // while 0x09 with 0x93 names the wrong channel. Also refused are F0 and F7, a first byte that
    // is no status, and unused bytes that are not 0.
    const struct {
        SimFloorUnitUsb::MidiEvent event;
        bool sound;
    } rows[] = {
        {{0x09, 0x90, 0x3C, 0x7F}, true},  {{0x39, 0x93, 0x3C, 0x7F}, true},  {{0x0F, 0xF8, 0, 0}, true},
        {{0x2C, 0xC2, 0x05, 0}, true},     {{0x02, 0xF1, 0x10, 0}, true},     {{0x03, 0xF2, 1, 2}, true},
        {{0x09, 0x93, 0x3C, 0x7F}, false}, {{0x19, 0x90, 0x3C, 0x7F}, false}, {{0x0F, 0xF0, 0, 0}, false},
        {{0x0F, 0xF7, 0, 0}, false},       {{0x03, 0x3C, 0x7F, 0}, false},    {{0x0F, 0xF8, 1, 0}, false},
        {{0x0C, 0xC0, 0x05, 0x01}, false},
    };
    std::vector<SimFloorUnitUsb::MidiEvent> expected;
    std::uint64_t errors = 0;
    Bytes transfer;
    for (const auto& row : rows) {
        transfer.insert(transfer.end(), row.event.begin(), row.event.end());
        if (row.sound) {
            expected.push_back(row.event);
        } else {
            ++errors;
        }
    }
    // All 13 events go in one transfer of 52 bytes, so the count of 7 errors also shows that a bad
    // event does not stop the ones after it.
    m_usb.bulkOut(SimFloorUnitUsb::kMidiOut, transfer.data(), transfer.size());
    EXPECT_EQ(expected, m_usb.midiEvents());
    EXPECT_EQ(errors, m_usb.protocolErrors());
}
