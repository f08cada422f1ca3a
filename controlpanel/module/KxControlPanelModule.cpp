// The applet module's exports.

#include "controlpanel/KxControlPanelApplet.h"

// C linkage keeps the exported name unmangled, so GetProcAddress finds it by its plain name, as
// the host does with "CPlApplet".
#define KX_CPL_EXPORT extern "C" __attribute__((visibility("default")))

KX_CPL_EXPORT LONG CPlApplet(HWND window, UINT message, LPARAM lParam1, LPARAM lParam2) {
    return KxControlPanelApplet(window, message, lParam1, lParam2);
}

KX_CPL_EXPORT int LaunchDialog(HWND parent, std::uint16_t productId, LPARAM extra) {
    return KxLaunchDialog(parent, productId, extra);
}

KX_CPL_EXPORT BOOL DllMain(HINSTANCE instance, DWORD reason, void* reserved) {
    return KxControlPanelDllMain(instance, reason, reserved);
}
