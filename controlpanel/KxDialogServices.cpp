/*
 * Starts and stops the shared dialog services by a count under one mutex, so that users can
 * overlap and each start needs a matching stop. The factory of the first start stays in force
 * until the last stop.
 */
#include "controlpanel/KxDialogServices.h"

#include "controlpanel/KxThemeBridge.h"
#include "platform/dialogs/WinCommCtrl.h"
#include "platform/dialogs/WinGdiPlus.h"
#include "platform/win32/WinModule.h"

#include <mutex>

namespace {

std::mutex gLock;
int gCount = 0;
ULONG_PTR gGdiPlus = 0;

} // namespace

bool KxDialogServices::start(KxHWNDCtrlAdapter::Factory factory) {
    std::lock_guard<std::mutex> lock(gLock);
    // A later start just raises the count; its factory argument is not used.
    if (gCount++ > 0) {
        return true;
    }
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    KxHWNDCtrlAdapter::setFactory(factory);
    // GDI+ comes with the dialog stand-in; its library stands for "gdiplus.dll" being present.
    Gdiplus::GdiplusStartupInput input;
    Gdiplus::GdiplusStartup(&gGdiPlus, &input, nullptr);
    KxThemeBridge::load();
    return true;
}

void KxDialogServices::stop() {
    std::lock_guard<std::mutex> lock(gLock);
    // A stop without a start is ignored, and with two starts the first stop lowers the count to 1
    // and leaves everything running.
    if (gCount == 0 || --gCount > 0) {
        return;
    }
    KxHWNDCtrlAdapter::setFactory(nullptr);
    if (gGdiPlus != 0) {
        Gdiplus::GdiplusShutdown(gGdiPlus);
        gGdiPlus = 0;
    }
    KxThemeBridge::unload();
}

int KxDialogServices::count() {
    std::lock_guard<std::mutex> lock(gLock);
    return gCount;
}
