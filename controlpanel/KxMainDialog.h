#pragma once
// The panel's window: the device list, the tab control with the "Driver" page, and OK, Cancel,
// Apply and Revert. Every change goes to the device at once; Apply and OK make the values the
// new baseline, Revert and Cancel send the baseline back. The dialog builds on the applet's
// keyboard hook: while it runs, Ctrl+Tab and Ctrl+Shift+Tab on its thread become its commands
// 40001 and 40003.

#include "controlpanel/KxDialog.h"

#include <cstdint>
#include <memory>
#include <vector>

class Conduit2Device;
class Conduit2DeviceBag;
class KxDriverTabController;
class KxSemaphore;

class KxMainDialog : public KxDialog {
public:
    static constexpr WORD kNextTabCommand = 40001;
    static constexpr WORD kPreviousTabCommand = 40003;
    static constexpr int kTemplateId = 101;
    static constexpr UINT kTimerMs = 50;

    enum : int {
        kDeviceList = 1012,
        kNoDevices = 1046,
        kPicture = 1015,
        kVersion = 1013,
        kEsn = 1014,
        kTabs = 1002,
        kApply = 3,
        kRevert = 4,
        kSoundPanel = 1062,
    };

    // Made by the dialog's own source: for the product id (0: none requested), owned by `owner`.
    static KxMainDialog* create(HWND owner, std::uint16_t productId, LPARAM extra);
    KxMainDialog(HINSTANCE instance, HWND owner, std::uint16_t productId, LPARAM extra);
    ~KxMainDialog() override;
    // Runs the dialog modally until it closes.
    virtual LONG_PTR run();

    bool onInitDialog() override;
    void onDestroy() override;
    bool onCommand(int id) override;
    void onControlChanged(int id, bool byUser) override;
    void onEvent(std::uint32_t type, const std::uint32_t words[5]) override;
    void onTimer(DWORD tickCount) override;
    bool onOK() override;
    bool onCancel() override;

    // The process's current device and bag (null when none).
    static Conduit2Device* currentDevice();
    static Conduit2DeviceBag* deviceBag();
    bool busy() const { return m_busy; }
    // Both enabled exactly when the driver tab has changes.
    void updateApplyRevert();
    KxDriverTabController* driverTab() const { return m_driverTab.get(); }

    // The WH_GETMESSAGE hook of the dialog thread; install names the window that gets the
    // commands. One dialog at a time.
    static LRESULT messageHookProc(int code, WPARAM wParam, LPARAM lParam);
    static bool installMessageHook(HWND dialog);
    static void removeMessageHook();
    static bool messageHookInstalled();

private:
    void fillDeviceList();
    void selectInitialDevice();
    void deviceSelectionChanged();
    void selectTab(int step);

    std::uint16_t m_productId;
    LPARAM m_extra;
    bool m_busy = false;
    std::unique_ptr<KxSemaphore> m_qbz;
    std::unique_ptr<KxSemaphore> m_farm;
    std::unique_ptr<KxDriverTabController> m_driverTab;
    std::vector<std::unique_ptr<Conduit2Device>> m_devices;
    int m_preferred = -1;
    bool m_selectionShown = false;
    bool m_ownsHook = false;
};
