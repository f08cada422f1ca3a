#include "platform/win32/WinRegistry.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinRegistryStore.h"
#include "platform/win32/WinSetupApi.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>

struct WinRegistryKey {
    std::u16string path;
};

namespace {

const char16_t kMachinePath[] = u"\\Registry\\Machine";

struct OpenKeys {
    std::mutex mutex;
    std::unordered_set<WinRegistryKey*> live;
};

OpenKeys& openKeys() {
    static OpenKeys* instance = new OpenKeys;
    return *instance;
}

bool pathOf(HKEY key, std::u16string& path) {
    if (key == HKEY_LOCAL_MACHINE) {
        path = kMachinePath;
        return true;
    }
    OpenKeys& keys = openKeys();
    std::lock_guard<std::mutex> lock(keys.mutex);
    if (keys.live.count(key) == 0) {
        return false;
    }
    path = key->path;
    return true;
}

} // namespace

LSTATUS RegOpenKeyW(HKEY key, LPCWSTR subKey, HKEY* result) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    std::u16string path;
    if (!pathOf(key, path)) {
        return ERROR_INVALID_HANDLE;
    }
    if (subKey != nullptr && subKey[0] != 0) {
        path += u"\\";
        path += subKey;
    }
    if (!WinRegistryStore(path).exists()) {
        return ERROR_FILE_NOT_FOUND;
    }
    auto* opened = new WinRegistryKey{path};
    OpenKeys& keys = openKeys();
    std::lock_guard<std::mutex> lock(keys.mutex);
    keys.live.insert(opened);
    *result = opened;
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* dataSize) {
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string path;
    if (!pathOf(key, path)) {
        return ERROR_INVALID_HANDLE;
    }
    const WinRegistryStore store(path);
    const std::u16string name = valueName != nullptr ? valueName : u"";
    std::u16string text;
    DWORD number = 0;
    BYTE bytes[4];
    const BYTE* source = nullptr;
    DWORD size = 0;
    DWORD kind = 0;
    if (store.queryString(name, text)) {
        kind = REG_SZ;
        source = reinterpret_cast<const BYTE*>(text.c_str());
        size = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    } else if (store.queryDword(name, number)) {
        kind = REG_DWORD;
        for (int i = 0; i < 4; ++i) {
            bytes[i] = static_cast<BYTE>(number >> (8 * i));
        }
        source = bytes;
        size = sizeof(bytes);
    } else {
        return ERROR_FILE_NOT_FOUND;
    }
    if (type != nullptr) {
        *type = kind;
    }
    if (dataSize == nullptr) {
        return ERROR_SUCCESS;
    }
    const DWORD capacity = *dataSize;
    *dataSize = size;
    if (data == nullptr) {
        return ERROR_SUCCESS;
    }
    if (capacity < size) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, source, size);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) {
        return ERROR_SUCCESS;
    }
    OpenKeys& keys = openKeys();
    std::unique_lock<std::mutex> lock(keys.mutex);
    if (keys.live.erase(key) == 0) {
        return ERROR_INVALID_HANDLE;
    }
    lock.unlock();
    delete key;
    return ERROR_SUCCESS;
}
