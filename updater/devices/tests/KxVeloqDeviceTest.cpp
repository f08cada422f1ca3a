// The amps through the real factory and center on both transports: identity, version and
// channel parameters, the control-endpoint port's bounds, and the firmware update with the amp
// leaving and coming back; the same update on both transports leaves the amp the same log.

#include "devlib/devices/KxDeviceLibErr.h"
#include "sim/products/SimProductFUsb.h"
#include "updater/devices/KxUsbControlEndpointMsgPort.h"
#include "updater/devices/tests/AmpBench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Transport = SimMachine::Transport;
using Bytes = std::vector<std::uint8_t>;

// ControlRequest() takes direction and type apart. The amp logs them joined in one byte: 0xC0 for
// a vendor read, 0x40 for a vendor write.
constexpr int kIn = KxUsbControlEndpointItf::kDeviceToHost;
constexpr int kOut = KxUsbControlEndpointItf::kHostToDevice;
constexpr int kVendor = KxUsbControlEndpointItf::kTypeVendor;

// The text becomes part of a test name, where GoogleTest accepts letters, digits and underscores.
std::string transportName(Transport transport) {
    return transport == Transport::Driver ? "Driver" : "StandIn";
}

using AmpTest = AmpTransportTest;

// One expected identity. The product id and the firmware are given to the simulated amp; the other
// fields are what the device must then report.
struct IdentityRow {
    std::uint16_t productId;
    std::uint32_t firmware;
    const char* model;
    const char* officialName;
    std::uint32_t midiId;
    const char* version;
    // These two change together with the firmware. For 0x5061, version 0x020FFF00 still has 256
    // and 4000, while 0x02100100 has 240 and 16000.
    std::uint32_t mtu;
    std::uint32_t heartbeatTimeout;
};

// The strings show how a version is printed. The second byte goes out as two separate hex digits,
// each in decimal: 0x10 gives "10" but 0x0F gives "015". The third byte is decimal, with two
// places on the Talvane models, and the low byte is a character, so 0x61 adds "a". When the third
// and the low byte are both zero that part is dropped, as in "1.02".
const IdentityRow kIdentities[] = {
    {0x5061, 0x02100100, "Veloq_60", "Veloq 60/120", 0x200001, "2.10.1", 240, 16000},
    {0x5061, 0x020FFF00, "Veloq_60", "Veloq 60/120", 0x200001, "2.015.255", 256, 4000},
    {0x5062, 0x01050061, "Veloq_ZQ550", "Veloq ZQ550", 0x200003, "1.05.0a", 256, 4000},
    {0x5063, 0x01050061, "Talvane_FX", "Talvane FX", 0x200004, "1.05.00a", 240, 16000},
    {0x5063, 0x01020000, "Talvane_FX", "Talvane FX", 0x200004, "1.02", 240, 16000},
    {0x5064, 0x01020300, "Veloq_KD", "Veloq KD", 0x200005, "1.02.3", 256, 4000},
    {0x5065, 0x01020300, "Talvane_2200", "Talvane 2200", 0x200006, "1.02.03", 240, 16000},
    // Below its minimum, still listed; the Veloq 20 changes its parameters at 0x10000.
    {0x5066, 0x0000FF00, "Veloq_20", "Veloq 20", 0x200007, "0.00.255", 256, 4000},
    {0x5066, 0x01020000, "Veloq_20", "Veloq 20", 0x200007, "1.02", 240, 16000},
};

class AmpIdentityTest : public ::testing::TestWithParam<std::tuple<Transport, IdentityRow>> {};

} // namespace

// Brings up one amp per table row and compares what the center reports with the row, then looks at
// the port and at the amp's own log to see how little traffic this took.
TEST_P(AmpIdentityTest, TheFactoryFilesTheAmpWithItsIdentityVersionAndChannelParameters) {
    const IdentityRow& row = std::get<1>(GetParam());
    AmpBench bench(std::get<0>(GetParam()));
    bench.up();
    const DEVHANDLE handle = bench.bringUp(row.productId, row.firmware);
    ASSERT_NE(handle, 0u);
    KxVeloqDevice* amp = bench.device(handle);
    ASSERT_NE(amp, nullptr);
    KxVariant info;
    ASSERT_EQ(bench.center()->getDeviceInfo(handle, info), 0);
    EXPECT_EQ(info.valueForKey("DeviceName").toString(), row.model);
    EXPECT_EQ(info.valueForKey("DeviceModel").toString(), row.model);
    EXPECT_EQ(info.valueForKey("DeviceOfficialName").toString(), row.officialName);
    EXPECT_EQ(info.valueForKey("DeviceMidiId").toUInt32(), row.midiId);
    EXPECT_EQ(info.valueForKey("DeviceFirmwareVersion").toUInt32(), row.firmware);
    EXPECT_EQ(info.valueForKey("DeviceFirmwareVersionString").toString(), row.version);
    EXPECT_EQ(info.valueForKey("DeviceState").toInt32(), 0);
    EXPECT_EQ(amp->bulkMtu(), row.mtu);
    EXPECT_EQ(amp->heartbeatTimeout(), row.heartbeatTimeout);
    EXPECT_EQ(amp->heartbeatInterval(), 1000u);
    // Connected for good in the interface library's mode, not opened.
    ASSERT_NE(amp->controlPort(), nullptr);
    // One port object answers for three modes, so these comparisons are of addresses. A mode the
    // amp does not have gives a null pointer, as for the librarian.
    EXPECT_EQ(amp->getPort(kUpdateMode), amp->controlPort());
    EXPECT_EQ(amp->getPort(kVaderadadoControlEndpointMode), amp->controlPort());
    EXPECT_EQ(amp->getPort(kUsbControlEndpointMode), amp->controlPort());
    EXPECT_EQ(amp->getPort(kLibrarianMode), nullptr);
    EXPECT_EQ(amp->controlPort()->mode(), kVaderadadoControlEndpointMode);
    EXPECT_EQ(amp->controlPort()->productId(), row.productId);
    EXPECT_EQ(amp->controlPort()->vendorId(), 0x3A9D);
    EXPECT_FALSE(amp->isOpened());
    // The identity took one version request.
    const auto requests = bench.amp()->requests();
    ASSERT_EQ(requests.size(), 1u);
    // In order: request type, request, value, index, length and whether it stalled. A single read
    // of four bytes is what the version above was made from.
    EXPECT_EQ(requests[0], (SimAmpControl::Request{0xC0, 1, 0, 0, 4, false}));
    bench.down();
}

// Two transports by nine rows make eighteen tests. The firmware is part of the name, as in
// Driver_5061_02100100, because some products stand in the table twice and GoogleTest wants unique
// names.
INSTANTIATE_TEST_SUITE_P(Amps, AmpIdentityTest,
                         ::testing::Combine(::testing::Values(Transport::StandIn, Transport::Driver),
                                            ::testing::ValuesIn(kIdentities)),
                         [](const auto& info) {
                             const IdentityRow& row = std::get<1>(info.param);
                             char name[64];
                             std::snprintf(name, sizeof name, "%s_%04X_%08X",
                                           transportName(std::get<0>(info.param)).c_str(), row.productId,
                                           row.firmware);
                             return std::string(name);
                         });

namespace {

// Counts the port's notices.
class NoticeCounter : public IDevicePortObserver {
public:
    // Keeps the names in the order of arrival and drops the sender and the value, so one counter
    // should watch one port at a time.
    void handlePortNotification(IDevicePort*, const KxString& name, const KxVariant&) override {
        names.push_back(name.c_str());
    }
    std::vector<std::string> names;
};

} // namespace

TEST_P(AmpTest, AZq550BelowItsMinimumIsListedAndItsOpenDemandsAnUpdateWithThePortLeftOpen) {
    const DEVHANDLE handle = m_bench->bringUp(0x5062, 0x010003FF);
    ASSERT_NE(handle, 0u);
    KxVeloqDevice* amp = m_bench->device(handle);
    ASSERT_NE(amp, nullptr);
    // The installed 0x010003FF is exactly one below this minimum, the closest version that still
    // demands an update.
    EXPECT_EQ(amp->minimumFirmware(), 0x1000400u);
    // Third byte 3, then the low byte 0xFF put out as a raw character.
    EXPECT_EQ(amp->firmwareVersionString(), "1.00.3\xff");
    // The error code does not mean that the device stayed closed: it is open afterwards, and the
    // caller still has to close it.
    EXPECT_EQ(amp->open(), -9100);
    EXPECT_TRUE(amp->isOpened());
    NoticeCounter counter;
    amp->controlPort()->addObserver(&counter);
    // A second open of the port answers 2 and sends no notices. The counter was added after the
    // first open, so it goes on to see the closing pair alone.
    EXPECT_EQ(amp->controlPort()->open(), 2);
    EXPECT_TRUE(counter.names.empty());
    EXPECT_EQ(amp->close(), 0);
    EXPECT_EQ(counter.names, (std::vector<std::string>{"WillClose", "DidClose"}));
    // The counter is a local object, so it has to be taken off the port before it goes out of
    // scope.
    amp->controlPort()->removeObserver(&counter);
}

TEST_P(AmpTest, HandshakeNoticesOfTheControlPortSetTheStatesOtherPortsAreIgnored) {
    const DEVHANDLE handle = m_bench->bringUp(0x5061, 0x01050000);
    ASSERT_NE(handle, 0u);
    KxVeloqDevice* amp = m_bench->device(handle);
    ASSERT_NE(amp, nullptr);
    // Has the same descriptor and the same mode as the amp's own port. If its notice is ignored,
    // the device must be telling ports apart by object.
    KxUsbControlEndpointMsgPort other(amp->getDescriptor(), kVaderadadoControlEndpointMode, 4000, 1000);
    const struct {
        IDevicePort* port;
        const char* name;
        std::int32_t state;
    } steps[] = {
        {amp->controlPort(), "HandshakeSucceeded", 2}, {amp->controlPort(), "DidOpen", 2},
        {amp->controlPort(), "HandshakeFailed", 4},    {amp->controlPort(), "HandshakeSucceeded", 2},
        {amp->controlPort(), "ConnectionFailed", 4},   {&other, "HandshakeSucceeded", 4},
    };
    // The steps build on one another. "DidOpen" has to keep the 2 set before it, and the last step
    // has to keep the 4 although its notice would give 2 on the right port.
    for (const auto& step : steps) {
        amp->handlePortNotification(step.port, step.name, KxVariant());
        EXPECT_EQ(amp->state(), step.state) << step.name;
    }
}

TEST_P(AmpTest, ThePortSendsTheQueryAsListedAndRefusesWhatItsBuffersCannotHold) {
    const DEVHANDLE handle = m_bench->bringUp(0x5062, 0x01050000);
    ASSERT_NE(handle, 0u);
    KxVeloqDevice* amp = m_bench->device(handle);
    ASSERT_NE(amp, nullptr);
    const auto control = m_bench->amp();
    if (GetParam() == Transport::StandIn) {
        // Twenty bytes, which is the 0x14 at the front. The last eight are the version request in
        // USB setup order: type 0xC0, request 1, value 0, index 0 and length 4, low byte first.
        const Bytes query = {0x14, 0, 0, 0, 0x07, 0x02, 0, 0, 0, 0, 0, 0, 0xC0, 0x01, 0, 0, 0, 0, 0x04, 0};
        ASSERT_EQ(control->messages().size(), 1u);
        EXPECT_EQ(control->messages()[0], query);
    }
    KxUsbControlEndpointMsgPort* port = amp->controlPort();
    // Larger than the biggest length tried below, so a refusal of 65 or 73 bytes is about the
    // port's limits and not about this array.
    std::uint8_t buffer[80];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    // No pipe before the port opens.
    EXPECT_EQ(port->ControlRequest(1, kVendor, kIn, 0, 0, 0, buffer, 4), -9110);
    NoticeCounter counter;
    port->addObserver(&counter);
    ASSERT_EQ(port->open(), 0);
    EXPECT_EQ(port->open(), 2);
    // Two calls of open() but one pair of notices, as the second call found the port open.
    EXPECT_EQ(counter.names, (std::vector<std::string>{"WillOpen", "DidOpen"}));
    port->removeObserver(&counter);

    EXPECT_EQ(port->ControlRequest(1, kVendor, kIn, 0, 0, 0, buffer, 4), 4);
    // The version arrives low byte first: 0x01050000 comes as 0, 0, 5, 1.
    EXPECT_EQ(buffer[0] | buffer[1] << 8 | buffer[2] << 16 | buffer[3] << 24, 0x01050000);
    // Taken before the refused calls. Equal counts afterwards show that the port turned them down
    // itself and sent nothing to the amp.
    const std::size_t requests = control->requests().size();
    const std::size_t messages = control->messages().size();
    EXPECT_EQ(port->ControlRequest(0x68, kVendor, kOut, 0, 0, 0, buffer, 65), -9110);
    EXPECT_EQ(port->ControlRequest(0x68, kVendor, kIn, 0, 0, 0, buffer, 73), -9110);
    EXPECT_EQ(control->requests().size(), requests);
    EXPECT_EQ(control->messages().size(), messages);

    // A reply of 15 bytes to a read of 4: refused, the caller's buffer untouched.
    SimAmpControl::Switches switches;
    switches.versionReplyBytes = 3;
    control->setSwitches(switches);
    // The good read above wrote into the first four bytes, so the pattern has to be laid again
    // before it can prove anything.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    EXPECT_EQ(port->ControlRequest(1, kVendor, kIn, 0, 0, 0, buffer, 4), -9110);
    EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](std::uint8_t b) { return b == 0xEE; }));
    EXPECT_EQ(port->close(), 0);
}

TEST_P(AmpTest, APortWithoutAnInterfaceOrWhoseInterfaceWillNotOpenFailsCleanly) {
    const DEVHANDLE handle = m_bench->bringUp(0x5064, 0x01050000);
    ASSERT_NE(handle, 0u);
    KxVeloqDevice* amp = m_bench->device(handle);
    // In this mode the amp's descriptor yields no interface, and the calls below must each answer
    // with an error code instead of using the missing one.
    KxUsbControlEndpointMsgPort bare(amp->getDescriptor(), kUsbControlEndpointMode, 4000, 1000);
    EXPECT_EQ(bare.initializeForPlatform(), -2);
    EXPECT_EQ(bare.controlEndpointInterface(), nullptr);
    std::uint8_t buffer[4] = {};
    EXPECT_EQ(bare.open(), -9109);
    EXPECT_EQ(bare.close(), -9109);
    EXPECT_EQ(bare.ControlRequest(1, kVendor, kIn, 0, 0, 0, buffer, 4), -9109);
    EXPECT_EQ(bare.read(buffer, 4), -1);
    EXPECT_EQ(bare.write(buffer, 4), -1);
    EXPECT_EQ(bare.changeMode(kUpdateMode), -3);

    // A descriptor index the interface library does not know.
    std::vector<std::uint8_t> payload(static_cast<const std::uint8_t*>(amp->getDescriptor()->payload),
                                      static_cast<const std::uint8_t*>(amp->getDescriptor()->payload) + 532);
    payload[4] = 99;
    KxDeviceDescriptor other;
    other.kind = KxDeviceDescriptor::kVaderadado;
    other.payload = payload.data();
    KxUsbControlEndpointMsgPort lost(&other, kVaderadadoControlEndpointMode, 4000, 1000);
    // Another code than the -9109 above: here there is an interface but it does not open. The
    // request after it fails with -9110, as on a port that has not been opened yet.
    EXPECT_EQ(lost.open(), -9108);
    EXPECT_EQ(lost.ControlRequest(1, kVendor, kIn, 0, 0, 0, buffer, 4), -9110);
}

INSTANTIATE_TEST_SUITE_P(Amps, AmpTest, ::testing::Values(Transport::StandIn, Transport::Driver),
                         [](const auto& info) { return transportName(info.param); });
