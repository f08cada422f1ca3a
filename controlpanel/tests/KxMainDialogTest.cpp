// The panel's window on a machine with floor units on the driver transport: the interface
// library and its back-end installed in the machine root, the USB driver in the kernel stand-in
// and the units' own USB faces. The dialog runs modeless and is driven as a person would.

#include "controlpanel/KxMainDialog.h"
#include "controlpanel/Conduit2Device.h"
#include "controlpanel/Conduit2DeviceBag.h"
#include "controlpanel/KxDriverTabController.h"
#include "controlpanel/KxOsVersion.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/dialogs/WinCommCtrl.h"
#include "platform/kernel/KxKernelHost.h"
#include "platform/win32/KxClock.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFolders.h"
#include "platform/win32/WinHook.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinRegistry.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/machine/SimMachine.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxTestFolder.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "vaderadado/common/VaderadadoLittleEndian.h"
#include "vaderadado/common/VaderadadoMessageHeader.h"

#include "controlpanel/tests/KxTestApplication.h"
#include "platform/dialogs/qt/WinDialogView.h"

#include <QtCore/QDir>
#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QSlider>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

using Tab = KxDriverTabController;

// Called by open() before the panel is constructed, so the library is in the machine root when the
// panel looks for it. It may run several times in one test, so each step has to succeed when its
// result is already there.
void installLibrary() {
    const std::string folder = WinMachineRoot() + "/ProgramData/Tarsel/Vaderadado";
    std::filesystem::create_directories(folder);
    // A copy renamed into place: the library an earlier test loaded may still be mapped, and
    // writing over its file would change the code its threads run.
    const std::string staged = folder + "/Vaderadado.so.new";
    // The staged name is in the target folder, so the rename below stays within one file system.
    // Overwriting lets a staged file left by an interrupted run be replaced instead of raising an
    // exception.
    std::filesystem::copy_file(KX_VADERADADO_MODULE, staged,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::rename(staged, folder + "/Vaderadado.so");
}

// Returns the id the machine gives the unit. Zero counts as failure for the caller, who also has
// to detach the unit by this id later.
int attachFloorUnit(std::uint16_t productId, const char* serial) {
    SimMachine::DeviceSpec described;
    described.productId = productId;
    described.usbFace = true;
    described.serial = serial;
    described.transport = SimMachine::Transport::Driver;
    return SimMachine::instance().attach(described);
}

// Dispatches what is queued and returns once the queue is empty, without waiting for later
// messages; use runFor() when a timer has to fire. PM_REMOVE is essential, since a message left in
// the queue would be found again on the next pass and the loop would not end.
void drain() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        DispatchMessageW(&message);
    }
}

// Lets `ms` of clock time pass with the dialog's loop running.
void runFor(DWORD ms) {
    // The clock counts nanoseconds, so 100 ms becomes 100,000,000. Widening before the
    // multiplication matters: in 32 bits anything from 4295 ms up would wrap.
    const std::uint64_t end = KxClock::now() + std::uint64_t{ms} * 1000000;
    while (KxClock::now() < end) {
        MSG message;
        // GetMessageW waits for a message, and the clock is looked at again only after it returns.
        // The call can therefore run past the end by the gap to the next message, so tests should
        // leave a margin around the times they check.
        if (GetMessageW(&message, nullptr, 0, 0) > 0) {
            DispatchMessageW(&message);
        }
    }
}

// Keeps the real dialog's behaviour and adds a record of the command ids it receives, in order of
// arrival. CtrlTabReachesTheDialogThroughTheHook compares that record.
class TestPanel : public KxMainDialog {
public:
    explicit TestPanel(std::uint16_t productId) : KxMainDialog(nullptr, nullptr, productId, 0) {}
    bool onCommand(int id) override {
        // Recorded before the base class handles it, so an id appears even when the base returns
        // false.
        commands.push_back(id);
        return KxMainDialog::onCommand(id);
    }
    std::vector<int> commands;
};

// Asks the unit through the device object instead of reading the slider, which lets a test tell a
// value that was sent from one that is merely shown. A failed request is reported without stopping
// the test; the initial 0 lies outside the slider's range of 1 to 6.
std::uint32_t packetsOf(Conduit2Device* device) {
    std::uint32_t value = 0;
    EXPECT_FALSE(vaderadadoFailed(device->getPacketsPerQuantum(value)));
    return value;
}

// Reads the data attached to the selected entry, so tests compare numbers such as 48000 and do not
// depend on the displayed text. The control's current value picks the entry and the last argument
// receives its data; -1 remains if nothing is written there.
LONG_PTR selectedData(KxDialog& dialog, int id) {
    std::intptr_t data = -1;
    dialog.control(id).command(3, dialog.control(id).getValue(), 0, 0, 0, nullptr, &data);
    return data;
}

// Has to run before the panel opens, because the panel chooses its controls by this version. A
// failed ASSERT_EQ here returns from this helper but not from the calling test, which is why the
// caller checks the resulting level itself.
void setOsVersion(DWORD major, DWORD minor, DWORD servicePack) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", &key));
    RegSetValueExA(key, "CurrentMajorVersionNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&major), 4);
    RegSetValueExA(key, "CurrentMinorVersionNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&minor), 4);
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Windows", &key));
    RegSetValueExA(key, "CSDVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&servicePack), 4);
    RegCloseKey(key);
}

// Runs after each Panel test, including those that set no version, so deleting a value that does
// not exist is not treated as an error. The keys themselves stay; the values are what must not
// reach the next test.
void clearOsVersion() {
    HKEY key = nullptr;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", &key) ==
        ERROR_SUCCESS) {
        RegDeleteValueA(key, "CurrentMajorVersionNumber");
        RegDeleteValueA(key, "CurrentMinorVersionNumber");
        RegCloseKey(key);
    }
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Windows", &key) ==
        ERROR_SUCCESS) {
        RegDeleteValueA(key, "CSDVersion");
        RegCloseKey(key);
    }
}

// Holds one machine with a floor unit, any extra units a test attaches and at most one panel. A
// test calls attach() first, then open(), works the controls and ends with close(); TearDown()
// takes everything apart in the opposite order.
class Panel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(0, m_machine.id());
        // The family id is shared by the whole process and an earlier bag may have changed it, so
        // each test starts from the same value.
        KxFamilyId() = 0x4241;
        WinSetDialogIdleHandler(nullptr);
        // Throws away message boxes recorded by an earlier test; a test that expects exactly one
        // box would otherwise count those too.
        WinTakeDialogBoxes();
        initControls();
    }
    void TearDown() override {
        // The panel goes first, while its units are still attached and able to answer whatever its
        // destruction sends.
        m_panel.reset();
        clearOsVersion();
        for (int id : m_extra) {
            // The error count is read before detach(), because afterwards the id no longer leads
            // to an attached unit. A null result skips the check.
            if (const auto usb = SimMachine::instance().usbDevice(id)) {
                EXPECT_EQ(0u, usb->protocolErrors());
            }
            SimMachine::instance().detach(id);
        }
        if (const auto usb = SimMachine::instance().usbDevice(m_machine.id())) {
            EXPECT_EQ(0u, usb->protocolErrors());
        }
        if (auto face = m_machine.face()) {
            EXPECT_EQ(0u, face->protocolErrors());
        }
        m_machine.stop();
        // Holds only when the extra units are detached and the machine has stopped, so it comes
        // last. A device still counted here would be carried into the next test.
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
    }
    static void initControls() {
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
        InitCommonControlsEx(&controls);
    }
    // Remembers the id so that TearDown() checks and detaches the unit. An id of zero fails the
    // assertion and is not stored.
    void attach(std::uint16_t productId, const char* serial) {
        const int id = attachFloorUnit(productId, serial);
        ASSERT_NE(0, id);
        m_extra.push_back(id);
    }
    // The returned reference is valid until m_panel is reset or replaced. The new panel is built
    // before the assignment destroys an old one, so a test that opens several panels in a loop
    // resets m_panel first to keep two from existing together.
    TestPanel& open(std::uint16_t productId = 16961, bool library = true) {
        if (library) {
            installLibrary();
        }
        m_panel = std::make_unique<TestPanel>(productId);
        EXPECT_EQ(kKxDlgOk, m_panel->runModeless());
        // Handles the messages queued while opening, so that tests start from a settled dialog.
        drain();
        return *m_panel;
    }
    // Clicks the given button as a user would and requires the window to be gone afterwards. The
    // TestPanel object outlives its window and is destroyed by a later reset or by TearDown().
    void close(int button) {
        WinUserClick(m_panel->control(button).window());
        drain();
        EXPECT_EQ(nullptr, m_panel->window());
    }
    // Takes the entries from the combo box window itself, so the result is what the list really
    // shows.
    std::vector<std::u16string> listItems() {
        WinComboState state;
        WinComboStateOf(m_panel->control(KxMainDialog::kDeviceList).window(), state);
        return state.items;
    }

    // Members are destroyed in reverse order of declaration: the panel goes before the machine,
    // and the machine before the virtual time it was created under. Keep this order when adding
    // members.
    KxVirtualTimeScope m_time;
    KxDriverTransportMachine m_machine{{}, false, true};
    std::vector<int> m_extra;
    std::unique_ptr<TestPanel> m_panel;
};

TEST_F(Panel, TheRequestedProductIdChoosesTheUnitElseTheOrderedList) {
    attach(0x4242, "DRV2");
    const struct {
        std::uint16_t requested;
        // 16961 is 0x4241 and 16962 is 0x4242, so the first two rows name an attached unit. 0 and
        // 0x5057 match neither, and both fall back to the first unit of the list, 0x4241.
        std::uint32_t selected;
    } rows[] = {{16961, 0x4241}, {16962, 0x4242}, {0, 0x4241}, {0x5057, 0x4241}};
    for (const auto& row : rows) {
        TestPanel& panel = open(row.requested);
        ASSERT_NE(nullptr, KxMainDialog::currentDevice());
        // The product id is compared by its low 16 bits, the width of the requested id.
        EXPECT_EQ(row.selected, KxMainDialog::currentDevice()->productId() & 0xFFFF) << row.requested;
        EXPECT_EQ((std::vector<std::u16string>{u"RIVO QS2 Floor", u"RIVO QS2 Floor 2"}).size(),
                  listItems().size());
        EXPECT_TRUE(IsWindowVisible(panel.control(KxMainDialog::kTabs).window()));
        EXPECT_TRUE(IsWindowVisible(panel.control(KxMainDialog::kPicture).window()));
        EXPECT_NE(nullptr, panel.control(KxMainDialog::kPicture).handle()) << "the unit's PNG picture";
        close(IDCANCEL);
        m_panel.reset();
    }
}

TEST_F(Panel, TwoUnitsOfOneProductShowTheirIndexTexts) {
    // Has the same product id as the machine's own unit, so a product name could not tell the two
    // entries apart and the list shows 0 and 1 instead.
    attach(0x4241, "DRV2");
    open();
    ASSERT_EQ(2u, listItems().size());
    EXPECT_EQ((std::vector<std::u16string>{u"0", u"1"}), listItems());
    close(IDCANCEL);
}

TEST_F(Panel, TheTitleTheLayoutAndTheDefaultsOfAUnitThatHasNoFormat) {
    TestPanel& panel = open();
    char16_t title[128];
    GetWindowTextW(panel.window(), title, 128);
    EXPECT_EQ(std::u16string(u"Orvex Control Panel - 1.4.0.0"), title);
    EXPECT_NE(0, GetWindowLongPtrW(panel.control(Tab::kPackets).window(), GWL_STYLE) & 0x80400);
    // The slider's own state is read here, and its position has to equal what the unit reports,
    // not a fixed number.
    WinTrackbarState track;
    ASSERT_TRUE(WinTrackbarStateOf(panel.control(Tab::kPackets).window(), track));
    EXPECT_EQ(1, track.minimum);
    EXPECT_EQ(6, track.maximum);
    EXPECT_EQ(static_cast<int>(packetsOf(KxMainDialog::currentDevice())), track.position);
    // The unit answers no default format: the lists show 48000 Hz and 24 bit.
    EXPECT_EQ(48000, selectedData(panel, Tab::kSampleRate));
    EXPECT_EQ(24, selectedData(panel, Tab::kBitDepth));
    EXPECT_EQ(24, selectedData(panel, Tab::kAsioBits));
    for (int hidden : std::initializer_list<int>{
             KxMainDialog::kRevert, KxMainDialog::kVersion, KxMainDialog::kEsn, Tab::kAsioFrames,
             Tab::kOperatingAt, Tab::kLockFormat, Tab::kConverter, KxMainDialog::kNoDevices}) {
        EXPECT_FALSE(panel.control(hidden).isVisible()) << hidden;
    }
    // Filling the lists with defaults must not count as a change by the user, so there is nothing
    // to apply yet.
    EXPECT_FALSE(panel.control(KxMainDialog::kApply).isEnabled());
    char text[64];
    std::size_t size = sizeof text;
    panel.control(Tab::kAsioGroupBox).getText(text, size);
    EXPECT_STREQ("ASIO Buffer Size", text);
    close(IDOK);
}

TEST_F(Panel, MovingTheSliderSendsThePacketsAtOnceAndRevertSendsTheBaselineBack) {
    TestPanel& panel = open();
    Conduit2Device* device = KxMainDialog::currentDevice();
    const std::uint32_t baseline = packetsOf(device);
    HWND slider = panel.control(Tab::kPackets).window();
    // The baseline is whatever the unit reports, so the step goes in the direction that has room:
    // 3 moves to 4, while 6, the upper end, moves to 5. A step against the end would change
    // nothing and send nothing.
    WinUserScroll(slider, baseline < 6 ? TB_LINEDOWN : TB_LINEUP);
    const std::uint32_t moved = baseline < 6 ? baseline + 1 : baseline - 1;
    EXPECT_EQ(moved, packetsOf(device)) << "sent at once";
    EXPECT_TRUE(panel.control(KxMainDialog::kApply).isEnabled());
    EXPECT_TRUE(panel.control(KxMainDialog::kRevert).isEnabled());

    WinUserClick(panel.control(KxMainDialog::kRevert).window());
    EXPECT_EQ(baseline, packetsOf(device));
    // Revert has to restore the slider as well as the unit, or the two would disagree.
    EXPECT_EQ(static_cast<int>(baseline), panel.control(Tab::kPackets).getValue());
    EXPECT_FALSE(panel.control(KxMainDialog::kApply).isEnabled());

    // Apply makes the moved value the baseline Revert goes back to.
    WinUserDrag(slider, 6);
    WinUserClick(panel.control(KxMainDialog::kApply).window());
    EXPECT_FALSE(panel.control(KxMainDialog::kRevert).isEnabled());
    // With 6 applied, dragging to 1 sends 1 at once, and Revert then returns to 6 and not to the
    // value the panel opened with.
    WinUserDrag(slider, 1);
    EXPECT_EQ(1u, packetsOf(device));
    WinUserClick(panel.control(KxMainDialog::kRevert).window());
    EXPECT_EQ(6u, packetsOf(device));
    close(IDCANCEL);
}

TEST_F(Panel, CancelSendsTheBaselineBackBeforeTheWindowCloses) {
    std::uint32_t baseline = 0;
    {
        TestPanel& panel = open();
        baseline = packetsOf(KxMainDialog::currentDevice());
        // Picks a target that differs from the baseline: 4 when it is 1, otherwise 1. Without a
        // real change, Cancel would have nothing to undo and the test would prove nothing.
        WinUserDrag(panel.control(Tab::kPackets).window(), baseline == 1 ? 4 : 1);
        close(IDCANCEL);
    }
    // Destroys the panel and what it holds before the test opens the unit itself.
    m_panel.reset();
    Conduit2DeviceBag bag;
    ASSERT_EQ(1u, bag.count());
    // A fresh device object asks the unit directly, so the value cannot come from anything the
    // closed panel remembered. The bag is declared first and so outlives the device made from it.
    Conduit2Device device(bag, bag.descriptor(0));
    EXPECT_EQ(baseline, packetsOf(&device));
}

TEST_F(Panel, ChangingUnitsSendsTheOldUnitItsBaselineFirst) {
    attach(0x4242, "DRV2");
    TestPanel& panel = open(16961);
    // This pointer is used again after the selection changes, so the panel has to keep the old
    // unit's device alive when it switches.
    Conduit2Device* first = KxMainDialog::currentDevice();
    const std::uint32_t baseline = packetsOf(first);
    HWND slider = panel.control(Tab::kPackets).window();
    WinUserDrag(slider, baseline == 1 ? 5 : 1);
    // Proves that the drag reached the unit. If it had not, the later comparison with the baseline
    // would pass without any restoring.
    ASSERT_NE(baseline, packetsOf(first));

    WinUserSelect(panel.control(KxMainDialog::kDeviceList).window(), 1);
    ASSERT_NE(first, KxMainDialog::currentDevice());
    EXPECT_EQ(baseline, packetsOf(first)) << "the old unit got its baseline back";
    // The pending change belonged to the old unit and must not carry over to the new one.
    EXPECT_FALSE(panel.control(KxMainDialog::kApply).isEnabled());
    close(IDCANCEL);
}

TEST_F(Panel, FromVistaOnTheFormatListsGiveWayToTheSoundPanelButton) {
    struct Row {
        DWORD major, minor, servicePack;
        bool lists;
    };
    // Version 5.1 keeps the lists; 6.0 and 10.0 hide them and show the button with its text.
    for (const Row& row : {Row{5, 1, 0x200, true}, Row{6, 0, 0, false}, Row{10, 0, 0, false}}) {
        setOsVersion(row.major, row.minor, row.servicePack);
        // Checks that the registry values took effect before the panel is judged by them: the
        // lists belong to levels up to 11.
        ASSERT_EQ(row.lists, KxGetOsVersionLevel(nullptr, nullptr, nullptr) <= 11);
        TestPanel& panel = open();
        for (int id : {Tab::kSampleRateLabel, Tab::kSampleRate, Tab::kBitDepthLabel, Tab::kBitDepth}) {
            EXPECT_EQ(row.lists, panel.control(id).isVisible()) << id << " at " << row.major;
        }
        EXPECT_EQ(!row.lists, panel.control(Tab::kSoundPanelButton).isVisible());
        EXPECT_EQ(!row.lists, panel.control(Tab::kSoundPanelText).isVisible());
        close(IDCANCEL);
        m_panel.reset();
    }
}

TEST_F(Panel, TheSoundPanelButtonReportsThatTheSoundPanelCannotRun) {
    TestPanel& panel = open();
    WinUserClick(panel.control(Tab::kSoundPanelButton).window());
    // Message boxes are recorded instead of waiting for an answer, and this call hands over those
    // recorded since SetUp() emptied the record.
    const auto boxes = WinTakeDialogBoxes();
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ(u"Tarsel Audio-MIDI Devices", boxes[0].caption);
    EXPECT_EQ(
        u"Unable to run the Sounds and Audio Devices Control Panel.\nTry running from the main Vista Control "
        u"Panel window.",
        boxes[0].text);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONERROR), boxes[0].type);
    close(IDCANCEL);
}

TEST_F(Panel, CtrlTabReachesTheDialogThroughTheHook) {
    TestPanel& panel = open();
    WinUserKey(panel.window(), VK_TAB, true, false);
    drain();
    WinUserKey(panel.window(), VK_TAB, true, true);
    drain();
    WinUserKey(panel.window(), VK_TAB, false, false);
    drain();
    // Exactly two commands are expected: Ctrl+Tab gives the next-tab command, adding Shift gives
    // the previous-tab one, and the plain Tab pressed last adds none.
    EXPECT_EQ((std::vector<int>{KxMainDialog::kNextTabCommand, KxMainDialog::kPreviousTabCommand}),
              panel.commands);
    EXPECT_EQ(0, panel.control(KxMainDialog::kTabs).getValue()) << "one page: nowhere to go";
    close(IDCANCEL);
}

TEST_F(Panel, TheFormatIsReadAgainEveryTwoSeconds) {
    TestPanel& panel = open();
    IKxDlgCtrl& rates = panel.control(Tab::kSampleRate);
    runFor(100);
    // A change by code is not sent and makes nothing dirty; the refresh puts the unit's back.
    rates.setValue(0);
    ASSERT_EQ(44100, selectedData(panel, Tab::kSampleRate));
    // About 1900 ms have passed since opening, just short of the two-second refresh, so the value
    // set by code is still there.
    runFor(1800);
    EXPECT_EQ(44100, selectedData(panel, Tab::kSampleRate)) << "not yet";
    // Now at about 2300 ms, past the refresh, and the list is back at 48000.
    runFor(400);
    EXPECT_EQ(48000, selectedData(panel, Tab::kSampleRate));
    close(IDCANCEL);
}

TEST_F(Panel, WithoutUnitsTheNoticeShowsAndTheTabIsHidden) {
    // The machine still has its floor unit, but no interface library is installed for this test,
    // so the panel has no way to list it.
    TestPanel& panel = open(16961, false);
    EXPECT_EQ(nullptr, KxMainDialog::currentDevice());
    EXPECT_TRUE(panel.control(KxMainDialog::kNoDevices).isVisible());
    EXPECT_FALSE(panel.control(KxMainDialog::kDeviceList).isVisible());
    EXPECT_FALSE(panel.control(KxMainDialog::kTabs).isVisible());
    EXPECT_FALSE(panel.control(KxMainDialog::kPicture).isVisible());
    EXPECT_FALSE(panel.control(Tab::kPackets).isEnabled());
    // OK must also close the dialog when there is no current device to apply anything to.
    close(IDOK);
}

// The geometry of a window in its parent's client area, as the model has it.
QRect modelRect(HWND window) {
    RECT own{}, outer{};
    GetWindowRect(window, &own);
    GetWindowRect(GetParent(window), &outer);
    // Both rectangles are in screen coordinates, so the difference is the position inside the
    // parent: 130 against 100 gives 30. The right and bottom edges of a RECT are exclusive, so
    // plain subtraction gives width and height.
    return QRect(own.left - outer.left, own.top - outer.top, own.right - own.left, own.bottom - own.top);
}

// The panel with one floor unit through the Qt view, saved to the build folder for people to
// look at; the main controls stand where the template puts them.
TEST_F(Panel, TheQtViewShowsThePanelWhereTheModelHasIt) {
    // Qt needs its application object before the first widget is created, so this comes before the
    // view is installed and the panel opened.
    KxTestApplication();
    WinDialogView::install(WinDialogView::Options{});
    TestPanel& panel = open();
    // Brings the widgets up to date with the model. Repeat it after each change to the model and
    // before reading a widget, as the steps below do.
    WinDialogView::sync();
    QWidget* window = WinDialogView::widgetOf(panel.window());
    ASSERT_NE(nullptr, window);
    EXPECT_EQ(QSize(546, 508), window->size());
    EXPECT_EQ(QString("Orvex Control Panel - 1.4.0.0"), window->windowTitle());
    for (int id : std::initializer_list<int>{KxMainDialog::kPicture, Tab::kPackets, IDOK, IDCANCEL,
                                             KxMainDialog::kApply, KxMainDialog::kTabs}) {
        HWND control = panel.control(id).window();
        QWidget* shown = WinDialogView::widgetOf(control);
        ASSERT_NE(nullptr, shown) << id;
        EXPECT_EQ(modelRect(control), shown->geometry()) << id;
        // isVisibleTo() asks whether the control would show along with its window, so the answer
        // does not depend on the window itself being on a screen.
        EXPECT_TRUE(shown->isVisibleTo(window)) << id;
    }
    auto* list =
        qobject_cast<QComboBox*>(WinDialogView::widgetOf(panel.control(KxMainDialog::kDeviceList).window()));
    ASSERT_NE(nullptr, list);
    // For the combo boxes just the top left corner has to agree; their size is left to the view.
    EXPECT_EQ(modelRect(panel.control(KxMainDialog::kDeviceList).window()).topLeft(),
              list->geometry().topLeft());
    EXPECT_EQ(QString("RIVO QS2 Floor"), list->currentText());
    auto* bits = qobject_cast<QComboBox*>(WinDialogView::widgetOf(panel.control(Tab::kAsioBits).window()));
    ASSERT_NE(nullptr, bits);
    EXPECT_EQ(modelRect(panel.control(Tab::kAsioBits).window()).topLeft(), bits->geometry().topLeft());
    EXPECT_EQ(QString("24 bit"), bits->currentText());
    auto* slider = qobject_cast<QSlider*>(WinDialogView::widgetOf(panel.control(Tab::kPackets).window()));
    ASSERT_NE(nullptr, slider);
    EXPECT_EQ(panel.control(Tab::kPackets).getValue(), slider->value());
    EXPECT_FALSE(WinDialogView::widgetOf(panel.control(KxMainDialog::kApply).window())->isEnabled());

    // A person's slider step reaches the unit and the view shows Apply enabled.
    const std::uint32_t before = packetsOf(KxMainDialog::currentDevice());
    slider->triggerAction(before < 6 ? QAbstractSlider::SliderSingleStepAdd
                                     : QAbstractSlider::SliderSingleStepSub);
    drain();
    WinDialogView::sync();
    EXPECT_NE(before, packetsOf(KxMainDialog::currentDevice()));
    EXPECT_TRUE(WinDialogView::widgetOf(panel.control(KxMainDialog::kApply).window())->isEnabled());
    // Puts the unit back to its baseline, so the saved picture shows the panel without a pending
    // change.
    WinUserClick(panel.control(KxMainDialog::kRevert).window());
    WinDialogView::sync();

    QDir().mkpath(KX_SCREENSHOT_DIR);
    const QString picture = QString(KX_SCREENSHOT_DIR) + "/control-panel.png";
    ASSERT_TRUE(WinDialogView::save(panel.window(), picture));
    // Loaded again from the file, so the checks below judge what was really written. Its size
    // equals the window's, so the picture is not scaled.
    QImage image(picture);
    EXPECT_EQ(QSize(546, 508), image.size());
    // The unit's picture is drawn: its middle is not the face colour.
    const QRect pictureRect = modelRect(panel.control(KxMainDialog::kPicture).window());
    EXPECT_NE(QColor(240, 240, 240), image.pixelColor(pictureRect.center()));
    close(IDCANCEL);
    WinDialogView::uninstall();
}

// A test interface library in process: one unit whose driver answers 9 packets per quantum,
// more than the slider's range, and no other exchange.
namespace testlibrary {

// Collects the code of each request the panel sends, including those answered with an error. It is
// shared by the whole process, so the test clears it before use.
std::vector<std::uint32_t> gCodes;

VaderadadoResult init() {
    return VADERADADO_OK;
}
VaderadadoResult cleanup() {
    return VADERADADO_OK;
}
VaderadadoResult version(std::uint32_t* v) {
    *v = 0x01000000;
    return VADERADADO_OK;
}
VaderadadoResult count(std::uint32_t* n, std::uint32_t* size) {
    *n = 1;
    *size = Conduit2DeviceBag::kDescriptorSize;
    return VADERADADO_OK;
}
VaderadadoResult descriptors(std::uint8_t* buffer, std::uint32_t length) {
    if (length < Conduit2DeviceBag::kDescriptorSize) {
        return VADERADADO_ERR_DEVICE_IO;
    }
    // Clearing first makes every field that is not set below read as zero.
    std::memset(buffer, 0, Conduit2DeviceBag::kDescriptorSize);
    vaderadadoStoreU32(buffer + 12, 0x4241);
    // Ten bytes: the nine characters of the name and its terminating zero.
    std::memcpy(buffer + 20, "Test Unit", 10);
    return VADERADADO_OK;
}
VaderadadoResult openPipe(std::uint32_t, VaderadadoPipe* pipe) {
    // The address of a static variable serves as the pipe: it is not null and stays valid for the
    // whole run. Nothing here reads through it.
    static int token = 0;
    *pipe = &token;
    return VADERADADO_OK;
}
VaderadadoResult closePipe(VaderadadoPipe) {
    return VADERADADO_OK;
}
VaderadadoResult message(VaderadadoPipe, const std::uint8_t* request, std::uint8_t* reply, std::uint32_t size,
                         std::uint32_t*) {
    VaderadadoMessageHeader header;
    VaderadadoMessageHeader::read(request, size, header);
    gCodes.push_back(header.code);
    // The value is four bytes at offset 12, so a reply needs at least 16. Other codes fail, which
    // leaves the panel to its defaults.
    if (header.code != IM_AUDIO_GET_PPQ || size < 16) {
        return VADERADADO_ERR_DEVICE_IO;
    }
    vaderadadoStoreU32(reply + 12, 9);
    return VADERADADO_OK;
}

} // namespace testlibrary

TEST(PanelOnATestLibrary, NinePacketsShowAsSixAndNothingIsSentBack) {
    KxVirtualTimeScope time;
    KxTestFolder root;
    namespace t = testlibrary;
    t::gCodes.clear();
    // The family a bag keeps is process-wide: an earlier bag may have moved it to 0x4242.
    KxFamilyId() = 0x4241;
    // Registers the functions under the library's name, so no file has to be installed. The casts
    // to void* remove type checking: a signature that differs from what the caller expects
    // compiles and then fails at run time.
    HMODULE library = WinRegisterModule(
        u"Vaderadado.dll", {{"VaderadadoInit", reinterpret_cast<void*>(t::init)},
                            {"VaderadadoCleanup", reinterpret_cast<void*>(t::cleanup)},
                            {"VaderadadoGetVersion", reinterpret_cast<void*>(t::version)},
                            {"VaderadadoGetDescriptorCount", reinterpret_cast<void*>(t::count)},
                            {"VaderadadoGetDescriptors", reinterpret_cast<void*>(t::descriptors)},
                            {"VaderadadoOpenPipe", reinterpret_cast<void*>(t::openPipe)},
                            {"VaderadadoClosePipe", reinterpret_cast<void*>(t::closePipe)},
                            {"VaderadadoMessage", reinterpret_cast<void*>(t::message)}});
    ASSERT_NE(nullptr, library);
    {
        // The inner scope destroys the panel before the requests are examined and before the
        // module it calls is unregistered.
        TestPanel panel(16961);
        ASSERT_EQ(kKxDlgOk, panel.runModeless());
        drain();
        // The unit's 9 lies beyond the slider's upper end and is shown as 6. That difference must
        // not count as a change, or Apply would be enabled and 6 sent to the unit.
        EXPECT_EQ(6, panel.control(Tab::kPackets).getValue());
        EXPECT_FALSE(panel.control(KxMainDialog::kApply).isEnabled());
        // Every other exchange failed: the defaults stand.
        EXPECT_EQ(1024, selectedData(panel, Tab::kAsioFrames));
        EXPECT_EQ(32, selectedData(panel, Tab::kAsioBits));
        EXPECT_EQ(48000, selectedData(panel, Tab::kSampleRate));
        EXPECT_EQ(24, selectedData(panel, Tab::kBitDepth));
        WinUserClick(panel.control(IDCANCEL).window());
        drain();
    }
    // Checked after Cancel and the panel's destruction, so a value sent while closing would be
    // caught as well.
    for (std::uint32_t code : t::gCodes) {
        EXPECT_NE(static_cast<std::uint32_t>(IM_AUDIO_SET_PPQ), code) << "nothing changed, nothing sent";
    }
    // Shows that the panel did ask for the packets. With an empty record the loop above would pass
    // without testing anything.
    EXPECT_NE(t::gCodes.end(), std::find(t::gCodes.begin(), t::gCodes.end(), IM_AUDIO_GET_PPQ));
    WinUnregisterModule(library);
}

} // namespace
