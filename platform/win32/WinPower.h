#pragma once
// Power events: WM_POWERBROADCAST with PBT_APMSUSPEND or PBT_APMRESUMESUSPEND reaches every window
// of the process when the machine suspends or resumes (WinPowerBroadcast). Power-setting
// registrations are recorded and never notified: the machine has no power settings that change.

#include "platform/win32/WinGuid.h"
#include "platform/win32/WinTypes.h"
#include "platform/win32/WinWindow.h"

using HPOWERNOTIFY = void*;

constexpr DWORD DEVICE_NOTIFY_WINDOW_HANDLE_POWER = 0x00000000;

constexpr WPARAM PBT_APMSUSPEND = 0x0004;
constexpr WPARAM PBT_APMRESUMESUSPEND = 0x0007;

// Only window recipients; null with ERROR_INVALID_PARAMETER otherwise.
HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, const GUID* powerSetting, DWORD flags);
BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY registration);

// The number of power-setting registrations alive.
int WinPowerSettingRegistrations();

// Posts WM_POWERBROADCAST with `event` to every window; the number reached.
int WinPowerBroadcast(WPARAM event);
