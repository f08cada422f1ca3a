// A firmware update of the floor unit through the whole stack: the center's startUpdate, the
// device's update mode, the engine on the librarian connection, the stand-in library and the
// simulated unit's update core; then the unit leaving and coming back.

#include "devlib/devices/KxDeviceLibErr.h"
#include "foundation/KxBuffer.h"
#include "foundation/KxThreadPool.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/devices/tests/UpdaterCenterFixture.h"

#include <algorithm>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kNewFirmware = 0x02810020;
constexpr std::uint32_t kFloorUnitMidi = 0x210001;

FwImage counting(std::uint32_t id, std::uint32_t wordSize, std::uint32_t count, std::uint32_t first) {
    FwImage image;
    image.id = id;
    image.version = first;
    image.wordSize = wordSize;
    image.words.push_back(first);
    const std::uint32_t mask = wordSize == 4 ? 0xFFFFFFFFu : (1u << (8 * wordSize)) - 1;
    for (std::uint32_t i = 1; i < count; ++i) {
        image.words.push_back((i * 2654435761u) & mask);
    }
    return image;
}

struct ArchiveSpec {
    std::uint32_t productId = kFloorUnitMidi;
    int slices = 1;
    std::uint32_t mainWords = 9 * 8192 + 100;
    std::uint32_t secondWords = 20000;
    FwArchiveFault imageFault = FwArchiveFault::None;
};

Bytes archive(const ArchiveSpec& described = ArchiveSpec()) {
    const FwNode node{
        0, 0, {counting(0, 4, described.mainWords, kNewFirmware), counting(1, 2, described.secondWords, 7)}};
    const Bytes image = FwArchiveBuilder::imageArchive({node}, 2, described.imageFault);
    std::vector<FwSlice> slices;
    for (int i = 0; i < described.slices; ++i) {
        slices.push_back(FwSlice{1, 1, image});
    }
    return FwArchiveBuilder::flashArchive(described.productId, 1, slices);
}

class FloorUnitUpdateTest : public UpdaterCenterFixture {
protected:
    // One unit, found and filed.
    DEVHANDLE bringUp(std::uint32_t firmware = SimFloorUnit::kDefaultFirmware) {
        m_id = attachUnit("QS0001", 0x4241, firmware);
        m_unit = SimMachine::instance().floorUnit(m_id);
        EXPECT_EQ(start(acceptEveryDevice), 0);
        EXPECT_TRUE(waitUntil([&] { return connected().size() == 1; }));
        return connected().empty() ? 0 : connected()[0];
    }

    KxErr update(DEVHANDLE handle, const Bytes& bytes) {
        const KxBuffer image(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        return m_center->startUpdate(handle, image, nullptr, nullptr, 0);
    }

    // The end notice of the update, waited for on virtual time.
    Note waitForEnd() {
        Note end{0, "", 0, 0};
        waitUntil([&] {
            for (const Note& note : m_notes.peek()) {
                if (note.name == "DeviceUpdateFinished" || note.name == "DeviceUpdateFailed" ||
                    note.name == "DeviceUpdateCancelled") {
                    end = note;
                    return true;
                }
            }
            return false;
        });
        return end;
    }

    // Waits until the unit came back and the center refreshed the device.
    bool waitForReturn(DEVHANDLE handle, std::uint32_t firmware) {
        return waitUntil([&] {
            KxOrvexDevice* device = orvex(handle);
            return SimMachine::instance().returns().size() == m_returnsBefore + 1 && device != nullptr &&
                   std::find(connected().begin(), connected().end(), handle) != connected().end() &&
                   device->firmwareVersion() == firmware;
        });
    }

    std::vector<Note> named(const std::string& name) {
        std::vector<Note> found;
        for (const Note& note : m_notes.peek()) {
            if (note.name == name) {
                found.push_back(note);
            }
        }
        return found;
    }

    std::shared_ptr<SimFloorUnit> returnedUnit() {
        const auto returns = SimMachine::instance().returns();
        return returns.empty() ? nullptr : SimMachine::instance().floorUnit(returns.back().second);
    }

    int m_id = 0;
    std::size_t m_returnsBefore = 0;
    std::shared_ptr<SimFloorUnit> m_unit;
};

TEST_F(FloorUnitUpdateTest, AnUpdateAsTheUnitSeesItAndTheUnitComesBackWithTheNewFirmware) {
    const DEVHANDLE handle = bringUp();
    m_notes.take();
    ASSERT_EQ(update(handle, archive()), 1);
    const Note end = waitForEnd();
    EXPECT_EQ(end.name, "DeviceUpdateFinished");
    EXPECT_EQ(end.value, 0);
    EXPECT_EQ(end.handle, handle);

    // Update mode on the librarian endpoint, 25 ms, then the exchange; audio blocked once.
    const std::vector<SimFloorUnit::Handshake> handshakes = m_unit->handshakes();
    ASSERT_FALSE(handshakes.empty());
    EXPECT_EQ(handshakes.back().endpoint, 1007);
    EXPECT_EQ(handshakes.back().bytes, (Bytes{0, 0, 3, 0, 1, 0, 0, 0, 3}));
    EXPECT_GE(m_unit->exchangeDelayMs(), 25u);
    EXPECT_EQ(m_unit->blockAudioCount(), 1);
    const std::shared_ptr<const SimUpdateCore> core = m_unit->lastUpdate();
    ASSERT_NE(core, nullptr);
    std::vector<std::uint8_t> expected = {1, 3, 2, 4, 4, 5, 6};
    expected.insert(expected.end(), 10, 7);
    expected.insert(expected.end(), {9, 5, 6, 7, 7, 9, 10});
    EXPECT_EQ(core->commands(), expected);
    EXPECT_EQ(core->closeArguments(), (std::vector<std::uint32_t>{1, 0}));
    std::vector<std::uint32_t> chunks(9, 8192);
    chunks.insert(chunks.end(), {100, 16384, 3616});
    EXPECT_EQ(core->chunkWords(), chunks);
    ASSERT_EQ(core->commits().size(), 2u);
    EXPECT_EQ(core->protocolErrors(), 0);

    // Notices: update mode, status on progress calls 1, 6 and 11 rising to at most 1, the end.
    std::vector<Note> states = named("DeviceState");
    EXPECT_TRUE(std::any_of(states.begin(), states.end(), [](const Note& note) { return note.value == 3; }));
    const std::vector<Note> status = named("DeviceUpdateStatus");
    ASSERT_EQ(status.size(), 3u);
    // Call 11 ends the first of two images: half of the whole, passed on as a fraction.
    EXPECT_EQ(status[0].progress, 0.0f);
    EXPECT_LT(status[0].progress, status[1].progress);
    EXPECT_EQ(status[2].progress, 0.5f);
    EXPECT_TRUE(named("DeviceUpdateStarting").empty());
    KxOrvexDevice* device = orvex(handle);
    EXPECT_EQ(device->progressCalls(), 14u);

    // The unit leaves, comes back 2000 ms later, and the refreshed device shows the new word.
    ASSERT_TRUE(waitForReturn(handle, kNewFirmware));
    EXPECT_STREQ(orvex(handle)->firmwareVersionString().c_str(), "2.81");
    ASSERT_NE(returnedUnit(), nullptr);
    EXPECT_FALSE(returnedUnit()->isBootloader());

    // A second update goes on counting the progress calls.
    m_notes.take();
    m_unit = returnedUnit();
    m_returnsBefore = SimMachine::instance().returns().size();
    ASSERT_EQ(update(handle, archive()), 1);
    const Note secondEnd = waitForEnd();
    EXPECT_EQ(secondEnd.name, "DeviceUpdateFinished") << secondEnd.value;
    EXPECT_EQ(orvex(handle)->progressCalls(), 28u);
    const std::vector<Note> second = named("DeviceUpdateStatus");
    EXPECT_EQ(second.size(), 3u) << "calls 16, 21 and 26";
    EXPECT_EQ(m_unit->protocolErrors(), 0);
}

} // namespace

namespace {

struct FailureCase {
    const char* name;
    ArchiveSpec archive;
    std::function<void(SimFloorUnit&)> arm;
    const char* notice;
    std::int32_t result;
    // An image was started: the unit comes back in its bootloader.
    bool bootloader;
};

class FloorUnitFailureTest : public FloorUnitUpdateTest, public ::testing::WithParamInterface<int> {};

std::vector<FailureCase> failureCases() {
    ArchiveSpec otherProduct;
    otherProduct.productId = kFloorUnitMidi + 1;
    ArchiveSpec twoSlices;
    twoSlices.slices = 2;
    ArchiveSpec version3;
    version3.imageFault = FwArchiveFault::ImageVersion3;
    const auto edit = [](std::function<void(SimUpdateCore::Config&)> change) {
        return [change](SimFloorUnit& unit) { unit.setUpdateConfigEdit(change); };
    };
    return {
        {"another product", otherProduct, nullptr, "DeviceUpdateFailed", -3000, false},
        {"two descriptors", twoSlices, nullptr, "DeviceUpdateFailed", -3000, false},
        {"image archive version 3", version3, nullptr, "DeviceUpdateFailed", -1, false},
        {"cut during the summary", ArchiveSpec(), edit([](SimUpdateCore::Config& c) { c.cutAfterBytes = 6; }),
         "DeviceUpdateFailed", static_cast<std::int32_t>(0x80000008), false},
        {"a corrupted chunk", ArchiveSpec(), edit([](SimUpdateCore::Config& c) { c.corruptChunk = 2; }),
         "DeviceUpdateFailed", SimUpdateCore::kResultBadChecksum, true},
        {"declined", ArchiveSpec(), edit([](SimUpdateCore::Config& c) { c.declineNegotiation = true; }),
         "DeviceUpdateCancelled", static_cast<std::int32_t>(0x80000009), false},
    };
}

TEST_P(FloorUnitFailureTest, EndsAsTheUnitSaysAndLeavesItAsItWasOrInItsBootloader) {
    const FailureCase failure = failureCases()[static_cast<std::size_t>(GetParam())];
    SCOPED_TRACE(failure.name);
    const DEVHANDLE handle = bringUp();
    if (failure.arm) {
        failure.arm(*m_unit);
    }
    m_notes.take();
    ASSERT_EQ(update(handle, archive(failure.archive)), 1);
    const Note end = waitForEnd();
    EXPECT_EQ(end.name, failure.notice);
    EXPECT_EQ(end.value, failure.result);
    EXPECT_EQ(named("DeviceUpdateFinished").size(), 0u);
    if (failure.bootloader) {
        ASSERT_TRUE(waitForReturn(handle, SimFloorUnit::kBootloaderFirmware));
        EXPECT_STREQ(orvex(handle)->firmwareVersionString().c_str(), "0.00");
        ASSERT_NE(returnedUnit(), nullptr);
        EXPECT_TRUE(returnedUnit()->isBootloader());
    } else {
        // The unit stays: nothing was started in it.
        KxSleep(3000);
        EXPECT_TRUE(SimMachine::instance().returns().empty());
        EXPECT_TRUE(SimMachine::instance().isAttached(m_id));
        EXPECT_FALSE(m_unit->isBootloader());
    }
    // The engine's thread has ended: the next update runs and succeeds.
    m_unit = failure.bootloader ? returnedUnit() : m_unit;
    m_unit->setUpdateConfigEdit(nullptr);
    m_returnsBefore = SimMachine::instance().returns().size();
    m_notes.take();
    ASSERT_EQ(update(handle, archive()), 1);
    EXPECT_EQ(waitForEnd().name, "DeviceUpdateFinished");
    ASSERT_TRUE(waitForReturn(handle, kNewFirmware));
    EXPECT_FALSE(returnedUnit()->isBootloader());
}

INSTANTIATE_TEST_SUITE_P(Rows, FloorUnitFailureTest, ::testing::Range(0, 6));

TEST_F(FloorUnitUpdateTest, NoUpdateModeReplyFailsTheStartAfterStateThree) {
    const DEVHANDLE handle = bringUp();
    m_unit->setExchangeFault(SimFloorUnit::ExchangeFault::NoReply);
    m_notes.take();
    EXPECT_EQ(update(handle, archive()), -9302);
    const std::vector<Note> states = named("DeviceState");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().value, 3);
    EXPECT_EQ(lines("prepareForUpdating() failed, response -9302").size(), 1u);
    EXPECT_EQ(m_unit->blockAudioCount(), 0);
    EXPECT_EQ(m_unit->updateSessions(), 1);
    EXPECT_EQ(m_unit->lastUpdate()->commands().size(), 0u);
}

TEST_F(FloorUnitUpdateTest, AWrongUpdateModeReplyFailsTheStart) {
    const DEVHANDLE handle = bringUp();
    m_unit->setExchangeFault(SimFloorUnit::ExchangeFault::WrongReply);
    EXPECT_EQ(update(handle, archive()), -9302);
    EXPECT_EQ(orvex(handle)->state(), 3);
}

// Unplugged in the middle of the transfer: the engine fails on the dead connection, the unit
// comes back in its bootloader, and a second update brings it back whole.
TEST_F(FloorUnitUpdateTest, AnUnplugAtAChunkAndTheRecovery) {
    const DEVHANDLE handle = bringUp();
    m_unit->setCutAtChunk(3);
    m_notes.take();
    ASSERT_EQ(update(handle, archive()), 1);
    const Note end = waitForEnd();
    EXPECT_EQ(end.name, "DeviceUpdateFailed");
    EXPECT_EQ(end.value, static_cast<std::int32_t>(0x80000008));
    // While the unit is away its interlock is free for another program.
    EXPECT_TRUE(waitUntil([&] { return interlockFree(); }, 1900));
    ASSERT_TRUE(waitForReturn(handle, SimFloorUnit::kBootloaderFirmware));
    EXPECT_FALSE(interlockFree()) << "taken again on its return";
    EXPECT_STREQ(orvex(handle)->firmwareVersionString().c_str(), "0.00");
    std::shared_ptr<SimFloorUnit> bootloader = returnedUnit();
    ASSERT_NE(bootloader, nullptr);
    EXPECT_TRUE(bootloader->isBootloader());
    EXPECT_EQ(bootloader->protocolErrors(), 0);

    m_unit = bootloader;
    m_returnsBefore = SimMachine::instance().returns().size();
    m_notes.take();
    ASSERT_EQ(update(handle, archive()), 1);
    EXPECT_EQ(waitForEnd().name, "DeviceUpdateFinished");
    ASSERT_TRUE(waitForReturn(handle, kNewFirmware));
    EXPECT_FALSE(returnedUnit()->isBootloader());
    EXPECT_STREQ(orvex(handle)->firmwareVersionString().c_str(), "2.81");
}

// The engine is blocked on a reply the unit never sends when the center shuts down: the device
// fails the connection and joins the engine's thread before it goes.
TEST_F(FloorUnitUpdateTest, ShuttingTheCenterDownMidTransferJoinsCleanly) {
    const DEVHANDLE handle = bringUp();
    m_unit->setUpdateConfigEdit([](SimUpdateCore::Config& c) { c.silentCommand = 9; });
    ASSERT_EQ(update(handle, archive()), 1);
    ASSERT_TRUE(waitUntil([&] {
        const std::shared_ptr<const SimUpdateCore> core = m_unit->lastUpdate();
        return core != nullptr && !core->commands().empty() && core->commands().back() == 9;
    }));
    stop();
    EXPECT_EQ(lines("update-- signalling kUpdateFailed").size(), 1u);
    EXPECT_TRUE(lines("update-- KxOrvexDevice::handleUpdateEngineCallback kUpdateFailed").empty())
        << "a device being destroyed posts nothing more";
}

} // namespace

namespace {

// The same update with the unit behind the real interface library, its back-end and the
// driver's family G over the simulated USB bus: the unit sees the same session.
class FloorUnitDriverUpdateTest : public FloorUnitUpdateTest {
protected:
    FloorUnitDriverUpdateTest() { m_transport = SimMachine::Transport::Driver; }
};

TEST_F(FloorUnitDriverUpdateTest, TheUnitSeesTheSameUpdateThroughTheDriver) {
    const DEVHANDLE handle = bringUp();
    ASSERT_NE(handle, 0u);
    m_notes.take();
    ASSERT_EQ(update(handle, archive()), 1);
    const Note end = waitForEnd();
    EXPECT_EQ(end.name, "DeviceUpdateFinished");
    EXPECT_EQ(m_unit->handshakes().back().bytes, (Bytes{0, 0, 3, 0, 1, 0, 0, 0, 3}));
    const std::shared_ptr<const SimUpdateCore> core = m_unit->lastUpdate();
    ASSERT_NE(core, nullptr);
    std::vector<std::uint8_t> expected = {1, 3, 2, 4, 4, 5, 6};
    expected.insert(expected.end(), 10, 7);
    expected.insert(expected.end(), {9, 5, 6, 7, 7, 9, 10});
    EXPECT_EQ(core->commands(), expected);
    EXPECT_EQ(core->closeArguments(), (std::vector<std::uint32_t>{1, 0}));
    ASSERT_EQ(core->commits().size(), 2u);
    EXPECT_EQ(m_unit->protocolErrors(), 0);
    // The unit leaves and returns with its new firmware: the real library finds it again on the
    // driver's arrival notice, and the center refreshes the same device.
    EXPECT_TRUE(waitForReturn(handle, kNewFirmware));
    EXPECT_STREQ(orvex(handle)->firmwareVersionString().c_str(), "2.81");
    EXPECT_EQ(named("DeviceConnect").size(), 1u);
    ASSERT_NE(returnedUnit(), nullptr);
    EXPECT_EQ(returnedUnit()->protocolErrors(), 0);
}

} // namespace
