#include "platform/win32/WinDeviceNotify.h"

#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

struct Registration {
    UINT_PTR id = 0;
    HWND window = nullptr;
    GUID interfaceClass{};
};

std::mutex gLock;

std::vector<Registration>& registrations() {
    static auto* list = new std::vector<Registration>;
    return *list;
}

UINT_PTR gNextId = 0x20000;

void interfaceChanged(const WinDeviceTree::Interface& changed, bool arrived) {
    std::vector<HWND> windows;
    {
        std::lock_guard<std::mutex> lock(gLock);
        for (const Registration& r : registrations()) {
            if (r.interfaceClass == changed.interfaceClass) {
                windows.push_back(r.window);
            }
        }
    }
    if (windows.empty()) {
        return;
    }
    const std::size_t size =
        offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (changed.path.size() + 1) * sizeof(WCHAR);
    std::vector<unsigned char> bytes(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)), 0);
    auto* broadcast = new (bytes.data()) DEV_BROADCAST_DEVICEINTERFACE_W{};
    broadcast->dbcc_size = static_cast<DWORD>(size);
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast->dbcc_classguid = changed.interfaceClass;
    std::memcpy(bytes.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name), changed.path.data(),
                changed.path.size() * sizeof(WCHAR));
    // A window that is gone meanwhile simply gets nothing.
    for (HWND window : windows) {
        WinPostMessageWithPayload(window, WM_DEVICECHANGE,
                                  arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, bytes.data(),
                                  bytes.size());
    }
}

} // namespace

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) {
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
    if (header == nullptr || flags != DEVICE_NOTIFY_WINDOW_HANDLE ||
        header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE ||
        header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (!IsWindow(static_cast<HWND>(recipient))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const auto* deviceFilter = static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter);
    WinDeviceTree::instance().setInterfaceListener(&interfaceChanged);
    std::lock_guard<std::mutex> lock(gLock);
    const UINT_PTR id = gNextId;
    gNextId += 2;
    registrations().push_back(Registration{id, static_cast<HWND>(recipient), deviceFilter->dbcc_classguid});
    return reinterpret_cast<HDEVNOTIFY>(id);
}

BOOL UnregisterDeviceNotification(HDEVNOTIFY notification) {
    std::lock_guard<std::mutex> lock(gLock);
    auto& list = registrations();
    auto it = std::find_if(list.begin(), list.end(), [&](const Registration& r) {
        return r.id == reinterpret_cast<UINT_PTR>(notification);
    });
    if (it == list.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    list.erase(it);
    return TRUE;
}
