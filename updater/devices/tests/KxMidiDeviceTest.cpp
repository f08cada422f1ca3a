// The foot controller and the control surface through the whole stack: the updater's center and
// factory, the system MIDI devices of the stand-in and the simulated units on the machine.

#include "devlib/devices/KxUsbDeviceRecord.h"
#include "foundation/KxBuffer.h"
#include "platform/mme/MmeMidiSystem.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"
#include "platform/win32/WinThread.h"
#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/devices/KxFirmwareVersion.h"
#include "updater/devices/KxKeltoMkIIIDevice.h"
#include "updater/devices/KxOrvexControlDevice.h"
#include "updater/devices/tests/UpdaterCenterFixture.h"

#include <algorithm>
#include <functional>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Line = SimMidiUnit::Line;

// Runs simulated MIDI units against the real center. A test makes a unit with unit(), plugs it in
// with attach(), starts the center and takes the resulting device from only(); what the device
// reports is then compared with the unit's own counters and with the collected notices.
class MidiDeviceTest : public UpdaterCenterFixture {
protected:
    // The units are checked before the base class tears down. This covers units whose device was
    // rejected or unplugged, since m_units still holds them.
    void TearDown() override {
        for (const std::shared_ptr<SimMidiUnit>& unit : m_units) {
            EXPECT_EQ(unit->protocolErrors(), 0);
        }
        UpdaterCenterFixture::TearDown();
    }
    // The fixture shares ownership of the unit, so it keeps its state while unplugged and the same
    // object can be attached again.
    std::shared_ptr<SimMidiUnit> unit(Line line) {
        m_units.push_back(std::make_shared<SimMidiUnit>(line));
        return m_units.back();
    }
    // Returns the machine's id for the attached unit, which callers require to be above 0 and need
    // for surpriseRemove(). Attaching the same unit again gives a fresh id to use from then on.
    int attach(const std::shared_ptr<SimMidiUnit>& midi, const std::string& serial = "K0001") {
        SimMachine::DeviceSpec setup;
        setup.kind = SimMachine::Kind::MidiUnit;
        setup.serial = serial;
        setup.midiUnit = midi;
        return SimMachine::instance().attach(setup);
    }
    // Gives null when the handle has no device or the device is not a KxMidiDevice.
    KxMidiDevice* midi(DEVHANDLE handle) {
        return dynamic_cast<KxMidiDevice*>(m_center->deviceForHandle(handle));
    }
    // The ASSERT macros can't be used in a function that returns a value, so a failed wait is
    // recorded here and null is returned; callers must check for it with ASSERT_NE before using
    // the device.
    KxMidiDevice* only() {
        EXPECT_TRUE(waitUntil([&] { return connected().size() == 1; }));
        const std::vector<DEVHANDLE> handles = connected();
        return handles.size() == 1 ? midi(handles[0]) : nullptr;
    }
    // Peeks without removing anything, so it can be polled from waitUntil(). Notices from an
    // earlier phase count too unless the test first clears them with m_notes.take().
    bool noted(const char* name) {
        const std::vector<Note> notes = m_notes.peek();
        return std::any_of(notes.begin(), notes.end(), [&](const Note& note) { return note.name == name; });
    }
    // Wraps one simulated firmware file as the only slice of a flash archive. The id has to be the
    // one the device reports as midiId(): 0x110003 for the foot controller, 0x210003 for the
    // control surface.
    static Bytes archive(std::uint32_t midiId, const std::string& version, std::uint32_t size) {
        return FwArchiveBuilder::flashArchive(midiId, 1,
                                              {FwSlice{1, 1, SimMidiUnit::firmwareFile(version, size)}});
    }

    std::vector<std::shared_ptr<SimMidiUnit>> m_units;
};

struct IdentityRow {
    const char* name;
    Line line;
    // Called without a check, so a row with nothing to change still needs an empty lambda; an
    // empty std::function would throw.
    std::function<void(SimMidiUnit&)> arm;
    bool accepted;
};

class MidiDeviceIdentity : public MidiDeviceTest, public ::testing::WithParamInterface<IdentityRow> {};

// Each row changes how the unit answers before it is attached, then lets the center identify it.
// The rows show that the status reply decides: a missing identity reply is tolerated, while a
// missing status reply or a foot controller with product code 0x21 gets the device rejected.
TEST_P(MidiDeviceIdentity, ReadsTheStatusReply) {
    const IdentityRow& row = GetParam();
    const std::shared_ptr<SimMidiUnit> u = unit(row.line);
    row.arm(*u);
    ASSERT_GT(attach(u), 0);
    ASSERT_EQ(start(acceptEveryDevice), 0);
    if (!row.accepted) {
        // Waits for the log line, because an empty list of connected devices is also what the test
        // would see before the center had looked at the unit.
        EXPECT_TRUE(waitUntil([&] { return !lines("rejecting device").empty(); }));
        EXPECT_TRUE(connected().empty());
        EXPECT_FALSE(lines("Unable to obtain deviceInfo").empty());
        return;
    }
    KxMidiDevice* device = only();
    ASSERT_NE(device, nullptr);
    const bool foot = row.line == Line::FootController;
    EXPECT_EQ(device->midiId(), foot ? 0x110003u : 0x210003u);
    EXPECT_STREQ(device->deviceName().c_str(), foot ? "K5F" : "QS2C");
    KxVariant info;
    device->getDeviceInfo(info);
    EXPECT_STREQ(info.valueForKey("DeviceOfficialName").toString().c_str(),
                 foot ? "Kelto 5" : "Orvex Control");
    EXPECT_STREQ(device->firmwareVersionString().c_str(), "1.23.4");
    // The same version in packed form: 01, 23 and 04 are the digits of 1.23.4, and the last byte
    // is 0 because there is no letter.
    EXPECT_EQ(info.valueForKey("DeviceFirmwareVersion").toUInt32(), 0x01230400u);
    // The expected text comes from the formatter itself, so this checks which version was read
    // from the unit; the formatting has tests of its own.
    EXPECT_STREQ(device->bootloaderVersionString().c_str(), KxFormatFourPartVersion("1.0.5.0.0").c_str());
    // Information is read on a port of its own, which is gone again.
    EXPECT_EQ(device->getPort(kUpdateMode), nullptr);
    // State 0, as opposed to the 3 that an update sets: reading the information must not leave the
    // device in update mode.
    EXPECT_EQ(device->state(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MidiDeviceIdentity,
    ::testing::Values(IdentityRow{"FootControllerBootloaderFirst", Line::FootController, [](SimMidiUnit&) {},
                                  true},
                      IdentityRow{"ApplicationFirst", Line::FootController,
                                  [](SimMidiUnit& u) { u.setBootloaderFirst(false); }, true},
                      IdentityRow{"SurfaceTakesItsCode", Line::ControlSurface, [](SimMidiUnit&) {}, true},
                      IdentityRow{"FootControllerIgnoresTheSurfacesCode", Line::FootController,
                                  [](SimMidiUnit& u) { u.setStatusProductCode(0x21); }, false},
                      IdentityRow{"NoIdentityReplyAndALateStatus", Line::FootController,
                                  [](SimMidiUnit& u) {
                                      // The device must be accepted even so, which means that
                                      // neither the missing identity reply nor the long delay may
                                      // end the attempt to read the status.
                                      u.setIdentityReply(false);
                                      u.setStatusDelay(6000);
                                  },
                                  true},
                      IdentityRow{"OnlyAStatusReply", Line::ControlSurface,
                                  [](SimMidiUnit& u) { u.setIdentityReply(false); }, true},
                      IdentityRow{"NoStatusReply", Line::FootController,
                                  [](SimMidiUnit& u) { u.setStatusReply(false); }, false}),
    [](const ::testing::TestParamInfo<IdentityRow>& info) { return std::string(info.param.name); });

// A device object on a record of its own, for the search of the system's MIDI devices.
class MidiPortSearch : public MidiDeviceTest {
protected:
    // Initializes the device directly, without the center's discovery. The record and descriptor
    // exist only during this call, so they must not be needed afterwards.
    KxErr initialize(KxMidiDevice& device) {
        KxUsbDeviceRecord record;
        record.vendorId = 0x3A9D;
        record.productId = 0x5067;
        KxDeviceDescriptor descriptor{KxDeviceDescriptor::kUsb, &record};
        return device.initialize(&descriptor, acceptEveryDevice);
    }
};

TEST_F(MidiPortSearch, WithoutTheDevicesTheSearchGivesUpAfterTwentyFiveSeconds) {
    ASSERT_EQ(start(acceptEveryDevice), 0);
    KxKeltoMkIIIDevice device(m_center);
    const std::uint64_t before = KxClock::now();
    EXPECT_EQ(initialize(device), -9403);
    // In nanoseconds. Searches start at 0 s and follow each other by one second, so the 25th comes
    // at 24 s, and the wait after it makes up the full 25.
    EXPECT_GE(KxClock::now() - before, 25ull * 1000000000);
    EXPECT_EQ(lines("unable to initialize KxSystemMidiMsgPort attempt 25 of 25").size(), 1u);
}

// Shared between the test and its thread. The test sets the unit beforehand; the thread fills in
// the key, which the test may read only after waiting for the thread.
struct Late {
    std::shared_ptr<SimMidiUnit> unit;
    std::uint64_t key = 0;
};

DWORD lateDevices(LPVOID parameter) {
    // Between the second search (1 s) and the third (2 s).
    Sleep(1500);
    auto* late = static_cast<Late*>(parameter);
    late->key = MmeMidiSystem::addDevice(u"Kelto 5", late->unit);
    // The unit has to be told its key, which exists only once addDevice() has returned.
    late->unit->plugged(late->key);
    return 0;
}

TEST_F(MidiPortSearch, DevicesThatAppearAtTheThirdSearchAreFound) {
    ASSERT_EQ(start(acceptEveryDevice), 0);
    Late late{unit(Line::FootController)};
    // Started before initialize(), which blocks while it searches, so that the devices can appear
    // in the middle of the search.
    HANDLE thread = CreateThread(nullptr, 0, lateDevices, &late, 0, nullptr);
    KxKeltoMkIIIDevice device(m_center);
    EXPECT_EQ(initialize(device), 0);
    // The thread writes to the local variable late, so it must end before the key is used and
    // before the variable goes out of scope.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    // This unit was added to the MIDI system directly and not through attach(), so the test has to
    // remove it itself.
    MmeMidiSystem::removeDevice(late.key);
    // A line is logged for a search that failed. The second has one and the third has none, so the
    // third search was the one that found the devices.
    EXPECT_EQ(lines("attempt 2 of 25").size(), 1u);
    EXPECT_TRUE(lines("attempt 3 of 25").empty());
    EXPECT_STREQ(device.firmwareVersionString().c_str(), "1.23.4");
}

TEST_F(MidiDeviceTest, AnUpdateReadsTheNewVersionsBeforeItIsFinished) {
    const std::shared_ptr<SimMidiUnit> u = unit(Line::ControlSurface);
    ASSERT_GT(attach(u), 0);
    ASSERT_EQ(start(acceptEveryDevice), 0);
    KxMidiDevice* device = only();
    ASSERT_NE(device, nullptr);
    // Drops the notices of the connection, so that the first one checked below belongs to the
    // update.
    m_notes.take();
    const Bytes image = archive(0x210003, "1.3.1.0.0", 20000);
    EXPECT_EQ(device->startUpdate(KxBuffer(image.data(), static_cast<std::uint32_t>(image.size())), 0), 1);
    // The new version is compared right after this notice with no further wait, so the device must
    // have read it again before sending the notice. The limit is raised because a whole dump has
    // to pass.
    ASSERT_TRUE(waitUntil([&] { return noted("DeviceUpdateFinished"); }, 600000));
    EXPECT_EQ(u->dumpsCompleted(), 1);
    EXPECT_EQ(u->applicationVersion(), "1.3.1.0.0");
    // From 1.3.1.0.0: the second and third numbers are joined to 31 and the zeros at the end are
    // dropped.
    EXPECT_STREQ(device->firmwareVersionString().c_str(), "1.31");
    EXPECT_FALSE(device->updateInProgress());
    const std::vector<Note> notes = m_notes.take();
    EXPECT_EQ(notes.front().name, "DeviceState");
    // State 3 is update mode, and it must be announced before any other notice of the update.
    EXPECT_EQ(notes.front().value, 3);
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(),
                            [](const Note& n) { return n.name == "DeviceUpdateStarting"; }));
    EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [](const Note& n) {
        return n.name == "DeviceUpdateStatus" && n.progress == 1.0f;
    }));
    // The port used for the update must be gone once it has finished, just as after reading the
    // information.
    EXPECT_EQ(device->getPort(kUpdateMode), nullptr);
    // The audio is never blocked: these units have none on the device bus.
    EXPECT_TRUE(lines("blockAudio").empty());
}

TEST_F(MidiDeviceTest, AnUnplugDuringTheDumpFailsItAndASecondDumpRecoversTheUnit) {
    const std::shared_ptr<SimMidiUnit> u = unit(Line::FootController);
    int id = attach(u);
    ASSERT_GT(id, 0);
    ASSERT_EQ(start(acceptEveryDevice), 0);
    KxMidiDevice* device = only();
    ASSERT_NE(device, nullptr);
    const Bytes image = archive(0x110003, "1.4.0.0.0", 6000);
    EXPECT_EQ(device->startUpdate(KxBuffer(image.data(), static_cast<std::uint32_t>(image.size())), 0), 1);
    // Lets some of the data through first, so that the unplug hits a dump that is under way and
    // not one about to begin.
    ASSERT_TRUE(waitUntil([&] { return u->dataPackets() >= 20; }));
    ASSERT_TRUE(SimMachine::instance().surpriseRemove(id));
    ASSERT_TRUE(waitUntil([&] { return noted("DeviceUpdateFailed"); }));
    EXPECT_FALSE(noted("DeviceUpdateFinished"));
    // The connection is gone, so no cancel can reach the unit, which is left in its bootloader
    // with an incomplete dump.
    EXPECT_EQ(u->cancelsReceived(), 0);
    EXPECT_TRUE(u->inBootloader());
    EXPECT_FALSE(lines("noting KxERR_DEVLIB_UPDATER_EXCEPTION").empty());

    id = attach(u, "K0001");
    ASSERT_GT(id, 0);
    // One connected handle is not enough, as it could still be the old device; the object must be
    // another one. The old pointer is only compared here and must not be dereferenced any more.
    ASSERT_TRUE(waitUntil([&] {
        const std::vector<DEVHANDLE> handles = connected();
        return handles.size() == 1 && midi(handles[0]) != device;
    }));
    KxMidiDevice* back = midi(connected()[0]);
    // The unit is still in its bootloader, so there is no application version to show until the
    // second dump has succeeded.
    EXPECT_STREQ(back->firmwareVersionString().c_str(), "Unknown");
    m_notes.take();
    EXPECT_EQ(back->startUpdate(KxBuffer(image.data(), static_cast<std::uint32_t>(image.size())), 0), 1);
    ASSERT_TRUE(waitUntil([&] { return noted("DeviceUpdateFinished"); }, 600000));
    // Counted over both attempts on the same unit object, so the interrupted dump was not taken as
    // complete.
    EXPECT_EQ(u->dumpsCompleted(), 1);
    EXPECT_EQ(u->applicationVersion(), "1.4.0.0.0");
    EXPECT_STREQ(back->firmwareVersionString().c_str(), KxFormatFourPartVersion("1.4.0.0.0").c_str());
}

} // namespace
