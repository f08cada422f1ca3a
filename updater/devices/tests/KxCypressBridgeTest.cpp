// The transmitter's USB-serial bridge through the bridge libraries on virtual time: the control
// endpoint's refusals, the serial port's target and lengths, marker replies, the vendor requests
// and the bridge's own firmware update against the simulated bridge; the N4's radio module on the
// bridge's bus, forwarding to the paired transmitter's logic; the bridge's engines on their own
// (the serial port's opens, the merged progress).

#include "platform/cypress/CyBridgeBus.h"
#include "sim/products/SimUsbSerialBridge.h"
#include "sim/products/SimWirelessImages.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/devices/KxCyApiUsbControlEndpointItf_Win.h"
#include "updater/devices/KxUsbControlEndpointMsgPort.h"
#include "updater/engines/KxCySerialMsgPort.h"
#include "updater/engines/KxRefreshCounter.h"
#include "updater/engines/KxWirelessSendrixTxUpdateEngine.h"
#include "updater/engines/chips/CYPRESS_BRIDGE.h"
#include "updater/engines/chips/MACHXO2_I2C.h"
#include "updater/engines/chips/Z9TX.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <tuple>
#include <vector>

namespace {

// A device of the same driver that is not the bridge.
class OtherProduct : public SimUsbSerialBridge {
public:
    // Neither 0x0004, the bridge's normal product id, nor 0x00FA, the one in its bootloader, so
    // open() has to refuse this device by its product.
    std::uint16_t productId() override { return 0x1234; }
};

// Attached for the test's life.
class Attached {
public:
    // Holds a share of the peer, so the peer is still alive when the destructor takes it off the
    // bus by its raw pointer.
    explicit Attached(std::shared_ptr<CyBridgePeer> peer) : m_peer(std::move(peer)) {
        CyBridgeBus::attach(m_peer);
    }
    ~Attached() { CyBridgeBus::detach(m_peer.get()); }
    // A copy would take the peer off the bus on its own destruction, while the original still
    // counts on it being attached.
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    std::shared_ptr<CyBridgePeer> m_peer;
};

// The refusals differ: -2 with nothing attached, -1 with only a device of another product there.
TEST(CyApiControlEndpoint, OpensOnlyAPresentBridge) {
    KxCyApiUsbControlEndpointItf_Win none;
    EXPECT_EQ(none.open(), -2);
    {
        // The inner scope detaches this device again, so the loop below finds the bridge alone on
        // the bus.
        Attached other(std::make_shared<OtherProduct>());
        KxCyApiUsbControlEndpointItf_Win itf;
        EXPECT_EQ(itf.open(), -1);
        // A refused open leaves the ids at 0, so a caller can't read the other device's ids as the
        // bridge's.
        EXPECT_EQ(itf.vendorId(), 0);
    }
    // Both modes open alike; the product id read afterwards is what tells a bridge in its
    // bootloader from one running normally.
    for (bool bootloader : {false, true}) {
        auto bridge = std::make_shared<SimUsbSerialBridge>(bootloader);
        Attached attached(bridge);
        KxCyApiUsbControlEndpointItf_Win itf;
        EXPECT_EQ(itf.open(), 0);
        EXPECT_EQ(itf.vendorId(), 0x04B4);
        EXPECT_EQ(itf.productId(), bootloader ? 0x00FA : 0x0004);
    }
}

// Without a device object nothing is sent, and the caller hears so.
TEST(CyApiControlEndpoint, NoDeviceObjectIsAFailure) {
    // The bridge is on the bus, but open() has not run yet, so the first three calls fail for want
    // of a device object and not of a device.
    auto bridge = std::make_shared<SimUsbSerialBridge>();
    Attached attached(bridge);
    KxCyApiUsbControlEndpointItf_Win itf;
    std::uint8_t byte = 0;
    std::int32_t length = 1;
    EXPECT_EQ(itf.ControlRequest(0xE3, KxUsbControlEndpointItf::kTypeVendor,
                                 KxUsbControlEndpointItf::kHostToDevice, 0, 0xA6BC, 0xADBA, nullptr, 0),
              -9107);
    EXPECT_EQ(itf.write(&byte, &length), -9107);
    EXPECT_EQ(itf.read(&byte, &length), -9107);
    ASSERT_EQ(itf.open(), 0);
    // Taking the bridge away after a good open gives the same -9107 as never having opened.
    bridge->setPresent(false);
    EXPECT_EQ(itf.ControlRequest(0xE3, KxUsbControlEndpointItf::kTypeVendor,
                                 KxUsbControlEndpointItf::kHostToDevice, 0, 0xA6BC, 0xADBA, nullptr, 0),
              -9107);
    EXPECT_TRUE(bridge->requests().empty());
}

// The bridge with both its ports and the driver over them. Member order matters: the time scope
// comes first and so goes last, the bridge exists before it is attached, and the driver is
// destroyed before the ports it was given. The ports start closed; a test opens the one it needs.
class CypressBridge : public ::testing::Test {
protected:
    explicit CypressBridge(bool bootloader = false)
        : m_bridge(std::make_shared<SimUsbSerialBridge>(bootloader)), m_attached(m_bridge),
          m_serial(nullptr, kUpdateMode, 0x04B4, 0x0004), m_control(nullptr, kCyApiMode, 0, 0) {
        m_serial.initializeForPlatform(0, 0);
        EXPECT_EQ(m_driver.init(&m_serial, &m_control, 0, 0), 0);
    }

    // Runs after each test of this fixture and those derived from it, while the members still
    // exist, so a malformed exchange fails even a test that checks nothing of the kind.
    ~CypressBridge() override { EXPECT_EQ(m_bridge->protocolErrors(), 0); }

    KxVirtualTimeScope m_time;
    std::shared_ptr<SimUsbSerialBridge> m_bridge;
    Attached m_attached;
    KxCySerialMsgPort m_serial;
    KxUsbControlEndpointMsgPort m_control;
    CYPRESS_BRIDGE m_driver;
};

// A target is named by its 8-bit address, and the bridge is set up again only when the target
// changes: 0x80 twice costs one configuration write, 0x82 then a second.
TEST_F(CypressBridge, SerialPortFindsTheBridgeAndSetsUpEachNewTarget) {
    EXPECT_EQ(m_serial.selectTarget(0x80), -9107);
    ASSERT_EQ(m_serial.open(), 0);
    // Opening an open port answers 2, neither 0 nor one of the negative failure codes, so a caller
    // that compares with 0 alone would take it for a failure.
    EXPECT_EQ(m_serial.open(), 2);
    EXPECT_EQ(m_serial.selectTarget(0x80), 0);
    EXPECT_EQ(m_serial.selectTarget(0x80), 0);
    EXPECT_EQ(m_bridge->configWrites(), 1);
    EXPECT_EQ(m_serial.selectTarget(0x82), 0);
    EXPECT_EQ(m_bridge->configWrites(), 2);

    // The logic chip's id through the bridge: write with no stop, then the read.
    const std::uint8_t idRead[] = {0x80, 0xE0, 0, 0, 0};
    std::uint8_t id[4] = {};
    // With false as the last argument the reply is read without room for a marker: 4 bytes are
    // wanted and 4 are read. The marker tests pass true, and there a 2-byte reply is read as 4.
    ASSERT_TRUE(m_driver.i2cTransaction(idRead, sizeof(idRead), id, sizeof(id), false));
    // The id comes high byte first, unlike the bridge's own firmware word, which comes low byte
    // first.
    EXPECT_EQ(std::uint32_t(id[0]) << 24 | std::uint32_t(id[1]) << 16 | std::uint32_t(id[2]) << 8 | id[3],
              SimLogicChip::kDefaultId);
    const std::vector<SimUsbSerialBridge::I2cTransfer> transfers = m_bridge->transfers();
    ASSERT_EQ(transfers.size(), 2u);
    // The frame's first byte only names the target, so 5 bytes go out as 4, and 0x80 becomes the
    // 7-bit address 0x40. The missing stop keeps the write and the read that follows in one bus
    // exchange.
    EXPECT_EQ(
        std::make_tuple(transfers[0].read, transfers[0].address7, transfers[0].length, transfers[0].stop),
        std::make_tuple(false, std::uint8_t(0x40), 4u, false));
    EXPECT_EQ(std::make_tuple(transfers[1].read, transfers[1].address7, transfers[1].length),
              std::make_tuple(true, std::uint8_t(0x40), 4u));
}

TEST_F(CypressBridge, LengthsAreTakenModulo256AndAWriteAloneStops) {
    ASSERT_EQ(m_serial.open(), 0);
    ASSERT_EQ(m_serial.selectTarget(0x82), 0);
    std::vector<std::uint8_t> out(300, 0);
    out[0] = 0x1F;
    // 257 goes as 1, so only 0x1F is written, and 256 goes as 0, so no read follows. That makes it
    // a write alone, which ends in a stop; the result 0 is the number of bytes read.
    EXPECT_EQ(m_serial.transfer(out.data(), nullptr, 257, 256), 0);
    std::vector<std::uint8_t> in(300, 0);
    const std::uint8_t version[] = {0x21};
    // 260 goes as 4: the marker, the register's two bytes and the filler.
    EXPECT_EQ(m_serial.transfer(version, in.data(), 1, 260), 4);
    const std::vector<SimUsbSerialBridge::I2cTransfer> transfers = m_bridge->transfers();
    // One transfer from the first call and two from the second, whose write has no stop because
    // its read follows.
    ASSERT_EQ(transfers.size(), 3u);
    EXPECT_EQ(std::make_tuple(transfers[0].length, transfers[0].stop), std::make_tuple(1u, true));
    EXPECT_EQ(std::make_tuple(transfers[1].length, transfers[1].stop), std::make_tuple(1u, false));
    EXPECT_EQ(std::make_tuple(transfers[2].read, transfers[2].length), std::make_tuple(true, 4u));
    // At this level the marker stays in the caller's buffer; it is the driver's i2cTransaction
    // that finds it and hands on only what comes after.
    EXPECT_EQ(in[0], SimUsbSerialBridge::kMarker);
}

// How the simulated bridge places its marker, and whether i2cTransaction then reports success. A
// 2-byte reply is read as 4 bytes, so the payload still fits with the marker second: marker at
// byte 1, payload at bytes 2 and 3.
struct MarkerCase {
    const char* name;
    bool second;
    bool none;
    bool taken;
};

class CypressBridgeMarker : public CypressBridge, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(CypressBridgeMarker, ThePayloadFollowsTheMarker) {
    SimUsbSerialBridge::Switches switches;
    switches.markerSecond = GetParam().second;
    switches.noMarker = GetParam().none;
    m_bridge->setSwitches(switches);
    ASSERT_EQ(m_serial.open(), 0);
    // The soft processor's version register: the logic's version bytes 1 and 0.
    const std::uint8_t version[] = {0x82, 0x21};
    // Filled with a value the register does not give, so the check for 1 and 0 can't pass on a
    // buffer left untouched.
    std::uint8_t reply[2] = {0xAA, 0xAA};
    EXPECT_EQ(m_driver.i2cTransaction(version, sizeof(version), reply, sizeof(reply), true),
              GetParam().taken);
    // Holds for the missing marker too: the failed reply is one write and one read, with no second
    // try.
    ASSERT_EQ(m_bridge->transfers().size(), 2u);
    EXPECT_EQ(m_bridge->transfers()[1].length, 4u);
    if (GetParam().taken) {
        EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + 2), (std::vector<std::uint8_t>{1, 0}));
    }
}

INSTANTIATE_TEST_SUITE_P(Replies, CypressBridgeMarker,
                         ::testing::Values(MarkerCase{"First", false, false, true},
                                           MarkerCase{"Second", true, false, true},
                                           MarkerCase{"Missing", false, true, false}),
                         [](const ::testing::TestParamInfo<MarkerCase>& info) { return info.param.name; });

// Each mode change takes the bridge off the bus and brings it back under the other product id, so
// the control port has to be closed and opened again before the next request can get through.
TEST_F(CypressBridge, ModeRequestsLeaveAndReturnInTheOtherMode) {
    ASSERT_EQ(m_control.open(), 0);
    ASSERT_TRUE(m_driver.EnterBootloader());
    std::vector<SimUsbSerialBridge::Request> requests = m_bridge->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(std::make_tuple(requests[0].request, requests[0].value, requests[0].index, requests[0].length),
              std::make_tuple(std::uint8_t(0xBE), std::uint16_t(0xA6BC), std::uint16_t(0xB9B2), 0u));
    // The bridge is gone as soon as it takes the request. The sleep that follows passes on virtual
    // time and gives it long enough to return.
    EXPECT_FALSE(m_bridge->present());
    Sleep(500);
    EXPECT_EQ(m_bridge->productId(), 0x00FA);
    // What was opened went with the old device node.
    EXPECT_FALSE(m_driver.Reset());
    // The failed Reset sent nothing: the count is still the one request from entering.
    EXPECT_EQ(m_bridge->requests().size(), 1u);
    m_control.close();
    ASSERT_EQ(m_control.open(), 0);
    ASSERT_TRUE(m_driver.Reset());
    requests = m_bridge->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(std::make_tuple(requests[1].request, requests[1].value, requests[1].index),
              std::make_tuple(std::uint8_t(0xE3), std::uint16_t(0xA6BC), std::uint16_t(0xADBA)));
    Sleep(500);
    EXPECT_EQ(m_bridge->productId(), 0x0004);

    SimUsbSerialBridge::Switches refused;
    refused.refuseModeSwitch = true;
    m_bridge->setSwitches(refused);
    // The reset took the bridge off the bus once more, so without a new open the next call would
    // fail for the stale handle and not for the refusal under test.
    m_control.close();
    ASSERT_EQ(m_control.open(), 0);
    EXPECT_FALSE(m_driver.EnterBootloader());
    // Still the two changes from above, one into the bootloader and one back; the refused request
    // adds none.
    EXPECT_EQ(m_bridge->modeChanges(), 2);
}

// The status request of the transmitter's status read.
TEST_F(CypressBridge, TheFirmwareWordComesLowByteFirst) {
    m_bridge->setFirmwareWord(0x00000201);
    ASSERT_EQ(m_control.open(), 0);
    KxUsbControlEndpointItf* itf = m_control.controlEndpointInterface();
    std::uint8_t word[4] = {};
    EXPECT_EQ(itf->ControlRequest(0xB0, KxUsbControlEndpointItf::kTypeVendor,
                                  KxUsbControlEndpointItf::kDeviceToHost,
                                  KxUsbControlEndpointItf::kRecipientDevice, 0, 0, word, 4),
              0);
    // 0x00000201 arrives as 01, 02, 00, 00, so a reader has to put the first byte lowest.
    EXPECT_EQ(std::vector<std::uint8_t>(word, word + 4), (std::vector<std::uint8_t>{0x01, 0x02, 0, 0}));
}

TEST_F(CypressBridge, UserFlashIsReadWholeAndCopiedAsAsked) {
    std::array<std::uint8_t, SimUsbSerialBridge::kUserFlashBytes> flash{};
    for (std::size_t i = 0; i < flash.size(); ++i) {
        // The cast wraps at 256, so the pattern runs on through the whole block; byte 5 is 15, the
        // value checked below.
        flash[i] = static_cast<std::uint8_t>(i * 3);
    }
    m_bridge->setUserFlash(flash);
    ASSERT_EQ(m_control.open(), 0);
    std::uint8_t head[8] = {};
    ASSERT_TRUE(m_driver.readUserFlash(head, sizeof(head)));
    EXPECT_EQ(head[5], 15);
    // The caller asked for 8 bytes, yet the request is for all 512; the driver copies out just the
    // part asked for.
    EXPECT_EQ(m_bridge->requests().back().length, 512u);
    // One byte more than the block holds, which the driver refuses instead of filling in part.
    std::uint8_t tooMuch[513];
    EXPECT_FALSE(m_driver.readUserFlash(tooMuch, sizeof(tooMuch)));
}

// An image: the 32-byte header (count at 24, address at 28, big-endian), the program bytes and
// the 512-byte configuration block.
struct Image {
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> data;
};

// The header's count and the number of data bytes are given apart, so a test can build an image
// whose header claims more than it has. A whole image needs dataBytes = count + 512.
Image image(std::uint32_t count, std::uint32_t address, std::uint32_t dataBytes) {
    Image out;
    out.header.resize(32);
    for (int i = 0; i < 4; ++i) {
        // The high byte goes first: a count of 10000, 0x2710, becomes 00 00 27 10, and the address
        // 0x00011000 becomes 00 01 10 00.
        out.header[24 + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
        out.header[28 + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
    }
    out.data.resize(dataBytes);
    for (std::uint32_t i = 0; i < dataBytes; ++i) {
        out.data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    return out;
}

// The context given to both callbacks: it sets what the safety question is answered and keeps how
// often it was asked and which steps were reported, in order.
struct UpdateRecord {
    int safeCalls = 0;
    bool safeAnswer = true;
    std::vector<std::pair<int, int>> steps;
};

bool safe(void* context) {
    auto* record = static_cast<UpdateRecord*>(context);
    ++record->safeCalls;
    return record->safeAnswer;
}

// Drops the last two arguments and keeps only the step and the step count, which is all the tests
// compare.
void progress(void* context, std::uint8_t step, std::uint8_t count, std::uint32_t, std::uint32_t) {
    static_cast<UpdateRecord*>(context)->steps.emplace_back(step, count);
}

constexpr std::uint32_t kAll = 0x27;
// Both 16-bit halves are non-zero, 0x0001 and 0x1000, so a request that swapped or lost one of
// them would show in the address checks.
constexpr std::uint32_t kAddress = 0x00011000;

class CypressBridgeUpdate : public CypressBridge {
protected:
    // The size passed covers the program bytes and the configuration block together. False can
    // also mean that the control port did not open, in which case the driver was never called.
    bool run(const Image& img) {
        if (m_control.open() != 0) {
            return false;
        }
        return m_driver.update(safe, &m_record, progress, &m_record, kAll, img.header.data(), img.data.data(),
                               static_cast<std::uint32_t>(img.data.size()));
    }
    // The codes of all requests the bridge recorded, mode changes included, in the order they
    // came.
    std::vector<std::uint8_t> programRequests() const {
        std::vector<std::uint8_t> codes;
        for (const SimUsbSerialBridge::Request& r : m_bridge->requests()) {
            codes.push_back(r.request);
        }
        return codes;
    }
    UpdateRecord m_record;
};

// 10000 program bytes go as 4096 + 4096 + 1808. Around them the order is fixed: enter with 0xBE,
// then 0xE2, the pieces with 0xB3, the block with 0xB6, the commit with 0xBA, the block again and
// the reset with 0xE3.
TEST_F(CypressBridgeUpdate, ProgramsInPiecesThenTheBlockTwiceAroundTheCommit) {
    const Image img = image(10000, kAddress, 10000 + 512);
    ASSERT_TRUE(run(img));
    EXPECT_EQ(m_record.safeCalls, 1);
    EXPECT_EQ(programRequests(),
              (std::vector<std::uint8_t>{0xBE, 0xE2, 0xB3, 0xB3, 0xB3, 0xB6, 0xBA, 0xB6, 0xE3}));
    const std::vector<SimUsbSerialBridge::Request> requests = m_bridge->requests();
    const std::uint32_t expected[3][2] = {{kAddress, 4096}, {kAddress + 4096, 4096}, {kAddress + 8192, 1808}};
    for (int i = 0; i < 3; ++i) {
        // The first two requests are 0xBE and 0xE2, so the pieces start at index 2.
        const SimUsbSerialBridge::Request& r = requests[2 + i];
        // The address is split over the request: for 0x00012000 the value carries 0x0001 and the
        // index 0x2000.
        EXPECT_EQ(std::uint32_t(r.value) << 16 | r.index, expected[i][0]);
        EXPECT_EQ(r.length, expected[i][1]);
    }
    const std::map<std::uint32_t, std::uint8_t> flash = m_bridge->flash();
    // Exactly the program bytes: the 512 bytes after them went only to the configuration block and
    // not on into program flash.
    ASSERT_EQ(flash.size(), 10000u);
    EXPECT_EQ(flash.at(kAddress + 9999), img.data[9999]);
    ASSERT_EQ(m_bridge->configBlocks().size(), 2u);
    EXPECT_EQ(m_bridge->configBlocks()[1],
              std::vector<std::uint8_t>(img.data.begin() + 10000, img.data.end()));
    EXPECT_EQ(m_bridge->commits(), 1);
    // Each step is reported once, although the program bytes alone took three requests.
    const std::vector<std::pair<int, int>> steps = {{1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}, {7, 7}};
    EXPECT_EQ(m_record.steps, steps);
    Sleep(500);
    EXPECT_EQ(m_bridge->productId(), 0x0004);
}

// One fault or refusal per row, with the requests the bridge should have seen by the time the
// update gave up. The list ends at the failed step, so it also shows that nothing is sent after
// it, not even the reset.
struct FailureCase {
    const char* name;
    bool wrongMode;
    bool refuse;
    bool safeAnswer;
    bool blockFails;
    std::vector<std::uint8_t> codes;
};

class CypressBridgeFailure : public CypressBridgeUpdate, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CypressBridgeFailure, EndsTheUpdateAtTheFailedStep) {
    const FailureCase& c = GetParam();
    SimUsbSerialBridge::Switches switches;
    switches.returnWrongMode = c.wrongMode;
    switches.refuseModeSwitch = c.refuse;
    switches.configBlockFails = c.blockFails;
    m_bridge->setSwitches(switches);
    m_record.safeAnswer = c.safeAnswer;
    EXPECT_FALSE(run(image(100, kAddress, 100 + 512)));
    EXPECT_EQ(programRequests(), c.codes);
    EXPECT_EQ(m_bridge->commits(), 0);
    // More than one code means the bridge got past entering its bootloader. A failure before that
    // reports no step at all; the failed block write comes after three of the seven.
    EXPECT_EQ(m_record.steps.size(), c.codes.size() > 1 ? 3u : 0u);
}

// The unsafe answer still shows 0xBE: the question is put after the request to enter and before
// anything is erased or written by the later requests.
INSTANTIATE_TEST_SUITE_P(
    Steps, CypressBridgeFailure,
    ::testing::Values(FailureCase{"ReturnsInItsNormalMode", true, false, true, false, {0xBE}},
                      FailureCase{"RefusesTheSwitch", false, true, true, false, {0xBE}},
                      FailureCase{"NotSafeToProceed", false, false, false, false, {0xBE}},
                      FailureCase{"BlockWriteFails", false, false, true, true, {0xBE, 0xE2, 0xB3, 0xB6}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The header's count and the block after it must lie in the image.
TEST_F(CypressBridgeUpdate, AShortImageFailsBeforeAnyRequest) {
    // No data at all, the program bytes without their block, and a block one byte short: 611 where
    // 100 + 512 = 612 are needed.
    for (std::uint32_t dataBytes : {0u, 100u, 100u + 511u}) {
        EXPECT_FALSE(run(image(100, kAddress, dataBytes)));
    }
    // In 32 bits 0xFFFFFFF0 + 512 wraps to 496, which is less than the 600 bytes given, so a
    // wrapped sum would make this image look long enough.
    EXPECT_FALSE(run(image(0xFFFFFFF0u, kAddress, 600)));
    EXPECT_TRUE(m_bridge->requests().empty());
}

TEST(CypressBridgeBootloader, ABridgeInItsBootloaderSkipsEntering) {
    KxVirtualTimeScope time;
    auto bridge = std::make_shared<SimUsbSerialBridge>(true);
    Attached attached(bridge);
    // Looks for product 0x0004, which the bridge does not show in its bootloader. The port is
    // never opened here: the update runs over the control port alone.
    KxCySerialMsgPort serial(nullptr, kUpdateMode, 0x04B4, 0x0004);
    KxUsbControlEndpointMsgPort control(nullptr, kCyApiMode, 0, 0);
    CYPRESS_BRIDGE driver;
    ASSERT_EQ(driver.init(&serial, &control, 0, 0), 0);
    ASSERT_EQ(control.open(), 0);
    UpdateRecord record;
    const Image img = image(5000, kAddress, 5000 + 512);
    ASSERT_TRUE(driver.update(safe, &record, progress, &record, kAll, img.header.data(), img.data.data(),
                              static_cast<std::uint32_t>(img.data.size())));
    // The safety question belongs to the switch into the bootloader; with no switch to make it is
    // not asked.
    EXPECT_EQ(record.safeCalls, 0);
    EXPECT_EQ(bridge->requests().front().request, 0xE2);
    // All seven steps are still reported, so progress runs to its end even though entering was
    // skipped.
    EXPECT_EQ(record.steps.size(), 7u);
    EXPECT_EQ(bridge->protocolErrors(), 0);
}

// The module as it answers on the N4's bridge: commands at the soft processor's address.
class RadioModule : public CypressBridge {
protected:
    using Command = SimRadioModule::Command;

    RadioModule() {
        std::array<std::uint8_t, SimUsbSerialBridge::kUserFlashBytes> flash{};
        // Byte 5 is set to 0x06, the number the receiver's engine accepts as its model in the last
        // test, and it is in place before the Z9TX is initialized.
        flash[5] = 0x06;
        m_bridge->setUserFlash(flash);
        EXPECT_EQ(m_serial.open(), 0);
        // The Z9TX talks through the bridge driver, so the serial port must be open by the time a
        // command is sent.
        EXPECT_EQ(m_z9.init(&m_driver, 0x80, 0x82), 0);
    }

    void set(const SimRadioModule::Switches& switches) { m_bridge->radio().setSwitches(switches); }
    // The commands with runs of the same status read taken as one.
    std::vector<Command> commands() const {
        std::vector<Command> out;
        for (const Command& command : m_bridge->radio().commands()) {
            // How many status reads a run takes depends on how long the module stays busy, so
            // repeats of 0x64 would make an exact list fragile. Other repeats stay, such as the
            // two reads of 0x60.
            if (!out.empty() && out.back() == command && command.bytes == std::vector<std::uint8_t>{0x64}) {
                continue;
            }
            out.push_back(command);
        }
        return out;
    }
    // Counts in the full record, not the shortened one, so repeated status reads are all counted.
    int count(std::uint8_t code) const {
        int n = 0;
        for (const Command& command : m_bridge->radio().commands()) {
            n += command.bytes[0] == code ? 1 : 0;
        }
        return n;
    }

    Z9TX m_z9;
};

TEST_F(RadioModule, ReadStatusSelectsTheTransmittersLogic) {
    PsocAppInfo record;
    ASSERT_TRUE(m_z9.readStatus(&record));
    EXPECT_EQ(record.forwardAnswer, 0x21);
    // With no target chosen by the caller, the status read selects the first of the two addresses
    // given to init.
    EXPECT_EQ(m_z9.selectedTarget(), 0x80);
    // Each row is the bytes written and the number of bytes read back, 0 for a write alone. The
    // answer is fetched with 0x63 only after 0x64 has been read again.
    const std::vector<Command> expected = {{{0x60}, 1},
                                           {{0x60}, 1},
                                           {{0x64}, 1},
                                           {{0x67, 0x00}, 0},
                                           {{0x62, 0x03, 0x00, 0x02, 0x80}, 2},
                                           {{0x65, 0x03}, 0},
                                           {{0x66, 0x02}, 0},
                                           {{0x69, 0x01}, 0},
                                           {{0x6B}, 0},
                                           {{0x64}, 1},
                                           {{0x67, 0x00}, 0},
                                           {{0x63}, 2}};
    EXPECT_EQ(commands(), expected);
    // The run kept the module busy for a few reads, 1 ms apart.
    EXPECT_GE(count(0x64), 3);
    EXPECT_EQ(m_bridge->radio().selections(), 1);
}

struct StatusFault {
    const char* name;
    SimRadioModule::Switches switches;
    // Reads of 0x60 and 0x64, and whether a selection ran.
    int readyReads;
    // A negative number leaves the count unchecked, for rows where a selection ran and the reads
    // depend on its length.
    int statusReads;
    bool selected;
};

// Starts from the default switches and changes what the lambda names, so each row states only its
// own fault. The lambdas capture nothing, which lets them convert to a plain function pointer.
SimRadioModule::Switches with(void (*change)(SimRadioModule::Switches&)) {
    SimRadioModule::Switches switches;
    change(switches);
    return switches;
}

class RadioModuleFault : public RadioModule, public ::testing::WithParamInterface<StatusFault> {};

TEST_P(RadioModuleFault, ReadStatusFails) {
    const StatusFault& c = GetParam();
    set(c.switches);
    PsocAppInfo record;
    // Neither a good answer nor 0, so the 0 expected after a failed selection must have been
    // written by readStatus itself.
    record.forwardAnswer = 0x55;
    EXPECT_FALSE(m_z9.readStatus(&record));
    EXPECT_EQ(count(0x60), c.readyReads);
    if (c.statusReads >= 0) {
        EXPECT_EQ(count(0x64), c.statusReads);
    }
    EXPECT_EQ(m_bridge->radio().selections(), c.selected ? 1 : 0);
    if (c.selected) {
        EXPECT_EQ(record.forwardAnswer, 0);
    }
}

// The limits show in the counts: ten reads of 0x60 before giving up on a module that is never
// ready, and a hundred of 0x64 on one that stays busy. In neither case is a selection started.
INSTANTIATE_TEST_SUITE_P(
    Rows, RadioModuleFault,
    ::testing::Values(
        StatusFault{"NeverReady", with([](SimRadioModule::Switches& s) { s.neverReady = true; }), 10, 0,
                    false},
        StatusFault{"AlwaysBusy", with([](SimRadioModule::Switches& s) { s.alwaysBusy = true; }), 2, 100,
                    false},
        StatusFault{"SelectionAnswersZero",
                    with([](SimRadioModule::Switches& s) { s.selectionAnswersZero = true; }), 2, -1, true},
        StatusFault{"TransmitterAbsent",
                    with([](SimRadioModule::Switches& s) { s.transmitterAbsent = true; }), 2, -1, true},
        StatusFault{"FailedBit", with([](SimRadioModule::Switches& s) { s.errorBit = true; }), 2, -1, true}),
    [](const ::testing::TestParamInfo<StatusFault>& info) { return info.param.name; });

// How many result reads carry a wrong check byte, and how many reads the driver should then make.
// One wrong byte is made good by a second read; two wrong ones end the transaction, with no third
// read.
struct ForwardCase {
    const char* name;
    int wrongChecks;
    bool taken;
    int resultReads;
};

class RadioModuleForward : public RadioModule, public ::testing::WithParamInterface<ForwardCase> {};

// The logic's status word: a write of 5 with a reply of 4, checked by the byte 5 + 4 - 1.
TEST_P(RadioModuleForward, AReplyIsTakenOnlyWithItsCheckByte) {
    const ForwardCase& c = GetParam();
    SimRadioModule::Switches switches;
    switches.wrongCheckReads = c.wrongChecks;
    set(switches);
    ASSERT_EQ(Z9TX::checkByte(5, 4), 8);
    const std::uint8_t frame[] = {0x80, 0x3C, 0x00, 0x00, 0x00};
    std::uint8_t reply[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(m_z9.i2cTransaction(frame, sizeof frame, reply, sizeof reply), c.taken);
    if (c.taken) {
        // Done (bit 8) and nothing else: the transmitter's logic holds its configuration.
        EXPECT_EQ(std::vector<std::uint8_t>(reply, reply + 4), (std::vector<std::uint8_t>{0, 0, 0x01, 0x00}));
    }
    const std::vector<Command> all = m_bridge->radio().commands();
    // The frame's 0x80 has chosen the target and is not sent on; the other four bytes, from 0x3C,
    // travel inside the command.
    const Command forward{{0x62, 0x06, 0x04, 0x04, 0x3C, 0x00, 0x00, 0x00, 0x6B}, 0};
    // Sent once even when the check byte was wrong: only the result is read again, so a command
    // with an effect on the far side is not run twice.
    EXPECT_EQ(std::count(all.begin(), all.end(), forward), 1);
    // Five bytes are read for a 4-byte reply, the extra one being the check byte.
    EXPECT_EQ(std::count(all.begin(), all.end(), Command{{0x63}, 5}), c.resultReads);
    EXPECT_EQ(m_bridge->radio().forwards(), 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, RadioModuleForward,
                         ::testing::Values(ForwardCase{"RightAtOnce", 0, true, 1},
                                           ForwardCase{"WrongOnceThenRight", 1, true, 2},
                                           ForwardCase{"WrongTwice", 2, false, 2}),
                         [](const ::testing::TestParamInfo<ForwardCase>& info) { return info.param.name; });

// A write alone fails only when the far side did not take it (bit 7), or on a failed run.
TEST_F(RadioModule, AWriteAloneReadsNoReply) {
    struct Row {
        bool noAck;
        bool failed;
        bool taken;
    };
    const Row rows[] = {{false, false, true}, {true, false, false}, {false, true, false}};
    const std::uint8_t quiet[] = {0x82, 0x1F};
    // Selecting the target first keeps the selection out of the loop. It reads its own answer with
    // 0x63, which would spoil the count of 0 in the first row.
    ASSERT_EQ(m_z9.selectForwardTarget(0x82), 0x21);
    for (const Row& row : rows) {
        // Built afresh for each row, so the fault of one row does not carry over to the next.
        SimRadioModule::Switches switches;
        switches.noAckBit = row.noAck;
        switches.errorBit = row.failed;
        set(switches);
        m_bridge->radio().clearCommands();
        EXPECT_EQ(m_z9.i2cTransaction(quiet, sizeof quiet, nullptr, 0), row.taken) << row.noAck << row.failed;
        EXPECT_EQ(count(0x63), 0);
    }
}

TEST_F(RadioModule, ATargetIsSelectedOncePerRun) {
    const std::uint8_t status[] = {0x80, 0x3C, 0x00, 0x00, 0x00};
    const std::uint8_t version[] = {0x82, 0x21};
    std::uint8_t reply[4] = {};
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(m_z9.i2cTransaction(status, sizeof status, reply, 4));
    }
    // Three frames to 0x80 cost one selection, since the target stays selected between them.
    EXPECT_EQ(m_bridge->radio().selections(), 1);
    ASSERT_TRUE(m_z9.i2cTransaction(version, sizeof version, reply, 2));
    ASSERT_TRUE(m_z9.i2cTransaction(version, sizeof version, reply, 2));
    EXPECT_EQ(m_bridge->radio().selections(), 2);
    EXPECT_EQ(m_z9.selectedTarget(), 0x82);
    ASSERT_TRUE(m_z9.i2cTransaction(status, sizeof status, reply, 4));
    // Going back to 0x80 selects it again: only the current target is remembered, not each one
    // selected before.
    EXPECT_EQ(m_bridge->radio().selections(), 3);
    // Three status frames, two version reads and one more status frame; selections are not counted
    // as forwards.
    EXPECT_EQ(m_bridge->radio().forwards(), 6);
    // Frames too long for the command's length bytes go nowhere.
    std::vector<std::uint8_t> longFrame(Z9TX::kLargestFrame + 1, 0);
    // A known target in the first byte leaves the length as the reason for the refusal.
    longFrame[0] = 0x80;
    EXPECT_FALSE(m_z9.i2cTransaction(longFrame.data(), std::uint32_t(longFrame.size()), nullptr, 0));
    EXPECT_EQ(m_bridge->radio().forwards(), 6);
}

// What the engines tell their device.
class EngineEnds : public UpdateEngineListener, public KxRefreshCounter {
public:
    void firmwareUpdateStateChange(UpdateEngineState state) override { states.push_back(state); }
    void firmwareUpdateProgress(float fraction) override { progress.push_back(fraction); }
    // Always 0, as if the device had not been refreshed since the update began; the engine test
    // here does not depend on it.
    int refreshCount() const override { return 0; }
    void resetRefreshCount() override {}
    std::vector<UpdateEngineState> states;
    std::vector<float> progress;
};

// A serial port whose first opens fail, as while the bridge is still finding its way back.
class LateSerialPort : public KxCySerialMsgPort {
public:
    LateSerialPort(int failures)
        : KxCySerialMsgPort(nullptr, kUpdateMode, 0x04B4, 0x0004), m_failures(failures) {}
    // Counts every call, the failing ones too. A failing call does not reach the real port, so the
    // first one let through opens it from a clean start.
    std::int32_t open() override {
        ++opens;
        if (m_failures > 0) {
            --m_failures;
            return -9107;
        }
        return KxCySerialMsgPort::open();
    }
    int opens = 0;

private:
    int m_failures;
};

// Opens is one more than the failures until the limit is reached. With ten failures the eleventh
// call would succeed, so ten opens and a failed update show that the engine stopped there.
struct OpenCase {
    const char* name;
    int failures;
    int opens;
    bool programmed;
};

class BridgeEngineOpens : public ::testing::TestWithParam<OpenCase> {};

// The N4's receiver logic: the serial port is tried ten times, 200 ms apart.
TEST_P(BridgeEngineOpens, TheSerialPortIsTriedTenTimes) {
    const OpenCase& c = GetParam();
    // The waits between the attempts pass on virtual time, so the row that never opens does not
    // hold up the run.
    KxVirtualTimeScope time;
    auto bridge = std::make_shared<SimUsbSerialBridge>();
    std::array<std::uint8_t, SimUsbSerialBridge::kUserFlashBytes> flash{};
    flash[5] = 0x06;
    bridge->setUserFlash(flash);
    Attached attached(bridge);
    LateSerialPort serial(c.failures);
    serial.initializeForPlatform(0x80, 0x82);
    KxUsbControlEndpointMsgPort control(nullptr, kCyApiMode, 0, 0);
    CYPRESS_BRIDGE driver;
    ASSERT_EQ(driver.init(&serial, &control, 0x80, 0x82), 0);
    MACHXO2_I2C logic;
    logic.setTransport(0x06, &driver, 0x80, 0x82);
    PsocAppInfo record;
    EngineEnds ends;
    // 128 bytes of one value, compared at the end with what the logic holds to tell whether it was
    // programmed.
    std::vector<std::uint8_t> cfg(16 * 8, 0x6D);
    // Product 0x190104 and model 0x06 have to agree with the engine below, which takes no other
    // model for that product.
    const std::vector<std::uint8_t> archive =
        FwArchiveBuilder::flashArchive(0x190104, 1, {FwSlice{1, 1, SimLogicImage(0x06, cfg, {})}});
    {
        // The inner block ends the engine's life before the results are read, and everything it
        // was given pointers to is declared outside and outlives it.
        KxWirelessSendrixN4UpdateEngine engine(0x190104);
        engine.setup(&ends, 0x80, 0x82, &record, &logic, &driver);
        engine.setListener(&ends);
        // With no serial port the start is refused at once with -4, and the same engine can still
        // be started properly afterwards.
        EXPECT_EQ(engine.startUpdate(nullptr, &control, archive.data(), std::uint32_t(archive.size())), -4);
        // The start succeeds even in the row where the port never opens; that failure is reported
        // only through the listener's last state.
        ASSERT_GE(engine.startUpdate(&serial, &control, archive.data(), std::uint32_t(archive.size())), 0);
    }
    EXPECT_EQ(serial.opens, c.opens);
    ASSERT_FALSE(ends.states.empty());
    EXPECT_EQ(ends.states.back(), c.programmed ? kUpdateComplete : kUpdateFailed);
    // Works both ways: a complete update leaves the archive's bytes in the logic, and a failed one
    // must not have.
    EXPECT_EQ(bridge->logic().cfg() == cfg, c.programmed);
    EXPECT_EQ(bridge->protocolErrors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, BridgeEngineOpens,
                         ::testing::Values(OpenCase{"AtOnce", 0, 1, true},
                                           OpenCase{"AtTheThirdAttempt", 2, 3, true},
                                           OpenCase{"Never", 10, 10, false}),
                         [](const ::testing::TestParamInfo<OpenCase>& info) { return info.param.name; });

// The logic's step 2 of 4 with half of it done is 0.625 of its phase; each phase weighs half.
TEST(BridgeEngineProgress, PhasesMergeIntoOneWeightedFraction) {
    EngineEnds ends;
    KxWirelessSendrixTxUpdateEngine engine(0x190102);
    engine.setListener(&ends);
    // The given step counts in full and the part is added to it: (2 + 50/100) / 4 = 0.625. The
    // first argument picks the logic's phase, and half of its fraction is what the listener hears.
    engine.phaseProgress(true, 2, 4, 50, 100);
    EXPECT_FLOAT_EQ(engine.logicFraction(), 0.625f);
    ASSERT_EQ(ends.progress.size(), 1u);
    EXPECT_FLOAT_EQ(ends.progress.back(), 0.3125f);
    // The other phase adds half of 3/7 to the 0.3125 already there, about 0.527 in all. Its total
    // of 0 adds no part of a step, and is not divided by.
    engine.phaseProgress(false, 3, 7, 0, 0);
    EXPECT_FLOAT_EQ(ends.progress.back(), 0.3125f + 0.5f * 3.0f / 7.0f);
    // Without a step count the phase keeps its fraction.
    engine.phaseProgress(true, 9, 0, 1, 2);
    EXPECT_FLOAT_EQ(engine.logicFraction(), 0.625f);
    // The pairs of product and model each engine takes.
    KxWirelessSendrixN4UpdateEngine transmitter(0x190103);
    KxWirelessSendrixN4UpdateEngine receiver(0x190104);
    struct Row {
        const KxWirelessSendrixTxUpdateEngine* engine;
        bool logicImage;
        std::uint8_t model;
        bool taken;
    };
    // The first engine takes 0x83 for either kind of image. The two N4 engines are of one class
    // and differ only in product id, which alone decides between 0x84 and 0x06.
    const Row rows[] = {{&engine, true, 0x83, true},       {&engine, false, 0x83, true},
                        {&engine, true, 0x84, false},      {&transmitter, true, 0x84, true},
                        {&transmitter, true, 0x06, false}, {&receiver, true, 0x06, true},
                        {&receiver, true, 0x83, false}};
    for (const Row& row : rows) {
        EXPECT_EQ(row.engine->modelMatches(row.logicImage, row.model), row.taken)
            << row.engine->productId() << " " << int(row.model);
    }
    // The base start is not for these engines.
    std::uint8_t byte = 0;
    // The arguments are not null and the length is not 0, so the -3 comes from the call itself and
    // not from missing input.
    EXPECT_EQ(engine.startUpdate(&byte, &byte, 1), -3);
}

} // namespace
