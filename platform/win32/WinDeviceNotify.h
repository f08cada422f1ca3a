#pragma once
// Device-change notifications to windows: a window registered for a device interface class gets
// WM_DEVICECHANGE, sent to its thread, whenever the device tree gains (DBT_DEVICEARRIVAL) or loses
// (DBT_DEVICEREMOVECOMPLETE) an interface of that class. lParam points to a
// DEV_BROADCAST_DEVICEINTERFACE_W with the class and the interface path, valid while the
// procedure runs. As on Windows, the registered windows get a notice one at a time in the order
// they registered, each procedure returning before the next window is called (a window that does
// not answer within 5 s of clock time is passed over), and notices keep the order of the changes.
// They are delivered from a thread of their own, so the thread that changed the tree goes on.

#include "platform/win32/WinGuid.h"
#include "platform/win32/WinTypes.h"
#include "platform/win32/WinWindow.h"

using HDEVNOTIFY = void*;

constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE = 0x00000000;

constexpr WPARAM DBT_DEVICEARRIVAL = 0x8000;
constexpr WPARAM DBT_DEVICEREMOVECOMPLETE = 0x8004;

constexpr DWORD DBT_DEVTYP_DEVICEINTERFACE = 0x00000005;

struct DEV_BROADCAST_HDR {
    DWORD dbch_size;
    DWORD dbch_devicetype;
    DWORD dbch_reserved;
};

// The name runs on past the declared array, NUL-terminated.
struct DEV_BROADCAST_DEVICEINTERFACE_W {
    DWORD dbcc_size;
    DWORD dbcc_devicetype;
    DWORD dbcc_reserved;
    GUID dbcc_classguid;
    WCHAR dbcc_name[1];
};

// `filter` is a DEV_BROADCAST_DEVICEINTERFACE_W naming the class; only window recipients.
HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags);
BOOL UnregisterDeviceNotification(HDEVNOTIFY notification);
