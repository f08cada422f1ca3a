// The wireless transmitter behind its USB-serial bridge through the real center and factory on
// the simulated machine, on virtual time: the environment check across the bridge's two modes
// and its failures, the product families of the user flash, the status reads, the state rules,
// the hardware token and the status thread.

#include "devlib/devices/KxDeviceCenter_Win.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxThreadPool.h"
#include "platform/win32/WinTime.h"
#include "sim/products/SimUsbSerialBridge.h"
#include "sim/products/SimWirelessImages.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/devices/KxWirelessSendrixTxDevice.h"
#include "updater/devices/tests/KxBridgeBootloader.h"
#include "updater/devices/tests/UpdaterCenterFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The logic version makeBridge gives to each bridge: major, minor, build, letter. A zero letter is
// left out of the text and packed as a blank, so these bytes read as "1.03" and 0x01030020.
constexpr std::uint8_t kN4Logic[4] = {1, 3, 0, 0};

// Lets the device's state rules and verified flags be set as a returning bridge would find them.
class ProbeDevice : public KxWirelessSendrixTxDevice {
public:
    using KxWirelessSendrixTxDevice::KxWirelessSendrixTxDevice;
    // The flag is set directly, but the state goes through setState, so the device's own rules
    // still decide whether the change is taken. A forced state may therefore be refused, and the
    // test reads state() afterwards.
    void force(std::int32_t state, bool bootloaderVerified) {
        m_bootloaderModeEnvironmentVerified = bootloaderVerified;
        setState(state, 0);
    }
};

// Holds the bridges of a test and the helpers that find their device by the center's list or by
// its notes.
class WirelessTransmitter : public UpdaterCenterFixture {
protected:
    void TearDown() override {
        // Bridges stay owned by the fixture after they are detached, so their error counts can be
        // read here. EXPECT lets the base TearDown run even when a count is wrong.
        for (const auto& bridge : m_bridges) {
            EXPECT_EQ(bridge->protocolErrors(), 0);
        }
        UpdaterCenterFixture::TearDown();
    }

    // Makes a bridge whose user flash is zero except for byte 5, from which the device takes its
    // product family: 0x83 is the NB9 transmitter, 0x06 the N4. The firmware word 0x00000201 reads
    // as version 1.02. With bootloader set, the bridge starts in its bootloader mode.
    std::shared_ptr<SimUsbSerialBridge> makeBridge(std::uint8_t family, bool bootloader = false) {
        auto bridge = std::make_shared<SimUsbSerialBridge>(bootloader);
        std::array<std::uint8_t, SimUsbSerialBridge::kUserFlashBytes> flash{};
        flash[5] = family;
        bridge->setUserFlash(flash);
        bridge->setFirmwareWord(0x00000201);
        bridge->logic().setVersion(kN4Logic);
        m_bridges.push_back(bridge);
        return bridge;
    }

    // Plugs the bridge in, starting the center if the test has not done so, and returns the id
    // that SimMachine::detach takes. It does not wait for the device to be listed.
    int attach(const std::shared_ptr<SimUsbSerialBridge>& bridge, SimMachine::BridgeSetup setup = {}) {
        if (m_center == nullptr) {
            EXPECT_EQ(start(acceptEveryDevice), 0);
        }
        // The default serial comes from the number of bridges made so far, BR1 for the first, so
        // bridges made one after another get different serials. It relies on makeBridge having
        // been called before attach.
        if (setup.serial.empty()) {
            setup.serial = "BR" + std::to_string(m_bridges.size());
        }
        const int id = SimMachine::instance().attachBridge(bridge, setup);
        EXPECT_NE(id, 0);
        return id;
    }

    // made() and listed() answer null while the bridge re-enumerates (the device is then only on
    // the center's transitioning list), so a check takes the device once and keeps it: the center
    // deletes devices only at shutdown.

    // The device the factory made, whether listed or not.
    KxWirelessSendrixTxDevice* made() {
        // A device that is still being verified is not in the list, but the center's notes already
        // carry its handle. This search therefore depends on the notes: after m_notes.take() it
        // finds nothing until a new note about the device arrives.
        for (const Note& note : m_notes.peek()) {
            if (auto* device =
                    dynamic_cast<KxWirelessSendrixTxDevice*>(m_center->deviceForHandle(note.handle))) {
                return device;
            }
        }
        return nullptr;
    }

    // Returns the first transmitter in the center's list, or null when none is listed.
    KxWirelessSendrixTxDevice* listed() {
        for (DEVHANDLE handle : connected()) {
            if (auto* device = dynamic_cast<KxWirelessSendrixTxDevice*>(m_center->deviceForHandle(handle))) {
                return device;
            }
        }
        return nullptr;
    }

    KxWirelessSendrixTxDevice* attachAndList(const std::shared_ptr<SimUsbSerialBridge>& bridge) {
        attach(bridge);
        KxWirelessSendrixTxDevice* device = nullptr;
        // The pointer is stored inside the condition. A second call of listed() after the wait
        // could already answer null if the bridge were re-enumerating. On a timeout the result is
        // null, so callers must check it.
        EXPECT_TRUE(waitUntil([&] {
            device = listed();
            return device != nullptr;
        }));
        return device;
    }

    // Counts the notes of exactly this name since the notes were last taken.
    int count(const char* name) {
        const std::vector<Note> notes = m_notes.peek();
        return static_cast<int>(std::count_if(notes.begin(), notes.end(),
                                              [name](const Note& note) { return note.name == name; }));
    }

    // Gives the values of the posted "DeviceState" notes in order. A change that is refused or
    // made silently does not appear, so this can differ from what device->state() went through.
    std::vector<std::int32_t> states() {
        std::vector<std::int32_t> out;
        for (const Note& note : m_notes.peek()) {
            if (note.name == "DeviceState") {
                out.push_back(note.value);
            }
        }
        return out;
    }

    std::vector<std::shared_ptr<SimUsbSerialBridge>> m_bridges;
};

// Follows a bridge from its arrival in normal mode to its listing, and checks that it never
// appears in the list before its environment is verified.
TEST_F(WirelessTransmitter, VerifiesBothModesBeforeItIsListed) {
    auto bridge = makeBridge(0x83);
    attach(bridge);
    bool listedEarly = false;
    KxWirelessSendrixTxDevice* device = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        // The list first: the flag, once set, stays, so a list taken before it was set counts.
        const bool any = !connected().empty();
        KxWirelessSendrixTxDevice* found = made();
        // The condition runs again and again while the bridge changes modes, so a listing that
        // came too early is noted here even if it has gone by the time the wait ends.
        if (any && found != nullptr && !found->isEnvironmentValid()) {
            listedEarly = true;
        }
        device = listed();
        return device != nullptr;
    }));
    EXPECT_FALSE(listedEarly);
    // One change into the bootloader and one back to normal mode, product id 0x0004.
    EXPECT_EQ(bridge->modeChanges(), 2);
    EXPECT_EQ(bridge->productId(), 0x0004);
    // State 100 is held while the check is under way, and 101 follows once both modes have passed.
    EXPECT_EQ(states(), (std::vector<std::int32_t>{100, 101}));
    // The factory's notice of a device being verified, the device's own at the end.
    const std::vector<Note> notes = m_notes.peek();
    auto verifying = std::find_if(notes.begin(), notes.end(),
                                  [](const Note& n) { return n.name == "DeviceVerifyingEnvironment"; });
    ASSERT_NE(verifying, notes.end());
    EXPECT_NE(verifying->handle, 0u);
    EXPECT_EQ(count("DeviceVerifiedEnvironment"), 1);
    EXPECT_EQ(count("DeviceInvalidEnvironment"), 0);
    EXPECT_TRUE(device->isEnvironmentValid());
    EXPECT_TRUE(device->okForThreadToSearchForTx());
    EXPECT_EQ(device->state(), 101);
    EXPECT_EQ(device->deviceName(), "SENDRIX NB9 Transmitter");
    EXPECT_EQ(device->officialName(), "SENDRIX NB9 Transmitter");
    EXPECT_EQ(device->midiId(), 0x190102u);
    // The bridge's word 0x00000201: bytes 1, 2, 0 and a blank letter.
    EXPECT_EQ(device->firmwareVersionString(), "1.02");
    EXPECT_EQ(device->firmwareVersion(), 0x01020020u);
    EXPECT_EQ(device->deviceInformation().logicVersion[1], kN4Logic[1]);
    EXPECT_FALSE(device->supportsComponentUpdates());
    EXPECT_TRUE(device->matchesWirelessProductId());
    EXPECT_EQ(lines("Driver[").size(), 4u);
    // The token was let go after the read.
    ASSERT_TRUE(device->hardwareToken().wait(0));
    device->hardwareToken().release();
}

// One way for the environment check to fail: the driver providers found in each mode, the bridge's
// misbehaviour, the log line that tells the failure apart from the others, and whether a notice is
// posted.
struct InvalidCase {
    const char* name;
    std::vector<std::string> normalDrivers;
    std::vector<std::string> bootloaderDrivers;
    bool refuseSwitch;
    bool wrongMode;
    const char* line;
    // Entered from an environment state, so announced.
    bool announced;
};

class WirelessTransmitterInvalid : public WirelessTransmitter,
                                   public ::testing::WithParamInterface<InvalidCase> {};

// Each case has to end in state 102 and stay there through later time, calls and an attempted
// update.
TEST_P(WirelessTransmitterInvalid, EndsInTheInvalidStateForGood) {
    const InvalidCase& c = GetParam();
    auto bridge = makeBridge(0x83);
    SimUsbSerialBridge::Switches switches;
    // The switches and the driver lists must be in place before attaching, since the check begins
    // with the bridge's arrival.
    switches.refuseModeSwitch = c.refuseSwitch;
    switches.returnWrongMode = c.wrongMode;
    bridge->setSwitches(switches);
    SimMachine::BridgeSetup setup;
    setup.normalDrivers = c.normalDrivers;
    setup.bootloaderDrivers = c.bootloaderDrivers;
    attach(bridge, setup);
    KxWirelessSendrixTxDevice* device = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        device = made();
        return device != nullptr && device->state() == 102;
    }));
    EXPECT_FALSE(lines(c.line).empty()) << c.line;
    // The notice is expected only where the check had already reached state 100. A failure among
    // the normal mode's drivers comes before that and is silent.
    EXPECT_EQ(count("DeviceInvalidEnvironment"), c.announced ? 1 : 0);
    EXPECT_EQ(count("DeviceVerifiedEnvironment"), 0);
    // Later arrivals and calls change nothing: 102 answers 9000 without a state line.
    KxSleep(5000);
    // Counted after the pause, so that a line logged during it is not mistaken for one caused by
    // the call below.
    const std::size_t stateLines = lines("changing state").size();
    EXPECT_EQ(device->verifyEnvironment(), 9000);
    EXPECT_EQ(lines("changing state").size(), stateLines);
    EXPECT_EQ(device->state(), 102);
    EXPECT_FALSE(device->isEnvironmentValid());
    // Listed in 102, so the user hears of the drivers, and never updated.
    const DEVHANDLE handle = m_center->handleForDevice(device);
    EXPECT_EQ(m_center->getDeviceState(handle), 102);
    // An empty buffer is enough, because the update is expected to be refused with -9114.
    KxBuffer image;
    EXPECT_EQ(m_center->startUpdate(handle, image, nullptr, nullptr, 0), -9114);
}

// The provider name that the check accepts for the bridge. The cases below leave it out or replace
// it at one position.
const std::string kGood = SimMachine::kBridgeProvider;

// A good bridge has three records in normal mode, with the accepted provider at positions 1 and 2,
// and a single one at position 0 in its bootloader. Each case breaks one part: {"Host", kGood,
// "Other Serial"} fails at position 2, and {"Other Serial"} in the bootloader at position 0. The
// last two have good drivers and fail on the mode switch itself. The names become part of the test
// names, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Paths, WirelessTransmitterInvalid,
    ::testing::Values(InvalidCase{"TwoRecords",
                                  {"Host", kGood},
                                  {kGood},
                                  false,
                                  false,
                                  "unexpected driver configuration, "
                                  "DeviceDisconnected",
                                  false},
                      InvalidCase{"ProviderAtTheStart",
                                  {"Host", "ypress Serial", kGood},
                                  {kGood},
                                  false,
                                  false,
                                  "unexpected driver configuration, position 1",
                                  false},
                      InvalidCase{"SecondInterfaceWrong",
                                  {"Host", kGood, "Other Serial"},
                                  {kGood},
                                  false,
                                  false,
                                  "unexpected driver configuration, position 2",
                                  false},
                      InvalidCase{"TwoBootloaderRecords",
                                  {"Host", kGood, kGood},
                                  {kGood, kGood},
                                  false,
                                  false,
                                  "unexpected driver configuration, VerifyingDeviceEnvironment",
                                  true},
                      InvalidCase{"BootloaderProviderWrong",
                                  {"Host", kGood, kGood},
                                  {"Other Serial"},
                                  false,
                                  false,
                                  "unexpected driver configuration, position 0",
                                  true},
                      InvalidCase{"RefusedSwitch",
                                  {"Host", kGood, kGood},
                                  {kGood},
                                  true,
                                  false,
                                  "unable to transition to bootloader",
                                  true},
                      InvalidCase{"ReturnsInTheWrongMode",
                                  {"Host", kGood, kGood},
                                  {kGood},
                                  false,
                                  true,
                                  "invalid pid (0x0004) for this state (VerifyingDeviceEnvironment)",
                                  true}),
    [](const ::testing::TestParamInfo<InvalidCase>& info) { return info.param.name; });

// Without a driver record or a USB record the check ends at once.
TEST_F(WirelessTransmitter, WithoutRecordsTheCheckEnds) {
    ASSERT_EQ(start(acceptEveryDevice), 0);
    KxUsbDeviceRecord record;
    record.vendorId = 0x04B4;
    record.productId = 0x0004;
    // The descriptor points to the local record and does not contain it, so the record has to
    // outlive the calls that use it.
    KxDeviceDescriptor usb{KxDeviceDescriptor::kUsb, &record};
    {
        // No device node: no driver records.
        KxWirelessSendrixTxDevice device(m_center);
        // Before initialize the device has no descriptor, so the check cannot begin and answers
        // -9114.
        EXPECT_EQ(device.verifyEnvironment(), -9114);
        // With a USB record but no driver records initialize answers 9000, and the failure shows
        // only in state 102.
        EXPECT_EQ(device.initialize(&usb, acceptEveryDevice), 9000);
        EXPECT_EQ(device.state(), 102);
        EXPECT_FALSE(lines("device driver info yielded no records").empty());
    }
    {
        // A payload of a different descriptor kind. It is refused for its type with -9114, so its
        // zero bytes do not matter.
        std::vector<std::uint8_t> payload(532, 0);
        KxDeviceDescriptor other{KxDeviceDescriptor::kVaderadado, payload.data()};
        KxWirelessSendrixTxDevice device(m_center);
        EXPECT_EQ(device.initialize(&other, acceptEveryDevice), -9114);
        EXPECT_FALSE(lines("wrong platform object type").empty());
    }
}

TEST_F(WirelessTransmitter, ABridgeInItsBootloaderIsResetFirst) {
    auto bridge = makeBridge(0x83, true);
    attach(bridge);
    // Until it returns the center lists it as a device in state 0.
    KxWirelessSendrixTxDevice* device = nullptr;
    // Being listed is not enough here, as the device appears before its check has begun. The
    // condition therefore asks for the verified environment as well.
    ASSERT_TRUE(waitUntil([&] {
        device = listed();
        return device != nullptr && device->isEnvironmentValid();
    }));
    EXPECT_FALSE(lines("invalid pid (0x00fa) for this state (DeviceDisconnected)").empty());
    // The reset left the state alone: the check began on the bridge's return.
    EXPECT_EQ(states(), (std::vector<std::int32_t>{100, 101}));
    // One change more than for a bridge that arrives in normal mode: the reset out of the
    // bootloader, then into it for the check, and back again.
    EXPECT_EQ(bridge->modeChanges(), 3);
    EXPECT_TRUE(device->isEnvironmentValid());
}

TEST_F(WirelessTransmitter, ASecondArrivalWithTheBootloaderVerifiedReadsNoDrivers) {
    ASSERT_EQ(start(acceptEveryDevice), 0);
    KxUsbDeviceRecord record;
    record.vendorId = 0x04B4;
    record.productId = 0x0004;
    // The record has a device node, so a driver lookup would be possible; the empty log further
    // down shows that none was made.
    record.devInst = 77;
    KxDeviceDescriptor usb{KxDeviceDescriptor::kUsb, &record};
    ProbeDevice device(m_center);
    ASSERT_EQ(device.setDescriptor(&usb), 0);
    // This is the situation after the bootloader has passed and the bridge returns to normal mode:
    // state 100 with the flag set. The check then goes straight to 101.
    device.force(100, true);
    EXPECT_EQ(device.verifyEnvironment(), 9000);
    EXPECT_EQ(device.state(), 101);
    EXPECT_TRUE(lines("device driver info yielded").empty());
    EXPECT_FALSE(lines("bootloaderModeEnvironmentVerified already true").empty());
    // From the environment states only 5 and 100-102 are taken.
    device.force(1, true);
    // State 1 was refused, so 101 is still in force.
    EXPECT_EQ(device.state(), 101);
    device.force(102, true);
    EXPECT_EQ(device.state(), 102);
    // The notice comes from the change into 102 that was taken.
    EXPECT_EQ(count("DeviceInvalidEnvironment"), 1);
}

// What an engine reports becomes the center's notices; a completed update alone leaves state 5.
TEST_F(WirelessTransmitter, EngineReportsBecomeNotices) {
    ASSERT_EQ(start(acceptEveryDevice), 0);
    KxWirelessSendrixTxDevice device(m_center);
    // A fraction is posted when it lies at least 0.01 above the last one posted. So 0.005 is
    // dropped, 0.02 is posted, 0.025 is dropped because it is just 0.005 further, and 0.5 is
    // posted.
    for (float fraction : {0.005f, 0.02f, 0.025f, 0.5f}) {
        device.firmwareUpdateProgress(fraction);
    }
    std::vector<float> steps;
    // Taking the notes leaves the state changes that follow alone in the queue, so states() and
    // count() below see nothing older.
    for (const Note& note : m_notes.take()) {
        if (note.name == "DeviceUpdateStatus") {
            steps.push_back(note.progress);
        }
    }
    EXPECT_EQ(steps, (std::vector<float>{0.02f, 0.5f}));
    // A failure moves the device to state 5, and its version text gives way to "Update Required".
    device.firmwareUpdateStateChange(kUpdateFailed);
    EXPECT_EQ(device.state(), 5);
    EXPECT_EQ(device.firmwareVersionString(), "Update Required");
    EXPECT_EQ(count("DeviceUpdateFailed"), 1);
    // Completion goes back to state 0 and clears the text; the new version has to be read again
    // later.
    device.firmwareUpdateStateChange(kUpdateComplete);
    EXPECT_EQ(device.state(), 0);
    EXPECT_EQ(device.firmwareVersionString(), "");
    EXPECT_EQ(states(), (std::vector<std::int32_t>{5, 0}));
    EXPECT_EQ(count("DeviceUpdateFinished"), 1);
}

// The bridge is found following its own product ids and no other device's.
TEST_F(WirelessTransmitter, FollowsTheBridgeAcrossItsModes) {
    ASSERT_EQ(start(acceptEveryDevice), 0);
    struct Row {
        std::uint16_t kept;
        std::uint16_t vendor;
        std::uint16_t arriving;
        bool matches;
        std::uint16_t keptAfter;
    };
    // Either of the bridge's two product ids matches either kept one. The last two rows differ in
    // one point each: a foreign product id under the same vendor, and the bootloader's product id
    // under another vendor.
    const Row rows[] = {
        {0x0004, 0x04B4, 0x00FA, true, 0x00FA},  {0x00FA, 0x04B4, 0x0004, true, 0x0004},
        {0x0004, 0x04B4, 0x0004, true, 0x0004},  {0x00FA, 0x04B4, 0x00FA, true, 0x00FA},
        {0x0004, 0x04B4, 0x0002, false, 0x0004}, {0x0004, 0x3A9D, 0x00FA, false, 0x0004},
    };
    // Each row gets a device of its own, since a match changes the record the device keeps.
    for (const Row& row : rows) {
        KxUsbDeviceRecord kept;
        kept.vendorId = 0x04B4;
        kept.productId = row.kept;
        kept.devInst = 10;
        KxDeviceDescriptor keptDescriptor{KxDeviceDescriptor::kUsb, &kept};
        KxWirelessSendrixTxDevice device(m_center);
        ASSERT_EQ(device.setDescriptor(&keptDescriptor), 0);
        KxUsbDeviceRecord arriving;
        arriving.vendorId = row.vendor;
        arriving.productId = row.arriving;
        arriving.devInst = 11;
        KxDeviceDescriptor arrivingDescriptor{KxDeviceDescriptor::kUsb, &arriving};
        // On a match this call also takes over the arriving record, so it is more than a question.
        // That is how the device keeps up with a bridge that returns under another product id.
        EXPECT_EQ(device.matchesObj(&arrivingDescriptor), row.matches) << row.kept << " " << row.arriving;
        const auto* now = static_cast<const KxUsbDeviceRecord*>(device.getDescriptor()->payload);
        EXPECT_EQ(now->productId, row.keptAfter);
        // The device node tells the two records apart where their product ids are equal: 11 is the
        // arriving one, 10 the one kept from before.
        EXPECT_EQ(now->devInst, row.matches ? 11u : 10u);
    }
}

TEST_F(WirelessTransmitter, TheN4ListsItsReceiverComponent) {
    auto bridge = makeBridge(0x06);
    // No transmitter paired: the receiver alone.
    SimRadioModule::Switches off;
    // Set before attaching, so that the transmitter is absent from the first status read on.
    off.transmitterAbsent = true;
    bridge->radio().setSwitches(off);
    KxWirelessSendrixTxDevice* device = attachAndList(bridge);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->deviceName(), "SENDRIX N4");
    EXPECT_EQ(device->midiId(), 0x190104u);
    // For the N4 the device's own version stands empty here, while the version read from the
    // bridge's logic goes to the receiver.
    EXPECT_EQ(device->firmwareVersion(), 0u);
    EXPECT_EQ(device->firmwareVersionString(), "");
    EXPECT_EQ(device->receiverVersionString(), "1.03");
    EXPECT_EQ(device->receiverVersion(), 0x01030020u);
    EXPECT_TRUE(device->supportsComponentUpdates());
    KxVariant components;
    // The variant is made an array first, and the call then adds one entry per component to it.
    components.setToArray();
    device->getDeviceCompositeInfo(components);
    // With no transmitter paired the receiver is the sole entry, under component handle 0, which
    // is also the handle its update is started with.
    ASSERT_EQ(components.arrayValue()->count(), 1);
    KxVariant& receiver = components.arrayValue()->at(0);
    EXPECT_EQ(receiver.valueForKey("ComponentHandle").toInt32(), 0);
    EXPECT_EQ(receiver.valueForKey("ComponentMidiId").toUInt32(), 0x190104u);
    EXPECT_EQ(receiver.valueForKey("ComponentName").toString(), "SENDRIX N4 Receiver");
    EXPECT_EQ(receiver.valueForKey("ComponentVersionString").toString(), "1.03");
}

// The bridge's word, low byte first: major, minor, build and, from 0x1000000 up, the letter.
TEST_F(WirelessTransmitter, TheBridgeWordGivesTheTransmittersVersion) {
    struct Row {
        std::uint32_t word;
        const char* text;
        std::uint32_t packed;
    };
    // In 0x00030A02 the bytes are 2, 10, 3 and no letter: the text is "2.10", and build 3 appears
    // only in the packed form 0x020A0320. In 0x61030201 the top byte 0x61 is the letter 'a', so
    // the build is shown too and the text becomes "1.02.3a".
    const Row rows[] = {{0x00000201, "1.02", 0x01020020},
                        {0x00030A02, "2.10", 0x020A0320},
                        {0x61030201, "1.02.3a", 0x01020361}};
    for (const Row& row : rows) {
        auto bridge = makeBridge(0x83);
        // Replaces the word set by makeBridge, before the device reads it.
        bridge->setFirmwareWord(row.word);
        KxWirelessSendrixTxDevice* device = attachAndList(bridge);
        ASSERT_NE(device, nullptr) << row.text;
        EXPECT_EQ(device->firmwareVersionString(), row.text);
        EXPECT_EQ(device->firmwareVersion(), row.packed) << row.text;
        // The list has to be empty again, or the next row would be checked against this bridge's
        // device.
        SimMachine::instance().detachAll();
        ASSERT_TRUE(waitUntil([this] { return listed() == nullptr; }));
    }
}

// User flash that names no product: a clear code, and the device stays as it was.
TEST_F(WirelessTransmitter, AnUnknownFamilyIsRefused) {
    // Tries two values that belong to no product, one of them 0xFF. The device passes its
    // environment check but cannot be identified, so it never reaches the list.
    for (std::uint8_t family : {std::uint8_t(0xFF), std::uint8_t(0x42)}) {
        SCOPED_TRACE(family);
        auto bridge = makeBridge(family);
        const int id = attach(bridge);
        char text[64];
        std::snprintf(text, sizeof text, "user flash id (0x%x) unexpected", family);
        KxWirelessSendrixTxDevice* device = nullptr;
        // Uses made(), because listed() would stay null. The log line is waited for as well, since
        // the environment becomes valid before the user flash has been judged.
        ASSERT_TRUE(waitUntil([&] {
            device = made();
            return device != nullptr && device->isEnvironmentValid() && !lines(text).empty();
        }));
        EXPECT_EQ(listed(), nullptr);
        // The device keeps its general name and id and version 0, and does not go to state 5, so
        // an unidentified product is not offered an update.
        EXPECT_EQ(device->prepareForDeviceInfo(), -9117);
        EXPECT_EQ(device->deviceName(), "SENDRIX");
        EXPECT_EQ(device->midiId(), 0x190199u);
        EXPECT_EQ(device->firmwareVersion(), 0u);
        EXPECT_NE(device->state(), 5);
        // Nothing to update: the token is let go again.
        EXPECT_EQ(device->prepareForUpdating(), -3);
        // Taking the token at once proves that the refused call gave it back.
        ASSERT_TRUE(device->hardwareToken().wait(0));
        device->hardwareToken().release();
        SimMachine::instance().detach(id);
        // The center is stopped and the notes are emptied so that made() cannot find this family's
        // device through an old handle in the next round.
        stop();
        m_notes.take();
    }
}

TEST_F(WirelessTransmitter, AFailedLogicReadRequiresAnUpdateAndIsNotTriedAgain) {
    auto bridge = makeBridge(0x83);
    SimUsbSerialBridge::Switches switches;
    // Without the marker the logic read fails, while the bridge itself still answers and passes
    // its environment check.
    switches.noMarker = true;
    bridge->setSwitches(switches);
    KxWirelessSendrixTxDevice* device = attachAndList(bridge);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->state(), 5);
    EXPECT_EQ(device->firmwareVersionString(), "Update Required");
    // The first failure clears this flag, and later reads then pass over the logic.
    EXPECT_FALSE(device->okToGetCpldStatus());
    EXPECT_FALSE(lines("KxERR_DEVLIB_DEVICE_QUARROW_CPLD_ERROR").empty());
    EXPECT_EQ(count("DeviceVerifiedEnvironment"), 1);

    // State 5 stays: a disconnect's state 0 changes nothing and posts nothing.
    const std::size_t notes = m_notes.peek().size();
    // The call succeeds, yet the state rules keep 5, so a replugged device still asks for its
    // update.
    EXPECT_EQ(device->disconnect(), 0);
    EXPECT_EQ(device->state(), 5);
    EXPECT_EQ(m_notes.peek().size(), notes);
    // In state 5 nothing is read.
    const int reads = bridge->i2cReads();
    // The refresh answers 0 although it reads nothing. The unchanged read count is what shows that
    // it was skipped.
    EXPECT_EQ(device->refreshDeviceInfo(device->getDescriptor()), 0);
    EXPECT_EQ(bridge->i2cReads(), reads);
    EXPECT_EQ(device->firmwareVersionString(), "Update Required");

    // Once out of state 5 (the base rule of a completed update), reads skip the logic.
    bridge->setSwitches(SimUsbSerialBridge::Switches{});
    // The bridge has just been mended, so a logic read would succeed now. The unchanged read count
    // shows that the cleared flag, and not the state, holds the read back.
    device->setDeviceState(0);
    EXPECT_EQ(device->refreshDeviceInfo(device->getDescriptor()), 0);
    EXPECT_EQ(bridge->i2cReads(), reads);
    EXPECT_FALSE(lines("skipping CPLD status").empty());
    // The version comes with the logic's status, so it stays unread.
    EXPECT_EQ(device->firmwareVersionString(), "Unknown");
}

TEST_F(WirelessTransmitter, ATokenHeldElsewhereTimesOutAndAFailedUpdateLetsItGo) {
    auto bridge = makeBridge(0x83);
    KxWirelessSendrixTxDevice* device = attachAndList(bridge);
    ASSERT_NE(device, nullptr);
    // The test plays the other holder here. It has to release the token before the device can use
    // it again.
    ASSERT_TRUE(device->hardwareToken().wait(0));
    const std::size_t requests = bridge->requests().size();
    // Both ways of preparing share the same limit: the first round asks for device information,
    // the second for an update.
    for (int call = 0; call < 2; ++call) {
        const DWORD started = GetTickCount();
        EXPECT_EQ(call == 0 ? device->prepareForDeviceInfo() : device->prepareForUpdating(), -9115);
        const DWORD waited = GetTickCount() - started;
        // The wait lasts at least nine pauses and less than ten, so the call gives up after its
        // last try without pausing once more. The narrow bounds are possible because time is
        // virtual.
        EXPECT_GE(waited, 9 * KxWirelessSendrixTxDevice::kTokenPauseMs);
        EXPECT_LT(waited, 10 * KxWirelessSendrixTxDevice::kTokenPauseMs);
    }
    // Nothing was asked of the bridge and the device is as it was.
    EXPECT_EQ(bridge->requests().size(), requests);
    EXPECT_EQ(device->firmwareVersionString(), "1.02");
    EXPECT_EQ(device->deviceName(), "SENDRIX NB9 Transmitter");
    EXPECT_EQ(device->midiId(), 0x190102u);
    device->hardwareToken().release();

    // Ready for the update: the token stays with it.
    EXPECT_EQ(device->prepareForUpdating(), 0);
    EXPECT_FALSE(lines("handlePortNotification() -- WillBeginUpdate").empty());
    // This wait must fail: a successful prepareForUpdating keeps the token for the update that
    // follows. No update runs here, so the test releases it on the device's behalf.
    EXPECT_FALSE(device->hardwareToken().wait(0));
    device->hardwareToken().release();
}

// A bridge left in its bootloader by a failed update cannot open its serial port and is still
// ready for the next one.
TEST_F(WirelessTransmitter, ABridgeStuckInItsBootloaderIsUpdatedAsBricked) {
    auto bridge = makeBridge(0x83);
    KxWirelessSendrixTxDevice* device = attachAndList(bridge);
    ASSERT_NE(device, nullptr);
    // The mark comes before the mode change. A bridge that arrives in its bootloader while the
    // device is disconnected gets reset, whereas a device in state 5 leaves it there.
    EXPECT_EQ(device->markUpdateRequired(), 0);
    EXPECT_EQ(states().back(), 5);
    ASSERT_EQ(sendBridgeToBootloader(), 0);
    // Product id and list are checked together, because the device is off the list while the
    // bridge re-enumerates.
    ASSERT_TRUE(waitUntil([&] { return device->productId() == 0x00FA && listed() == device; }));
    // The id found in normal mode is kept in the bootloader, so the right update can still be
    // chosen for it.
    EXPECT_EQ(device->midiId(), 0x190102u);
    EXPECT_EQ(device->prepareForUpdating(), 0);
    EXPECT_FALSE(lines("BRICKED, able to put device into update mode").empty());
    EXPECT_EQ(device->state(), 5);
    // prepareForUpdating succeeded and therefore still holds the token.
    device->hardwareToken().release();
}

TEST_F(WirelessTransmitter, TheStatusThreadTakesTheTokenOnlyWhenFree) {
    auto bridge = makeBridge(0x06);
    KxWirelessSendrixTxDevice* device = attachAndList(bridge);
    ASSERT_NE(device, nullptr);
    // Three rounds show that the thread is running and takes the token repeatedly.
    ASSERT_TRUE(waitUntil([this] { return lines("Z9Tx-- got hwToken").size() >= 3; }));
    // The thread may be holding the token at this moment, so the test waits without a limit
    // instead of trying once.
    ASSERT_TRUE(device->hardwareToken().wait(-1));
    // Counted while the test holds the token, so the number cannot grow until the release below.
    const std::size_t rounds = lines("Z9Tx-- got hwToken").size();
    // The thread reports a busy token and goes on with its rounds; it does not block on it. Two
    // such lines show that it came round again.
    ASSERT_TRUE(waitUntil([this] { return lines("Z9Tx-- !hwToken").size() >= 2; }));
    EXPECT_EQ(lines("Z9Tx-- got hwToken").size(), rounds);
    device->hardwareToken().release();
    ASSERT_TRUE(waitUntil([&] { return lines("Z9Tx-- got hwToken").size() > rounds; }));
    // With the bridge gone the thread has to end by itself.
    SimMachine::instance().detachAll();
    ASSERT_TRUE(waitUntil([this] { return !lines("Z9 thread stopped").empty(); }));
}

TEST_F(WirelessTransmitter, TheTransmitterFamilyLeavesTheStatusThreadIdle) {
    auto bridge = makeBridge(0x83);
    ASSERT_NE(attachAndList(bridge), nullptr);
    // Gives the thread several seconds of virtual time in which a round would have left a line. It
    // was started for this family too, but never searches.
    KxSleep(5000);
    EXPECT_TRUE(lines("Z9Tx--").empty());
    EXPECT_FALSE(lines("starting Z9 thread").empty());
}

using Bytes = std::vector<std::uint8_t>;

// The bridge's new firmware: its first four bytes are the word it then reports (2.05).
const Bytes kBridgeProgram = [] {
    // The odd factor 5 gives a pattern of 256 different values, so misplaced data shows. The first
    // four bytes are then overwritten with the version and must be set after the loop.
    Bytes program(6000);
    for (std::size_t i = 0; i < program.size(); ++i) {
        program[i] = static_cast<std::uint8_t>(i * 5 + 1);
    }
    program[0] = 2;
    program[1] = 5;
    program[2] = 0;
    program[3] = 0;
    return program;
}();
// The configuration block that goes into the bridge image along with the program.
const Bytes kConfigBlock(512, 0x3C);
// Where the program starts in the bridge's flash. The update test expects the lowest programmed
// address to be this one.
constexpr std::uint32_t kBridgeAddress = 0x00020000;
// Version 1.04, one minor step above the logic version the bridges start with, so an update that
// did nothing is noticed.
constexpr std::uint8_t kNewLogic[4] = {1, 4, 0, 0};

// Slice 0 is the bridge's firmware and slice 1 the logic. The model of the logic image is an
// argument so that a test can send one meant for another product while the archive stays well
// formed.
Bytes transmitterArchive(std::uint8_t logicModel = 0x83) {
    return FwArchiveBuilder::flashArchive(
        0x190102, 1,
        {FwSlice{0, 0x205, SimBridgeImage(0x83, kBridgeAddress, kBridgeProgram, kConfigBlock)},
         FwSlice{1, 0x205, SimLogicImage(logicModel, SimLogicCfg(3, kNewLogic), {})}});
}

// An N4 archive has a single slice, the logic at index 1, and no bridge firmware. Product id and
// model go together: 0x190104 with 0x06 for the receiver, 0x190103 with 0x84 for the paired
// transmitter.
Bytes n4Archive(std::uint32_t productId, std::uint8_t model, const Bytes& cfg) {
    return FwArchiveBuilder::flashArchive(productId, 1, {FwSlice{1, 0x104, SimLogicImage(model, cfg, {})}});
}

// Adds what a whole update needs: starting it, waiting for its end, and reading the order of its
// steps from the log.
class TransmitterUpdate : public WirelessTransmitter {
protected:
    // Starts an update and returns before it has ended. This name hides the fixture's start() for
    // the center in the tests of this class, but attach() belongs to the base class and still
    // calls that one.
    KxErr start(KxWirelessSendrixTxDevice* device, const Bytes& archive, COMPHANDLE component = 0) {
        m_image = KxBuffer(archive.data(), static_cast<std::uint32_t>(archive.size()));
        return device->startUpdate(m_image, component);
    }
    // Waits for either outcome and tells only that there was one; the test then counts the notes
    // to see which. Notes left from an earlier update would end the wait at once, so they are
    // taken between updates.
    bool ended() {
        return waitUntil([this] { return count("DeviceUpdateFinished") + count("DeviceUpdateFailed") > 0; },
                         600000);
    }
    // The line's first place in the log, or the end when it is not there.
    std::size_t at(const std::string& text) {
        // The log is written by other threads as well, hence the lock. A text that was not found
        // ranks behind all lines present, so it fails as the earlier side of an order check.
        std::lock_guard<std::mutex> lock(m_linesMutex);
        for (std::size_t i = 0; i < m_lines.size(); ++i) {
            if (m_lines[i].find(text) != std::string::npos) {
                return i;
            }
        }
        return m_lines.size();
    }
    // Tries the token and gives it straight back, so the answer leaves nothing changed.
    bool tokenFree(KxWirelessSendrixTxDevice* device) {
        if (!device->hardwareToken().wait(0)) {
            return false;
        }
        device->hardwareToken().release();
        return true;
    }
    // The center's notices of a changed device list.
    long listNotices() {
        // A "DeviceDisconnect" with handle 0 names no device and stands for the list as a whole.
        // One with a real handle is not counted.
        const std::vector<Note> notes = m_notes.peek();
        return static_cast<long>(std::count_if(notes.begin(), notes.end(), [](const Note& n) {
            return n.name == "DeviceDisconnect" && n.handle == 0;
        }));
    }
    // Counts the requests with this code since the bridge was made, so a test compares with an
    // earlier count.
    int requestsOf(const std::shared_ptr<SimUsbSerialBridge>& bridge, std::uint8_t code) {
        int n = 0;
        for (const SimUsbSerialBridge::Request& request : bridge->requests()) {
            n += request.request == code ? 1 : 0;
        }
        return n;
    }
    // A bridge whose reflash failed: it stays in its bootloader and the device requires an update.
    KxWirelessSendrixTxDevice* bricked(const std::shared_ptr<SimUsbSerialBridge>& bridge) {
        KxWirelessSendrixTxDevice* device = attachAndList(bridge);
        if (device == nullptr) {
            return nullptr;
        }
        // State 5 is set before the bridge is sent to its bootloader, so that it is left there
        // when it returns. The wait then covers the re-enumeration.
        device->markUpdateRequired();
        EXPECT_EQ(sendBridgeToBootloader(), 0);
        EXPECT_TRUE(waitUntil([&] { return device->productId() == 0x00FA && listed() == device; }));
        return device;
    }

    // Kept in the fixture because the update goes on after start() has returned.
    KxBuffer m_image;
};

TEST_F(TransmitterUpdate, NormalOrderProgramsTheLogicThenReflashesTheBridge) {
    auto bridge = makeBridge(0x83);
    KxWirelessSendrixTxDevice* device = attachAndList(bridge);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->firmwareVersionString(), "1.02");
    // The environment check has already changed modes, so the update's own changes are counted
    // from here.
    const int modeChanges = bridge->modeChanges();
    ASSERT_EQ(start(device, transmitterArchive()), 1);
    ASSERT_TRUE(ended());
    EXPECT_EQ(count("DeviceUpdateFailed"), 0);
    EXPECT_EQ(count("DeviceUpdateStarting"), 1);
    // The logic, the pause, the bridge's bootloader once the center settled, its reset.
    EXPECT_EQ(bridge->logic().cfg(), SimLogicCfg(3, kNewLogic));
    // The four comparisons form a chain: logic order chosen, pause, wait for the center to settle,
    // go-ahead, end. Each text is the later side of one check and the earlier side of the next.
    EXPECT_LT(at("Normal order"), at("mcu done, delaying"));
    EXPECT_LT(at("mcu done, delaying"), at("handleCypressBridgeSafeToProceed() : delaying"));
    EXPECT_LT(at("handleCypressBridgeSafeToProceed() : delaying"), at("() : safe to proceed"));
    EXPECT_LT(at("() : safe to proceed"), at("update-- duration"));
    // Into the bootloader for the reflash, and back to normal mode by the reset.
    EXPECT_EQ(bridge->modeChanges(), modeChanges + 2);
    EXPECT_EQ(bridge->commits(), 1);
    const std::map<std::uint32_t, std::uint8_t> flash = bridge->flash();
    // The simulated flash has one entry per programmed address, so 6000 entries mean that each
    // program byte arrived and nothing was written outside it.
    ASSERT_EQ(flash.size(), kBridgeProgram.size());
    EXPECT_EQ(flash.begin()->first, kBridgeAddress);
    EXPECT_EQ(bridge->configBlocks().size(), 2u);
    // Back in normal mode with the new versions, and the token free.
    EXPECT_EQ(bridge->productId(), 0x0004);
    EXPECT_EQ(device->firmwareVersionString(), "2.05");
    EXPECT_EQ(std::vector<std::uint8_t>(device->deviceInformation().logicVersion,
                                        device->deviceInformation().logicVersion + 4),
              Bytes(kNewLogic, kNewLogic + 4));
    EXPECT_NE(device->state(), 5);
    EXPECT_FALSE(device->updateInProgress());
    EXPECT_TRUE(tokenFree(device));
    // Rising progress, and a step of at least 0.01 between any two posts.
    std::vector<float> posted;
    for (const Note& note : m_notes.peek()) {
        if (note.name == "DeviceUpdateStatus") {
            posted.push_back(note.progress);
        }
    }
    // Makes sure that the loop below has steps to compare.
    ASSERT_GE(posted.size(), 5u);
    for (std::size_t i = 1; i < posted.size(); ++i) {
        // The bound is a little under 0.01 to allow for float rounding.
        EXPECT_GE(posted[i] - posted[i - 1], 0.0099f);
    }
    // A last step of less than 0.01 is not posted, so the final value may stop just short of 1.
    EXPECT_NEAR(posted.back(), 1.0f, 0.02f);
}

TEST_F(TransmitterUpdate, RecoveryOrderReflashesTheBridgeFirst) {
    auto bridge = makeBridge(0x83);
    KxWirelessSendrixTxDevice* device = bricked(bridge);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->state(), 5);
    // Reaching the bootloader in bricked() has already used this request, so the count is taken
    // afterwards.
    const int entries = requestsOf(bridge, 0xBE);
    ASSERT_EQ(start(device, transmitterArchive()), 1);
    // This is logged while the update is being prepared, inside the call to start(), so it can be
    // checked without waiting.
    EXPECT_FALSE(lines("BRICKED, able to put device into update mode").empty());
    ASSERT_TRUE(ended());
    EXPECT_EQ(count("DeviceUpdateFinished"), 1);
    // Already in its bootloader: no second 0xBE.
    EXPECT_EQ(requestsOf(bridge, 0xBE), entries);
    EXPECT_EQ(bridge->commits(), 1);
    // The order is reversed here: the bridge is reflashed first, because the logic can be reached
    // only when the bridge is back in normal mode.
    EXPECT_LT(at("Bricked order"), at("mcu done, checking safe to proceed"));
    EXPECT_LT(at("mcu done, checking safe to proceed"), at("() : safe to proceed"));
    EXPECT_EQ(bridge->logic().cfg(), SimLogicCfg(3, kNewLogic));
    EXPECT_NE(device->state(), 5);
    EXPECT_EQ(device->firmwareVersionString(), "2.05");
    EXPECT_TRUE(tokenFree(device));
}

// Calls the device's refresh every two seconds until told to stop, as a restless center would.
struct Refresher {
    KxWirelessSendrixTxDevice* device;
    // Set by the test's thread and read by the refreshing one, hence atomic.
    std::atomic<bool> stop{false};
    // The thread function, with the Refresher as its argument. The flag is looked at before the
    // pause, so one more refresh can follow after stop is set, and both device and Refresher must
    // live until the thread has been joined.
    static std::int32_t run(void* self) {
        auto* r = static_cast<Refresher*>(self);
        while (!r->stop) {
            KxSleep(2000);
            r->device->refreshDeviceInfo(r->device->getDescriptor());
        }
        return 0;
    }
};

// One failing update: the order it starts in, what disturbs it, the log line that identifies it,
// and which of the two chips has been written by the time it fails.
struct FailureCase {
    const char* name;
    bool recovery;
    std::uint8_t logicModel;
    // Refreshes all along; the bridge returns from its reset in its bootloader again.
    bool restless;
    bool staysInBootloader;
    const char* line;
    bool logicProgrammed;
    bool bridgeProgrammed;
};

class TransmitterUpdateFailure : public TransmitterUpdate,
                                 public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransmitterUpdateFailure, EndsRequiringAnUpdateWithTheTokenFree) {
    const FailureCase& c = GetParam();
    auto bridge = makeBridge(0x83);
    KxWirelessSendrixTxDevice* device = c.recovery ? bricked(bridge) : attachAndList(bridge);
    ASSERT_NE(device, nullptr);
    const Bytes logicBefore = bridge->logic().cfg();
    // Set after the bridge was made ready, since the environment check and bricked() need its mode
    // changes to work.
    if (c.staysInBootloader) {
        SimUsbSerialBridge::Switches switches;
        switches.returnWrongMode = true;
        bridge->setSwitches(switches);
    }
    // The thread uses this local object, so the thread has to be joined before the test returns.
    Refresher refresher{device};
    unsigned id = 0;
    if (c.restless) {
        ASSERT_TRUE(KxThreadPool::instance()->startThread(Refresher::run, &refresher, &id));
    }
    const long listed = listNotices();
    ASSERT_EQ(start(device, transmitterArchive(c.logicModel)), 1);
    // The result is kept and asserted only after the thread has been stopped. Asserting here would
    // leave the function with the thread still running on a destroyed Refresher.
    const bool done = ended();
    refresher.stop = true;
    // An id of 0 means that no thread was started in this case.
    if (id != 0) {
        KxThreadPool::instance()->join(id, -1);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(count("DeviceUpdateFailed"), 1);
    EXPECT_EQ(count("DeviceUpdateFinished"), 0);
    EXPECT_FALSE(lines(c.line).empty()) << c.line;
    EXPECT_EQ(device->state(), 5);
    EXPECT_EQ(device->firmwareVersionString(), "Update Required");
    // Whether the logic changed at all is compared, so a half-written configuration would also
    // count as programmed.
    EXPECT_EQ(bridge->logic().cfg() != logicBefore, c.logicProgrammed);
    EXPECT_EQ(bridge->commits(), c.bridgeProgrammed ? 1 : 0);
    EXPECT_FALSE(device->updateInProgress());
    EXPECT_TRUE(tokenFree(device));
    // The device list was told.
    EXPECT_GT(listNotices(), listed);
}

// In the first and third case the recovery order has already reflashed the bridge when the failure
// comes, so the bridge is programmed and the logic is not. The second runs in normal order and
// fails at the logic, the first step, so neither is written.
INSTANTIATE_TEST_SUITE_P(Rows, TransmitterUpdateFailure,
                         ::testing::Values(FailureCase{"RefreshedInEveryWindow", true, 0x83, true, false,
                                                       "doesn't appear safe, count", false, true},
                                           FailureCase{"LogicModelOfTheN4Transmitter", false, 0x84, false,
                                                       false, "updateCpld() failed", false, false},
                                           FailureCase{"SerialPortNeverOpens", true, 0x83, false, true,
                                                       "iteration 9", false, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(TransmitterUpdate, TheStatusThreadFollowsTheN4Transmitter) {
    auto bridge = makeBridge(0x06);
    SimRadioModule::Switches off;
    off.transmitterAbsent = true;
    bridge->radio().setSwitches(off);
    // Read as "1.07", which tells the transmitter's logic apart from the receiver's 1.03.
    const std::uint8_t transmitterLogic[4] = {1, 7, 0, 0};
    bridge->radio().transmitter().setVersion(transmitterLogic);
    KxWirelessSendrixTxDevice* device = attachAndList(bridge);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->z9Connected());
    // Builds a new array for each call, so earlier entries are not counted again.
    auto components = [device] {
        KxVariant list;
        list.setToArray();
        device->getDeviceCompositeInfo(list);
        return list.arrayValue()->count();
    };
    EXPECT_EQ(components(), 1);
    const auto before = listNotices();
    // Default switches bring the transmitter into range. The status thread has to find it without
    // any call from the test.
    bridge->radio().setSwitches(SimRadioModule::Switches{});
    ASSERT_TRUE(waitUntil([&] { return device->z9Connected(); }));
    // The count must be exactly one higher: finding the transmitter is announced once, not on each
    // round of the thread.
    ASSERT_TRUE(waitUntil([&] { return listNotices() == before + 1; }));
    EXPECT_EQ(components(), 2);
    EXPECT_EQ(device->transmitterVersionString(), "1.07");
    EXPECT_EQ(device->transmitterVersion(), 0x01070020u);
    bridge->radio().setSwitches(off);
    ASSERT_TRUE(waitUntil([&] { return !device->z9Connected(); }));
    ASSERT_TRUE(waitUntil([&] { return listNotices() == before + 2; }));
    // Losing the transmitter also clears its version, so a stale one is not shown.
    EXPECT_EQ(device->transmitterVersionString(), "");
    EXPECT_EQ(device->transmitterVersion(), 0u);
    EXPECT_EQ(components(), 1);

    // In state 5 the module is left alone.
    device->markUpdateRequired();
    // Cleared after the mark, so that commands sent earlier do not count against the check below.
    bridge->radio().clearCommands();
    const std::size_t waiting = lines("waiting !fOkForThreadToSearchForTx").size();
    // Three further waiting rounds show that the thread is still alive, so the empty command list
    // means restraint and not a stopped thread.
    ASSERT_TRUE(waitUntil([&] { return lines("waiting !fOkForThreadToSearchForTx").size() >= waiting + 3; }));
    EXPECT_TRUE(bridge->radio().commands().empty());
    SimMachine::instance().detachAll();
    ASSERT_TRUE(waitUntil([this] { return !lines("Z9 thread stopped").empty(); }));
}

TEST_F(TransmitterUpdate, TheN4UpdatesEachComponentOverItsOwnPath) {
    auto bridge = makeBridge(0x06);
    KxWirelessSendrixTxDevice* device = attachAndList(bridge);
    ASSERT_NE(device, nullptr);
    // The list can hold the N4 before its transmitter has been found, and component 1 can be
    // updated only once it is there.
    ASSERT_TRUE(waitUntil([&] { return device->z9Connected(); }));
    const Bytes transmitterBefore = bridge->radio().transmitter().cfg();

    // The receiver's logic, over the bridge.
    const std::uint8_t receiverNew[4] = {1, 5, 0, 0};
    // Component 0 is the receiver, whose logic sits behind the bridge.
    ASSERT_EQ(start(device, n4Archive(0x190104, 0x06, SimLogicCfg(9, receiverNew)), 0), 1);
    ASSERT_TRUE(ended());
    EXPECT_EQ(count("DeviceUpdateFinished"), 1);
    EXPECT_EQ(bridge->logic().cfg(), SimLogicCfg(9, receiverNew));
    // The other chip must be untouched; the same is checked the other way round after the
    // transmitter's update.
    EXPECT_EQ(bridge->radio().transmitter().cfg(), transmitterBefore);
    EXPECT_EQ(device->receiverVersionString(), "1.05");
    EXPECT_TRUE(tokenFree(device));
    // The next wait and count must not see this update's end note.
    m_notes.take();

    // The paired transmitter's, over the radio module.
    const std::uint8_t transmitterNew[4] = {1, 6, 2, 'b'};
    const int forwards = bridge->radio().forwards();
    // Component 1 is the transmitter, with its own product id and model.
    ASSERT_EQ(start(device, n4Archive(0x190103, 0x84, SimLogicCfg(5, transmitterNew)), 1), 1);
    ASSERT_TRUE(ended());
    EXPECT_EQ(count("DeviceUpdateFinished"), 1);
    EXPECT_EQ(bridge->radio().transmitter().cfg(), SimLogicCfg(5, transmitterNew));
    // More than 20 forwarded messages show that the data went through the radio module. The
    // version bytes 1, 6, 2, 'b' then read as "1.06.2b".
    EXPECT_GT(bridge->radio().forwards(), forwards + 20);
    EXPECT_EQ(bridge->logic().cfg(), SimLogicCfg(9, receiverNew));
    EXPECT_EQ(device->transmitterVersionString(), "1.06.2b");
    EXPECT_EQ(device->receiverVersionString(), "1.05");
    EXPECT_TRUE(tokenFree(device));
    m_notes.take();

    // A failed transmitter update requires only the transmitter's: the state stays.
    const std::int32_t state = device->state();
    // The image carries the receiver's model 0x06 but is sent to the transmitter, so the update
    // begins and then fails.
    ASSERT_EQ(start(device, n4Archive(0x190103, 0x06, SimLogicCfg(5, transmitterNew)), 1), 1);
    ASSERT_TRUE(ended());
    EXPECT_EQ(count("DeviceUpdateFailed"), 1);
    EXPECT_EQ(device->state(), state);
    // "DeviceState" 5 is posted all the same.
    EXPECT_EQ(states(), (std::vector<std::int32_t>{5}));
    // The demand stays with the transmitter's version text, and the receiver's remains valid.
    EXPECT_EQ(device->transmitterVersionString(), "Update Required");
    EXPECT_EQ(device->receiverVersionString(), "1.05");
    EXPECT_TRUE(tokenFree(device));
}

// The components that are not there: refused, and the update that was begun ends again.
TEST_F(TransmitterUpdate, AnN4ComponentThatIsNotThereIsRefused) {
    auto bridge = makeBridge(0x06);
    SimRadioModule::Switches off;
    off.transmitterAbsent = true;
    bridge->radio().setSwitches(off);
    KxWirelessSendrixTxDevice* device = attachAndList(bridge);
    ASSERT_NE(device, nullptr);
    const std::uint8_t version[4] = {1, 5, 0, 0};
    const Bytes archive = n4Archive(0x190104, 0x06, SimLogicCfg(9, version));
    // Handle 1 is the transmitter, absent here, and 2 names no component. Trying 1 again after two
    // refusals shows that they left neither the token taken nor the update flag set.
    for (COMPHANDLE component : {1, 2, 1}) {
        SCOPED_TRACE(component);
        EXPECT_EQ(start(device, archive, component), -9204);
        EXPECT_FALSE(device->updateInProgress());
        EXPECT_TRUE(tokenFree(device));
    }
    // A refusal that had kept the token would have made a later attempt log this line.
    EXPECT_TRUE(lines("updater unable to grab hwToken").empty());
    EXPECT_EQ(count("DeviceUpdateStarting"), 0);
    // With the update's flag gone a disconnect works again, and the next update runs.
    EXPECT_EQ(device->disconnect(), 0);
    // The same archive is accepted for component 0, so the refusals were due to the component and
    // not to the image.
    ASSERT_EQ(start(device, archive, 0), 1);
    ASSERT_TRUE(ended());
    EXPECT_EQ(count("DeviceUpdateFinished"), 1);
    EXPECT_EQ(bridge->logic().cfg(), SimLogicCfg(9, version));
}

} // namespace
