/*
 * Hands out registration handles from a counter and keeps the live ones in a map with their
 * provider GUIDs. Registering, unregistering and counting share that map under one mutex.
 */
#include "platform/win32/WinEventTrace.h"

#include "platform/win32/WinError.h"

#include <map>
#include <mutex>

namespace {

struct Providers {
    std::mutex mutex;
    // Starts at 1 and only goes up, so 0 is not handed out and an unregistered handle is not soon
    // reused.
    REGHANDLE next = 1;
    std::map<REGHANDLE, GUID> live;
};

// Allocated once and never deleted, so calls made while static objects are being destroyed still
// find it.
Providers& providers() {
    static Providers* instance = new Providers;
    return *instance;
}

} // namespace

ULONG EventRegister(const GUID* providerId, PENABLECALLBACK, void*, REGHANDLE* regHandle) {
    if (providerId == nullptr || regHandle == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    Providers& all = providers();
    std::lock_guard<std::mutex> lock(all.mutex);
    *regHandle = all.next++;
    all.live[*regHandle] = *providerId;
    return ERROR_SUCCESS;
}

ULONG EventUnregister(REGHANDLE regHandle) {
    Providers& all = providers();
    std::lock_guard<std::mutex> lock(all.mutex);
    return all.live.erase(regHandle) == 1 ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

std::size_t WinEventProviderCount(const GUID& providerId) {
    Providers& all = providers();
    std::lock_guard<std::mutex> lock(all.mutex);
    std::size_t count = 0;
    for (const auto& entry : all.live) {
        count += entry.second == providerId ? 1 : 0;
    }
    return count;
}
