// The logic driver against the simulated logic chip, on virtual time: step counts and order,
// erase operands, pages and their retries, the waits, the verification, progress and the
// payload checks that come before any transfer.

#include "sim/products/SimLogicChip.h"
#include "sim/products/SimWirelessImages.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "tools/fwarchive/KxLogicScramble.h"
#include "updater/engines/chips/MACHXO2_I2C.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace {

// The fixture gives both values to the simulated chip and to the driver, which must agree on them
// to reach each other.
constexpr std::uint8_t kConfig = 0x80;
constexpr std::uint8_t kSoftProcessor = 0x84;
// The version the chip holds before any update; DeviceQueries reads it back.
constexpr std::uint8_t kStartVersion[4] = {0, 1, 0, 2};

// The chip on the bus, with the transactions counted.
class ChipBus : public KxI2cTransport {
public:
    // Keeps a reference, so the chip has to outlive the bus; the fixture declares it first for
    // that reason.
    explicit ChipBus(SimLogicChip& chip) : m_chip(chip) {}
    bool i2cTransaction(const std::uint8_t* frame, std::uint32_t writeLength, std::uint8_t* reply,
                        std::uint32_t replyLength) override {
        // Counted before the chip answers, so a refused transaction counts as well. A count of 0
        // therefore means that nothing was attempted.
        ++transactions;
        return m_chip.transaction(frame, writeLength, reply, replyLength);
    }
    int transactions = 0;

private:
    SimLogicChip& m_chip;
};

using Progress = std::tuple<int, int, std::uint32_t, std::uint32_t>;

// The driver's progress callback takes a plain context pointer, which has to be the vector of
// Progress that update passes along with it.
void record(void* context, std::uint8_t step, std::uint8_t count, std::uint32_t done, std::uint32_t total) {
    static_cast<std::vector<Progress>*>(context)->emplace_back(step, count, done, total);
}

// A reproducible pattern, reduced modulo 256: bytes(4, 1) gives 1, 8, 15, 22. Neighbouring 16-byte
// pages differ, so exchanged pages are noticed.
std::vector<std::uint8_t> bytes(std::size_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return out;
}

class MachXO2 : public ::testing::Test {
protected:
    MachXO2() : m_chip(kConfig, kSoftProcessor, kStartVersion), m_bus(m_chip) {
        m_driver.setTransport(4, &m_bus, kConfig, kSoftProcessor);
    }

    // Splits the image into its 16-byte header and the payload behind it, so an image needs at
    // least 16 bytes. Progress is appended, and a test that runs several updates clears it where
    // it matters.
    bool update(std::uint32_t flags, const std::vector<std::uint8_t>& image) {
        return m_driver.MACHXO2_I2C_Update(record, &m_progress, flags, &m_info, image.data(),
                                           image.data() + 16, static_cast<std::uint32_t>(image.size() - 16));
    }

    // Declared first, so virtual time is in force before the driver exists and until after it is
    // gone.
    KxVirtualTimeScope m_time;
    SimLogicChip m_chip;
    ChipBus m_bus;
    MACHXO2_I2C m_driver;
    PsocAppInfo m_info;
    std::vector<Progress> m_progress;
};

// The operand table also fixes the precedence: 0x2000 wins over 0x4000, which wins over 0x8000,
// and 0x04 is left when none is set. The flags 0x479E used below contain 0x4000, hence the erase
// operand 0x0C in the programming test.
TEST(MachXO2Flags, StepCountsAndEraseOperands) {
    EXPECT_EQ(MACHXO2_I2C::stepCount(0x479E), 11);
    EXPECT_EQ(MACHXO2_I2C::stepCount(0x478F), 10);
    EXPECT_EQ(MACHXO2_I2C::stepCount(0x7FF), 16);
    const std::vector<std::pair<std::uint32_t, std::uint8_t>> operands = {
        {0x2000, 0x0E}, {0x6000, 0x0E}, {0x4000, 0x0C}, {0xC000, 0x0C}, {0x8000, 0x02}, {0, 0x04}};
    for (const auto& [flags, operand] : operands) {
        EXPECT_EQ(MACHXO2_I2C::eraseOperand(flags), operand) << std::hex << flags;
    }
}

TEST(MachXO2Flags, DescramblingTwiceGivesTheInputBack) {
    std::vector<std::uint8_t> data = bytes(300, 3);
    const std::vector<std::uint8_t> original = data;
    KxLogicScramble(data.data(), data.size());
    // Without this check, a function that changes nothing would pass the round trip as well.
    EXPECT_NE(data, original);
    KxLogicScramble(data.data(), data.size());
    EXPECT_EQ(data, original);
}

// The CFG takes 120 pages of 16 bytes and the UFM 3. The version reported in m_info must equal the
// last four bytes of the CFG.
TEST_F(MachXO2, ProgramsBothArraysAndVerifiesTheVersion) {
    const std::vector<std::uint8_t> cfg = bytes(16 * 120, 1);
    const std::vector<std::uint8_t> ufm = bytes(16 * 3, 9);
    ASSERT_TRUE(update(0x479E, SimLogicImage(0x04, cfg, ufm)));
    EXPECT_EQ(m_chip.cfg(), cfg);
    EXPECT_EQ(m_chip.ufm(), ufm);
    EXPECT_EQ(m_chip.lastEraseOperand(), 0x0C);
    EXPECT_TRUE(m_chip.done());
    EXPECT_EQ(std::vector<std::uint8_t>(m_info.logicVersion, m_info.logicVersion + 4),
              std::vector<std::uint8_t>(cfg.end() - 4, cfg.end()));
    EXPECT_EQ(m_chip.protocolErrors(), 0);
    // Every step reports (n, 11, 0, 0); the CFG's pages every 50 during its program step (the
    // fourth), as the steps done before it: (3, 11, 50, 120) and (3, 11, 100, 120).
    std::vector<Progress> expected;
    // Makes 13 entries in all. A step reports when it is finished, so the two page reports of the
    // fourth step come ahead of its own entry and still carry a 3. The UFM's 3 pages stay below
    // the interval of 50 and add none.
    for (int step = 1; step <= 11; ++step) {
        if (step == 4) {
            expected.emplace_back(3, 11, 50, 120);
            expected.emplace_back(3, 11, 100, 120);
        }
        expected.emplace_back(step, 11, 0, 0);
    }
    EXPECT_EQ(m_progress, expected);
}

// 33 bytes are two full pages and one byte, so the third page carries 15 zeros. The version check
// is made non-fatal because the chip's CFG then ends in padding instead of the image's own last
// bytes.
TEST_F(MachXO2, ThirtyThreeBytesGoAsThreePagesTheLastPadded) {
    const std::vector<std::uint8_t> cfg = bytes(33, 5);
    ASSERT_TRUE(update(0x479E | MACHXO2_I2C::kVerifyNotFatal, SimLogicImage(0x04, cfg, {})));
    EXPECT_EQ(m_chip.pageWrites(), 3);
    std::vector<std::uint8_t> padded = cfg;
    padded.resize(48, 0);
    EXPECT_EQ(m_chip.cfg(), padded);
    EXPECT_EQ(m_chip.protocolErrors(), 0);
}

// A page gets three attempts: two refusals are survived by the third, and a third refusal ends the
// update. Even the failed run must keep to the chip's protocol.
TEST_F(MachXO2, APageRefusedTwiceIsRetriedAndThriceFails) {
    const std::vector<std::uint8_t> image = SimLogicImage(0x04, bytes(64, 2), {});
    SimLogicChip::Switches switches;
    switches.pageFailures = 2;
    m_chip.setSwitches(switches);
    EXPECT_TRUE(update(0x479E, image));
    EXPECT_EQ(m_chip.cfg(), bytes(64, 2));

    switches.pageFailures = 3;
    m_chip.setSwitches(switches);
    EXPECT_FALSE(update(0x479E, image));
    EXPECT_EQ(m_chip.protocolErrors(), 0);
}

TEST_F(MachXO2, BusyPastSixtyRereadsOrTheFailBitFailsTheStep) {
    const std::vector<std::uint8_t> image = SimLogicImage(0x04, bytes(64, 2), {});
    for (const bool busyForever : {true, false}) {
        SimLogicChip::Switches switches;
        switches.busyForever = busyForever;
        switches.failBit = !busyForever;
        m_chip.setSwitches(switches);
        // The chip's counter runs on across both cases, so each one is measured as a difference.
        const std::uint32_t before = m_chip.statusReads();
        m_progress.clear();
        EXPECT_FALSE(update(0x479E, image));
        // The connect step, the first, never finishes: one read and 60 re-reads, or one read.
        EXPECT_TRUE(m_progress.empty());
        // A busy chip is polled until the limit, 1 + 60 = 61 reads, while the fail bit ends the
        // wait at the first read.
        EXPECT_EQ(m_chip.statusReads() - before, busyForever ? 61u : 1u);
        EXPECT_EQ(m_chip.pageWrites(), 0);
    }
}

TEST_F(MachXO2, AVersionMismatchFailsUnlessMadeNonFatal) {
    std::vector<std::uint8_t> image = SimLogicImage(0x04, bytes(64, 2), {});
    // Byte 7 lies in the 16-byte header, so the payload is programmed unchanged and just the
    // comparison of versions fails. Flipping one bit guarantees a difference whatever the value
    // was.
    image[7] ^= 1;
    EXPECT_FALSE(update(0x479E, image));
    EXPECT_TRUE(update(0x479E | MACHXO2_I2C::kVerifyNotFatal, image));
    EXPECT_EQ(m_chip.protocolErrors(), 0);
}

TEST_F(MachXO2, TheSoftProcessorStepQuietsItWhenDone) {
    EXPECT_TRUE(update(0x478F, SimLogicImage(0x84, bytes(32, 8), {})));
    // The last entry shows that all 10 steps finished, one fewer than with the flags 0x479E.
    EXPECT_EQ(m_progress.back(), Progress(10, 10, 0, 0));
    EXPECT_EQ(m_chip.protocolErrors(), 0);
}

// The lengths in the payload must be checked against its real size and the driver's buffers before
// the chip is touched, since a failure after the erase would leave it without its logic.
TEST_F(MachXO2, PayloadsWhoseArraysDoNotFitFailBeforeAnyTransfer) {
    const std::vector<std::uint8_t> good = SimLogicImage(0x04, bytes(64, 2), bytes(16, 1));
    struct Case {
        const char* name;
        std::size_t cut;
        std::uint32_t cfgLength;
    };
    const Case cases[] = {
        {"shorter than its table", good.size() - 16 - 10, 0},
        {"last word missing", 3, 0},
        {"CFG longer than the payload", 0, 0x100},
        {"CFG beyond the buffers", 0, 0x90010},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> image(good.begin(), good.end() - static_cast<std::ptrdiff_t>(c.cut));
        if (c.cfgLength != 0) {
            // Overwrites the big-endian CFG length at payload offset 8; 0x90010 becomes 00 09 00
            // 10. A cfgLength of 0 in the table means that the built value stays.
            image[16 + 8] = std::uint8_t(c.cfgLength >> 24);
            image[16 + 9] = std::uint8_t(c.cfgLength >> 16);
            image[16 + 10] = std::uint8_t(c.cfgLength >> 8);
            image[16 + 11] = std::uint8_t(c.cfgLength);
        }
        // Reset for each case, so the 0 expected below belongs to this update alone.
        m_bus.transactions = 0;
        EXPECT_FALSE(update(0x479E, image)) << c.name;
        EXPECT_EQ(m_bus.transactions, 0) << c.name;
    }
}

// The return value says whether the query worked, and the answer comes through the pointer. With
// doneAtStart off, waitForDone still returns true and reports done as false.
TEST_F(MachXO2, DeviceQueries) {
    std::uint32_t id = 0;
    ASSERT_TRUE(m_driver.readDeviceId(&id));
    EXPECT_EQ(id, SimLogicChip::kDefaultId);
    bool done = false;
    ASSERT_TRUE(m_driver.waitForDone(&done));
    EXPECT_TRUE(done);
    std::uint8_t version[4] = {};
    ASSERT_TRUE(m_driver.readSoftProcessorVersion(version));
    EXPECT_EQ(std::vector<std::uint8_t>(version, version + 4),
              std::vector<std::uint8_t>(kStartVersion, kStartVersion + 4));
    SimLogicChip::Switches switches;
    switches.doneAtStart = false;
    m_chip.setSwitches(switches);
    ASSERT_TRUE(m_driver.waitForDone(&done));
    EXPECT_FALSE(done);
}

} // namespace
