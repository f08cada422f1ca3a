// The shared layouts of the ASIO area and the AVStream block: the layout writer's placement for
// the example of 2 inputs and 2 outputs, the hidden input, the channel capacity, and each record
// read back field by field from its bytes.

#include "vaderadado/common/AsioChannelState.h"
#include "vaderadado/common/AsioHostBufferRecord.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/AsioSharedChannelDescriptor.h"
#include "vaderadado/common/AsioSharedLayoutWriter.h"
#include "vaderadado/common/KxAvsmFormatMessage.h"
#include "vaderadado/common/KxAvsmPinMessage.h"
#include "vaderadado/common/KxAvstreamRingHeader.h"
#include "vaderadado/common/KxChannelParameters.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr std::uint64_t kAddress = 0x00007FFF12340000ull; // above 4 GiB: no bit may be cut

// Lists the inputs before the outputs and restarts the channel numbers for the outputs, so
// hostBuffers(2, 2) gives channels 0, 1, 0, 1. The addresses are left for
// AsioSharedLayoutWriter::write to fill in, which is why the tests keep the list and look at it
// afterwards.
std::vector<AsioSharedLayoutWriter::HostBuffer> hostBuffers(std::uint32_t inputs, std::uint32_t outputs) {
    std::vector<AsioSharedLayoutWriter::HostBuffer> buffers;
    for (std::uint32_t i = 0; i < inputs + outputs; ++i) {
        AsioSharedLayoutWriter::HostBuffer buffer;
        buffer.isInput = i < inputs;
        buffer.channelNum = i < inputs ? i : i - inputs;
        buffers.push_back(buffer);
    }
    return buffers;
}

TEST(AsioSharedLayout, TheExampleLayoutOfTwoInputsAndTwoOutputs) {
    std::vector<std::uint8_t> area(AsioSharedBufferHeader::kAreaSize, 0xEE);
    auto buffers = hostBuffers(2, 2);
    AsioSharedLayoutWriter::Format format;
    format.bufferFrames = 256;
    // kAddress is not where the vector lies. The bytes go through area.data(), while kAddress is
    // the base of the addresses stored for the host, so the test can predict them exactly.
    ASSERT_TRUE(AsioSharedLayoutWriter::write(area.data(), area.size(), kAddress, buffers, format));
    AsioSharedBufferHeader header;
    ASSERT_TRUE(AsioSharedBufferHeader::read(area.data(), area.size(), header));
    EXPECT_EQ(3u, header.version);
    EXPECT_EQ(0xAA123455u, header.magic);
    // 256 frames of 3-byte samples make 768 bytes, and at 48000 frames per second they last 5.3333
    // ms.
    EXPECT_EQ(768u, header.bytesPerHalf);
    EXPECT_NEAR(5.3333, header.bufferDurationMs, 0.0001);
    // The tables are packed behind the 124-byte head: two 48-byte input descriptors end at 220 and
    // two output descriptors at 316. The channel states start 0x4000 bytes after the host records,
    // far beyond the four 40-byte records used here.
    EXPECT_EQ(124u, header.inputDescriptorsOffset);
    EXPECT_EQ(220u, header.outputDescriptorsOffset);
    EXPECT_EQ(316u, header.hostRecordsOffset);
    EXPECT_EQ(316u + 0x4000, header.channelStatesOffset);
    EXPECT_EQ(0x700000u, header.inputRingsOffset);
    EXPECT_EQ(0u, header.kernelActive);
    // The two halves of a channel are 0x300 bytes apart and a 1024-byte gap follows them, so the
    // second input starts 0xA00 after the first. An output has its ring behind that gap, then
    // another gap: 0x101E00 + 3072 + 1024 = 0x102E00. Input rings sit in a region of their own,
    // one second of samples apart: 0x700000 + 144000 = 0x723280.
    const struct {
        bool input;
        std::uint32_t at;
        std::uint32_t half0;
        std::uint32_t half1;
        std::uint32_t ring;
        std::uint32_t ringSize;
    } rows[] = {
        {true, 124, 0x100000, 0x100300, 0x700000, 144000},
        {true, 172, 0x100A00, 0x100D00, 0x723280, 144000},
        {false, 220, 0x101400, 0x101700, 0x101E00, 3072},
        {false, 268, 0x102E00, 0x103100, 0x103800, 3072},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        AsioSharedChannelDescriptor descriptor;
        ASSERT_TRUE(
            AsioSharedChannelDescriptor::read(area.data() + rows[i].at, 48, rows[i].input, descriptor));
        // Rows 0 and 1 are inputs, rows 2 and 3 outputs, and both kinds count from 0.
        EXPECT_EQ(i % 2, descriptor.hostChannel);
        EXPECT_EQ(rows[i].half0, descriptor.half0Offset);
        EXPECT_EQ(rows[i].half1, descriptor.half1Offset);
        EXPECT_EQ(rows[i].ring, descriptor.ringOffset);
        EXPECT_EQ(rows[i].ringSize, descriptor.ringSize);
        // The two kinds of descriptor carry different fields: an input has the sample rate, an
        // output the half size and the ring length, where 1024 frames of 3 bytes give the 3072 of
        // the table. A field of the other kind must read as 0.
        EXPECT_EQ(rows[i].input ? 0u : 768u, descriptor.bytesPerHalf);
        EXPECT_EQ(rows[i].input ? 48000u : 0u, descriptor.sampleRate);
        EXPECT_EQ(rows[i].input ? 0u : 1024u, descriptor.ringFrames);
        AsioHostBufferRecord record;
        ASSERT_TRUE(AsioHostBufferRecord::read(area.data() + 316 + 40 * i, 40, record));
        EXPECT_EQ(rows[i].input ? 1u : 0u, record.isInput);
        EXPECT_EQ(kAddress + rows[i].half0, record.buffers[0]);
        EXPECT_EQ(kAddress + rows[i].half1, record.buffers[1]);
        // The caller's list must receive the same address as the shared record, or the host and
        // the reader of the area would use different memory.
        EXPECT_EQ(record.buffers[0], buffers[i].buffers[0]);
        EXPECT_EQ(rows[i].input ? 768u : 0u, record.fillOffset);
        EXPECT_EQ(1536u, record.bytesPerDoubleBuffer);
    }
    // The area is zeroed before the layout: nothing of the old content is left.
    EXPECT_EQ(0, area[0x100000]);
    EXPECT_EQ(0, area[AsioSharedBufferHeader::kAreaSize - 1]);
}

TEST(AsioSharedLayout, OutputsOnlyGetTheHiddenInput) {
    std::vector<std::uint8_t> area(AsioSharedBufferHeader::kAreaSize);
    auto buffers = hostBuffers(0, 2);
    AsioSharedLayoutWriter::Format format;
    format.bufferFrames = 128;
    AsioSharedLayoutWriter::HostBuffer hidden;
    ASSERT_TRUE(AsioSharedLayoutWriter::write(area.data(), area.size(), kAddress, buffers, format, &hidden));
    AsioSharedBufferHeader header;
    AsioSharedBufferHeader::read(area.data(), area.size(), header);
    // The hidden channel is not counted as requested, although the input count includes it.
    EXPECT_EQ(2u, header.channelsRequested);
    EXPECT_EQ(1u, header.inputCount);
    EXPECT_EQ(2u, header.outputCount);
    AsioSharedChannelDescriptor input;
    AsioSharedChannelDescriptor::read(area.data() + 124, 48, true, input);
    EXPECT_EQ(0u, input.hostChannel);
    // The hidden input takes the first slot, and its address comes back through the extra
    // argument, not through the caller's list. With 128 frames a half is 384 bytes, so the first
    // output starts 2 * 384 + 1024 = 1792 bytes later, at 0x100700.
    EXPECT_EQ(kAddress + 0x100000, hidden.buffers[0]);
    EXPECT_EQ(kAddress + 0x100000 + 2 * 384 + 1024, buffers[0].buffers[0]);
}

TEST(AsioSharedLayout, TheChannelsFitTheLargestBuffer) {
    EXPECT_EQ(94u, AsioSharedLayoutWriter::channelCapacity(4096));
    std::vector<std::uint8_t> area(AsioSharedBufferHeader::kAreaSize);
    AsioSharedLayoutWriter::Format format;
    // The current size is small and the maximum large on purpose: the refusal below must come from
    // the 4096 frames a buffer may grow to, not from the 64 in use.
    format.bufferFrames = 64;
    format.maxBufferFrames = 4096;
    for (const auto& row : {std::pair<std::uint32_t, bool>{93, true}, {94, false}}) {
        // An odd total gives the outputs the extra channel: 93 becomes 46 inputs and 47 outputs,
        // 94 becomes 47 of each.
        auto buffers = hostBuffers(row.first / 2, row.first - row.first / 2);
        EXPECT_EQ(row.second,
                  AsioSharedLayoutWriter::write(area.data(), area.size(), kAddress, buffers, format))
            << row.first;
    }
    auto none = hostBuffers(0, 0);
    EXPECT_FALSE(AsioSharedLayoutWriter::write(area.data(), area.size(), kAddress, none, format));
    auto two = hostBuffers(1, 1);
    // A valid channel list is still refused when the area is one byte short.
    EXPECT_FALSE(AsioSharedLayoutWriter::write(area.data(), area.size() - 1, kAddress, two, format));
}

// Each record's fields at their offsets, little-endian, and back.
TEST(AsioSharedLayout, RecordsAreReadFieldByField) {
    // Each byte holds its own offset, so a field read from the wrong place gets a wrong value: the
    // word at 88 is 0x5B5A5958.
    std::vector<std::uint8_t> bytes(128);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    AsioSharedBufferHeader header;
    ASSERT_TRUE(AsioSharedBufferHeader::read(bytes.data(), 124, header));
    EXPECT_FALSE(AsioSharedBufferHeader::read(bytes.data(), 123, header));
    EXPECT_EQ(vaderadadoLoadU32(bytes.data() + 88), header.pendingPeriods);
    EXPECT_EQ(vaderadadoLoadU32(bytes.data() + 52), header.channelStatesOffset);
    EXPECT_EQ(vaderadadoLoadU64(bytes.data() + 116), header.lastWrapTimestamp);
    std::vector<std::uint8_t> again(124);
    ASSERT_TRUE(header.write(again.data(), again.size()));
    // The round trip covers the whole head, so a field missing from read or write would show here
    // even without a check of its own.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 124), again);

    AsioChannelState state;
    ASSERT_TRUE(AsioChannelState::read(bytes.data(), 28, state));
    EXPECT_EQ(vaderadadoLoadU32(bytes.data() + 24), state.writeOffset);
    KxAvstreamRingHeader ring;
    ASSERT_TRUE(KxAvstreamRingHeader::read(bytes.data(), 60, ring));
    EXPECT_EQ(vaderadadoLoadU64(bytes.data() + 48), ring.playedBytes);
    EXPECT_EQ(vaderadadoLoadU32(bytes.data() + 56), ring.renderState);

    KxChannelParameters parameters;
    parameters.channel = -1;
    parameters.flags = 3;
    parameters.mute = 1;
    parameters.volume = -65536;
    std::uint8_t record[16];
    ASSERT_TRUE(parameters.write(record, sizeof record));
    EXPECT_EQ(0xFFFFFFFFu, vaderadadoLoadU32(record));
    // The array starts uninitialised, so these three zero bytes must come from write itself.
    EXPECT_EQ(0, record[9] | record[10] | record[11]);
    KxChannelParameters back;
    ASSERT_TRUE(KxChannelParameters::read(record, sizeof record, back));
    EXPECT_EQ(-1, back.channel);
    // Negative values must survive the trip through unsigned words: -65536 is stored as
    // 0xFFFF0000.
    EXPECT_EQ(-65536, back.volume);

    KxAvsmFormatMessage format;
    format.bitsPerSample = 24;
    format.sampleRate = 48000;
    format.pinKind = 2;
    format.channels = 8;
    std::uint8_t message[28];
    ASSERT_TRUE(format.write(message, sizeof message));
    KxAvsmFormatMessage formatBack;
    ASSERT_TRUE(KxAvsmFormatMessage::read(message, sizeof message, formatBack));
    EXPECT_EQ(8u, formatBack.channels);
    EXPECT_FALSE(KxAvsmFormatMessage::read(message, 27, formatBack));
    KxAvsmPinMessage pin;
    EXPECT_FALSE(KxAvsmPinMessage::read(message, sizeof message, pin)); // the format's code
}

} // namespace
