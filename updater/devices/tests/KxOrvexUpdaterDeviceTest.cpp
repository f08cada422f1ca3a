// The updater's floor-unit class made by the real factory over the stand-in library and the
// simulated unit: its identity and firmware version, and the state after the editor handshake.

#include "devlib/devices/KxDeviceLibErr.h"
#include "devlib/devices/KxUsbDeviceRecord.h"
#include "updater/devices/tests/UpdaterCenterFixture.h"

namespace {

using OrvexUpdaterDeviceTest = UpdaterCenterFixture;

// Passed to start() as the accept callback. Its answer turns the device away after the unit has
// been identified, since the rejection log line in the test below already carries the name QS2R.
bool refuseEveryDevice(const KxVariant&) {
    return false;
}

// Runs the start sequence twice with a payload one byte too short and one byte too long, then once
// with a correct one. A wrong length does not keep the unit from being filed: it only loses what
// the payload would have told.
TEST_F(OrvexUpdaterDeviceTest, OnlyATwentyFourBytePayloadIsTheDeviceInformation) {
    for (SimFloorUnit::ReplyFault fault :
         {SimFloorUnit::ReplyFault::InfoLength23, SimFloorUnit::ReplyFault::InfoLength25}) {
        SCOPED_TRACE(static_cast<int>(fault));
        const int id = attachUnit("QS0001", 0x4241, 0x01234520);
        // The fault is set before start(), so the first exchange with the unit already meets it.
        SimMachine::instance().floorUnit(id)->setReplyFault(1007, fault);
        ASSERT_EQ(start(acceptEveryDevice), 0);
        ASSERT_TRUE(waitUntil([&] { return connected().size() == 1; }));
        KxOrvexDevice* device = orvex(connected()[0]);
        // The refused payload leaves the version at 0, which prints as "Unknown". The MIDI id is
        // still right, so it does not depend on the payload.
        EXPECT_EQ(device->firmwareVersion(), 0u);
        EXPECT_STREQ(device->firmwareVersionString().c_str(), "Unknown");
        EXPECT_EQ(device->midiId(), 0x210001u);
        EXPECT_EQ(lines("KxOrvexDevice::prepareForDeviceInfo() - issue with DeviceInfo response").size(), 1u);
        // Each round needs an empty bench and an empty log. With the lines of the first round
        // kept, the count of one above would be two in the second.
        stop();
        SimMachine::instance().detachAll();
        m_lines.clear();
    }
    attachUnit("QS0001", 0x4241, 0x01234520);
    ASSERT_EQ(start(acceptEveryDevice), 0);
    ASSERT_TRUE(waitUntil([&] { return connected().size() == 1; }));
    KxOrvexDevice* device = orvex(connected()[0]);
    EXPECT_EQ(device->firmwareVersion(), 0x01234520u);
    // Worked from 0x01234520: the top byte gives 1, the digits of 0x23 are printed as they stand,
    // and 0x45 is printed in decimal as 69. The low byte 0x20 does not show in the string.
    EXPECT_STREQ(device->firmwareVersionString().c_str(), "1.23.69");
    EXPECT_EQ(device->deviceInfo()[0], 0x4241u);
    EXPECT_EQ(device->deviceInfo()[5], 0x1a2bu);
}

TEST_F(OrvexUpdaterDeviceTest, TheRackUnitsIdentity) {
    attachUnit("QS0001", 0x4242);
    ASSERT_EQ(start(acceptEveryDevice), 0);
    ASSERT_TRUE(waitUntil([&] { return connected().size() == 1; }));
    KxVariant info;
    info.setToDictionary();
    ASSERT_EQ(m_center->getDeviceInfo(connected()[0], info), 0);
    EXPECT_STREQ(info.valueForKey("DeviceName").toString().c_str(), "QS2R");
    EXPECT_STREQ(info.valueForKey("DeviceOfficialName").toString().c_str(), "Orvex Rack");
    EXPECT_STREQ(info.valueForKey("DeviceModel").toString().c_str(), "RIVO_QS2");
    EXPECT_EQ(info.valueForKey("DeviceMidiId").toUInt32(), 0x210002u);
    // attachUnit() was given no firmware here, so the simulator's default must come back.
    EXPECT_EQ(info.valueForKey("DeviceFirmwareVersion").toUInt32(), SimFloorUnit::kDefaultFirmware);
    EXPECT_FALSE(info.valueForKey("DeviceSupportsComponentUpdates").toBool());
    KxVariant components;
    // The array is prepared first so that count() can show that the center added no component to
    // it.
    components.setToArray();
    m_center->getDeviceCompositeInfo(connected()[0], components);
    EXPECT_EQ(components.count(), 0);
}

// The factory builds the class for kind 3 only, but the class takes a USB record too.
TEST_F(OrvexUpdaterDeviceTest, AUsbRecordOfTheRackIsAcceptedByTheDeviceInformation) {
    attachUnit("QS0001", 0x4242);
    ASSERT_EQ(start(refuseEveryDevice), 0);
    // The center's own attempt has to be over, and refused, before the test builds a second object
    // for the same unit by hand.
    ASSERT_TRUE(waitUntil([&] { return !lines("rejecting device QS2R").empty(); }));
    KxUsbDeviceRecord record;
    record.vendorId = 0x3A9D;
    record.productId = 0x4242;
    // The descriptor keeps the address of the record, not a copy. The record must therefore
    // outlive it, and a later change to the record is seen through the same descriptor.
    const KxDeviceDescriptor descriptor{KxDeviceDescriptor::kUsb, &record};
    auto device = std::make_unique<KxOrvexDevice>(m_center);
    EXPECT_EQ(device->initializeForPlatform(&descriptor, acceptEveryDevice), 0);
    EXPECT_EQ(device->midiId(), 0x210002u);
    EXPECT_STREQ(device->deviceName().c_str(), "QS2R");
    EXPECT_EQ(device->firmwareVersion(), SimFloorUnit::kDefaultFirmware);
    // Same descriptor, other product id. The callback accepts everything, so the refusal below
    // comes from the class itself.
    record.productId = 0x4243;
    auto other = std::make_unique<KxOrvexDevice>(m_center);
    // The first object goes before the second is tried, so that the refusal cannot be put down to
    // two objects sharing one unit.
    device.reset();
    EXPECT_EQ(other->initializeForPlatform(&descriptor, acceptEveryDevice), KxERR_DEVICE_REFUSED);
}

// The editor service's handshake on the editor port (the updater runs no service of its own, so
// the test says it) makes the opened unit ready; the same notice from another port does not.
TEST_F(OrvexUpdaterDeviceTest, TheEditorHandshakeMakesTheUnitReady) {
    attachUnit("QS0001");
    ASSERT_EQ(start(acceptEveryDevice), 0);
    ASSERT_TRUE(waitUntil([&] { return connected().size() == 1; }));
    const DEVHANDLE handle = connected()[0];
    // Drops the notes of the connection, so that the loop below sees what came after this point.
    m_notes.take();
    ASSERT_EQ(m_center->setActiveDevice(handle, false), 0);
    IDevicePort* librarian = m_center->getDevicePort(handle, kLibrarianMode);
    ASSERT_NE(librarian, nullptr);
    librarian->notifyObservers("HandshakeSucceeded", KxVariant());
    // The notice on the librarian port has changed nothing: the state is still 0, though name and
    // value are the same as in the call that follows on the editor port.
    EXPECT_EQ(m_center->getDeviceState(handle), 0);
    m_center->getDevicePort(handle, kEditorMode)->notifyObservers("HandshakeSucceeded", KxVariant());
    EXPECT_EQ(m_center->getDeviceState(handle), 2);
    bool ready = false;
    for (const Note& note : m_notes.take()) {
        // One matching note is enough. Other notes may stand before or after it, so the flag is
        // kept once set.
        ready = ready || (note.name == "DeviceState" && note.value == 2 && note.handle == handle);
    }
    EXPECT_TRUE(ready);
    EXPECT_EQ(lines("changing state (tracker 50) from 0 to 2").size(), 1u);
}

// Hands the notices straight to the device's handler, without going through the port's observers.
// Two failures in a row must still give one crash call, one disconnect line and one state note.
TEST_F(OrvexUpdaterDeviceTest, TwoConnectionFailuresGiveStateFourAndOneCrashCall) {
    attachUnit("QS0001");
    ASSERT_EQ(start(acceptEveryDevice), 0);
    ASSERT_TRUE(waitUntil([&] { return connected().size() == 1; }));
    const DEVHANDLE handle = connected()[0];
    KxOrvexDevice* device = orvex(handle);
    m_notes.take();
    device->handlePortNotification(device->getPort(kEditorMode), "ConnectionFailed", KxVariant());
    device->handlePortNotification(device->getPort(kEditorMode), "ConnectionFailed", KxVariant());
    EXPECT_EQ(device->state(), 4);
    EXPECT_EQ(lines("KxDeviceCenter_Win::handleDeviceCrashed() - ???????").size(), 1u);
    EXPECT_EQ(lines("disconnecting-- failed").size(), 1u);
    int states = 0;
    for (const Note& note : m_notes.take()) {
        states += note.name == "DeviceState" ? 1 : 0;
    }
    EXPECT_EQ(states, 1);
    // The same state again logs the change and posts nothing.
    device->handlePortNotification(device->getPort(kEditorMode), "HandshakeSucceeded", KxVariant());
    device->handlePortNotification(device->getPort(kEditorMode), "HandshakeSucceeded", KxVariant());
    // The first handshake moves the state from 4 to 2 and posts the note counted below. The second
    // finds 2 already set and leaves just this line.
    EXPECT_EQ(lines("changing state (tracker 50) from 2 to 2").size(), 1u);
    int readyNotes = 0;
    for (const Note& note : m_notes.take()) {
        readyNotes += note.name == "DeviceState" ? 1 : 0;
    }
    EXPECT_EQ(readyNotes, 1);
}

} // namespace
