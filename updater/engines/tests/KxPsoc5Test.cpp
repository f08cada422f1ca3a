// The microcontroller driver and the receiver's engine against the simulated receiver, reached
// here through a plain port (the HID layer has its own tests), on virtual time.

#include "devlib/channel/IDevicePort.h"
#include "foundation/KxThreadPool.h"
#include "platform/cypress/CyBtldr.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinDebug.h"
#include "sim/products/SimReceiver.h"
#include "sim/products/SimReceiverPort.h"
#include "sim/products/SimWirelessImages.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/engines/KxWirelessSendrixRxUpdateEngine.h"
#include "updater/engines/chips/MACHXO2_I2C.h"
#include "updater/engines/chips/PSOC5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Wires the real drivers to a simulated receiver. A logic access goes from m_logic through m_psoc,
// which uses the bootloader host and the port, to m_receiver. The receiver starts in its
// application unless a derived fixture asks for the bootloader; that choice must be made at
// construction, because the identity is a constructor argument. After each test the receiver must
// have counted no protocol errors.
class Psoc5 : public ::testing::Test {
protected:
    explicit Psoc5(bool bootloader = false)
        : m_receiver(identity(bootloader)), m_port(m_receiver),
          m_host(std::make_unique<KxCyBtldrPortComm>(&m_port)) {
        // m_psoc needs its host and port before m_logic can send anything through it.
        m_psoc.init(&m_host, &m_port);
        m_logic.setTransport(4, &m_psoc, 0x80, 0x84);
    }
    void TearDown() override { EXPECT_EQ(m_receiver.protocolErrors(), 0); }

    static SimReceiver::Identity identity(bool bootloader) {
        SimReceiver::Identity id;
        id.bootloader = bootloader;
        return id;
    }

    // Members are built in this order and destroyed in reverse: virtual time encloses everything
    // else, the receiver outlives the port that refers to it, and the port outlives the host whose
    // communication object holds its address.
    KxVirtualTimeScope m_time;
    SimReceiver m_receiver;
    SimReceiverPort m_port;
    CyBtldr m_host;
    PSOC5 m_psoc;
    MACHXO2_I2C m_logic;
};

TEST_F(Psoc5, AnI2cTransactionIsOneReportAndItsReplyFromByteFour) {
    // The logic's restart: three payload bytes after the address, no reply.
    const std::uint8_t frame[4] = {0x80, 0x79, 0x00, 0x00};
    ASSERT_TRUE(m_psoc.i2cTransaction(frame, 4, nullptr, 0));
    const auto written = m_port.written();
    ASSERT_EQ(written.size(), 1u);
    // Byte 2 is the command. Byte 5 counts the payload without the address, so a four-byte frame
    // gives 3, and the frame itself starts at byte 7 with the address 0x80. Just the first 11
    // bytes are compared.
    const std::vector<std::uint8_t> expected = {0, 0x01, 0x46, 0x00, 0x00, 3, 0, 0x80, 0x79, 0x00, 0x00};
    EXPECT_EQ(std::vector<std::uint8_t>(written[0].begin(), written[0].begin() + 11), expected);
    // A read: its reply bytes come from byte 4 of the answer.
    std::uint32_t id = 0;
    ASSERT_TRUE(m_logic.readDeviceId(&id));
    EXPECT_EQ(id, SimLogicChip::kDefaultId);
    // More than 56 payload bytes do not fit a report; an unacknowledged one gets no answer.
    std::uint8_t big[58] = {0x80};
    EXPECT_FALSE(m_psoc.i2cTransaction(big, 58, nullptr, 0));
    SimLogicChip::Switches silent;
    silent.silent = true;
    m_receiver.logic().setSwitches(silent);
    EXPECT_FALSE(m_logic.readDeviceId(&id));
}

TEST(Psoc5Info, TheApplicationInformationField) {
    std::uint8_t bytes[56] = {};
    bytes[0] = 0xA7;
    const std::uint8_t address[4] = {0x78, 0x56, 0x34, 0x12};
    std::memcpy(bytes + 1, address, 4);
    // Multi-byte numbers in this part are low byte first: 00 C0 01 00 is 0x1C000.
    const std::uint8_t length[4] = {0x00, 0xC0, 0x01, 0x00};
    std::memcpy(bytes + 9, length, 4);
    const std::uint16_t other = SimReceiver::packVersion(2, 17, 3, 'q');
    bytes[18] = std::uint8_t(other);
    bytes[19] = std::uint8_t(other >> 8);
    // Read low byte first these two make 0x5234, which splits into the digit '5' from the top four
    // bits, 0x23 from the middle eight and 4 from the lowest four.
    bytes[20] = 0x34;
    bytes[21] = 0x52;
    const std::uint16_t app = SimReceiver::packVersion(1, 31, 1, ' ');
    bytes[22] = std::uint8_t(app);
    bytes[23] = std::uint8_t(app >> 8);
    // The first three letters select mode 2; the fourth byte, 'x', is reported separately through
    // byte27Set. The four bytes after it are read high byte first, unlike the address and length,
    // giving 0x3A9D5749.
    std::memcpy(bytes + 24, "USBx", 4);
    bytes[28] = 0x3A;
    bytes[29] = 0x9D;
    bytes[30] = 0x57;
    bytes[31] = 0x49;
    PsocAppInfo info;
    PSOC5::parseAppInfo(bytes, &info);
    EXPECT_EQ(info.checksum, 0xA7);
    EXPECT_EQ(info.appAddress, 0x12345678u);
    EXPECT_EQ(info.appLength, 0x1C000u);
    EXPECT_EQ(info.otherVersion.major, 2);
    EXPECT_EQ(info.otherVersion.minor, 17);
    EXPECT_EQ(info.otherVersion.build, 3);
    EXPECT_EQ(info.otherVersion.suffix, 'q');
    EXPECT_EQ(info.revisionDigit, '5');
    EXPECT_EQ(info.revisionNumber, 0x23);
    EXPECT_EQ(info.revisionSmall, 4);
    EXPECT_EQ(info.appVersion.major, 1);
    EXPECT_EQ(info.appVersion.minor, 31);
    EXPECT_EQ(info.appVersion.build, 1);
    EXPECT_EQ(info.appVersion.suffix, ' ');
    EXPECT_EQ(info.mode, 2);
    EXPECT_EQ(info.usbValue, 0x3A9D5749u);
    EXPECT_TRUE(info.byte27Set);
    std::memcpy(bytes + 24, "PROG", 4);
    PSOC5::parseAppInfo(bytes, &info);
    EXPECT_EQ(info.mode, 1);
    // Bytes 28 to 31 are unchanged and info is reused, so this 0 shows that the parser clears
    // usbValue outside mode 2 instead of leaving the old number.
    EXPECT_EQ(info.usbValue, 0u);
    std::memcpy(bytes + 24, "BOOT", 4);
    PSOC5::parseAppInfo(bytes, &info);
    EXPECT_EQ(info.mode, 0);
}

// Same wiring, with the receiver already in its bootloader when the test begins.
class Psoc5InBootloader : public Psoc5 {
protected:
    Psoc5InBootloader() : Psoc5(true) {}
};

TEST_F(Psoc5InBootloader, InformationNotYetThereStartsABootloadFirst) {
    PsocAppInfo info;
    ASSERT_TRUE(m_psoc.getInfo(&info));
    EXPECT_EQ(info.mode, 1);
    // Read, enter (no expected silicon), read again.
    const auto written = m_port.written();
    // getInfo does the retry itself, so the caller sees one successful call. The size is asserted
    // first because the lines below index three reports.
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(written[0][2], CyBtldrCommand::kAppInfo);
    EXPECT_EQ(written[1][2], CyBtldrCommand::kEnter);
    EXPECT_EQ(written[2][2], CyBtldrCommand::kAppInfo);
}

TEST_F(Psoc5, AOneLineDataFileIsItsHeaderAndProgramsNoRow) {
    PsocAppInfo record;
    ASSERT_TRUE(m_psoc.getInfo(&record));
    // The file is a header with no rows. The update still succeeds and leaves the receiver in its
    // application, so an empty row list is not an error.
    const std::string text = SimMcuDataFile(0x2E123069, 0, 0, {}, false);
    ASSERT_TRUE(m_psoc.PSOC5_Update(nullptr, nullptr, 0xFFFFFFFF, &record, nullptr,
                                    reinterpret_cast<const std::uint8_t*>(text.data()),
                                    static_cast<std::uint32_t>(text.size())));
    EXPECT_EQ(m_receiver.rowsProgrammed(), 0);
    EXPECT_FALSE(m_receiver.inBootloader());
}

TEST_F(Psoc5, AnotherSiliconIsRefusedFiveTimes) {
    PsocAppInfo record;
    ASSERT_TRUE(m_psoc.getInfo(&record));
    // The id differs from the accepted 0x2E123069 only in its last two digits. The file has one
    // row, so a count of zero shows that the refusal came before anything was programmed.
    const std::string text = SimMcuDataFile(0x2E123070, 0, 0, {{0, 1, {1, 2, 3}}});
    EXPECT_FALSE(m_psoc.PSOC5_Update(nullptr, nullptr, 0xFFFFFFFF, &record, nullptr,
                                     reinterpret_cast<const std::uint8_t*>(text.data()),
                                     static_cast<std::uint32_t>(text.size())));
    EXPECT_EQ(m_receiver.rowsProgrammed(), 0);
}

// The engine reports from a pool job, hence the lock. The tests read the vectors without it, which
// is fine only after the job is joined or when they call the engine directly. Each fraction is
// stored with its time so that pauses can be measured.
class RecordingListener : public UpdateEngineListener {
public:
    void firmwareUpdateStateChange(UpdateEngineState state) override {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(state);
    }
    void firmwareUpdateProgress(float fraction) override {
        std::lock_guard<std::mutex> lock(mutex);
        progress.emplace_back(fraction, KxClock::now());
    }
    std::mutex mutex;
    std::vector<int> states;
    std::vector<std::pair<float, std::uint64_t>> progress;
};

TEST(ReceiverEngine, PhaseProgressIsWeightedHalfAndHalf) {
    KxWirelessSendrixRxUpdateEngine engine(0x190100);
    RecordingListener listener;
    engine.setListener(&listener);
    // Each phase counts for half: 0.5 * (step + done / total) / steps. Here that is 0.5 * 1 / 4 =
    // 0.125; a total of 0 adds no partial step.
    engine.phaseProgress(false, 1, 4, 0, 0);
    // 0.5 * (2 + 50 / 100) / 4 = 0.3125 for this phase, added to the 0.125 the other phase has
    // kept.
    engine.phaseProgress(true, 2, 4, 50, 100);
    engine.phaseProgress(true, 3, 0, 10, 10);
    ASSERT_EQ(listener.progress.size(), 3u);
    EXPECT_FLOAT_EQ(listener.progress[0].first, 0.125f);
    EXPECT_FLOAT_EQ(listener.progress[1].first, 0.3125f + 0.125f);
    // A step count of 0 keeps the fraction it had.
    EXPECT_FLOAT_EQ(listener.progress[2].first, 0.3125f + 0.125f);
    // Columns: logic image or not, product, the image's model byte, accepted. The image kind
    // matters too: 0x190102 takes 0x83 for the microcontroller but not for the logic.
    const std::vector<std::tuple<bool, std::uint32_t, std::uint8_t, bool>> models = {
        {true, 0x190100, 0x04, true},  {true, 0x190100, 0x05, false}, {true, 0x190101, 0x05, true},
        {false, 0x190101, 0x05, true}, {false, 0x190102, 0x83, true}, {true, 0x190102, 0x83, false},
    };
    for (const auto& [logicImage, product, model, accepted] : models) {
        EXPECT_EQ(KxWirelessSendrixRxUpdateEngine(product).modelMatches(logicImage, model), accepted)
            << std::hex << product << " " << int(model);
    }
}

TEST_F(Psoc5, TheEngineProgramsTheLogicThenAfterHalfASecondTheMicrocontroller) {
    PsocAppInfo record;
    ASSERT_TRUE(m_psoc.getInfo(&record));
    std::vector<std::uint8_t> cfg(16 * 8, 0x33);
    const std::uint16_t version = SimReceiver::packVersion(1, 4, 0, ' ');
    // The second row starts with the packed version, low byte first; the receiver's appVersion is
    // expected to return it once the row is programmed.
    const std::vector<SimMcuRow> rows = {{0, 0, std::vector<std::uint8_t>(64, 1)},
                                         {0, 1, {std::uint8_t(version), std::uint8_t(version >> 8), 9, 9}}};
    // The microcontroller's slice comes first in the archive, yet the logic is programmed first.
    // Both images carry model 0x04, the one product 0x190100 accepts.
    const std::vector<std::uint8_t> archive = FwArchiveBuilder::flashArchive(
        0x190100, 0,
        {FwSlice{0, 1, SimMcuImage(0x04, SimMcuDataFile(0x2E123069, 0, 0, rows))},
         FwSlice{1, 1, SimLogicImage(0x04, cfg, {})}});
    KxWirelessSendrixRxUpdateEngine engine(0x190100);
    RecordingListener listener;
    engine.setListener(&listener);
    // The engine needs the drivers and the record from getInfo before startUpdate. The addresses
    // are the ones the fixture gave m_logic.
    engine.setup(0x80, 0x84, &record, &m_psoc, &m_logic, &m_host);
    ASSERT_EQ(engine.startUpdate(&m_port, archive.data(), static_cast<std::uint32_t>(archive.size())), 0);
    EXPECT_EQ(KxThreadPool::instance()->join(engine.jobId(), -1), 0);
    EXPECT_EQ(listener.states, (std::vector<int>{kUpdateStarted, kUpdateComplete}));
    EXPECT_EQ(m_receiver.logic().cfg(), cfg);
    EXPECT_EQ(m_receiver.appVersion(), version);
    // The logic's last report is 0.5; the microcontroller's first comes 500 ms or more later.
    std::size_t half = 0;
    // Finds the first report that reaches one half, with a small tolerance for float rounding.
    while (half < listener.progress.size() && listener.progress[half].first < 0.5f - 1e-6f) {
        ++half;
    }
    ASSERT_LT(half + 1, listener.progress.size());
    // The clock counts nanoseconds, so this is 500 ms of virtual time.
    EXPECT_GE(listener.progress[half + 1].second - listener.progress[half].second, 500ull * 1000 * 1000);
    EXPECT_FLOAT_EQ(listener.progress.back().first, 1.0f);
}

} // namespace
