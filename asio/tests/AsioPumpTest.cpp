/*
 * Checks the idle time lookup and the pump that moves captured bytes from shared rings into the
 * host's double buffers. The pump tests share a fixture that lays out an ASIO area in ordinary
 * memory. A test stores the read and write offsets and a pending period count, runs the pump, then
 * compares the area's words, the host halves and the recorded switches.
 */
#include "asio/AsioZeVadezideruDrv.h"
#include "vaderadado/common/AsioSharedBufferHeader.h"
#include "vaderadado/common/AsioSharedChannelDescriptor.h"
#include "vaderadado/common/AsioSharedLayoutWriter.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Header = AsioSharedBufferHeader;

// Idle time is half the table entry, rounded down, so entry 5 gives 2 and entry 1 gives 0.
TEST(AsioIdleTime, TheTableHalvedAndItsEdges) {
    struct Row {
        std::uint32_t ppq;
        std::uint32_t frames;
        std::uint32_t entry;
        std::uint32_t idle;
    } rows[] = {
        {1, 256, 5, 2},
        {6, 64, 6, 3},
        {1, 64, 1, 0},
        {3, 1024, 21, 10},
        {6, 4096, 60, 30},
        {2, 128, 2, 1},
        {5, 512, 5, 2},
        {4, 2048, 40, 20},
        // Outside the table: PPQ clamped, a size takes the next power of two's column.
        {0, 256, 5, 2},
        {9, 64, 6, 3},
        {1, 100, 2, 1},
        {1, 32, 1, 0},
        {1, 8192, 80, 40},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.entry, kxasio::idleTableEntry(row.ppq, row.frames)) << row.ppq << " " << row.frames;
        EXPECT_EQ(row.idle, kxasio::idleTime(row.ppq, row.frames)) << row.ppq << " " << row.frames;
    }
}

// An ASIO area laid out in memory for two inputs and one output at 256 frames of 24 bits, with
// the kernel's words set by hand.
class AsioPump : public ::testing::Test {
protected:
    void SetUp() override {
        m_area.assign(Header::kAreaSize, 0);
        m_buffers.resize(3);
        m_buffers[0].isInput = true;
        m_buffers[0].channelNum = 0;
        m_buffers[1].isInput = true;
        m_buffers[1].channelNum = 1;
        m_buffers[2].isInput = false;
        AsioSharedLayoutWriter::Format format;
        format.bufferFrames = 256;
        ASSERT_TRUE(AsioSharedLayoutWriter::write(m_area.data(), m_area.size(),
                                                  reinterpret_cast<std::uintptr_t>(m_area.data()), m_buffers,
                                                  format));
        vaderadadoStoreU32(at(Header::kKernelActiveAt), 1);
        // The input descriptors sit at bytes 124 and 172. Ring bytes climb by 7, so a value
        // repeats only every 256 bytes, and the two inputs differ by 3 at equal offsets, which
        // exposes swapped channels.
        for (std::uint32_t i = 0; i < 2; ++i) {
            AsioSharedChannelDescriptor input;
            AsioSharedChannelDescriptor::read(at(124 + 48 * i), 48, true, input);
            m_rings[i] = at(input.ringOffset);
            m_ringSize = input.ringSize;
            for (std::uint32_t b = 0; b < input.ringSize; ++b) {
                m_rings[i][b] = static_cast<std::uint8_t>(b * 7 + i * 3 + 1);
            }
        }
    }
    std::uint8_t* at(std::uint32_t offset) { return m_area.data() + offset; }
    std::uint32_t word(std::uint32_t offset) { return vaderadadoLoadU32(at(offset)); }
    // SetUp never sets these addresses itself; the layout writer fills them in.
    std::uint8_t* half(std::size_t buffer, int index) {
        return reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(m_buffers[buffer].buffers[index]));
    }
    // Each call builds a fresh pump, so what must survive between runs, such as the read offset,
    // has to live in the area.
    void run() {
        AsioInputPump(m_area.data(), [this](std::uint32_t index) { m_switches.push_back(index); }).run();
    }

    std::vector<std::uint8_t> m_area;
    std::vector<AsioSharedLayoutWriter::HostBuffer> m_buffers;
    std::uint8_t* m_rings[2] = {};
    std::uint32_t m_ringSize = 0;
    std::vector<std::uint32_t> m_switches;
};

TEST_F(AsioPump, AChunkAcrossTheRingsEndIsTakenFromBothEnds) {
    // 128 bytes before the ring's end plus 640 after its start make 768, exactly one half of 256
    // frames at 3 bytes.
    const std::uint32_t read = m_ringSize - 128;
    vaderadadoStoreU32(at(Header::kInputReadOffsetAt), read);
    vaderadadoStoreU32(at(Header::kInputWriteOffsetAt), 640);
    vaderadadoStoreU32(at(Header::kPendingPeriodsAt), 3);
    run();
    EXPECT_EQ(640u, word(Header::kInputReadOffsetAt));
    EXPECT_EQ(0u, word(Header::kPendingPeriodsAt));
    // Inputs fill half 1 first: 128 bytes from the ring's end, then 640 from its start.
    ASSERT_EQ((std::vector<std::uint32_t>{1}), m_switches);
    EXPECT_EQ(1u, word(Header::kSwitchCountAt));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(0, std::memcmp(half(i, 1), m_rings[i] + read, 128)) << i;
        EXPECT_EQ(0, std::memcmp(half(i, 1) + 128, m_rings[i], 640)) << i;
    }
}

TEST_F(AsioPump, HalvesAlternateAndNothingMovesWithoutPendingPeriods) {
    vaderadadoStoreU32(at(Header::kInputWriteOffsetAt), 768 * 3 + 100);
    run();
    EXPECT_TRUE(m_switches.empty());
    EXPECT_EQ(0u, word(Header::kInputReadOffsetAt));

    // One pending period is enough to drain all 2404 bytes: the count opens the gate but does not
    // limit the amount. That gives three full halves of 768 and 100 bytes over.
    vaderadadoStoreU32(at(Header::kPendingPeriodsAt), 1);
    run();
    EXPECT_EQ((std::vector<std::uint32_t>{1, 0, 1}), m_switches);
    EXPECT_EQ(768u * 3 + 100, word(Header::kInputReadOffsetAt));
    EXPECT_EQ(0, std::memcmp(half(0, 1), m_rings[0] + 768 * 2, 768));
    // The 100 leftover bytes start at offset 2304, 1536 past this chunk. That is a multiple of the
    // pattern's 256, so the comparison holds even where they replace the start of the half.
    EXPECT_EQ(0, std::memcmp(half(1, 0), m_rings[1] + 768, 768));
    // The rest has begun half 0 again, without a switch.
    EXPECT_EQ(0, std::memcmp(half(0, 0), m_rings[0] + 768 * 3, 100));
    EXPECT_EQ(0u, word(Header::kCurrentHalfAt));
}

} // namespace
