/*
 * Runs the driver panel as a Control Panel applet or through a direct call, with one running
 * instance at a time. DllMain stores the module handle that the resource and version lookups need.
 * Acquiring the instance starts the shared services and registers the window classes, the main
 * dialog then runs, and releasing undoes the setup. The applet spreads these steps over CPL_INIT,
 * CPL_DBLCLK and CPL_STOP, while KxLaunchDialog does them in one call. The end of the file holds
 * the dialog's keyboard hook for switching tabs.
 */
#include "controlpanel/KxControlPanelApplet.h"

#include "controlpanel/KxControlGrid.h"
#include "controlpanel/KxDialogServices.h"
#include "controlpanel/KxMainDialog.h"
#include "controlpanel/KxMeter.h"
#include "controlpanel/KxSemaphore.h"
#include "controlpanel/KxThemeBridge.h"
#include "controlpanel/KxTimerResolution.h"
#include "platform/dialogs/WinCommCtrl.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinHook.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinResource.h"
#include "platform/win32/WinSync.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr UINT kIconId = 110;
constexpr UINT kNameId = 103;
constexpr UINT kInfoId = 104;
constexpr DWORD kInstanceWaitMs = 100;
// A version text is added to the title only if it is shorter than this, so 28 characters still
// fit.
constexpr std::size_t kVersionTextLimit = 29;
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD DLL_THREAD_ATTACH = 2;
constexpr DWORD DLL_THREAD_DETACH = 3;

HINSTANCE gInstance = nullptr;
// Non-null exactly while this module holds the instance; KxReleaseSingleInstance relies on that.
std::unique_ptr<KxSemaphore> gInstanceSemaphore;
std::uint16_t gRequestedProductId = 0;
// The hook callback gets no user data, so its handle and target window are kept here.
HHOOK gHook = nullptr;
HWND gHookWindow = nullptr;

// A missing resource has length 0 and gives an empty string.
std::u16string loadString(UINT id) {
    char16_t buffer[256];
    const int length = LoadStringW(gInstance, id, buffer, 256);
    return std::u16string(buffer, static_cast<std::size_t>(length));
}

// Cuts the text to fit and always ends it, so the capacity must be at least 1. A name of 40 units
// copied into 32 keeps 31.
void copyText(const std::u16string& text, char16_t* out, std::size_t capacity) {
    const std::size_t count = std::min(text.size(), capacity - 1);
    text.copy(out, count);
    out[count] = 0;
}

std::u16string fileVersionText() {
    char16_t path[1024];
    const DWORD length = GetModuleFileNameW(gInstance, path, 1024);
    // A length equal to the buffer size means the path was cut off, so it can't be used.
    if (length == 0 || length >= 1024) {
        return u"";
    }
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path, &handle);
    if (size == 0) {
        return u"";
    }
    std::vector<unsigned char> block(size);
    void* value = nullptr;
    UINT units = 0;
    if (!GetFileVersionInfoW(path, handle, size, block.data()) ||
        !VerQueryValueW(block.data(), u"\\StringFileInfo\\040904b0\\FileVersion", &value, &units) ||
        value == nullptr) {
        return u"";
    }
    // The value points into `block`, so it is copied before that buffer is gone.
    return std::u16string(static_cast<const char16_t*>(value));
}

// The decimal number at the start of the text.
std::uint16_t readProductId(const char16_t* text) {
    if (text == nullptr) {
        return 0;
    }
    // Stops at the first other character: "4660abc" gives 4660, and a text without leading digits
    // gives 0.
    std::uint32_t value = 0;
    for (; *text >= u'0' && *text <= u'9'; ++text) {
        value = value * 10 + static_cast<std::uint32_t>(*text - u'0');
    }
    return static_cast<std::uint16_t>(value);
}

void runMainDialog(HWND owner, std::uint16_t productId, LPARAM extra) {
    std::unique_ptr<KxMainDialog> dialog(KxMainDialog::create(owner, productId, extra));
    // When no dialog could be created nothing runs, and the caller isn't told.
    if (dialog) {
        dialog->run();
    }
}

} // namespace

HINSTANCE KxControlPanelInstance() {
    return gInstance;
}

std::uint16_t KxRequestedProductId() {
    return gRequestedProductId;
}

// Builds "name - version", or just the name when the version is missing or too long.
// KxAcquireSingleInstance searches for a running panel by this exact text, so a panel with a
// different title is not found.
std::u16string KxPanelWindowTitle() {
    std::u16string title = loadString(kNameId);
    const std::u16string version = fileVersionText();
    if (!version.empty() && version.size() < kVersionTextLimit) {
        title += u" - " + version;
    }
    return title;
}

// Returns true when this call took the instance and set everything up; each such success needs one
// KxReleaseSingleInstance. If the semaphore can't be created it returns false at once, without
// looking for another panel.
bool KxAcquireSingleInstance() {
    auto semaphore = std::make_unique<KxSemaphore>();
    if (!semaphore->create(1, u"KxDriverControlPanel")) {
        return false;
    }
    if (semaphore->wait(kInstanceWaitMs) == WAIT_OBJECT_0) {
        KxTimerResolution::acquire();
        KxDialogServices::start(&KxHWNDMeterAdapter::factory);
        KxThemeBridge::load();
        // The common control classes must exist before a grid creates its trackbars and spin
        // controls.
        INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        // The grid class is registered for the process's main module and the meter class for this
        // one; releasing must name the same handles.
        KxControlGrid::registerClass(GetModuleHandleW(nullptr));
        KxMeter::registerClass(gInstance);
        // Handed over last, which marks the setup as complete.
        gInstanceSemaphore = std::move(semaphore);
        return true;
    }
    const std::u16string title = KxPanelWindowTitle();
    // Another panel holds the semaphore past the wait, so its window is restored and brought
    // forward instead.
    if (HWND other = FindWindowW(nullptr, title.c_str())) {
        ShowWindow(other, SW_RESTORE);
        SetForegroundWindow(other);
    }
    return false;
}

void KxReleaseSingleInstance() {
    // Makes the call harmless after a failed acquire or a second release.
    if (!gInstanceSemaphore) {
        return;
    }
    KxDialogServices::stop();
    KxTimerResolution::release();
    KxThemeBridge::unload();
    KxControlGrid::unregisterClass(GetModuleHandleW(nullptr));
    KxMeter::unregisterClass(gInstance);
    // Released only after the teardown, so a waiting instance can't start its own setup before
    // this one is finished.
    gInstanceSemaphore->release();
    gInstanceSemaphore.reset();
    if (HWND modeless = FindWindowW(u"ParvoModelessDialog", nullptr)) {
        SetForegroundWindow(modeless);
    }
}

LONG KxControlPanelApplet(HWND window, UINT message, LPARAM lParam1, LPARAM lParam2) {
    switch (message) {
    case CPL_INIT:
        // Zero tells the Control Panel host not to go on with this applet.
        return KxAcquireSingleInstance() ? 1 : 0;
    case CPL_GETCOUNT:
        return 1;
    case CPL_INQUIRE:
        // Hands out resource ids that the host loads itself; CPL_NEWINQUIRE below delivers the
        // loaded icon and texts.
        if (auto* info = reinterpret_cast<CPLINFO*>(lParam2)) {
            *info =
                CPLINFO{static_cast<int>(kIconId), static_cast<int>(kNameId), static_cast<int>(kInfoId), 0};
        }
        return 0;
    case CPL_NEWINQUIRE:
        if (auto* info = reinterpret_cast<NEWCPLINFOW*>(lParam2)) {
            *info = NEWCPLINFOW{};
            info->dwSize = sizeof(NEWCPLINFOW);
            info->hIcon = LoadIconW(gInstance, MAKEINTRESOURCEW(kIconId));
            copyText(loadString(kNameId), info->szName, 32);
            copyText(loadString(kInfoId), info->szInfo, 64);
        }
        return 0;
    case CPL_STARTWPARMS:
        // Kept for the CPL_DBLCLK that follows, and for later ones until another parameter
        // arrives. Without any parameter the id is 0.
        gRequestedProductId = readProductId(reinterpret_cast<const char16_t*>(lParam2));
        return 0;
    case CPL_DBLCLK:
        runMainDialog(window, gRequestedProductId, 0);
        return 0;
    case CPL_STOP:
        KxReleaseSingleInstance();
        return 0;
    default:
        (void)lParam1;
        return 0;
    }
}

// Returns -1 if the instance could not be taken. Otherwise it returns 0 after the dialog has run,
// even if none could be created.
int KxLaunchDialog(HWND parent, std::uint16_t productId, LPARAM extra) {
    if (!KxAcquireSingleInstance()) {
        return -1;
    }
    runMainDialog(parent, productId, extra);
    KxReleaseSingleInstance();
    return 0;
}

BOOL KxControlPanelDllMain(HINSTANCE instance, DWORD reason, void*) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        // Must be set before anything else here is used, as strings, icon, version and hook all
        // depend on it.
        gInstance = instance;
        OutputDebugStringA("DllMain : DLL_PROCESS_ATTACH\n");
        break;
    case DLL_PROCESS_DETACH:
        OutputDebugStringA("DllMain : DLL_PROCESS_DETACH\n");
        break;
    case DLL_THREAD_ATTACH:
        OutputDebugStringA("DllMain : DLL_THREAD_ATTACH\n");
        break;
    case DLL_THREAD_DETACH:
        OutputDebugStringA("DllMain : DLL_THREAD_DETACH\n");
        break;
    default:
        break;
    }
    return TRUE;
}

LRESULT KxMainDialog::messageHookProc(int code, WPARAM wParam, LPARAM lParam) {
    auto* message = reinterpret_cast<MSG*>(lParam);
    if (code == HC_ACTION && message != nullptr && message->message == WM_KEYDOWN &&
        message->wParam == VK_TAB && GetKeyState(VK_CONTROL) < 0) {
        const WPARAM command = GetKeyState(VK_SHIFT) < 0 ? kPreviousTabCommand : kNextTabCommand;
        PostMessageW(gHookWindow, WM_COMMAND, command, 0);
        // The dialog must not also take the Tab key.
        message->message = WM_NULL;
        return 0;
    }
    return CallNextHookEx(gHook, code, wParam, lParam);
}

bool KxMainDialog::installMessageHook(HWND dialog) {
    // Removes an earlier hook first, so its handle isn't lost. The window is stored before the
    // hook is set, because the callback may run straight away.
    removeMessageHook();
    gHookWindow = dialog;
    gHook = SetWindowsHookExW(WH_GETMESSAGE, &KxMainDialog::messageHookProc, gInstance, 0);
    return gHook != nullptr;
}

bool KxMainDialog::messageHookInstalled() {
    return gHook != nullptr;
}

// May be called with no hook installed; it then only clears the two variables.
void KxMainDialog::removeMessageHook() {
    if (gHook != nullptr) {
        UnhookWindowsHookEx(gHook);
    }
    gHook = nullptr;
    gHookWindow = nullptr;
}
