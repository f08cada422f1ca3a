#pragma once
// The applet's entry points and its single instance: one panel open on the machine at a time.

#include "platform/win32/WinControlPanel.h"

#include <cstdint>
#include <string>

// CPlApplet's work.
LONG KxControlPanelApplet(HWND window, UINT message, LPARAM lParam1, LPARAM lParam2);
// LaunchDialog's work: -1 when another panel is open, else 0 once the dialog has closed.
int KxLaunchDialog(HWND parent, std::uint16_t productId, LPARAM extra);
// DllMain's work.
BOOL KxControlPanelDllMain(HINSTANCE instance, DWORD reason, void* reserved);

// Takes the machine-wide instance and starts the panel's shared services; when another panel
// holds it, brings that panel's window to the front and gives false.
bool KxAcquireSingleInstance();
void KxReleaseSingleInstance();

// The library's instance (null: the program, when the applet is linked into it).
HINSTANCE KxControlPanelInstance();
// The product id CPL_STARTWPARMS asked for, 0 when none.
std::uint16_t KxRequestedProductId();
// The panel window's title: string 103, " - " and the file version when it is shorter than 29
// characters; string 103 alone without a readable version.
std::u16string KxPanelWindowTitle();
