/*
 * Turns interface changes reported by the device tree into WM_DEVICECHANGE messages for the
 * windows registered for that class. Registering hooks interfaceChanged into the tree; a change
 * then snapshots the matching registrations, builds the broadcast bytes and queues them, starting
 * a delivery thread if none runs. The registrations have a mutex of their own, while the queue and
 * its running flag are under the wait lock; this code holds neither during a send.
 */
#include "platform/win32/WinDeviceNotify.h"

#include "platform/win32/KxClock.h"
#include "platform/win32/WinDeviceTree.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinThread.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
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

// Guarded by gLock. Ids go up by 2 and are not handed out again, so an id in a queued notice
// cannot match a later registration of the same window.
UINT_PTR gNextId = 0x20000;

constexpr DWORD kAnswerMs = 5000;

struct Notice {
    // Copied when the change happens: a window that registers later gets no notice of it.
    std::vector<Registration> recipients;
    WPARAM event = 0;
    std::vector<unsigned char> bytes;
};

// Guarded by the wait lock; never destroyed, as a delivery may run while the process exits.
struct Delivery {
    std::deque<Notice> notices;
    bool running = false;
};

Delivery& delivery() {
    static auto* d = new Delivery;
    return *d;
}

// Holds gLock only for the lookup, so a window procedure can register or unregister during the
// send.
bool stillRegistered(UINT_PTR id) {
    std::lock_guard<std::mutex> lock(gLock);
    const auto& list = registrations();
    return std::any_of(list.begin(), list.end(), [&](const Registration& r) { return r.id == id; });
}

// Runs while notices wait and ends with the last, so no thread outlives the changes.
DWORD deliverNotices(LPVOID) {
    for (;;) {
        Notice notice;
        {
            // The empty check and the clearing of `running` share one lock hold; apart, a notice
            // queued between them would find `running` set and be left with no thread to send it.
            KxWaitLock lock;
            Delivery& d = delivery();
            if (d.notices.empty()) {
                d.running = false;
                return 0;
            }
            notice = std::move(d.notices.front());
            d.notices.pop_front();
        }
        for (const Registration& r : notice.recipients) {
            // A window that is gone, or no longer registered, simply gets nothing.
            if (stillRegistered(r.id)) {
                WinSendMessageWithPayload(r.window, WM_DEVICECHANGE, notice.event, notice.bytes.data(),
                                          notice.bytes.size(), kAnswerMs);
            }
        }
    }
}

void interfaceChanged(const WinDeviceTree::Interface& changed, bool arrived) {
    Notice notice;
    {
        std::lock_guard<std::mutex> lock(gLock);
        for (const Registration& r : registrations()) {
            if (r.interfaceClass == changed.interfaceClass) {
                notice.recipients.push_back(r);
            }
        }
    }
    if (notice.recipients.empty()) {
        return;
    }
    const std::size_t size =
        offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (changed.path.size() + 1) * sizeof(WCHAR);
    // With the name at offset 28 and 2-byte characters, a 10-character path needs 28 + 11 * 2 = 50
    // bytes; an empty one needs 30, less than the padded struct, hence the max. The zero fill
    // supplies the terminator that the copy below leaves out.
    notice.bytes.assign(std::max(size, sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)), 0);
    auto* broadcast = new (notice.bytes.data()) DEV_BROADCAST_DEVICEINTERFACE_W{};
    broadcast->dbcc_size = static_cast<DWORD>(size);
    broadcast->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    broadcast->dbcc_classguid = changed.interfaceClass;
    std::memcpy(notice.bytes.data() + offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name),
                changed.path.data(), changed.path.size() * sizeof(WCHAR));
    notice.event = arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
    bool start = false;
    {
        KxWaitLock lock;
        Delivery& d = delivery();
        d.notices.push_back(std::move(notice));
        start = !d.running;
        d.running = true;
    }
    if (start) {
        HANDLE thread = CreateThread(nullptr, 0, deliverNotices, nullptr, 0, nullptr);
        if (thread == nullptr) {
            // `running` left set would keep later changes from starting a thread.
            KxWaitLock lock;
            delivery().notices.clear();
            delivery().running = false;
            return;
        }
        CloseHandle(thread);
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
    // Done before gLock is taken, so the tree's mutex is not acquired inside it. Repeated calls
    // store the same pointer.
    WinDeviceTree::instance().setInterfaceListener(&interfaceChanged);
    std::lock_guard<std::mutex> lock(gLock);
    const UINT_PTR id = gNextId;
    gNextId += 2;
    registrations().push_back(Registration{id, static_cast<HWND>(recipient), deviceFilter->dbcc_classguid});
    return reinterpret_cast<HDEVNOTIFY>(id);
}

// Notices still queued for this id are skipped by the check before each send; one already being
// sent is not called back.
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
