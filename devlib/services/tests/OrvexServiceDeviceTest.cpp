// The services on the floor unit's own ports, as the real center's factory makes and opens them
// over the installed stand-in library and the simulated unit: the device follows the editor
// service's handshake and its receive thread's failure.

#include "devlib/devices/KxDeviceFactory.h"
#include "devlib/devices/KxOrvexDevice.h"
#include "devlib/devices/tests/DeviceCenterFixture.h"
#include "devlib/services/OrvexServiceErr.h"
#include "devlib/services/tests/ServiceTestRig.h"

namespace {

class ServiceDeviceTest : public DeviceCenterFixture {
protected:
    // The library and the unit are in place before the center is initialized, because the device
    // is expected in connected() right afterwards. The maker and the delegate are also set first,
    // so that they apply to that device.
    void SetUp() override {
        DeviceCenterFixture::SetUp();
        installLibrary();
        m_unitId = attach("QS0001");
        m_center = KxDeviceCenter_Win::getInstance();
        ASSERT_NE(m_center, nullptr);
        m_center->setDeviceMaker(KxDeviceFactory::makeFloorUnit);
        m_center->setNotificationDelegate(&m_notes, this);
        ASSERT_EQ(m_center->initialize(0, acceptEveryDevice), 0);
        ASSERT_EQ(connected().size(), 1u);
        m_handle = connected()[0];
        ASSERT_EQ(m_center->setActiveDevice(m_handle, false), 0);
        m_editor = m_center->getDevicePort(m_handle, kEditorMode);
        ASSERT_NE(m_editor, nullptr);
        // Drops the notes that the setup itself caused, so each test counts only its own.
        m_notes.take();
    }

    // Takes all waiting notes and keeps the device states. The other notes are lost, and a second
    // call sees only what came in between.
    std::vector<Note> stateNotes() {
        std::vector<Note> states;
        for (const Note& note : m_notes.take()) {
            if (note.name == "DeviceState") {
                states.push_back(note);
            }
        }
        return states;
    }

    SimFloorUnit& unit() { return *SimMachine::instance().floorUnit(m_unitId); }

    int m_unitId = 0;
    DEVHANDLE m_handle = 0;
    IDevicePort* m_editor = nullptr;
};

TEST_F(ServiceDeviceTest, TheEditorServicesHandshakeMakesTheDeviceConnected) {
    RecordingOwner owner;
    RequestService service(&owner, m_editor);
    ASSERT_EQ(service.open(), 0);
    // Read straight after open() with no wait: the state change must have reached the delegate by
    // the time open() returns.
    const std::vector<Note> states = stateNotes();
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state, 2);
    ASSERT_EQ(owner.posted().size(), 1u);
    EXPECT_EQ(owner.posted()[0].name, "Service_HandshakeComplete");
    EXPECT_EQ(owner.posted()[0].value, 0);
    EXPECT_EQ(service.close(), 0);
    EXPECT_EQ(unit().protocolErrors(), 0);
}

TEST_F(ServiceDeviceTest, ASilentUnitFailsTheDeviceOnce) {
    RecordingOwner owner;
    PortRecorder recorder;
    // Added before the service opens, so notice 0 is the handshake and notice 1 the failure.
    m_editor->addObserver(&recorder);
    RequestService service(&owner, m_editor);
    ASSERT_EQ(service.open(), 0);
    // Discards the state note of the handshake, leaving only those that the failure causes.
    stateNotes();
    unit().bus().setEndpointSilent(SimFloorUnitBus::kEditorEndpoint, true);
    ASSERT_TRUE(waitUntil([&] { return !service.isReceiving(); }));
    const std::vector<Note> states = stateNotes();
    // The port's failure must reach the device as a single change to state 4, not once for the
    // notice and again for the service's end.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states[0].state, 4);
    const std::vector<Posted> notices = recorder.notices();
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].name, "ConnectionFailed");
    EXPECT_EQ(notices[1].value, kServiceTimeout);
    ASSERT_EQ(owner.posted().size(), 2u);
    EXPECT_EQ(owner.posted()[1].name, "Service_Aborting");
    EXPECT_EQ(owner.posted()[1].value, kServiceTimeout);
    service.close();
    // The port outlives this local recorder, so the recorder has to be removed before it goes out
    // of scope.
    m_editor->removeObserver(&recorder);
    EXPECT_EQ(unit().protocolErrors(), 0);
}

} // namespace
