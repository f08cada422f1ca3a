/*
 * Keeps the set of live power-setting registrations and passes power events on to the windows. A
 * handle is the address of its record, and the set decides whether it is valid. One mutex guards
 * the set.
 */
#include "platform/win32/WinPower.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinWindow.h"

#include <mutex>
#include <unordered_set>

namespace {

struct Registration {
    HANDLE recipient;
    GUID setting;
};

struct Registrations {
    std::mutex mutex;
    std::unordered_set<Registration*> live;
};

// The set is not destroyed at exit, so calls made from static destructors still find it.
Registrations& registrations() {
    static Registrations* instance = new Registrations;
    return *instance;
}

} // namespace

HPOWERNOTIFY RegisterPowerSettingNotification(HANDLE recipient, const GUID* powerSetting, DWORD flags) {
    if (powerSetting == nullptr || flags != DEVICE_NOTIFY_WINDOW_HANDLE_POWER ||
        !IsWindow(static_cast<HWND>(recipient))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* registration = new Registration{recipient, *powerSetting};
    Registrations& r = registrations();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.live.insert(registration);
    return registration;
}

BOOL UnregisterPowerSettingNotification(HPOWERNOTIFY handle) {
    Registrations& r = registrations();
    std::unique_lock<std::mutex> lock(r.mutex);
    auto* registration = static_cast<Registration*>(handle);
    // The pointer is only compared here, so a foreign or already closed handle is refused without
    // being read. Once erased, the record belongs to this call alone and can be deleted outside
    // the lock.
    if (r.live.erase(registration) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    lock.unlock();
    delete registration;
    return TRUE;
}

int WinPowerSettingRegistrations() {
    Registrations& r = registrations();
    std::lock_guard<std::mutex> lock(r.mutex);
    return static_cast<int>(r.live.size());
}

int WinPowerBroadcast(WPARAM event) {
    return WinPostToAllWindows(WM_POWERBROADCAST, event, 0);
}
