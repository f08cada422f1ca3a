/*
 * Binds three theme functions at run time and forwards calls to them, or gives a fixed answer
 * while they are not bound. One mutex guards the shared pointers and is held through each
 * forwarded call, so unload cannot free the library while a call is running in it.
 */
#include "controlpanel/KxThemeBridge.h"

#include "platform/win32/WinModule.h"

#include <mutex>

namespace {

using IsEnabled = BOOL (*)(HWND);
using Enable = LONG (*)(HWND, DWORD);
using DrawParent = LONG (*)(HWND, HDC, const void*);

struct Bridge {
    HMODULE module = nullptr;
    IsEnabled isEnabled = nullptr;
    Enable enable = nullptr;
    DrawParent drawParent = nullptr;
};

std::mutex gLock;
Bridge gBridge;

} // namespace

bool KxThemeBridge::load() {
    std::lock_guard<std::mutex> lock(gLock);
    // Loading again while the module is held takes no further reference, so a single unload undoes
    // any number of loads.
    if (gBridge.module == nullptr) {
        gBridge.module = LoadLibraryW(u"uxtheme.dll");
        if (gBridge.module == nullptr) {
            return false;
        }
        // A function that is not found leaves its pointer null, and load still answers true.
        gBridge.isEnabled =
            reinterpret_cast<IsEnabled>(GetProcAddress(gBridge.module, "IsThemeDialogTextureEnabled"));
        gBridge.enable = reinterpret_cast<Enable>(GetProcAddress(gBridge.module, "EnableThemeDialogTexture"));
        gBridge.drawParent =
            reinterpret_cast<DrawParent>(GetProcAddress(gBridge.module, "DrawThemeParentBackground"));
    }
    return true;
}

void KxThemeBridge::unload() {
    std::lock_guard<std::mutex> lock(gLock);
    if (gBridge.module != nullptr) {
        FreeLibrary(gBridge.module);
    }
    // Clearing the pointers along with the module sends later calls to the fixed answers instead
    // of into freed code.
    gBridge = Bridge{};
}

BOOL KxThemeBridge::isThemeDialogTextureEnabled(HWND window) {
    std::lock_guard<std::mutex> lock(gLock);
    return gBridge.isEnabled != nullptr ? gBridge.isEnabled(window) : FALSE;
}

LONG KxThemeBridge::enableThemeDialogTexture(HWND window, DWORD flags) {
    std::lock_guard<std::mutex> lock(gLock);
    return gBridge.enable != nullptr ? gBridge.enable(window, flags) : 1;
}

LONG KxThemeBridge::drawThemeParentBackground(HWND window, HDC dc, const void* rect) {
    std::lock_guard<std::mutex> lock(gLock);
    return gBridge.drawParent != nullptr ? gBridge.drawParent(window, dc, rect) : 1;
}
