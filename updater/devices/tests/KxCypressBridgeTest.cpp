// The transmitter's USB-serial bridge through the bridge libraries on virtual time: the control
// endpoint's refusals, the serial port's target and lengths, marker replies, the vendor requests
// and the bridge's own firmware update against the simulated bridge.

#include "platform/cypress/CyBridgeBus.h"
#include "sim/products/SimUsbSerialBridge.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "updater/devices/KxCyApiUsbControlEndpointItf_Win.h"
#include "updater/devices/KxUsbControlEndpointMsgPort.h"
#include "updater/engines/KxCySerialMsgPort.h"
#include "updater/engines/chips/CYPRESS_BRIDGE.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

namespace {

// A device of the same driver that is not the bridge.
class OtherProduct : public SimUsbSerialBridge {
public:
    std::uint16_t productId() override { return 0x1234; }
};

// Attached for the test's life.
class Attached {
public:
    explicit Attached(std::shared_ptr<CyBridgePeer> peer) : m_peer(std::move(peer)) {
        CyBridgeBus::attach(m_peer);
    }
    ~Attached() { CyBridgeBus::detach(m_peer.get()); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    std::shared_ptr<CyBridgePeer> m_peer;
};

TEST(CyApiControlEndpoint, OpensOnlyAPresentBridge) {
    KxCyApiUsbControlEndpointItf_Win none;
    EXPECT_EQ(none.open(), -2);
    {
        Attached other(std::make_shared<OtherProduct>());
        KxCyApiUsbControlEndpointItf_Win itf;
        EXPECT_EQ(itf.open(), -1);
        EXPECT_EQ(itf.vendorId(), 0);
    }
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
    bridge->setPresent(false);
    EXPECT_EQ(itf.ControlRequest(0xE3, KxUsbControlEndpointItf::kTypeVendor,
                                 KxUsbControlEndpointItf::kHostToDevice, 0, 0xA6BC, 0xADBA, nullptr, 0),
              -9107);
    EXPECT_TRUE(bridge->requests().empty());
}

class CypressBridge : public ::testing::Test {
protected:
    explicit CypressBridge(bool bootloader = false)
        : m_bridge(std::make_shared<SimUsbSerialBridge>(bootloader)), m_attached(m_bridge),
          m_serial(nullptr, kUpdateMode, 0x04B4, 0x0004), m_control(nullptr, kCyApiMode, 0, 0) {
        m_serial.initializeForPlatform(0, 0);
        EXPECT_EQ(m_driver.init(&m_serial, &m_control, 0, 0), 0);
    }

    ~CypressBridge() override { EXPECT_EQ(m_bridge->protocolErrors(), 0); }

    KxVirtualTimeScope m_time;
    std::shared_ptr<SimUsbSerialBridge> m_bridge;
    Attached m_attached;
    KxCySerialMsgPort m_serial;
    KxUsbControlEndpointMsgPort m_control;
    CYPRESS_BRIDGE m_driver;
};

TEST_F(CypressBridge, SerialPortFindsTheBridgeAndSetsUpEachNewTarget) {
    EXPECT_EQ(m_serial.selectTarget(0x80), -9107);
    ASSERT_EQ(m_serial.open(), 0);
    EXPECT_EQ(m_serial.open(), 2);
    EXPECT_EQ(m_serial.selectTarget(0x80), 0);
    EXPECT_EQ(m_serial.selectTarget(0x80), 0);
    EXPECT_EQ(m_bridge->configWrites(), 1);
    EXPECT_EQ(m_serial.selectTarget(0x82), 0);
    EXPECT_EQ(m_bridge->configWrites(), 2);

    // The logic chip's id through the bridge: write with no stop, then the read.
    const std::uint8_t idRead[] = {0x80, 0xE0, 0, 0, 0};
    std::uint8_t id[4] = {};
    ASSERT_TRUE(m_driver.i2cTransaction(idRead, sizeof(idRead), id, sizeof(id), false));
    EXPECT_EQ(std::uint32_t(id[0]) << 24 | std::uint32_t(id[1]) << 16 | std::uint32_t(id[2]) << 8 | id[3],
              SimLogicChip::kDefaultId);
    const std::vector<SimUsbSerialBridge::I2cTransfer> transfers = m_bridge->transfers();
    ASSERT_EQ(transfers.size(), 2u);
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
    EXPECT_EQ(m_serial.transfer(out.data(), nullptr, 257, 256), 0);
    std::vector<std::uint8_t> in(300, 0);
    const std::uint8_t version[] = {0x21};
    // 260 goes as 4: the marker, the register's two bytes and the filler.
    EXPECT_EQ(m_serial.transfer(version, in.data(), 1, 260), 4);
    const std::vector<SimUsbSerialBridge::I2cTransfer> transfers = m_bridge->transfers();
    ASSERT_EQ(transfers.size(), 3u);
    EXPECT_EQ(std::make_tuple(transfers[0].length, transfers[0].stop), std::make_tuple(1u, true));
    EXPECT_EQ(std::make_tuple(transfers[1].length, transfers[1].stop), std::make_tuple(1u, false));
    EXPECT_EQ(std::make_tuple(transfers[2].read, transfers[2].length), std::make_tuple(true, 4u));
    EXPECT_EQ(in[0], SimUsbSerialBridge::kMarker);
}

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
    std::uint8_t reply[2] = {0xAA, 0xAA};
    EXPECT_EQ(m_driver.i2cTransaction(version, sizeof(version), reply, sizeof(reply), true),
              GetParam().taken);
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

TEST_F(CypressBridge, ModeRequestsLeaveAndReturnInTheOtherMode) {
    ASSERT_EQ(m_control.open(), 0);
    ASSERT_TRUE(m_driver.EnterBootloader());
    std::vector<SimUsbSerialBridge::Request> requests = m_bridge->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(std::make_tuple(requests[0].request, requests[0].value, requests[0].index, requests[0].length),
              std::make_tuple(std::uint8_t(0xBE), std::uint16_t(0xA6BC), std::uint16_t(0xB9B2), 0u));
    EXPECT_FALSE(m_bridge->present());
    Sleep(500);
    EXPECT_EQ(m_bridge->productId(), 0x00FA);
    // What was opened went with the old device node.
    EXPECT_FALSE(m_driver.Reset());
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
    m_control.close();
    ASSERT_EQ(m_control.open(), 0);
    EXPECT_FALSE(m_driver.EnterBootloader());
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
    EXPECT_EQ(std::vector<std::uint8_t>(word, word + 4), (std::vector<std::uint8_t>{0x01, 0x02, 0, 0}));
}

TEST_F(CypressBridge, UserFlashIsReadWholeAndCopiedAsAsked) {
    std::array<std::uint8_t, SimUsbSerialBridge::kUserFlashBytes> flash{};
    for (std::size_t i = 0; i < flash.size(); ++i) {
        flash[i] = static_cast<std::uint8_t>(i * 3);
    }
    m_bridge->setUserFlash(flash);
    ASSERT_EQ(m_control.open(), 0);
    std::uint8_t head[8] = {};
    ASSERT_TRUE(m_driver.readUserFlash(head, sizeof(head)));
    EXPECT_EQ(head[5], 15);
    EXPECT_EQ(m_bridge->requests().back().length, 512u);
    std::uint8_t tooMuch[513];
    EXPECT_FALSE(m_driver.readUserFlash(tooMuch, sizeof(tooMuch)));
}

// An image: the 32-byte header (count at 24, address at 28, big-endian), the program bytes and
// the 512-byte configuration block.
struct Image {
    std::vector<std::uint8_t> header;
    std::vector<std::uint8_t> data;
};

Image image(std::uint32_t count, std::uint32_t address, std::uint32_t dataBytes) {
    Image out;
    out.header.resize(32);
    for (int i = 0; i < 4; ++i) {
        out.header[24 + i] = static_cast<std::uint8_t>(count >> (24 - 8 * i));
        out.header[28 + i] = static_cast<std::uint8_t>(address >> (24 - 8 * i));
    }
    out.data.resize(dataBytes);
    for (std::uint32_t i = 0; i < dataBytes; ++i) {
        out.data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    return out;
}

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

void progress(void* context, std::uint8_t step, std::uint8_t count, std::uint32_t, std::uint32_t) {
    static_cast<UpdateRecord*>(context)->steps.emplace_back(step, count);
}

constexpr std::uint32_t kAll = 0x27;
constexpr std::uint32_t kAddress = 0x00011000;

class CypressBridgeUpdate : public CypressBridge {
protected:
    bool run(const Image& img) {
        if (m_control.open() != 0) {
            return false;
        }
        return m_driver.update(safe, &m_record, progress, &m_record, kAll, img.header.data(), img.data.data(),
                               static_cast<std::uint32_t>(img.data.size()));
    }
    std::vector<std::uint8_t> programRequests() const {
        std::vector<std::uint8_t> codes;
        for (const SimUsbSerialBridge::Request& r : m_bridge->requests()) {
            codes.push_back(r.request);
        }
        return codes;
    }
    UpdateRecord m_record;
};

TEST_F(CypressBridgeUpdate, ProgramsInPiecesThenTheBlockTwiceAroundTheCommit) {
    const Image img = image(10000, kAddress, 10000 + 512);
    ASSERT_TRUE(run(img));
    EXPECT_EQ(m_record.safeCalls, 1);
    EXPECT_EQ(programRequests(),
              (std::vector<std::uint8_t>{0xBE, 0xE2, 0xB3, 0xB3, 0xB3, 0xB6, 0xBA, 0xB6, 0xE3}));
    const std::vector<SimUsbSerialBridge::Request> requests = m_bridge->requests();
    const std::uint32_t expected[3][2] = {{kAddress, 4096}, {kAddress + 4096, 4096}, {kAddress + 8192, 1808}};
    for (int i = 0; i < 3; ++i) {
        const SimUsbSerialBridge::Request& r = requests[2 + i];
        EXPECT_EQ(std::uint32_t(r.value) << 16 | r.index, expected[i][0]);
        EXPECT_EQ(r.length, expected[i][1]);
    }
    const std::map<std::uint32_t, std::uint8_t> flash = m_bridge->flash();
    ASSERT_EQ(flash.size(), 10000u);
    EXPECT_EQ(flash.at(kAddress + 9999), img.data[9999]);
    ASSERT_EQ(m_bridge->configBlocks().size(), 2u);
    EXPECT_EQ(m_bridge->configBlocks()[1],
              std::vector<std::uint8_t>(img.data.begin() + 10000, img.data.end()));
    EXPECT_EQ(m_bridge->commits(), 1);
    const std::vector<std::pair<int, int>> steps = {{1, 7}, {2, 7}, {3, 7}, {4, 7}, {5, 7}, {6, 7}, {7, 7}};
    EXPECT_EQ(m_record.steps, steps);
    Sleep(500);
    EXPECT_EQ(m_bridge->productId(), 0x0004);
}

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
    EXPECT_EQ(m_record.steps.size(), c.codes.size() > 1 ? 3u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CypressBridgeFailure,
    ::testing::Values(FailureCase{"ReturnsInItsNormalMode", true, false, true, false, {0xBE}},
                      FailureCase{"RefusesTheSwitch", false, true, true, false, {0xBE}},
                      FailureCase{"NotSafeToProceed", false, false, false, false, {0xBE}},
                      FailureCase{"BlockWriteFails", false, false, true, true, {0xBE, 0xE2, 0xB3, 0xB6}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The header's count and the block after it must lie in the image.
TEST_F(CypressBridgeUpdate, AShortImageFailsBeforeAnyRequest) {
    for (std::uint32_t dataBytes : {0u, 100u, 100u + 511u}) {
        EXPECT_FALSE(run(image(100, kAddress, dataBytes)));
    }
    EXPECT_FALSE(run(image(0xFFFFFFF0u, kAddress, 600)));
    EXPECT_TRUE(m_bridge->requests().empty());
}

TEST(CypressBridgeBootloader, ABridgeInItsBootloaderSkipsEntering) {
    KxVirtualTimeScope time;
    auto bridge = std::make_shared<SimUsbSerialBridge>(true);
    Attached attached(bridge);
    KxCySerialMsgPort serial(nullptr, kUpdateMode, 0x04B4, 0x0004);
    KxUsbControlEndpointMsgPort control(nullptr, kCyApiMode, 0, 0);
    CYPRESS_BRIDGE driver;
    ASSERT_EQ(driver.init(&serial, &control, 0, 0), 0);
    ASSERT_EQ(control.open(), 0);
    UpdateRecord record;
    const Image img = image(5000, kAddress, 5000 + 512);
    ASSERT_TRUE(driver.update(safe, &record, progress, &record, kAll, img.header.data(), img.data.data(),
                              static_cast<std::uint32_t>(img.data.size())));
    EXPECT_EQ(record.safeCalls, 0);
    EXPECT_EQ(bridge->requests().front().request, 0xE2);
    EXPECT_EQ(record.steps.size(), 7u);
    EXPECT_EQ(bridge->protocolErrors(), 0);
}

} // namespace
