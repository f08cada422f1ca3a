// The floor unit's device object made by the real center's factory, over the installed stand-in
// library and the simulated unit, on virtual time.

#include "devlib/devices/KxOrvexDevice.h"

#include "devlib/devices/KxDeviceLibErr.h"

#include "devlib/devices/tests/DeviceCenterFixture.h"
#include "devlib/devices/tests/KxInterlockProbe.h"
#include "foundation/KxThreadPool.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinTime.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The nine bytes a host handshake should have; the channel stands both at index 2 and at the end,
// so handshakeOf(1, 5) is 1 0 5 0 1 0 0 0 5.
Bytes handshakeOf(std::uint8_t kind, std::uint8_t channel) {
    return {kind, 0, channel, 0, 1, 0, 0, 0, channel};
}

// Joins each notice's name and handle, so one comparison checks the number of notices, their order
// and their handles.
std::vector<std::string> names(const std::vector<Note>& notes) {
    std::vector<std::string> out;
    for (const Note& note : notes) {
        out.push_back(note.name + " " + std::to_string(note.handle));
    }
    return out;
}

// What the application's callback was shown, and its answer: only the floor and rack units.
KxVariant gShown;
// Keeps the last information it was shown in a global, as a plain function has no test object to
// store it in. A test can then prove that the application was asked even when the device was
// refused.
bool acceptFloorAndRack(const KxVariant& info) {
    gShown = info;
    const std::uint32_t midi = info.valueForKey("DeviceMidiId").toUInt32();
    return midi == 0x210001 || midi == 0x210002;
}

// Runs the real floor unit object where the other fixtures use scripted ones. A test attaches a
// simulated unit, starts the center, and then compares what the center reports with what the unit
// itself received.
class OrvexDeviceTest : public DeviceCenterFixture {
protected:
    void SetUp() override {
        DeviceCenterFixture::SetUp();
        installLibrary();
    }

    KxErr startWith(EnvironmentCallback callback = acceptEveryDevice) {
        m_center = KxDeviceCenter_Win::getInstance();
        EXPECT_NE(m_center, nullptr);
        // The maker and the delegate go in before initialize(), because that call already
        // discovers the attached units and posts their notices.
        m_center->setDeviceMaker(KxDeviceFactory::makeFloorUnit);
        m_center->setNotificationDelegate(&m_notes, this);
        return m_center->initialize(0, callback);
    }

    // Returns the machine's id, with which floorUnit() finds the simulated unit and
    // surpriseRemove() pulls it out.
    int attachUnit(const std::string& serial, std::uint32_t firmware = SimFloorUnit::kDefaultFirmware,
                   std::uint16_t productId = 0x4241) {
        SimMachine::DeviceSpec deviceSpec;
        deviceSpec.serial = serial;
        deviceSpec.productId = productId;
        deviceSpec.firmware = firmware;
        return SimMachine::instance().attach(deviceSpec);
    }

    KxOrvexDevice* orvex(DEVHANDLE handle) {
        // The cast holds because startWith() has the center make floor units only; a null pointer
        // stays null.
        return static_cast<KxOrvexDevice*>(m_center->deviceForHandle(handle));
    }

    // The one connected device (handles are never given twice in the process).
    DEVHANDLE only() {
        const std::vector<DEVHANDLE> handles = connected();
        // Gives 0 for none and also for two or more, so a test that uses it has to keep exactly
        // one unit connected.
        return handles.size() == 1 ? handles[0] : 0;
    }

    // Lets the device-change thread run its refresh, discovery included.
    std::vector<Note> waitForNotes() {
        // Polls for at most 100 rounds of 100 ms, or 10 seconds of virtual time, and returns an
        // empty list when nothing came.
        for (int i = 0; i < 100; ++i) {
            KxSleep(100);
            std::vector<Note> notes = m_notes.take();
            if (!notes.empty()) {
                // One more round collects notices that follow closely on the first, so a connect
                // right after a state change is not missed.
                KxSleep(100);
                std::vector<Note> more = m_notes.take();
                notes.insert(notes.end(), more.begin(), more.end());
                return notes;
            }
        }
        return {};
    }

    std::string interlockPath() const { return m_root + "/ProgramData/Tarsel/OrvexInterlock"; }

    // Whether another handle can take the interlock now (it is let go at once).
    bool interlockFree() const { return KxInterlockFree(interlockPath()); }
};

// Discovery reads the identity on the librarian endpoint in mode 4 and disconnects; the device
// is then connected again with three ports that send nothing until activation opens them.
TEST_F(OrvexDeviceTest, DiscoveryAndActivationAsTheUnitSeesThem) {
    const int id = attachUnit("QS0001");
    std::shared_ptr<SimFloorUnit> unit = SimMachine::instance().floorUnit(id);
    // Read before the start, so the difference below covers the whole discovery.
    const std::uint64_t start = GetTickCount64();
    ASSERT_EQ(startWith(), 0);
    EXPECT_GE(GetTickCount64() - start, 1000u) << "the wait after the device information";
    EXPECT_EQ(names(m_notes.take()), std::vector<std::string>{"DeviceConnect " + std::to_string(only())});
    // Discovery makes one handshake only, on the librarian endpoint and with channel 5; the other
    // two endpoints are not even opened.
    ASSERT_EQ(unit->handshakes().size(), 1u);
    EXPECT_EQ(unit->handshakes()[0].endpoint, 1007);
    EXPECT_EQ(unit->handshakes()[0].host, 0x2080);
    EXPECT_EQ(unit->handshakes()[0].bytes, handshakeOf(1, 5));
    EXPECT_EQ(unit->bus().stats(1007).finsIn, 1u) << "closed after the reply";
    EXPECT_EQ(unit->bus().stats(1005).opens, 0u);
    EXPECT_EQ(unit->bus().stats(1008).opens, 0u);

    // The transport's calls in order (a removal said twice counts once): discovery on a pipe of
    // its own, closed after the reply, then the pipe the device keeps.
    std::vector<std::string> calls = unit->hostCalls();
    // std::unique drops only neighbouring repeats, so the second "pipe open" of the sequence is
    // kept.
    calls.erase(std::unique(calls.begin(), calls.end()), calls.end());
    const std::vector<std::string> expectedCalls = {
        "pipe open",     "application id", "mtu",
        "data callback", "handshake 1007", "data callback removed",
        "pipe close",    "pipe open",      "application id",
        "mtu",           "data callback"};
    EXPECT_EQ(calls, expectedCalls);

    KxOrvexDevice* device = orvex(only());
    ASSERT_NE(device, nullptr);
    // The same version is held as a number and as text: 0x02800020 reads as 2.80, with the zero
    // third byte and the trailing space left out.
    EXPECT_EQ(device->firmwareVersion(), 0x02800020u);
    EXPECT_STREQ(device->firmwareVersionString().c_str(), "2.80");
    EXPECT_EQ(device->midiId(), 0x210001u);
    EXPECT_STREQ(device->officialName().c_str(), "Orvex");
    EXPECT_EQ(device->deviceInfo()[0], 0x4241u);
    ASSERT_NE(device->platform(), nullptr);
    EXPECT_NE(device->platform()->pipe, nullptr);
    ASSERT_NE(device->platform()->channel, nullptr);
    EXPECT_EQ(device->platform()->channel->state(), WindowsUsbBulkMsgChannel::RUNNING);
    EXPECT_EQ(device->platform()->channel->maxTransferSize(), 512u);
    // Three modes share the librarian port, the editor and notification modes have one each, and
    // the HID mode has none.
    EXPECT_EQ(device->getPort(kLibrarianMode), device->getPort(kDeviceInfoMode));
    EXPECT_EQ(device->getPort(kLibrarianMode), device->getPort(kUpdateMode));
    EXPECT_NE(device->getPort(kEditorMode), nullptr);
    EXPECT_NE(device->getPort(kOrvexNotificationMode), nullptr);
    EXPECT_EQ(device->getPort(kHidMode), nullptr);

    ASSERT_EQ(m_center->setActiveDevice(only(), false), 0);
    const std::vector<SimFloorUnit::Handshake> handshakes = unit->handshakes();
    // One handshake from discovery and three from activation, in the fixed order editor,
    // notification, librarian. The librarian endpoint now uses channel 2 where discovery used 5.
    ASSERT_EQ(handshakes.size(), 4u);
    EXPECT_EQ(handshakes[1].endpoint, 1005);
    EXPECT_EQ(handshakes[1].host, 0x2002);
    EXPECT_EQ(handshakes[1].bytes, handshakeOf(1, 6));
    EXPECT_EQ(handshakes[2].endpoint, 1008);
    EXPECT_EQ(handshakes[2].host, 0x2001);
    EXPECT_EQ(handshakes[2].bytes, handshakeOf(1, 4));
    EXPECT_EQ(handshakes[3].endpoint, 1007);
    EXPECT_EQ(handshakes[3].host, 0x2080);
    EXPECT_EQ(handshakes[3].bytes, handshakeOf(1, 2));
    EXPECT_EQ(device->open(), 0);
    EXPECT_EQ(unit->handshakes().size(), 4u) << "open twice sends no second handshake";
    EXPECT_EQ(m_center->getDevicePort(only(), kEditorMode), device->getPort(kEditorMode));

    // The block-audio request goes on a reference of its own, which it gives back.
    EXPECT_EQ(device->blockAudio(), 0);
    EXPECT_EQ(unit->blockAudioCount(), 1);
    device->disconnect();
    KxVaderadadoLibrary::Pipe pipe = nullptr;
    // Opening a pipe here works only if the device and its audio request have both let go; it is
    // closed at once so that the test holds no reference either.
    EXPECT_EQ(KxVaderadadoLibrary::openPipe(0, &pipe), 0u) << "no reference was left behind";
    KxVaderadadoLibrary::closePipe(pipe);
    EXPECT_EQ(device->getPort(kEditorMode), nullptr);
    // Not open without ports: a unit back in the socket is opened and read again, not taken as open.
    EXPECT_FALSE(device->isOpened());
    // Opened again, closed and disconnected as the center leaves it, the device reconnects.
    device->close();
    EXPECT_EQ(device->open(), 0);
    EXPECT_NE(device->getPort(kEditorMode), nullptr);
    // The four handshakes from before and three for the reopened ports make 7, so reconnecting
    // this way does not repeat discovery.
    EXPECT_EQ(unit->handshakes().size(), 7u);
    EXPECT_EQ(unit->protocolErrors(), 0);
}

// The first two bytes are written as their hexadecimal digits, so 0x0280 becomes "2.80". The third
// byte is added only when it is not zero, and the last is a character: 0x20, a space, adds
// nothing, while 0x62 adds "b" and brings the SHA with it.
TEST_F(OrvexDeviceTest, FirmwareTexts) {
    EXPECT_STREQ(KxOrvexDevice::firmwareVersionText(0x02800020, 0x1a2b).c_str(), "2.80");
    EXPECT_STREQ(KxOrvexDevice::firmwareVersionText(0x02800120, 0x1a2b).c_str(), "2.80.1");
    EXPECT_STREQ(KxOrvexDevice::firmwareVersionText(0x02800162, 0x1a2b).c_str(), "2.80.1b \n(SHA: 1a2b)");
    const int id = attachUnit("QS0001", 0x02800162);
    ASSERT_EQ(startWith(), 0);
    ASSERT_NE(orvex(only()), nullptr);
    EXPECT_STREQ(orvex(only())->firmwareVersionString().c_str(), "2.80.1b \n(SHA: 1a2b)");
    EXPECT_EQ(SimMachine::instance().floorUnit(id)->protocolErrors(), 0);
}

// No usable device information leaves the version unknown; the unit is still accepted.
TEST_F(OrvexDeviceTest, AMissingOrShortDeviceInformationReply) {
    for (SimFloorUnit::ReplyFault fault :
         {SimFloorUnit::ReplyFault::WrongInfoLength, SimFloorUnit::ReplyFault::NoReply}) {
        SCOPED_TRACE(static_cast<int>(fault));
        const int id = attachUnit("QS0001");
        std::shared_ptr<SimFloorUnit> unit = SimMachine::instance().floorUnit(id);
        // Has to be set before the start, since the reply is read during initialize().
        unit->setReplyFault(1007, fault);
        ASSERT_EQ(startWith(), 0);
        EXPECT_EQ(names(m_notes.take()), std::vector<std::string>{"DeviceConnect " + std::to_string(only())});
        ASSERT_NE(orvex(only()), nullptr);
        EXPECT_EQ(orvex(only())->firmwareVersion(), 0u);
        EXPECT_STREQ(orvex(only())->firmwareVersionString().c_str(), "Unknown");
        EXPECT_EQ(unit->protocolErrors(), 0);
        // Both the center and the machine are cleared, so the next pass again has one unit for
        // only() to find.
        stop();
        SimMachine::instance().detachAll();
    }
}

TEST_F(OrvexDeviceTest, TheApplicationRefusesTheLtUnit) {
    const int id = attachUnit("QS0003", SimFloorUnit::kDefaultFirmware, 0x4244);
    // Product 0x4244 is shown to the callback as 0x210004, which is neither of the two accepted
    // ids.
    ASSERT_EQ(startWith(acceptFloorAndRack), 0);
    EXPECT_TRUE(connected().empty());
    // A refusal by the application is silent: no notice, and the start still succeeds.
    EXPECT_TRUE(m_notes.take().empty());
    EXPECT_EQ(gShown.valueForKey("DeviceMidiId").toUInt32(), 0x210004u);
    EXPECT_STREQ(gShown.valueForKey("DeviceOfficialName").stringValue().c_str(), "Orvex LT");
    EXPECT_TRUE(interlockFree()) << "the refused device let its interlock go";
    EXPECT_EQ(SimMachine::instance().floorUnit(id)->protocolErrors(), 0);
}

TEST_F(OrvexDeviceTest, PortNoticesBecomeDeviceStates) {
    attachUnit("QS0001");
    ASSERT_EQ(startWith(), 0);
    ASSERT_EQ(m_center->setActiveDevice(only(), false), 0);
    KxOrvexDevice* device = orvex(only());
    ASSERT_NE(device, nullptr);
    // Drops the notices from the start and the activation, so that what follows is caused by the
    // port notices alone.
    m_notes.take();
    // The librarian port's success changes no state; the same notice from the editor port below
    // moves the device to state 2.
    device->getPort(kLibrarianMode)->notifyObservers("HandshakeSucceeded", KxVariant());
    EXPECT_TRUE(m_notes.take().empty());
    device->getPort(kEditorMode)->notifyObservers("HandshakeSucceeded", KxVariant());
    std::vector<Note> notes = m_notes.take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].name, "DeviceState");
    EXPECT_EQ(notes[0].state, 2);
    device->getPort(kEditorMode)->notifyObservers("ConnectionFailed", KxVariant());
    // The second port's failure finds the first already reported and adds no notice.
    device->getPort(kOrvexNotificationMode)->notifyObservers("ConnectionFailed", KxVariant());
    notes = m_notes.take();
    ASSERT_EQ(notes.size(), 1u) << "one failure per initialisation";
    EXPECT_EQ(notes[0].state, 4);
    EXPECT_EQ(device->state(), 4);
}

// The interlock: another device object of this process, another process, a folder that cannot
// hold the file; and unplug lets it go, re-plug takes it again.
TEST_F(OrvexDeviceTest, TheInterlockKeepsASecondOwnerOut) {
    const int id = attachUnit("QS0001");
    std::shared_ptr<SimFloorUnit> unit = SimMachine::instance().floorUnit(id);
    ASSERT_EQ(startWith(), 0);
    const DEVHANDLE handle = only();
    m_notes.take();
    KxOrvexDevice* device = orvex(handle);
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(interlockFree());
    {
        // Uses the same descriptor while the first object still holds the lock. The block ends the
        // second object before the unplug, so it plays no part in what comes later.
        KxOrvexDevice second(m_center);
        EXPECT_EQ(second.initializeForPlatform(device->getDescriptor(), acceptEveryDevice),
                  KxERR_DEVICE_INTERLOCK_HELD);
        // The pipe is still null, so the lock is tried before a pipe is opened.
        EXPECT_EQ(second.platform()->pipe, nullptr);
    }
    EXPECT_EQ(unit->handshakes().size(), 1u) << "the second object reached nothing";

    // Unplug lets the lock go; re-plug takes it again under the same handle and reads the
    // version again.
    ASSERT_TRUE(SimMachine::instance().surpriseRemove(id));
    EXPECT_EQ(names(waitForNotes()), std::vector<std::string>{"DeviceDisconnect " + std::to_string(handle)});
    EXPECT_TRUE(interlockFree());
    // The returning unit has other firmware, so "2.80.1" below can come only from a new reading
    // and not from the value kept before.
    const int again = attachUnit("QS0001", 0x02800120);
    std::shared_ptr<SimFloorUnit> replugged = SimMachine::instance().floorUnit(again);
    const std::vector<std::string> seen = names(waitForNotes());
    ASSERT_FALSE(seen.empty());
    // Other notices may come first, so only the last has to be the connect.
    EXPECT_EQ(seen.back(), "DeviceConnect " + std::to_string(handle));
    // The re-plugged unit gets its old device object back, so a pointer held across the unplug
    // still names it.
    EXPECT_EQ(orvex(handle), device);
    EXPECT_FALSE(interlockFree());
    // The re-plugged unit is a new simulated object that counts from none; its one handshake is
    // the discovery with channel 5.
    ASSERT_EQ(replugged->handshakes().size(), 1u);
    EXPECT_EQ(replugged->handshakes()[0].bytes, handshakeOf(1, 5));
    EXPECT_STREQ(device->firmwareVersionString().c_str(), "2.80.1");
    EXPECT_EQ(unit->protocolErrors(), 0);
    EXPECT_EQ(replugged->protocolErrors(), 0);
}

TEST_F(OrvexDeviceTest, AnInterlockHeldByAnotherProcess) {
    const int id = attachUnit("QS0001");
    // The center has not run yet, so the folder for the lock file is made here for the other
    // process to use.
    std::filesystem::create_directories(m_root + "/ProgramData/Tarsel");
    const std::string release = m_root + "/release";
    FILE* holder = popen((std::string(KX_INTERLOCK_HOLDER) + " " + release).c_str(), "r");
    ASSERT_NE(holder, nullptr);
    char line[16] = {};
    // fgets waits until the other process says it has the lock. Starting the center earlier would
    // leave it to chance which of them got it.
    ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
    EXPECT_STREQ(line, "locked\n");
    ASSERT_EQ(startWith(), 0);
    // A held lock is announced with handle 0, as no device was filed.
    EXPECT_EQ(names(m_notes.take()), std::vector<std::string>{"DeviceInterlockHeld 0"});
    EXPECT_TRUE(connected().empty());
    EXPECT_TRUE(SimMachine::instance().floorUnit(id)->handshakes().empty()) << "no pipe was opened";
    // The temporary stream is closed at the end of this statement, so the file exists before
    // pclose() begins to wait for the other process to end.
    std::ofstream(release).put('x');
    EXPECT_EQ(pclose(holder), 0);
}

TEST_F(OrvexDeviceTest, AFolderThatCannotHoldTheInterlock) {
    const int id = attachUnit("QS0001");
    // Puts a folder at the very path the lock file needs, so the file cannot be opened there.
    std::filesystem::create_directories(interlockPath());
    ASSERT_EQ(startWith(), 0);
    // Unlike a lock held by another owner, this failure posts no notice. The start still returns
    // 0, and the unit is neither listed nor sent a handshake.
    EXPECT_TRUE(m_notes.take().empty());
    EXPECT_TRUE(connected().empty());
    EXPECT_TRUE(SimMachine::instance().floorUnit(id)->handshakes().empty());
}

} // namespace
