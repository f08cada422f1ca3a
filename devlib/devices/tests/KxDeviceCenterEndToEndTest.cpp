// The real center over the simulated machine and the installed stand-in interface library.

#include "devlib/devices/tests/DeviceCenterFixture.h"

#include "platform/win32/WinDeviceNotify.h"

#include <cstdlib>
#include <filesystem>

namespace {

// Notices that carry this class cause a refresh when their event and data fit; those with
// kOtherClass must not.
constexpr GUID kUsbDevices = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr GUID kOtherClass = {0x4D36E96C, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// Flattens notes to texts such as "DeviceConnect 3", so one comparison checks names, handles and
// order. named builds the expected side in the same form.
std::vector<std::string> names(const std::vector<Note>& notes) {
    std::vector<std::string> out;
    for (const Note& note : notes) {
        out.push_back(note.name + " " + std::to_string(note.handle));
    }
    return out;
}

std::string named(const char* name, DEVHANDLE handle) {
    return std::string(name) + " " + std::to_string(handle);
}

class DeviceCenterEndToEnd : public DeviceCenterFixture {
protected:
    void SetUp() override {
        // The base must run first: installLibrary copies into the machine root that it creates.
        DeviceCenterFixture::SetUp();
        installLibrary();
    }
    // Looks at the log before the base stops the center, so lines written during shutdown are not
    // covered.
    void TearDown() override {
        // The Windows center's own log lines go nowhere.
        EXPECT_TRUE(lines("KxDeviceCenter_Win::").empty());
        DeviceCenterFixture::TearDown();
    }
};

TEST_F(DeviceCenterEndToEnd, TheFirstScanFilesAnAttachedUnitBeforeInitializeReturns) {
    // Attached before the start, and no settle follows it. The note can only be there if the first
    // scan ran to its end inside initialize.
    attach("QS0001");
    ASSERT_EQ(start(), 0);
    const std::vector<Note> notes = m_notes.take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].name, "DeviceConnect");
    ASSERT_NE(notes[0].handle, 0u);
    EXPECT_EQ(connected(), std::vector<DEVHANDLE>{notes[0].handle});
    EXPECT_TRUE(m_center->isLibraryLoaded());
    EXPECT_NE(m_center->notificationWindow(), nullptr);
    // A second initialize starts nothing.
    EXPECT_EQ(m_center->initialize(0, acceptEveryDevice), 0);
    EXPECT_EQ(gMade, 1);
    // A missing filter is refused with -9000 even though the center is already running.
    EXPECT_EQ(m_center->initialize(0, nullptr), -9000);
}

TEST_F(DeviceCenterEndToEnd, UnplugAndReplugKeepTheHandleAndASecondUnitGetsTheNext) {
    const int unit = attach("QS0001");
    ASSERT_EQ(start(), 0);
    const DEVHANDLE first = m_notes.take().at(0).handle;

    ASSERT_TRUE(SimMachine::instance().detach(unit));
    settle();
    // The disconnect note carries the handle from the first connect, and the unit then moves to
    // the disconnected list instead of being forgotten.
    EXPECT_EQ(names(m_notes.take()), std::vector<std::string>{named("DeviceDisconnect", first)});
    EXPECT_TRUE(connected().empty());
    KxArray<unsigned> disconnected;
    m_center->getDisconnectedDevices(disconnected);
    ASSERT_EQ(disconnected.count(), 1);
    EXPECT_EQ(disconnected.at(0), first);

    attach("QS0001");
    settle();
    // The same serial gets its old handle back.
    EXPECT_EQ(names(m_notes.take()), std::vector<std::string>{named("DeviceConnect", first)});
    attach("QS0002", 0x4244);
    settle();
    EXPECT_EQ(names(m_notes.take()), std::vector<std::string>{named("DeviceConnect", first + 1)});
    EXPECT_EQ(connected(), (std::vector<DEVHANDLE>{first, first + 1}));
    // Three attaches but two devices made: the replugged unit went on with its existing device
    // object.
    EXPECT_EQ(gMade, 2);
    EXPECT_TRUE(m_center->isNameOnConnectedList("QS2L"));
}

TEST_F(DeviceCenterEndToEnd, ARefreshWithNoDeviceDisconnectsEachInAscendingHandleOrder) {
    // Two units are filed by the first scan, so their handles are known before the third arrives.
    attach("QS0001");
    attach("QS0002");
    ASSERT_EQ(start(), 0);
    const std::vector<Note> made = m_notes.take();
    ASSERT_EQ(made.size(), 2u);
    // Both units go while the device-change thread is still inside the arrival's refresh, so the
    // next refresh finds none.
    m_notes.onNote = [](const Note& note) {
        // Disconnect notes pass through the hook too; only the connect of the third unit is meant
        // to empty the machine.
        if (note.name == "DeviceConnect") {
            SimMachine::instance().detachAll();
        }
    };
    // The arrival refresh posts the connect of this unit, the hook detaches all three during that
    // call, and the refresh after it finds nothing.
    attach("QS0003");
    settle();
    // Cleared only after settle, when the other threads are waiting again and none is inside the
    // hook.
    m_notes.onNote = nullptr;
    const std::vector<Note> notes = m_notes.take();
    // One connect and three disconnects. The third unit has the highest handle, so it is last to
    // go.
    ASSERT_EQ(notes.size(), 4u);
    const DEVHANDLE third = notes[0].handle;
    EXPECT_EQ(names(notes), (std::vector<std::string>{named("DeviceConnect", third),
                                                      named("DeviceDisconnect", made[0].handle),
                                                      named("DeviceDisconnect", made[1].handle),
                                                      named("DeviceDisconnect", third)}));
    // Confirms that the order in the list above really is ascending, which the names alone do not
    // show.
    EXPECT_LT(made[0].handle, made[1].handle);
    EXPECT_LT(made[1].handle, third);
}

TEST_F(DeviceCenterEndToEnd, ADevicePresentAtEveryRefreshPostsNothing) {
    attach("QS0001");
    ASSERT_EQ(start(), 0);
    // Drops the first unit's connect note, so any later note about it would stand out.
    m_notes.take();
    const int other = attach("QS0002");
    settle();
    EXPECT_EQ(m_notes.take().size(), 1u);
    SimMachine::instance().detach(other);
    settle();
    // An arrival notice with no new unit behind it forces a refresh in which nothing has changed.
    postNotice(DBT_DEVICEARRIVAL, kUsbDevices);
    settle();
    // Three refreshes; the first unit was there for each and never spoke.
    EXPECT_EQ(lines("refreshDeviceLists(isDeviceArrival").size(), 3u);
    // The single note belongs to the second unit's removal; neither the first unit nor the empty
    // refresh added one.
    const std::vector<Note> notes = m_notes.take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].name, "DeviceDisconnect");
    EXPECT_EQ(connected().size(), 1u);
}

TEST_F(DeviceCenterEndToEnd, OnlyUsbDeviceArrivalsAndRemovalsWithTheirDataRefresh) {
    ASSERT_EQ(start(), 0);
    HWND window = m_center->notificationWindow();
    ASSERT_NE(window, nullptr);
    // The right event but no data, so there is no class to compare.
    PostMessageW(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
    PostMessageW(window, WM_DEVICECHANGE, 0x0007, 0);
    postNotice(DBT_DEVICEARRIVAL, kOtherClass);
    postNotice(DBT_DEVICEREMOVECOMPLETE, kOtherClass);
    // The right class and complete data, but an event that is neither arrival nor completed
    // removal.
    postNotice(0x8001, kUsbDevices);
    // A header too short to hold the class, and one of another device type.
    DEV_BROADCAST_HDR header{sizeof header, DBT_DEVTYP_DEVICEINTERFACE, 0};
    WinPostMessageWithPayload(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, &header, sizeof header);
    // Full size and the right class, so the device type is the only thing that can rule this one
    // out.
    DEV_BROADCAST_DEVICEINTERFACE_W volume{};
    volume.dbcc_size = sizeof volume;
    volume.dbcc_devicetype = 2;
    volume.dbcc_classguid = kUsbDevices;
    WinPostMessageWithPayload(window, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, &volume, sizeof volume);
    settle();
    // None of the seven messages above led to a refresh.
    EXPECT_TRUE(lines("refreshDeviceLists(").empty());
    // Shows that the window was handling messages all along, so the empty log above means they
    // were turned down and not left unread.
    postNotice(DBT_DEVICEREMOVECOMPLETE, kUsbDevices);
    settle();
    EXPECT_EQ(lines("refreshDeviceLists(isDeviceArrival false)").size(), 1u);
}

TEST_F(DeviceCenterEndToEnd, SuspendClosesAndDisconnectsItsOwnNoticeIsAbsorbedAndResumeRescans) {
    attach("QS0001");
    ASSERT_EQ(start(), 0);
    const DEVHANDLE unit = m_notes.take().at(0).handle;
    // Making the unit active opens it, which gives the suspend something to close.
    ASSERT_EQ(m_center->setActiveDevice(unit, false), 0);
    ScriptedDevice* scripted = device(unit);
    ASSERT_NE(scripted, nullptr);
    EXPECT_EQ(scripted->opens, 1);
    // Removes what the activation posted, so the next take holds the suspend's notes alone.
    m_notes.take();

    SimMachine::instance().suspend();
    settle();
    // The active device is reset to 0 before the disconnect is announced, so a listener never
    // hears of a disconnected unit that is still active.
    EXPECT_EQ(names(m_notes.take()),
              (std::vector<std::string>{named("ActiveDevice", 0), named("DeviceDisconnect", unit)}));
    EXPECT_EQ(scripted->closes, 1);
    EXPECT_EQ(m_center->getActiveDevice(), 0u);
    EXPECT_TRUE(connected().empty());

    // The device-change notice that the suspend itself brings changes nothing.
    postNotice(DBT_DEVICEARRIVAL, kUsbDevices);
    settle();
    // One logged line shows that the notice did arrive and was turned away, so the lack of notes
    // is not due to a lost message.
    EXPECT_EQ(lines("fIgnoreDeviceRefresh").size(), 1u);
    EXPECT_TRUE(m_notes.take().empty());

    SimMachine::instance().resume();
    settle();
    // The unit comes back under its old handle, as after a replug.
    EXPECT_EQ(names(m_notes.take()), std::vector<std::string>{named("DeviceConnect", unit)});
    EXPECT_EQ(connected(), std::vector<DEVHANDLE>{unit});
}

// A module of the library's name elsewhere than the maker's folder is never loaded; without one
// there the center runs its window and lists nothing.
TEST_F(DeviceCenterFixture, TheLibraryIsLoadedFromTheMakersFolderOnly) {
    // This test uses the base fixture, which does not install the library, so the copies made here
    // are the only ones in reach.
    KxTestFolder working;
    std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, working.host("Vaderadado.so"));
    std::filesystem::copy_file(KX_SIM_VADERADADO_MODULE, working.host("Vaderadado.dll"));
    const std::filesystem::path before = std::filesystem::current_path();
    // The working directory is a place where a load by bare name could find the module. It has to
    // be set before start, which does the loading.
    std::filesystem::current_path(working.host());
    attach("QS0001");
    const KxErr result = start();
    // The result is held back until the directory is restored. The directory belongs to the whole
    // process, and the working folder goes away at the end of the test.
    std::filesystem::current_path(before);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(m_center->isLibraryLoaded());
    EXPECT_NE(m_center->notificationWindow(), nullptr);
    attach("QS0002");
    settle();
    // The window still takes the arrival and refreshes; with no library the refresh has nothing to
    // list.
    EXPECT_EQ(lines("refreshDeviceLists(isDeviceArrival true)").size(), 1u);
    EXPECT_TRUE(connected().empty());
    EXPECT_TRUE(m_notes.take().empty());
    EXPECT_EQ(gMade, 0);
    EXPECT_EQ(m_center->loadVaderadado(), -9001);
}

// A common application-data folder that cannot be found loads nothing, although the library is
// installed there.
TEST_F(DeviceCenterFixture, AFailedFolderQueryLoadsNothing) {
    std::string root = m_root;
    // Grows by 17 characters a step until the path has at least 300, past the 260 of MAX_PATH. A
    // root of 40 characters ends at 312 after 16 steps.
    while (root.size() < 300) {
        root += "/deep-folder-name";
    }
    std::filesystem::create_directories(root);
    setenv("KX_MACHINE_ROOT", root.c_str(), 1);
    // Both the environment and m_root move to the deep folder, so installLibrary puts the module
    // under the root that the center is told to use. The load then fails because of the folder
    // query and not because the module is absent.
    m_root = root;
    installLibrary();
    attach("QS0001");
    EXPECT_EQ(start(), 0);
    EXPECT_FALSE(m_center->isLibraryLoaded());
    EXPECT_EQ(m_center->loadVaderadado(), -9001);
    EXPECT_TRUE(connected().empty());
}

} // namespace
