// The center's list rules, with scripted devices for what only they can show, through the real
// center over the simulated machine.

#include "devlib/devices/tests/DeviceCenterFixture.h"

namespace {

// Installs the library before each test, so a test only scripts gScript, attaches units and starts
// the center. The scripted results are read as a device is initialised, so they have to be set
// before the refresh that makes it.
class DeviceCenterRules : public DeviceCenterFixture {
protected:
    void SetUp() override {
        DeviceCenterFixture::SetUp();
        installLibrary();
    }

    // Returns the handle from the first connect or verifying notice, or 0 when neither came. It
    // takes the start's notices, so a later m_notes.take() in a test holds only what that test
    // caused.
    DEVHANDLE startWithOneUnit() {
        m_unit = attach("QS0001");
        EXPECT_EQ(start(), 0);
        const std::vector<Note> notes = m_notes.take();
        for (const Note& note : notes) {
            if (note.name == "DeviceConnect" || note.name == "DeviceVerifyingEnvironment") {
                return note.handle;
            }
        }
        return 0;
    }

    // The simulated machine's id for the attached unit, which detach() wants; the center's own
    // DEVHANDLE is a different number.
    int m_unit = 0;
};

TEST_F(DeviceCenterRules, VerifyingStatesAreListedOnlyWhenTheEnvironmentAllows) {
    gScript.stateAfterInit = KxDevice::kStateVerifying;
    // An initialisation result of 9000 still files the device and gives it a handle, but it is
    // announced as verifying instead of connected.
    gScript.initResult = 9000;
    const DEVHANDLE unit = startWithOneUnit();
    ASSERT_NE(unit, 0u);
    EXPECT_TRUE(connected().empty());
    KxVariant info;
    // The handle answers for information even while the unit is missing from the connected
    // handles.
    m_center->getDeviceInfo(unit, info);
    EXPECT_EQ(info.valueForKey("DeviceState").toInt32(), 100);
    EXPECT_EQ(KxString(info.valueForKey("DeviceName").stringValue()), KxString("QS2F"));
    // Being filed and being reported are separate: the descriptor is found on the list although
    // the handle does not yet count as connected.
    EXPECT_TRUE(m_center->isOnConnectedList(device(unit)->getDescriptor()));
    EXPECT_FALSE(m_center->isDeviceConnected(unit));

    ScriptedDevice* scripted = device(unit);
    scripted->setDeviceState(KxDevice::kStateVerifyingListed);
    // State 101 is listed only while the environment is valid, so the same unit leaves and
    // re-enters the result with no state change. The connected state below no longer goes through
    // this switch in the test.
    scripted->setEnvironmentValid(false);
    EXPECT_TRUE(connected().empty());
    scripted->setEnvironmentValid(true);
    EXPECT_EQ(connected(), std::vector<DEVHANDLE>{unit});
    scripted->setDeviceState(KxDevice::kStateConnected);
    EXPECT_EQ(connected(), std::vector<DEVHANDLE>{unit});
    // The factory said "verifying"; each real state change said its new state.
    const std::vector<Note> notes = m_notes.take();
    // Switching the environment posts nothing, so just the two setDeviceState() calls are counted.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].state, 101);
    EXPECT_EQ(notes[1].state, 2);
}

TEST_F(DeviceCenterRules, TheFactoryNamesVerifyingDevices) {
    gScript.initResult = 9000;
    attach("QS0001");
    ASSERT_EQ(start(), 0);
    const std::vector<Note> notes = m_notes.take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].name, "DeviceVerifyingEnvironment");
    EXPECT_NE(notes[0].handle, 0u);
}

// Follows one unit through activation, release and activation again. The handle stays usable after
// the release, which is why the last call can make the same unit active by its name.
TEST_F(DeviceCenterRules, TheActiveDevice) {
    const DEVHANDLE unit = startWithOneUnit();
    ScriptedDevice* scripted = device(unit);
    ASSERT_NE(scripted, nullptr);
    // Twice the same opened device: one open, one notice.
    EXPECT_EQ(m_center->setActiveDevice(unit, false), 0);
    EXPECT_EQ(m_center->setActiveDevice(unit, false), 0);
    EXPECT_EQ(scripted->opens, 1);
    std::vector<Note> notes = m_notes.take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].name, "ActiveDevice");
    EXPECT_EQ(notes[0].handle, unit);
    EXPECT_EQ(m_center->getActiveDevice(), unit);
    EXPECT_TRUE(m_center->isActiveDeviceNamed("QS2F"));

    // Handle 0 closes the active device and leaves none.
    EXPECT_EQ(m_center->setActiveDevice(DEVHANDLE(0), false), 0);
    EXPECT_EQ(scripted->closes, 1);
    EXPECT_EQ(scripted->disconnects, 1);
    notes = m_notes.take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].name, "ActiveDevice");
    EXPECT_EQ(notes[0].handle, 0u);
    EXPECT_EQ(m_center->getActiveDevice(), 0u);

    // Only one unit is attached, so index 1 finds none, and neither does a name that no unit
    // carries. Both give -1.
    EXPECT_EQ(m_center->setActiveDeviceByIndex(1, true), -1);
    EXPECT_EQ(m_center->setActiveDeviceByName("QS2R", true), -1);
    EXPECT_EQ(m_center->setActiveDeviceByName("QS2F", true), 0);
    EXPECT_EQ(m_center->getActiveDevice(), unit);
}

// The device's own error comes back unchanged, but only after the center has closed and
// disconnected it once. The single notice carries handle 0, the active device that results, not
// the unit that was tried.
TEST_F(DeviceCenterRules, AFailedOpenLeavesNoneActiveAndReturnsItsCode) {
    gScript.openResult = -9116;
    const DEVHANDLE unit = startWithOneUnit();
    ScriptedDevice* scripted = device(unit);
    EXPECT_EQ(m_center->setActiveDevice(unit, false), -9116);
    EXPECT_EQ(m_center->getActiveDevice(), 0u);
    EXPECT_EQ(scripted->closes, 1);
    EXPECT_EQ(scripted->disconnects, 1);
    const std::vector<Note> notes = m_notes.take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].name, "ActiveDevice");
    EXPECT_EQ(notes[0].handle, 0u);
}

TEST_F(DeviceCenterRules, AHeldInterlockFilesNothingAndTheNextRefreshTriesAgain) {
    gScript.initResult = -9115;
    attach("QS0001");
    // A unit that cannot be initialised does not fail the start itself.
    ASSERT_EQ(start(), 0);
    std::vector<Note> notes = m_notes.take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].name, "DeviceInterlockHeld");
    EXPECT_EQ(notes[0].handle, 0u);
    EXPECT_TRUE(connected().empty());
    // The refused unit is on neither list, so nothing about it is kept that could stop a later
    // refresh from trying it again.
    KxArray<unsigned> disconnected;
    m_center->getDisconnectedDevices(disconnected);
    EXPECT_EQ(disconnected.count(), 0);

    gScript.initResult = 0;
    // The second unit is what sets off the refresh; that refresh also retries the first one, which
    // now succeeds.
    attach("QS0002");
    settle();
    notes = m_notes.take();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].name, "DeviceConnect");
    EXPECT_EQ(notes[1].name, "DeviceConnect");
    // One object for the refused try and two in the refresh make 3: the first unit gets a new
    // object on its second try.
    EXPECT_EQ(gMade, 3);
    EXPECT_EQ(connected().size(), 2u);
}

TEST_F(DeviceCenterRules, AStateChangeWhileTransitioningCarriesHandleZero) {
    const DEVHANDLE unit = startWithOneUnit();
    // Makes the later removal a real change, from connected to state 0; its own notice is dropped
    // on the next line.
    device(unit)->setDeviceState(KxDevice::kStateConnected);
    m_notes.take();
    SimMachine::instance().detach(m_unit);
    settle();
    const std::vector<Note> notes = m_notes.take();
    // The order matters to a listener: the state change comes first with no usable handle, and the
    // disconnect after it names the unit.
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].name, "DeviceState");
    EXPECT_EQ(notes[0].handle, 0u);
    EXPECT_EQ(notes[0].state, 0);
    EXPECT_EQ(notes[1].name, "DeviceDisconnect");
    EXPECT_EQ(notes[1].handle, unit);
    // The device object is still found under its handle after the unit has gone.
    EXPECT_EQ(device(unit)->removals, 1);
}

TEST_F(DeviceCenterRules, ARemovalThatAsksForItIsFollowedByAnArrivalRefresh) {
    for (const bool asks : {false, true}) {
        SCOPED_TRACE(asks);
        gScript.needsRescan = asks;
        startWithOneUnit();
        SimMachine::instance().detach(m_unit);
        settle();
        std::vector<std::string> refreshes = lines("refreshDeviceLists(isDeviceArrival");
        // The removal's own refresh is logged in both passes; the one that asks for a rescan gets
        // a second, which reports an arrival.
        ASSERT_EQ(refreshes.size(), asks ? 2u : 1u);
        EXPECT_NE(refreshes[0].find("false"), std::string::npos);
        if (asks) {
            EXPECT_NE(refreshes[1].find("true"), std::string::npos);
        }
        // The request is used up by the extra refresh, so it cannot cause another.
        EXPECT_EQ(m_center->needsArrivalRescan(), false);
        stop();
        // The log lines are shared under this mutex. They are emptied so that the second pass
        // counts only its own refreshes.
        std::lock_guard<std::mutex> lock(m_linesMutex);
        m_lines.clear();
    }
}

} // namespace
