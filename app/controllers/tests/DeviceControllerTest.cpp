// The device controller on the simulated machine: units plugged and unplugged, refused, held by
// another program, and the state the interface shows through each.

#include "app/controllers/DeviceController.h"
#include "app/controllers/DevLibListener.h"
#include "app/controllers/tests/ControllersOnMachine.h"
#include "devlib/devices/KxDevice.h"
#include "devlib/devices/KxDeviceCenter_Win.h"
#include "librarian/IKxEditorLibrarian.h"
#include "sim/floorunit/SimFloorUnit.h"

#include <QSignalSpy>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

// Compared as whole strings, so the space before the line break counts.
const QString kNotConnected = QStringLiteral("Orvex Device \nnot connected.");
const QString kCanNotConnect = QStringLiteral("Can not connect \nto device");
// Lower than the 1.80 that the refusal text asks for.
constexpr std::uint32_t kTooOldFirmware = 0x01700000;

class DeviceControllerTest : public ControllersOnMachine {
protected:
    // Valid only after makeLayer, since the layer owns the controller.
    DeviceController* device() const { return m_layer->deviceController(); }
    KxDeviceCenter_Win* center() const { return KxDeviceCenter_Win::getInstance(); }
    // Until the controller has claimed a unit and its connection has come to an end either way.
    bool waitClaimed() {
        return processEventsUntil([this] { return device()->claimedDevice() != 0; });
    }
    // Waits on the text, as a refused unit never reaches the connected state that waitConnected
    // looks for.
    bool waitReason(const QString& reason) {
        return processEventsUntil([this, reason] { return string("/Device/DisableReason") == reason; });
    }
    // The state before any unit: not connected, the window disabled and the reason given.
    void expectStart() {
        EXPECT_FALSE(state("/Device/IsDeviceConnected"));
        EXPECT_EQ(value("/Device/Status"), int(DeviceController::NoDeviceConnected));
        EXPECT_TRUE(state("/View/DisableUI"));
        EXPECT_EQ(string("/Device/DisableReason"), kNotConnected);
    }
};

TEST_F(DeviceControllerTest, WithoutAUnitTheWindowSaysSoAndAPluggedUnitConnects) {
    makeLayer();
    processEventsFor(500);
    expectStart();
    EXPECT_EQ(device()->claimedDevice(), 0u);

    const int id = m_machine->plugUnit("QS1001");
    ASSERT_NE(id, 0);
    ASSERT_TRUE(waitConnected());
    EXPECT_EQ(value("/Device/Status"), int(DeviceController::OrvexConnected));
    EXPECT_FALSE(state("/View/DisableUI"));
    KxVariant info;
    // The expected texts are read from the device center under the claimed handle, so the test
    // compares the properties with their source instead of fixed names.
    center()->getDeviceInfo(device()->claimedDevice(), info);
    EXPECT_EQ(value("/Device/MidiID"), 0x210001);
    EXPECT_EQ(string("/Device/Name"),
              QString::fromUtf8(info.valueForKey("DeviceName").stringValue().c_str()));
    EXPECT_EQ(string("/Device/OfficialName"),
              QString::fromUtf8(info.valueForKey("DeviceOfficialName").stringValue().c_str()));
    EXPECT_EQ(string("/Device/Model"),
              QString::fromUtf8(info.valueForKey("DeviceModel").stringValue().c_str()));
    EXPECT_EQ(string("/Device/SerialNumber"),
              QString::fromUtf8(info.valueForKey("DeviceSerialNo").stringValue().c_str()));
    EXPECT_EQ(value("/Device/FirmwareVersion"), int(SimFloorUnit::kDefaultFirmware));
    EXPECT_FALSE(string("/Device/FirmwareVersionString").isEmpty());
    EXPECT_TRUE(string("/Device/DriverVersionString").isEmpty());
    // The bridge got the identity the librarian connected with: the MIDI id in decimal.
    EXPECT_EQ(m_editor->udid(), QStringLiteral("2162689"));
    EXPECT_TRUE(m_editor->librarian()->isConnected());
}

TEST_F(DeviceControllerTest, ARackUnitConnectsWithItsOwnStatus) {
    makeLayer();
    // The second argument makes this a rack unit, which shows in the MIDI id 0x210002 and in a
    // status of its own.
    ASSERT_NE(m_machine->plugUnit("QS2001", 0x4242), 0);
    ASSERT_TRUE(waitConnected());
    EXPECT_EQ(value("/Device/Status"), int(DeviceController::OrvexRackConnected));
    EXPECT_EQ(value("/Device/MidiID"), 0x210002);
}

TEST_F(DeviceControllerTest, UnpluggingShowsNotConnectedAndAReplugConnectsAgain) {
    makeLayer();
    const int id = m_machine->plugUnit("QS1002");
    ASSERT_TRUE(waitConnected());
    const QString name = string("/Device/Name");
    ASSERT_TRUE(m_machine->unplugUnit(id));
    ASSERT_TRUE(waitConnected(false));
    EXPECT_TRUE(state("/View/DisableUI"));
    EXPECT_EQ(string("/Device/DisableReason"), kNotConnected);
    EXPECT_EQ(value("/Device/Status"), 0);
    // The claim may be given up later than the connected state changes, so this is waited for and
    // not read at once.
    EXPECT_TRUE(processEventsUntil([this] { return device()->claimedDevice() == 0; }));
    // The identity keeps its last values.
    EXPECT_EQ(string("/Device/Name"), name);

    // The same serial number again: a unit that was seen before must be claimed like a new one.
    ASSERT_NE(m_machine->plugUnit("QS1002"), 0);
    ASSERT_TRUE(waitConnected());
    EXPECT_FALSE(state("/View/DisableUI"));
    EXPECT_EQ(value("/Device/Status"), int(DeviceController::OrvexConnected));
}

TEST_F(DeviceControllerTest, ClosingTheProgramDisconnectsAndGivesUpTheDeviceCenter) {
    makeLayer();
    ASSERT_NE(m_machine->plugUnit("QS1010"), 0);
    ASSERT_TRUE(waitConnected());
    KxArray<unsigned> handles;
    center()->getConnectedDevices(handles);
    ASSERT_EQ(handles.count(), 1);
    // Destroying the layer also gives up the device center, so getInstance below has to make a new
    // one.
    destroyLayer();
    // The librarian ends its services on its own thread.
    EXPECT_TRUE(processEventsUntil([this] { return !m_editor->librarian()->isConnected(); }));
    // The next center is a new one that has found nothing yet.
    KxDeviceCenter_Win* next = KxDeviceCenter_Win::getInstance();
    ASSERT_NE(next, nullptr);
    // Emptied first, so that the handle of the old center can't be counted as one of the new.
    handles.removeAll();
    next->getConnectedDevices(handles);
    EXPECT_EQ(handles.count(), 0);
    // With no layer left to do it, the test gives up the center that its own getInstance call
    // made.
    KxDeviceCenter_Win::releaseInstance(next);
}

TEST_F(DeviceControllerTest, ASecondUnitIsNotClaimedUntilTheLibraryAnnouncesItAgain) {
    makeLayer();
    const int first = m_machine->plugUnit("QS1003");
    ASSERT_TRUE(waitConnected());
    const DEVHANDLE claimed = device()->claimedDevice();
    ASSERT_NE(m_machine->plugUnit("QS1004"), 0);
    // A fixed time, because the test is for something that must not happen: there is no state to
    // wait for.
    processEventsFor(1000);
    EXPECT_EQ(device()->claimedDevice(), claimed);
    // Its interlock is the claimed unit's, held by this program: the window stays usable.
    EXPECT_FALSE(state("/View/DisableUI"));
    EXPECT_TRUE(state("/Device/IsDeviceConnected"));

    // Counted before the unplugging, so that the earlier announcements of both units are not taken
    // for the new one.
    const int announcedBefore = m_debug->count("DeviceConnect");
    ASSERT_TRUE(m_machine->unplugUnit(first));
    // Only a new announcement of the second unit (its interlock is free now) lets it be claimed.
    ASSERT_TRUE(processEventsUntil([&] { return m_debug->count("DeviceConnect") > announcedBefore; }));
    // The handle passes through 0 when the first unit goes, and 0 also differs from the old
    // handle. So the test asks for a handle that is neither, and for the connection to be
    // complete.
    ASSERT_TRUE(processEventsUntil([&] {
        return device()->claimedDevice() != 0 && device()->claimedDevice() != claimed &&
               state("/Device/IsDeviceConnected");
    }));
    EXPECT_FALSE(state("/View/DisableUI"));
}

TEST_F(DeviceControllerTest, OldFirmwareNamesTheRequiredVersionAndItsUnplugLetsTheNextConnect) {
    makeLayer();
    // Unlike a unit that can't be opened, this one gets a text that tells the user which version
    // is needed.
    const int old = m_machine->plugUnit("QS1005", 0x4241, kTooOldFirmware);
    ASSERT_NE(old, 0);
    ASSERT_TRUE(waitReason(QStringLiteral("Firmware version is out-of-date\n\n(1.80 or later is required)")));
    EXPECT_TRUE(state("/View/DisableUI"));
    EXPECT_FALSE(state("/Device/IsDeviceConnected"));
    // Claimed until it goes.
    EXPECT_NE(device()->claimedDevice(), 0u);

    ASSERT_TRUE(m_machine->unplugUnit(old));
    // The next unit is plugged only once the claim is gone; while a unit is claimed, another one
    // is not taken up.
    ASSERT_TRUE(processEventsUntil([this] { return device()->claimedDevice() == 0; }));
    ASSERT_NE(m_machine->plugUnit("QS1006"), 0);
    ASSERT_TRUE(waitConnected());
    EXPECT_EQ(value("/Device/FirmwareVersion"), int(SimFloorUnit::kDefaultFirmware));
    EXPECT_FALSE(state("/View/DisableUI"));
}

TEST_F(DeviceControllerTest, AUnitThatFailsItsPortHandshakeCanNotBeConnected) {
    makeLayer();
    const int id = m_machine->plugUnit("QS1007");
    ASSERT_NE(id, 0);
    // The unit answers its editor port's handshake with an empty reply: the device does not open.
    m_machine->unitOf(id)->setReplyFault(1005, SimFloorUnit::ReplyFault::EmptyReply);
    ASSERT_TRUE(waitReason(kCanNotConnect));
    EXPECT_TRUE(state("/View/DisableUI"));
    EXPECT_FALSE(state("/Device/IsDeviceConnected"));
    // A failed connection does not free the claim: the handle stays until the unit is unplugged.
    EXPECT_NE(device()->claimedDevice(), 0u);
}

TEST_F(DeviceControllerTest, ALibrarianThatRefusesTheConnectionSaysSoAndPutsTheReasonOnTheStatusLine) {
    // Resources without the default preset: the librarian can not make the unit's edit buffer.
    const std::string resources = m_machine->root() + "/resources/";
    std::filesystem::create_directories(resources);
    for (const auto& entry : std::filesystem::directory_iterator(m_machine->resources())) {
        // Copies the other resource files, so that the missing preset is the one difference from a
        // normal start.
        if (entry.is_regular_file() && entry.path().filename() != "default_preset.vxp") {
            std::filesystem::copy_file(entry.path(), resources + entry.path().filename().string());
        }
    }
    // The library is one per process: the old bridge goes before the new one comes.
    EditorTestMachine::leaveClock();
    m_editor.reset();
    m_editor = std::make_unique<Editor>(QString::fromStdString(resources));
    EditorTestMachine::joinClock();
    // The new editor has a new worker thread; the one followed in SetUp ended with the old editor.
    EditorTestMachine::followEventLoop(m_editor->workerThread());
    makeLayer();
    ASSERT_NE(m_machine->plugUnit("QS1009"), 0);
    ASSERT_TRUE(waitReason(kCanNotConnect));
    EXPECT_TRUE(state("/View/DisableUI"));
    EXPECT_FALSE(state("/Device/IsDeviceConnected"));
    EXPECT_FALSE(m_editor->librarian()->isConnected());
    // The reason: the message of the librarian's result.
    const QString text = string("/Status/Text");
    // The exact message is left open. It must be a sentence and not the text for code 0, which
    // would mean that the failure code was lost on the way.
    EXPECT_TRUE(text.endsWith('.')) << text.toStdString();
    EXPECT_FALSE(text.startsWith("Error code 0")) << text.toStdString();
    // Runs on for a while to show that no late notice turns the refusal into a connection.
    processEventsFor(1000);
    EXPECT_FALSE(state("/Device/IsDeviceConnected"));
    EXPECT_TRUE(state("/View/DisableUI"));
    // Claimed until that unit goes.
    EXPECT_NE(device()->claimedDevice(), 0u);
}

TEST_F(DeviceControllerTest, AFailedConnectNoticeOfTheLibrarianIsNoConnection) {
    makeLayer();
    // A negative result is a failure. The notice goes in where the librarian's own notices enter,
    // so the path to the controller is the real one.
    const KxVariant failed(std::int32_t(-8201));
    m_editor->handleEdLibNotification("EdLib_Connect", &failed, nullptr);
    processEventsFor(500);
    EXPECT_FALSE(state("/Device/IsDeviceConnected"));
    EXPECT_TRUE(state("/View/DisableUI"));
}

TEST_F(DeviceControllerTest, AUnitHeldByAnotherProgramShowsTheInterlockText) {
    // Another process holds the unit's interlock file.
    const std::string folder = m_machine->root() + "/ProgramData/Tarsel";
    std::filesystem::create_directories(folder);
    const std::string release = m_machine->root() + "/release-interlock";
    // A helper process is needed, as a lock taken by the test itself would not count as another
    // program's. It gets the path of the release file as its argument.
    FILE* holder = popen((std::string(KX_INTERLOCK_HOLDER) + " " + release).c_str(), "r");
    ASSERT_NE(holder, nullptr);
    char line[16] = {};
    // Blocks until the helper reports its lock, so the unit is not plugged before the interlock is
    // taken.
    ASSERT_NE(std::fgets(line, sizeof line, holder), nullptr);
    ASSERT_STREQ(line, "locked\n");

    makeLayer();
    ASSERT_NE(m_machine->plugUnit("QS1008"), 0);
    // Kept in a variable and checked later: an ASSERT here would leave the test with the helper
    // still running.
    const bool shown = waitReason(QStringLiteral(
        "Orvex device can not be instantiated.\nAnother app has claimed the Orvex device.\nPlease quit "
        "all other Tarsel applications before opening Orvex."));
    // The file's appearance tells the helper to let go and end. The temporary stream closes at the
    // end of this line, before pclose waits for the exit code.
    std::ofstream(release).put('x');
    EXPECT_EQ(pclose(holder), 0);
    EXPECT_TRUE(shown);
    EXPECT_TRUE(state("/View/DisableUI"));
    EXPECT_FALSE(state("/Device/IsDeviceConnected"));
}

TEST_F(DeviceControllerTest, AConnectNoticeForAnUnknownUnitConnectsWithStatusNone) {
    makeLayer();
    const KxVariant result(std::int32_t(0));
    // A result of 0 means success, yet no unit has been claimed. The window becomes usable, while
    // the status and the MIDI id have no unit to come from and keep their empty values.
    m_editor->handleEdLibNotification("EdLib_Connect", &result, nullptr);
    ASSERT_TRUE(waitConnected());
    EXPECT_EQ(value("/Device/Status"), int(DeviceController::NoDeviceConnected));
    EXPECT_EQ(value("/Device/MidiID"), 0);
    EXPECT_FALSE(state("/View/DisableUI"));
}

// The listener is called directly and no layer is made, so no second listener adds to the counted
// debug lines.
TEST_F(DeviceControllerTest, TheListenerMapsEveryNameAndLogsAllButProgress) {
    DevLibListener listener;
    // The signals without arguments share this table. Connecting and disconnecting carry a handle
    // and progress carries a number, so those are tested on their own below.
    const struct {
        const char* name;
        void (DevLibListener::*signal)();
    } plain[] = {
        {"DeviceState", &DevLibListener::deviceState},
        {"Device_Bricked", &DevLibListener::deviceBricked},
        {"DeviceForceUpdate", &DevLibListener::deviceForceUpdate},
        {"DeviceUpdateStarting", &DevLibListener::deviceUpdateStarting},
        {"DeviceUpdateCancelled", &DevLibListener::deviceUpdateCanceled},
        {"DeviceUpdateFailed", &DevLibListener::deviceUpdateFailed},
        {"DeviceUpdateFinished", &DevLibListener::deviceUpdateFinished},
        {"DeviceInterlockHeld", &DevLibListener::deviceInterlockHeld},
    };
    for (const auto& c : plain) {
        QSignalSpy spy(&listener, c.signal);
        listener.handleKxDeviceLibNotification(7, c.name, KxVariant(), nullptr);
        EXPECT_EQ(spy.count(), 1) << c.name;
        EXPECT_EQ(m_debug->count(QLatin1String(c.name)), 1) << c.name;
    }
    QSignalSpy connects(&listener, &DevLibListener::deviceConnect);
    QSignalSpy disconnects(&listener, &DevLibListener::deviceDisconnect);
    // Two different handles, 7 and 9, show that each signal passes on the one it was given.
    listener.handleKxDeviceLibNotification(7, "DeviceConnect", KxVariant(), nullptr);
    listener.handleKxDeviceLibNotification(9, "DeviceDisconnect", KxVariant(), nullptr);
    ASSERT_EQ(connects.count(), 1);
    EXPECT_EQ(connects.at(0).at(0).toUInt(), 7u);
    ASSERT_EQ(disconnects.count(), 1);
    EXPECT_EQ(disconnects.at(0).at(0).toUInt(), 9u);

    QSignalSpy progress(&listener, &DevLibListener::deviceUpdateStatus);
    listener.handleKxDeviceLibNotification(7, "DeviceUpdateStatus", KxVariant(0.25f), nullptr);
    // Progress is taken from a float only: the integer 3 still emits the signal, but with 0.
    listener.handleKxDeviceLibNotification(7, "DeviceUpdateStatus", KxVariant(std::int32_t(3)), nullptr);
    ASSERT_EQ(progress.count(), 2);
    EXPECT_FLOAT_EQ(progress.at(0).at(0).toFloat(), 0.25f);
    EXPECT_FLOAT_EQ(progress.at(1).at(0).toFloat(), 0.0f);
    // Progress comes many times in one update, so it is the one mapped name that is kept out of
    // the log.
    EXPECT_EQ(m_debug->count("DeviceUpdateStatus"), 0);

    // Names it does not map still get logged, and emit nothing.
    QSignalSpy any(&listener, &DevLibListener::deviceState);
    // The last name differs from a mapped one in case alone, which shows that names are compared
    // exactly. The count of connects at the end must therefore still be 1.
    for (const char* name : {"ActiveDevice", "DeviceVerifyingEnvironment", "deviceconnect"}) {
        listener.handleKxDeviceLibNotification(7, name, KxVariant(), nullptr);
        EXPECT_EQ(m_debug->count(QLatin1String(name)), 1) << name;
    }
    EXPECT_EQ(any.count(), 0);
    EXPECT_EQ(connects.count(), 1);
}

TEST_F(DeviceControllerTest, TheFilterTakesTheFloorAndRackUnitsOnly) {
    // Builds the smallest device info the filter can judge: a dictionary with nothing but the MIDI
    // id.
    const auto info = [](const KxVariant& id) {
        KxVariant dictionary;
        dictionary.setToDictionary();
        dictionary.valueForKey("DeviceMidiId") = id;
        return dictionary;
    };
    // Signed and unsigned integers are both accepted, as long as the number is one of the two
    // known ids.
    EXPECT_TRUE(DeviceController::acceptsDevice(info(KxVariant(std::uint32_t(0x210001)))));
    EXPECT_TRUE(DeviceController::acceptsDevice(info(KxVariant(std::int32_t(0x210002)))));
    EXPECT_FALSE(DeviceController::acceptsDevice(info(KxVariant(std::uint32_t(0x210004)))));
    // The text holds the same number as 0x210001 and is still refused, because the id must be
    // stored as a number.
    EXPECT_FALSE(DeviceController::acceptsDevice(info(KxVariant("2162689"))));
    KxVariant empty;
    empty.setToDictionary();
    EXPECT_FALSE(DeviceController::acceptsDevice(empty));
    // An accepted id on its own, outside a dictionary, is no device info and is refused.
    EXPECT_FALSE(DeviceController::acceptsDevice(KxVariant(std::uint32_t(0x210001))));
}

} // namespace
