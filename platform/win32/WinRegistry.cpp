/*
 * Answers the registry calls by turning a key handle into a full key path and working on a
 * WinRegistryStore made for that path. An open key holds nothing but its path, so each call reads
 * the store afresh and sees what others have written. Handles are checked against a locked set of
 * live keys before they are read; the two predefined roots are constants outside that set. The
 * ANSI calls convert names and texts from UTF-8, and the wide query also serves numbers for the
 * ANSI one.
 */
#include "platform/win32/WinRegistry.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinRegistryStore.h"
#include "platform/win32/WinSetupApi.h"

#include <cstring>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

// The path is fixed when the key is opened. Removing the key from the store leaves the handle
// valid: queries then find no value, and setting one makes the key again.
struct WinRegistryKey {
    std::u16string path;
};

namespace {

const char16_t kMachinePath[] = u"\\Registry\\Machine";
const char16_t kClassesPath[] = u"\\Registry\\Machine\\SOFTWARE\\Classes";
// The store's name of a key's default value.
const char16_t kDefaultValue[] = u"@";

struct OpenKeys {
    std::mutex mutex;
    std::unordered_set<WinRegistryKey*> live;
};

// Not destroyed at exit, so keys can still be used and closed from static destructors.
OpenKeys& openKeys() {
    static OpenKeys* instance = new OpenKeys;
    return *instance;
}

// The roots are made-up addresses and must be matched before anything is dereferenced. Other
// handles are read only after the set confirms them, and the path is copied under the lock, since
// another thread's RegCloseKey could free the key right after.
bool pathOf(HKEY key, std::u16string& path) {
    if (key == HKEY_LOCAL_MACHINE) {
        path = kMachinePath;
        return true;
    }
    if (key == HKEY_CLASSES_ROOT) {
        path = kClassesPath;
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

std::u16string valueNameOf(const std::u16string& name) {
    return name.empty() ? std::u16string(kDefaultValue) : name;
}

std::u16string wide(LPCSTR text) {
    return text != nullptr ? WinUtf8ToUtf16(text) : std::u16string();
}

bool isRoot(HKEY key) {
    return key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT;
}

// Makes a new handle at every call, even for a path already open. The caller owns it and gives it
// back through RegCloseKey.
HKEY openPath(const std::u16string& path) {
    auto* opened = new WinRegistryKey{path};
    OpenKeys& keys = openKeys();
    std::lock_guard<std::mutex> lock(keys.mutex);
    keys.live.insert(opened);
    return opened;
}

// An empty subkey names the key itself, so a null or empty name passed to RegCreateKeyA opens a
// second handle to the same key.
LSTATUS subPath(HKEY key, const std::u16string& subKey, std::u16string& path) {
    if (!pathOf(key, path)) {
        return ERROR_INVALID_HANDLE;
    }
    if (!subKey.empty()) {
        path += u"\\";
        path += subKey;
    }
    return ERROR_SUCCESS;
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
    // Without a subkey the path stays that of the key, and the caller gets a further handle to it.
    if (subKey != nullptr && subKey[0] != 0) {
        path += u"\\";
        path += subKey;
    }
    if (!WinRegistryStore(path).exists()) {
        return ERROR_FILE_NOT_FOUND;
    }
    *result = openPath(path);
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
    const std::u16string name = valueNameOf(valueName != nullptr ? valueName : u"");
    std::u16string text;
    DWORD number = 0;
    BYTE bytes[4];
    const BYTE* source = nullptr;
    DWORD size = 0;
    DWORD kind = 0;
    // The store answers only for the type asked, so the kind is found by trying text first and
    // then number. source points into text or bytes, both of which live until the copy at the end.
    if (store.queryString(name, text)) {
        kind = REG_SZ;
        source = reinterpret_cast<const BYTE*>(text.c_str());
        // The size is in bytes and counts the terminator: "abc" takes (3 + 1) * 2 = 8.
        size = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    } else if (store.queryDword(name, number)) {
        kind = REG_DWORD;
        // Lowest byte first, as RegSetValueExA reads it: 0x01020304 becomes 04 03 02 01.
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
    // The caller's capacity has to be saved before the same variable receives the size needed.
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
    if (isRoot(key)) {
        return ERROR_SUCCESS;
    }
    OpenKeys& keys = openKeys();
    std::unique_lock<std::mutex> lock(keys.mutex);
    // Erasing decides who frees the key: of two threads closing the same handle, one gets 1 and
    // deletes, the other gets ERROR_INVALID_HANDLE.
    if (keys.live.erase(key) == 0) {
        return ERROR_INVALID_HANDLE;
    }
    lock.unlock();
    delete key;
    return ERROR_SUCCESS;
}

LSTATUS RegOpenKeyA(HKEY key, LPCSTR subKey, HKEY* result) {
    const std::u16string sub = wide(subKey);
    return RegOpenKeyW(key, sub.c_str(), result);
}

LSTATUS RegCreateKeyA(HKEY key, LPCSTR subKey, HKEY* result) {
    if (result == nullptr) {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    std::u16string path;
    const LSTATUS status = subPath(key, wide(subKey), path);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // Succeeds for a key that is already there and leaves its values alone, so creating also
    // serves as opening.
    if (!WinRegistryStore(path).create()) {
        return ERROR_ACCESS_DENIED;
    }
    *result = openPath(path);
    return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
    if (reserved != 0 || (data == nullptr && size != 0)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string path;
    if (!pathOf(key, path)) {
        return ERROR_INVALID_HANDLE;
    }
    WinRegistryStore store(path);
    const std::u16string name = valueNameOf(wide(valueName));
    bool written = false;
    if (type == REG_SZ) {
        const char* text = reinterpret_cast<const char*>(data);
        std::size_t length = 0;
        // The size limits the search, as the data may lack a NUL. "ab", a NUL and "cd" with size 5
        // store "ab"; null data with size 0 stores an empty text.
        while (length < size && text[length] != 0) {
            ++length;
        }
        written =
            store.assignString(name, WinUtf8ToUtf16(std::string_view(text != nullptr ? text : "", length)));
    } else if (type == REG_DWORD) {
        if (size < 4) {
            return ERROR_INVALID_PARAMETER;
        }
        // The data cannot be null here: null with a size other than 0 was refused above. Joining
        // single bytes also avoids any demand on the buffer's alignment.
        const DWORD number = static_cast<DWORD>(data[0]) | static_cast<DWORD>(data[1]) << 8 |
                             static_cast<DWORD>(data[2]) << 16 | static_cast<DWORD>(data[3]) << 24;
        written = store.assignDword(name, number);
    } else {
        return ERROR_INVALID_PARAMETER;
    }
    // The store refuses names with '=' and names or texts with line breaks; that shows up here as
    // ERROR_ACCESS_DENIED, like a failed write.
    return written ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                         DWORD* dataSize) {
    if (reserved != nullptr || (data != nullptr && dataSize == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string path;
    if (!pathOf(key, path)) {
        return ERROR_INVALID_HANDLE;
    }
    const WinRegistryStore store(path);
    const std::u16string name = valueNameOf(wide(valueName));
    std::u16string text;
    // The name has already been mapped, and "@" passes through the wide call's mapping unchanged.
    // The parameters go along as they are, so its size rules hold for numbers.
    if (!store.queryString(name, text)) {
        // Numbers have no ANSI form: the wide call answers them alike.
        return RegQueryValueExW(key, name.c_str(), nullptr, type, data, dataSize);
    }
    const std::string narrow = WinUtf16ToUtf8(text);
    if (type != nullptr) {
        *type = REG_SZ;
    }
    if (dataSize == nullptr) {
        return ERROR_SUCCESS;
    }
    // Counted in UTF-8 bytes, so a text with non-ASCII letters needs more than its number of
    // characters plus one.
    const DWORD size = static_cast<DWORD>(narrow.size() + 1);
    const DWORD capacity = *dataSize;
    *dataSize = size;
    if (data == nullptr) {
        return ERROR_SUCCESS;
    }
    if (capacity < size) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, narrow.c_str(), size);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueA(HKEY key, LPCSTR valueName) {
    std::u16string path;
    if (!pathOf(key, path)) {
        return ERROR_INVALID_HANDLE;
    }
    return WinRegistryStore(path).removeValue(valueNameOf(wide(valueName))) ? ERROR_SUCCESS
                                                                            : ERROR_FILE_NOT_FOUND;
}

LSTATUS RegDeleteKeyA(HKEY key, LPCSTR subKey) {
    const std::u16string sub = wide(subKey);
    // Refused because an empty name would lead to the open key itself.
    if (sub.empty()) {
        return ERROR_INVALID_PARAMETER;
    }
    std::u16string path;
    const LSTATUS status = subPath(key, sub, path);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    WinRegistryStore store(path);
    if (!store.exists()) {
        return ERROR_FILE_NOT_FOUND;
    }
    // Has to come before remove(), which deletes the values file even when subkeys keep the key's
    // folder in place.
    if (store.hasSubkeys()) {
        return ERROR_ACCESS_DENIED;
    }
    return store.remove() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

LSTATUS RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD size) {
    std::u16string path;
    if (!pathOf(key, path)) {
        return ERROR_INVALID_HANDLE;
    }
    // The list is read again at each call, so indexes shift when keys are deleted between calls.
    // With a, b and c, deleting a and then asking for index 1 gives c and skips b; deleting index
    // 0 repeatedly reaches them all.
    const std::vector<std::u16string> names = WinRegistryStore(path).subkeys();
    if (index >= names.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const std::string narrow = WinUtf16ToUtf8(names[index]);
    if (name == nullptr || narrow.size() + 1 > size) {
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, narrow.c_str(), narrow.size() + 1);
    return ERROR_SUCCESS;
}
