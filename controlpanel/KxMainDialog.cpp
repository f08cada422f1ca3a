/*
 * Builds a modal device panel, keeps one device current and passes most later work to the driver
 * tab controller. Initialization opens the device bag, wraps each descriptor in a device, fills
 * the list, picks a starting entry and then runs the same switch routine a person's choice
 * triggers. That routine sets the current device, which other code reads through the static
 * accessors, and refreshes the tab. Commands, control changes, events and timer ticks are
 * forwarded from here. Teardown runs in the reverse order of ownership: controller, devices, then
 * bag.
 */
#include "controlpanel/KxMainDialog.h"

#include "controlpanel/Conduit2Device.h"
#include "controlpanel/Conduit2DeviceBag.h"
#include "controlpanel/KxControlPanelApplet.h"
#include "controlpanel/KxDriverTabController.h"
#include "controlpanel/KxOsVersion.h"
#include "controlpanel/KxProductCaps.h"
#include "controlpanel/KxSemaphore.h"
#include "platform/dialogs/WinCommCtrl.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinProcess.h"

#include <cstdio>

namespace {

constexpr UINT kTitleId = 103;
constexpr UINT kTabLabelId = 107;
constexpr UINT kIconId = 110;
constexpr LONG_PTR kTrackbarStyles = 0x80400;
// Ranked by position, earliest first; compared with the low 16 bits of a device's product id.
constexpr std::uint32_t kPreferredOrder[] = {0x5057, 0x5058, 0x414D, 0x4156, 0x4157, 0x4141, 0x5059, 0x5167,
                                             0x5061, 0x5062, 0x5064, 0x5066, 0x5063, 0x5065, 0x4241, 0x4242};

// Process-wide state behind the static accessors, so only one dialog can run at a time.
// gCurrentDevice doesn't own its target, which lives in m_devices; gBag is owned here and deleted
// in onDestroy.
Conduit2Device* gCurrentDevice = nullptr;
Conduit2DeviceBag* gBag = nullptr;

// Gives an empty string when the resource is missing; text beyond 255 characters is cut off by the
// buffer.
std::u16string loadString(HINSTANCE instance, UINT id) {
    char16_t buffer[256];
    const int length = LoadStringW(instance, id, buffer, 256);
    return std::u16string(buffer, static_cast<std::size_t>(length > 0 ? length : 0));
}

std::u16string versionText(HINSTANCE instance) {
    const std::uint32_t word = KxModuleVersion(instance);
    const unsigned letter = word & 0xFF;
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>(word >> 24),
                  static_cast<int>(((word >> 20) & 0xF) * 10 + ((word >> 16) & 0xF)),
                  static_cast<int>((word >> 8) & 0xFF),
                  letter >= 'a' && letter <= 'z' ? static_cast<int>(letter - 'a' + 1) : 0);
    return WinUtf8ToUtf16(text);
}

std::uint16_t low16(std::uint32_t id) {
    return static_cast<std::uint16_t>(id & 0xFFFF);
}

} // namespace

// The controller receives this dialog while m_devices and the members declared after it are not
// yet constructed, so its constructor must not reach for them.
KxMainDialog::KxMainDialog(HINSTANCE instance, HWND owner, std::uint16_t productId, LPARAM extra)
    : KxDialog(instance, kTemplateId, owner), m_productId(productId), m_extra(extra),
      m_qbz(std::make_unique<KxSemaphore>()), m_farm(std::make_unique<KxSemaphore>()),
      m_driverTab(std::make_unique<KxDriverTabController>(*this)) {
    m_qbz->create(1, u"QBZMutex");
    m_farm->create(1, u"RivoFarmMutex");
}

// Defined here because the header only forward-declares the types its unique_ptr members delete.
KxMainDialog::~KxMainDialog() = default;

LONG_PTR KxMainDialog::run() {
    return runModal();
}

Conduit2Device* KxMainDialog::currentDevice() {
    return gCurrentDevice;
}

Conduit2DeviceBag* KxMainDialog::deviceBag() {
    return gBag;
}

bool KxMainDialog::onInitDialog() {
    // While set, onControlChanged ignores the device list; the first selection is handled by the
    // explicit call below.
    m_busy = true;
    KxDialog::onInitDialog();
    HWND window = this->window();
    // Ownership is recorded so that onDestroy removes the hook only if this dialog installed it.
    if (!messageHookInstalled()) {
        m_ownsHook = installMessageHook(window);
    }
    HICON icon = LoadIconW(instance(), MAKEINTRESOURCEW(kIconId));
    SendMessageW(window, WM_SETICON, 1, reinterpret_cast<LPARAM>(icon));
    SendMessageW(window, WM_SETICON, 0, reinterpret_cast<LPARAM>(icon));
    const std::u16string title = loadString(instance(), kTitleId) + u" - " + versionText(instance());
    impl()->setTitle(title.c_str());
    HWND tabs = control(kTabs).window();
    if (tabs != nullptr) {
        std::u16string label = loadString(instance(), kTabLabelId);
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = label.data();
        // Item 0's label; its page keeps its own name.
        TCITEMW current{};
        current.mask = TCIF_PARAM;
        // The label is changed by replacing the item, so its lParam is read first and carried over
        // to the new one. Deleting before reading would lose it.
        SendMessageW(tabs, TCM_GETITEMW, 0, reinterpret_cast<LPARAM>(&current));
        SendMessageW(tabs, TCM_DELETEITEM, 0, 0);
        item.mask = TCIF_TEXT | TCIF_PARAM;
        item.lParam = current.lParam;
        SendMessageW(tabs, TCM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        // Deleting the current item leaves the tab control without a selection, so item 0 is
        // selected again.
        SendMessageW(tabs, TCM_SETCURSEL, 0, 0);
    }
    HWND trackbar = control(KxDriverTabController::kPackets).window();
    if (trackbar != nullptr) {
        SetWindowLongPtrW(trackbar, GWL_STYLE, GetWindowLongPtrW(trackbar, GWL_STYLE) | kTrackbarStyles);
    }
    for (int id : {kRevert, kVersion, kPicture, kEsn}) {
        control(id).show(false);
    }
    gCurrentDevice = nullptr;
    m_driverTab->initialize();
    fillDeviceList();
    selectInitialDevice();
    // Setting the list's value from code doesn't trigger a switch, so it is done by hand. It must
    // follow the controller's initialization, because it calls apply and refresh on it.
    deviceSelectionChanged();
    impl()->startTimer(kTimerMs);
    updateApplyRevert();
    m_busy = false;
    return true;
}

void KxMainDialog::fillDeviceList() {
    gBag = new Conduit2DeviceBag;
    // On failure the bag stays allocated until onDestroy and the list stays empty, which leads to
    // the no-devices notice.
    if (vaderadadoFailed(gBag->status())) {
        return;
    }
    for (std::uint32_t i = 0; i < gBag->count(); ++i) {
        m_devices.push_back(std::make_unique<Conduit2Device>(*gBag, gBag->descriptor(i)));
    }
    IKxDlgCtrl& list = control(kDeviceList);
    for (std::size_t i = 0; i < m_devices.size(); ++i) {
        Conduit2Device& device = *m_devices[i];
        bool shared = false;
        for (std::size_t j = 0; j < m_devices.size(); ++j) {
            // Compares full product ids: a device whose id occurs more than once is listed by its
            // index text, so that equal units can be told apart.
            shared = shared || (j != i && m_devices[j]->productId() == device.productId());
        }
        std::intptr_t index = -1;
        // The item data is a bare pointer into m_devices, so those objects must outlive the list's
        // use of them.
        list.command(1, -1, reinterpret_cast<std::intptr_t>(&device), 0, 0,
                     shared ? device.indexText() : device.name(), &index);
        // The first match wins, and a failed insert leaves index at -1, so a later match can still
        // be taken. A request for 0x5057 matches any id whose low 16 bits are 0x5057.
        if (m_preferred < 0 && m_productId != 0 && low16(device.productId()) == m_productId) {
            m_preferred = static_cast<int>(index);
        }
    }
}

void KxMainDialog::selectInitialDevice() {
    IKxDlgCtrl& list = control(kDeviceList);
    std::intptr_t count = 0;
    list.command(6, 0, 0, 0, 0, nullptr, &count);
    if (count <= 0) {
        return;
    }
    int chosen = m_preferred;
    // Rank beats list position: with 0x5061 at index 0 and 0x5057 at index 1, index 1 is chosen.
    // The position in m_devices serves as the list index, so the list must keep insertion order.
    // Without any match, entry 0 is used.
    for (std::uint32_t wanted : kPreferredOrder) {
        if (chosen >= 0) {
            break;
        }
        for (std::size_t i = 0; i < m_devices.size(); ++i) {
            if (low16(m_devices[i]->productId()) == wanted) {
                chosen = static_cast<int>(i);
                break;
            }
        }
    }
    list.setValue(chosen >= 0 ? chosen : 0);
}

void KxMainDialog::deviceSelectionChanged() {
    IKxDlgCtrl& list = control(kDeviceList);
    const int index = list.getValue();
    std::intptr_t data = 0;
    Conduit2Device* device = nullptr;
    if (index >= 0 && list.command(3, index, 0, 0, 0, nullptr, &data) == kKxDlgOk) {
        device = reinterpret_cast<Conduit2Device*>(data);
    }
    // The first run always lays the window out, so an empty list shows its notice.
    static_assert(sizeof(std::intptr_t) == sizeof(Conduit2Device*), "item data holds the device");
    // Choosing the same device again does nothing, so pending changes survive it.
    if (device == gCurrentDevice && m_selectionShown) {
        return;
    }
    m_selectionShown = true;
    // Sends the baseline back before the switch, while the old device is still the current one;
    // unapplied changes don't carry over to the new device.
    m_driverTab->apply(false);
    gCurrentDevice = device;
    std::intptr_t count = 0;
    list.command(6, 0, 0, 0, 0, nullptr, &count);
    control(kNoDevices).show(count == 0);
    list.show(count != 0);
    // A null row covers both no device and a product missing from the table; either way the tabs
    // and picture are hidden.
    const KxProductCaps* row = device != nullptr ? KxLookupProductCaps(device->productId()) : nullptr;
    IKxDlgCtrl& tabs = control(kTabs);
    if (row != nullptr) {
        tabs.show(false);
        tabs.command(1, 0, row->tabWord == 0 ? 1 : 0, 0, 0, nullptr, nullptr);
        tabs.setValue(0);
        tabs.show(true);
        const std::u16string picture = WinUtf8ToUtf16(row->pictureName);
        control(kPicture).command(1, reinterpret_cast<std::intptr_t>(instance()), 0, 0, 0, picture.c_str(),
                                  nullptr);
        control(kPicture).show(true);
        const std::uint16_t id = low16(device->productId());
        control(kEsn).setText(id == 0x5057 || id == 0x5058 ? "None" : "(unknown)");
    } else {
        tabs.show(false);
        control(kPicture).show(false);
        control(kVersion).setText("");
        control(kEsn).setText("");
    }
    m_driverTab->refresh();
    updateApplyRevert();
}

void KxMainDialog::updateApplyRevert() {
    const bool dirty = m_driverTab->isDirty();
    control(kApply).enable(dirty);
    control(kRevert).enable(dirty);
}

// Steps from the current page to the next one present, without wrapping round. From page 0 with
// step 1, an absent page 1 is skipped and page 2 taken. Going back ends below page 0, going
// forward when the command fails for a page.
void KxMainDialog::selectTab(int step) {
    IKxDlgCtrl& tabs = control(kTabs);
    const int current = tabs.getValue();
    for (int page = current + step; page >= 0; page += step) {
        std::intptr_t present = 0;
        if (tabs.command(2, page, 0, 0, 0, nullptr, &present) != kKxDlgOk) {
            return;
        }
        if (present != 0) {
            tabs.setValue(page);
            return;
        }
    }
}

bool KxMainDialog::onCommand(int id) {
    switch (id) {
    case kApply:
        m_driverTab->apply(true);
        return true;
    case kRevert:
        m_driverTab->apply(false);
        return true;
    case kNextTabCommand:
        selectTab(1);
        return true;
    case kPreviousTabCommand:
        selectTab(-1);
        return true;
    case kSoundPanel: {
        // Held in a modifiable string because CreateProcessW may write to its command line.
        std::u16string line = u"control.exe /name Microsoft.AudioDevicesAndSoundThemes";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                           &started)) {
            // Closing both handles only gives up our references; the started process keeps
            // running.
            CloseHandle(started.hThread);
            CloseHandle(started.hProcess);
        } else {
            showMessage(
                window(), "Tarsel Audio-MIDI Devices",
                "Unable to run the Sounds and Audio Devices Control Panel.\nTry running from the main Vista "
                "Control Panel window.",
                2, 0);
        }
        return true;
    }
    default:
        return m_driverTab->onCommand(id);
    }
}

void KxMainDialog::onControlChanged(int id, bool byUser) {
    if (id == kDeviceList) {
        // Only a person's choice switches devices; changes made by code, such as the initial
        // selection, are ignored here.
        if (byUser && !m_busy) {
            deviceSelectionChanged();
        }
        return;
    }
    m_driverTab->onControlChanged(id, byUser);
}

void KxMainDialog::onEvent(std::uint32_t type, const std::uint32_t words[5]) {
    m_driverTab->onEvent(type, words);
}

void KxMainDialog::onTimer(DWORD tickCount) {
    m_driverTab->onTimer(tickCount);
}

bool KxMainDialog::onOK() {
    m_driverTab->apply(true);
    return true;
}

bool KxMainDialog::onCancel() {
    m_driverTab->apply(false);
    return true;
}

void KxMainDialog::onDestroy() {
    // Comes first, while the current device and the bag still exist for the controller.
    m_driverTab->onDestroy();
    if (m_ownsHook) {
        removeMessageHook();
        m_ownsHook = false;
    }
    // Cleared before the devices are freed, so currentDevice() can't return a dangling pointer.
    gCurrentDevice = nullptr;
    KxDialog::onDestroy();
    // The devices close their pipes before the bag cleans the library up.
    m_devices.clear();
    delete gBag;
    gBag = nullptr;
}
