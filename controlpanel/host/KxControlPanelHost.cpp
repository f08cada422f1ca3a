// The control panel's applet host: KxControlPanelHost [--show] <applet> [<index> [<arguments>]]. It loads
// the applet (a name without a folder from the system folder) and talks to it as the system's
// control panel does: CPL_INIT (ending when the applet refuses), CPL_GETCOUNT, CPL_NEWINQUIRE,
// CPL_STARTWPARMS with the arguments when there are any, CPL_DBLCLK and CPL_STOP, then unloads it.
// Exit code 0 when the applet ran, 1 when it refused CPL_INIT, 2 when it could not be loaded.
// With --show (or KX_DIALOGS=qt) and a display (or a Qt platform named by QT_QPA_PLATFORM) the
// applet's dialogs are shown to a person; KX_DIALOGS_SCREENSHOT names a PNG file for a picture
// of the first dialog, and KX_DIALOGS_CLOSE_AFTER_SCREENSHOT=1 then closes it.

#include "platform/win32/WinControlPanel.h"
#include "platform/win32/WinDebug.h"
#include "platform/win32/WinFolders.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"

#include "platform/dialogs/qt/WinDialogView.h"

#include <QtWidgets/QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

void log(const std::string& text) {
    OutputDebugStringA(("KxControlPanelHost - " + text + "\n").c_str());
}

std::u16string appletPath(const std::string& applet) {
    if (applet.find_first_of("/\\") != std::string::npos) {
        return WinUtf8ToUtf16(applet);
    }
    char16_t system[1024];
    const UINT length = GetSystemDirectoryW(system, 1024);
    return std::u16string(system, length) + u"\\" + WinUtf8ToUtf16(applet);
}

bool hasDisplay() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr ||
           std::getenv("QT_QPA_PLATFORM") != nullptr;
}

LRESULT hostProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int main(int argc, char** argv) {
    bool show = std::getenv("KX_DIALOGS") != nullptr && std::strcmp(std::getenv("KX_DIALOGS"), "qt") == 0;
    int qtArgc = 1;
    char* program = argv[0];
    if (argc > 1 && std::strcmp(argv[1], "--show") == 0) {
        show = true;
        --argc;
        ++argv;
        argv[0] = program;
    }
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: KxControlPanelHost [--show] <applet> [<index> [<arguments>]]\n");
        return 2;
    }
    std::unique_ptr<QApplication> application;
    if (show && hasDisplay()) {
        application = std::make_unique<QApplication>(qtArgc, argv);
        WinDialogView::Options options;
        if (const char* screenshot = std::getenv("KX_DIALOGS_SCREENSHOT")) {
            options.screenshot = QString::fromLocal8Bit(screenshot);
        }
        const char* close = std::getenv("KX_DIALOGS_CLOSE_AFTER_SCREENSHOT");
        options.closeAfterScreenshot = close != nullptr && std::strcmp(close, "1") == 0;
        WinDialogView::install(options);
    } else if (show) {
        log("no display: the dialogs stay unseen");
    }
    const std::u16string path = appletPath(argv[1]);
    const LPARAM index = argc > 2 ? std::atol(argv[2]) : 0;
    const std::u16string arguments = argc > 3 ? WinUtf8ToUtf16(argv[3]) : u"";

    HMODULE applet = LoadLibraryW(path.c_str());
    if (applet == nullptr) {
        log("cannot load " + WinUtf16ToUtf8(path));
        return 2;
    }
    auto entry = reinterpret_cast<APPLET_PROC>(GetProcAddress(applet, "CPlApplet"));
    if (entry == nullptr) {
        log(WinUtf16ToUtf8(path) + " has no CPlApplet");
        FreeLibrary(applet);
        return 2;
    }

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = hostProcedure;
    windowClass.lpszClassName = u"KxControlPanelHost";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, u"KxControlPanelHost", u"Control Panel", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, nullptr, nullptr);

    int code = 0;
    if (entry(window, CPL_INIT, 0, 0) == 0) {
        log("the applet refused CPL_INIT");
        code = 1;
    } else {
        const LONG count = entry(window, CPL_GETCOUNT, 0, 0);
        NEWCPLINFOW info{};
        entry(window, CPL_NEWINQUIRE, index, reinterpret_cast<LPARAM>(&info));
        log("applet " + std::to_string(index) + " of " + std::to_string(count) + ": " +
            WinUtf16ToUtf8(info.szName) + " - " + WinUtf16ToUtf8(info.szInfo));
        if (!arguments.empty()) {
            entry(window, CPL_STARTWPARMS, index, reinterpret_cast<LPARAM>(arguments.c_str()));
        }
        entry(window, CPL_DBLCLK, index, info.lData);
        entry(window, CPL_STOP, index, info.lData);
    }
    DestroyWindow(window);
    UnregisterClassW(u"KxControlPanelHost", nullptr);
    // The view goes before the applet: what it still shows may be windows of the applet's code.
    if (application) {
        WinDialogView::uninstall();
    }
    FreeLibrary(applet);
    return code;
}
