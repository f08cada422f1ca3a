// The wireless receiver through the real center and factory, over its HID interface, against the
// simulated receiver (microcontroller and logic chip), on virtual time: listing and its status
// rules, the update of both chips, its failures and mends, and an update completed from the
// bootloader after the receiver was pulled out.

#include "devlib/devices/KxDeviceCenter_Win.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxThreadPool.h"
#include "sim/products/SimReceiver.h"
#include "sim/products/SimWirelessImages.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/devices/KxWirelessSendrixDevice.h"
#include "updater/devices/tests/UpdaterCenterFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// The logic version that newCfg writes into its last four bytes. After an update the re-listed
// device must report these same four bytes as its logicVersion.
constexpr std::uint8_t kNewLogic[4] = {0, 1, 0, 7};

// Gives the 960 configuration bytes of the new logic image. The factor 13 is odd, so the pattern
// runs through 256 values before it repeats and neighbouring 16-byte rows differ: row 0 starts
// with 1, row 1 with 16 * 13 + 1 = 209. A row written to the wrong place therefore shows when the
// chip's cfg() is compared with this result.
std::vector<std::uint8_t> newCfg() {
    std::vector<std::uint8_t> cfg(16 * 60);
    for (std::size_t i = 0; i < cfg.size(); ++i) {
        cfg[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    // The version overwrites the pattern at offsets 956 to 959, so it has to be copied after the
    // loop has filled the vector.
    std::copy(kNewLogic, kNewLogic + 4, cfg.end() - 4);
    return cfg;
}

// 120 rows; the last starts with the new version 1.03.
std::vector<SimMcuRow> newRows(int count = 120) {
    std::vector<SimMcuRow> rows;
    // A hundred rows go into each array before the next one begins: i = 99 is array 0, row 99, and
    // i = 119 is array 1, row 19. The default of 120 rows thus spans two arrays. Each row is
    // filled with its own index, which keeps the rows apart.
    for (int i = 0; i < count; ++i) {
        SimMcuRow row;
        row.arrayId = static_cast<std::uint8_t>(i / 100);
        row.row = static_cast<std::uint16_t>(i % 100);
        row.data.assign(128, static_cast<std::uint8_t>(i));
        rows.push_back(row);
    }
    // The packed version goes low byte first into the last row, so appVersion() can give 1.03 only
    // after that row has arrived. rows.back() needs a count of at least 1.
    const std::uint16_t version = SimReceiver::packVersion(1, 3, 0, ' ');
    rows.back().data[0] = static_cast<std::uint8_t>(version);
    rows.back().data[1] = static_cast<std::uint8_t>(version >> 8);
    return rows;
}

// Packs the microcontroller image as slice 0 and, unless bothImages is false, the logic image as
// slice 1. The two model bytes and the data file text are separate arguments, so a failure case
// can spoil one of them and leave the rest good.
std::vector<std::uint8_t> archive(std::uint32_t productId, std::uint8_t logicModel, std::uint8_t mcuModel,
                                  const std::string& dataFile, bool bothImages = true) {
    std::vector<FwSlice> slices;
    slices.push_back(FwSlice{0, 0x0103, SimMcuImage(mcuModel, dataFile)});
    if (bothImages) {
        slices.push_back(FwSlice{1, 0x0107, SimLogicImage(logicModel, newCfg(), {1, 2, 3, 4})});
    }
    return FwArchiveBuilder::flashArchive(productId, 1, slices);
}

// A logic image cut to `bytes` bytes.
std::vector<std::uint8_t> shortLogicArchive(std::size_t bytes) {
    // The microcontroller slice stays whole, so a failed update can be put down to the cut logic
    // image alone. resize would pad with zeros if asked for more than the image holds; the callers
    // ask for 10 and 132 bytes, far below the 960 of the configuration.
    std::vector<std::uint8_t> logic = SimLogicImage(0x04, newCfg(), {});
    logic.resize(bytes);
    return FwArchiveBuilder::flashArchive(
        0x190100, 1,
        {FwSlice{0, 0x0103, SimMcuImage(0x04, SimMcuDataFile(0x2E123069, 0, 0, newRows()))},
         FwSlice{1, 0x0107, logic}});
}

// The data file of a complete application: the default 120 rows, ending in version 1.03.
std::string goodDataFile() {
    return SimMcuDataFile(0x2E123069, 0, 0, newRows());
}

// Shares one center among the receivers of a test and keeps each simulated receiver until the end,
// so that its protocol error count can still be read after it was detached.
class WirelessReceiver : public UpdaterCenterFixture {
protected:
    void TearDown() override {
        // These are EXPECT checks because an ASSERT would return from here and skip the base
        // class's TearDown.
        for (const auto& receiver : m_receivers) {
            EXPECT_EQ(receiver->protocolErrors(), 0);
        }

        UpdaterCenterFixture::TearDown();
    }

    // The product id chooses the model: 0x5749 is listed as the N6 and 0x5750 as the N8. The other
    // identity fields keep their defaults, which are listed as version 1.02. A receiver built
    // without this helper must be added to m_receivers by hand to be checked in TearDown.
    std::shared_ptr<SimReceiver> makeReceiver(std::uint16_t productId = 0x5749) {
        SimReceiver::Identity identity;
        identity.productId = productId;
        auto receiver = std::make_shared<SimReceiver>(identity);
        m_receivers.push_back(receiver);
        return receiver;
    }

    // Returns the first listed receiver, or null when there is none. With two receivers listed it
    // could not tell them apart, so the tests wait for null before they attach the next one.
    KxWirelessSendrixDevice* listed() {
        for (DEVHANDLE handle : connected()) {
            if (auto* device = dynamic_cast<KxWirelessSendrixDevice*>(m_center->deviceForHandle(handle))) {
                return device;
            }
        }
        return nullptr;
    }

    // Attaches the receiver and waits until a receiver is listed. ASSERT cannot be used in a
    // function that returns a value, so a failure here ends in a null result, and callers must
    // check it before they use the pointer.
    KxWirelessSendrixDevice* attachAndList(const std::shared_ptr<SimReceiver>& receiver,
                                           const std::string& serial, bool hidNode = true) {
        // The center is started once per test; a second call, in a loop or for a receiver plugged
        // in again, goes on with the running one.
        if (m_center == nullptr) {
            EXPECT_EQ(start(acceptEveryDevice), 0);
        }
        EXPECT_NE(SimMachine::instance().attachReceiver(receiver, serial, hidNode), 0);
        EXPECT_TRUE(waitUntil([this] { return listed() != nullptr; }));
        return listed();
    }

    // Looks through the notes without removing them. An end note from an earlier update would
    // satisfy the next wait at once, so a test that runs several updates empties m_notes in
    // between.
    bool ended(const char* name) {
        for (const Note& note : m_notes.peek()) {
            if (note.name == name) {
                return true;
            }
        }
        return false;
    }

    // Filled by makeReceiver and, where the identity needs special versions, by the test itself.
    std::vector<std::shared_ptr<SimReceiver>> m_receivers;
};

TEST_F(WirelessReceiver, ListedWithItsVersionText) {
    auto receiver = makeReceiver();
    KxWirelessSendrixDevice* device = attachAndList(receiver, "RX0001");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->deviceName(), "SENDRIX N6 Receiver");
    EXPECT_EQ(device->midiId(), 0x190100u);
    EXPECT_EQ(device->firmwareVersionString(), "1.02");
    // One byte each for major 1, minor 2 and build 0, then the letter, which is a blank (0x20).
    EXPECT_EQ(device->firmwareVersion(), 0x01020020u);
    // Mode 2 goes with the running application; a receiver plugged in while in its bootloader
    // gives 1.
    EXPECT_EQ(device->deviceInformation().mode, 2);
    // Connected: its drivers are built on the HID port.
    EXPECT_EQ(device->state(), 1);
    EXPECT_TRUE(device->matchesWirelessProductId());
    // Reads without an update leave the device as it was.
    EXPECT_EQ(device->refreshDeviceInfo(device->getDescriptor()), 0);
    EXPECT_EQ(device->firmwareVersionString(), "1.02");
}

// Two separate grounds lead to the same listing in state 5: the versions that the receiver
// reports, and a logic chip that is not done although the application version is an ordinary 1.02.
TEST_F(WirelessReceiver, ADemandedUpdateIsListedAsUpdateRequired) {
    struct Case {
        const char* name;
        std::uint16_t appVersion;
        std::uint16_t otherVersion;
        bool done;
    };
    const Case cases[] = {
        {"pre-release with a suffix elsewhere", SimReceiver::packVersion(0, 5, 1, 'a'),
         SimReceiver::packVersion(0, 0, 0, 'b'), true},
        {"logic not done", SimReceiver::packVersion(1, 2, 0, ' '), 0, false},
    };
    int serial = 0;
    for (const Case& c : cases) {
        // The versions are part of the identity, which the receiver takes in its constructor, so
        // makeReceiver cannot be used here.
        SimReceiver::Identity identity;
        identity.appVersion = c.appVersion;
        identity.otherVersion = c.otherVersion;
        auto receiver = std::make_shared<SimReceiver>(identity);
        m_receivers.push_back(receiver);
        SimLogicChip::Switches switches;
        // Set before the receiver is attached, because the status is read on the way to being
        // listed.
        switches.doneAtStart = c.done;
        receiver->logic().setSwitches(switches);
        KxWirelessSendrixDevice* device = attachAndList(receiver, "RXREQ" + std::to_string(serial++));
        ASSERT_NE(device, nullptr) << c.name;
        EXPECT_EQ(device->firmwareVersionString(), "Update Required") << c.name;
        EXPECT_EQ(device->state(), 5) << c.name;
        // The next case must not start while this receiver is listed, or attachAndList would
        // return the old device at once.
        SimMachine::instance().detachAll();
        ASSERT_TRUE(waitUntil([this] { return listed() == nullptr; })) << c.name;
    }
}

TEST_F(WirelessReceiver, StatusFailuresAreRetriedTenTimesThenTheReceiverIsRejected) {
    ASSERT_EQ(start(acceptEveryDevice), 0);
    auto receiver = makeReceiver();
    // The logic never answers: every status read fails.
    SimLogicChip::Switches switches;
    // The switch goes in before attaching, so that the first status read already fails.
    switches.silent = true;
    receiver->logic().setSwitches(switches);
    ASSERT_NE(SimMachine::instance().attachReceiver(receiver, "RXBAD"), 0);
    // A rejected receiver never shows up in the list, so the wait is for the log line. The limit
    // is generous because the retries pass on virtual time.
    ASSERT_TRUE(waitUntil([this] { return !lines("rejecting device SENDRIX N6 Receiver").empty(); }, 600000));
    EXPECT_EQ(lines("unable to obtain status").size(), 10u);
    EXPECT_EQ(listed(), nullptr);
}

TEST_F(WirelessReceiver, ANodeWithoutHidInterfaceOpensNothing) {
    auto receiver = makeReceiver();
    // Without a HID node the receiver is still listed, with the version text "Unknown". This
    // differs from a receiver that opens but does not answer, which is rejected.
    KxWirelessSendrixDevice* device = attachAndList(receiver, "RXNOHID", false);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->firmwareVersionString(), "Unknown");
    EXPECT_FALSE(lines("deviceInfo-- open failed").empty());
}

TEST_F(WirelessReceiver, UpdatesBothChipsAndComesBackWithTheNewVersions) {
    auto receiver = makeReceiver();
    KxWirelessSendrixDevice* device = attachAndList(receiver, "RXUPD");
    ASSERT_NE(device, nullptr);
    const std::vector<std::uint8_t> bytes = archive(0x190100, 0x04, 0x04, goodDataFile());
    KxBuffer image(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    // The result 1 means that the update has begun. The work goes on after the call returns, which
    // lets the following checks run in the middle of it.
    ASSERT_EQ(device->startUpdate(image, 0), 1);
    // During the update the center's refresh leaves the device alone and it may not go.
    EXPECT_EQ(device->safeToDisconnect(), -9113);
    const KxString before = device->firmwareVersionString();
    const std::int32_t state = device->state();
    EXPECT_EQ(device->refreshDeviceInfo(device->getDescriptor()), 0);
    EXPECT_EQ(device->firmwareVersionString(), before);
    EXPECT_EQ(device->state(), state);
    // Waiting for either end note makes a failed update show at once in the next check instead of
    // running into the time limit.
    ASSERT_TRUE(
        waitUntil([this] { return ended("DeviceUpdateFinished") || ended("DeviceUpdateFailed"); }, 600000));
    EXPECT_TRUE(ended("DeviceUpdateFinished"));
    EXPECT_EQ(receiver->logic().cfg(), newCfg());
    EXPECT_EQ(receiver->rowsProgrammed(), 120);
    EXPECT_EQ(receiver->appVersion(), SimReceiver::packVersion(1, 3, 0, ' '));
    EXPECT_FALSE(receiver->inBootloader());
    // The progress climbs to the end.
    float last = -1;
    for (const Note& note : m_notes.peek()) {
        if (note.name == "DeviceUpdateStatus") {
            EXPECT_GE(note.progress + 1e-6f, last);
            last = note.progress;
        }
    }
    EXPECT_NEAR(last, 1.0f, 1e-5f);
    // The receiver re-plugs as its application and is listed anew with both versions.
    ASSERT_TRUE(waitUntil([this] {
        // While the receiver re-plugs there may be no device in the list, so null counts as not
        // yet there. Waiting for "1.03" also passes over a listing that still has the old version.
        KxWirelessSendrixDevice* back = listed();
        return back != nullptr && back->firmwareVersionString() == "1.03";
    }));
    KxWirelessSendrixDevice* back = listed();
    EXPECT_EQ(std::vector<std::uint8_t>(back->deviceInformation().logicVersion,
                                        back->deviceInformation().logicVersion + 4),
              std::vector<std::uint8_t>(kNewLogic, kNewLogic + 4));
}

TEST_F(WirelessReceiver, UnpluggedDuringTheRowsItFinishesFromTheBootloader) {
    auto receiver = makeReceiver();
    SimReceiver::Switches switches;
    // The cable comes out after row 40 of 120, when the application is only partly written.
    switches.unplugAfterRows = 40;
    receiver->setSwitches(switches);
    KxWirelessSendrixDevice* device = attachAndList(receiver, "RXPULL");
    ASSERT_NE(device, nullptr);
    const std::vector<std::uint8_t> bytes = archive(0x190100, 0x04, 0x04, goodDataFile());
    KxBuffer image(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    ASSERT_EQ(device->startUpdate(image, 0), 1);
    ASSERT_TRUE(
        waitUntil([this] { return ended("DeviceUpdateFinished") || ended("DeviceUpdateFailed"); }, 600000));
    EXPECT_TRUE(ended("DeviceUpdateFailed"));
    EXPECT_TRUE(receiver->inBootloader());
    // The old listing has to be gone before the receiver is attached again, and the failure note
    // has to be taken, or the second update's wait would end on it.
    ASSERT_TRUE(waitUntil([this] { return listed() == nullptr; }));
    m_notes.take();

    // Plugged in again it is its bootloader: listed as 0.00 in mode "PROG".
    KxWirelessSendrixDevice* again = attachAndList(receiver, "RXPULL");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->firmwareVersionString(), "0.00");
    EXPECT_EQ(again->deviceInformation().mode, 1);
    // The simulator's row count runs on across updates. The second update adds 120 and not the 80
    // rows that were left, so programming starts over from the first row.
    const int rowsBefore = receiver->rowsProgrammed();
    ASSERT_EQ(again->startUpdate(image, 0), 1);
    ASSERT_TRUE(
        waitUntil([this] { return ended("DeviceUpdateFinished") || ended("DeviceUpdateFailed"); }, 600000));
    EXPECT_TRUE(ended("DeviceUpdateFinished"));
    EXPECT_EQ(receiver->rowsProgrammed() - rowsBefore, 120);
    EXPECT_EQ(receiver->appVersion(), SimReceiver::packVersion(1, 3, 0, ' '));
    EXPECT_FALSE(receiver->inBootloader());
}

// Runs each failure on a fresh receiver under one center, and checks the log line, what had been
// programmed by then, and that the update is no longer in progress.
TEST_F(WirelessReceiver, FailuresEndInStateFourWithNothingProgrammedAfterThem) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> archive;
        SimReceiver::Switches switches;
        int rows;
        bool logicProgrammed;
        const char* line;
    };
    SimReceiver::Switches refused;
    refused.startRefused = true;
    SimReceiver::Switches noLastArray;
    noLastArray.flashSizeRefused = true;
    // The text stops after ten hex digits of its second line, with no rows behind them.
    const std::string shortFile = "receiver application\r\n2E12306900";
    // The logic is programmed before the microcontroller, and this decides the expected values:
    // where the logic fails, neither chip is written, while a microcontroller failure leaves the
    // new logic in place with 0 rows. The cut of 16 + 16 + 100 = 132 bytes gets past the start of
    // the logic image but cannot hold its 960 configuration bytes.
    std::vector<Case> cases = {
        {"one image",
         archive(0x190100, 0x04, 0x04, goodDataFile(), false),
         {},
         0,
         false,
         "incorrect number of flash images"},
        {"logic model of the other receiver",
         archive(0x190100, 0x05, 0x04, goodDataFile()),
         {},
         0,
         false,
         "update-- updateCpld() failed"},
        {"start refused five times", archive(0x190100, 0x04, 0x04, goodDataFile()), refused, 0, true,
         "StartBootloadOperation() FAILED, iteration 5"},
        {"the last array's row check fails", archive(0x190100, 0x04, 0x04, goodDataFile()), noLastArray, 0,
         true, "update-- updateMcu() failed"},
        {"data file without its header",
         archive(0x190100, 0x04, 0x04, shortFile),
         {},
         0,
         true,
         "update-- updateMcu() failed"},
        {"logic image shorter than its header",
         shortLogicArchive(10),
         {},
         0,
         false,
         "update-- updateCpld() failed"},
        {"logic arrays past the image",
         shortLogicArchive(16 + 16 + 100),
         {},
         0,
         false,
         "update-- updateCpld() failed"},
    };
    int serial = 0;
    for (Case& c : cases) {
        auto receiver = makeReceiver();
        receiver->setSwitches(c.switches);
        KxWirelessSendrixDevice* device = attachAndList(receiver, "RXF" + std::to_string(serial++));
        ASSERT_NE(device, nullptr) << c.name;
        // Drops the notes of the case before, whose failure note would otherwise end this case's
        // wait.
        m_notes.take();
        KxBuffer image(c.archive.data(), static_cast<std::uint32_t>(c.archive.size()));
        ASSERT_EQ(device->startUpdate(image, 0), 1) << c.name;
        ASSERT_TRUE(waitUntil([this] { return ended("DeviceUpdateFinished") || ended("DeviceUpdateFailed"); },
                              600000))
            << c.name;
        EXPECT_TRUE(ended("DeviceUpdateFailed")) << c.name;
        EXPECT_FALSE(lines(c.line).empty()) << c.name;
        EXPECT_EQ(receiver->rowsProgrammed(), c.rows) << c.name;
        // Compares two truth values, so a case that expects no logic also fails if the new
        // configuration was written after all.
        EXPECT_EQ(receiver->logic().cfg() == newCfg(), c.logicProgrammed) << c.name;
        EXPECT_FALSE(device->updateInProgress()) << c.name;
        SimMachine::instance().detachAll();
        ASSERT_TRUE(waitUntil([this] { return listed() == nullptr; })) << c.name;
    }
}

TEST_F(WirelessReceiver, TheOtherModelIsListedUnderItsOwnName) {
    auto receiver = makeReceiver(0x5750);
    KxWirelessSendrixDevice* device = attachAndList(receiver, "RXN8");
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->deviceName(), "SENDRIX N8 Receiver");
    EXPECT_EQ(device->midiId(), 0x190101u);
    EXPECT_EQ(device->firmwareVersionString(), "1.02");
}

TEST_F(WirelessReceiver, AnUnknownMidiIdCannotBeUpdated) {
    ASSERT_EQ(start(acceptEveryDevice), 0);
    // This device is built directly on the center and never given a descriptor, so its midiId is
    // still 0xffffffff and belongs to no known model.
    KxWirelessSendrixDevice device(m_center);
    EXPECT_EQ(device.prepareForUpdating(), -3);
    EXPECT_FALSE(lines("unrecognized midiId 0xffffffff").empty());
}

} // namespace
