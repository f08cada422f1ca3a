#include "platform/win32/WinHandle.h"

#include "platform/win32/WinError.h"

#include <cstdint>
#include <mutex>
#include <unordered_map>

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<HANDLE, std::shared_ptr<WinHandleObject>> objects;
    // Handle values count up in steps of four and are never given twice while the process runs:
    // a closed handle can never name a newer object, as an object address could.
    std::uintptr_t nextValue = 4;
    WinDeviceOpenHook deviceOpenHook;
};

// Never destroyed: threads abandoned by TerminateThread may still close handles at exit.
HandleTable& table() {
    static HandleTable* instance = new HandleTable;
    return *instance;
}

} // namespace

HANDLE WinHandleCreate(std::shared_ptr<WinHandleObject> object) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    HANDLE handle = reinterpret_cast<HANDLE>(t.nextValue);
    t.nextValue += 4;
    t.objects[handle] = std::move(object);
    return handle;
}

std::shared_ptr<WinHandleObject> WinHandleGet(HANDLE handle) {
    HandleTable& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(handle);
        if (it != t.objects.end()) {
            return it->second;
        }
    }
    WinHandleSetInvalid();
    return nullptr;
}

void WinHandleSetInvalid() {
    SetLastError(ERROR_INVALID_HANDLE);
}

BOOL CloseHandle(HANDLE handle) {
    std::shared_ptr<WinHandleObject> object;
    HandleTable& t = table();
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        auto it = t.objects.find(handle);
        if (it == t.objects.end()) {
            WinHandleSetInvalid();
            return FALSE;
        }
        object = std::move(it->second);
        t.objects.erase(it);
    }
    return object->close();
}

WinDeviceOpenHook WinSetDeviceOpenHook(WinDeviceOpenHook hook) {
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    std::swap(t.deviceOpenHook, hook);
    return hook;
}

WinDeviceOpenHook WinDeviceOpenHookGet() {
    HandleTable& t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    return t.deviceOpenHook;
}
