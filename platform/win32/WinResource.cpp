/*
 * Finds strings, icons and accelerator tables in a section of a module's ELF file. The first
 * lookup for a module reads and parses the whole section into a cache keyed by host path; later
 * lookups search that cache. The address of a found entry serves as its handle, and calls that
 * take a handle first look it up in one list covering the modules read so far. gLock guards the
 * cache and that list. The code here does not change an entry once it is listed, so entries are
 * read after the lock is released.
 */
#include "platform/win32/WinResource.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinModule.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/internal/WinElfSection.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr char kSection[] = "kx_resources";
constexpr char kMagic[] = "KXRES1";
constexpr std::size_t kLimit = 16 * 1024 * 1024;

struct Resource {
    std::string type; // "#6" or a name
    std::string name;
    std::vector<unsigned char> bytes;
    std::u16string text;      // strings, as UTF-16
    std::vector<ACCEL> table; // accelerator tables
};

struct ModuleResources {
    // Entries are held by pointer so that a Resource keeps its address while the vector grows;
    // those addresses are given out as handles.
    std::vector<std::unique_ptr<Resource>> entries;
};

std::mutex gLock;

// Never destroyed: handles to resources stay valid for the process's life.
std::map<std::string, std::unique_ptr<ModuleResources>>& cache() {
    static auto* table = new std::map<std::string, std::unique_ptr<ModuleResources>>;
    return *table;
}

// The entries of all parsed modules in one list, which lets a handle be checked without knowing
// its module. Callers hold gLock.
std::vector<Resource*>& handles() {
    static auto* list = new std::vector<Resource*>;
    return *list;
}

// Reads the zero-terminated field at `at` and moves `at` past the terminator. With "#6" at offset
// 7, `at` becomes 10. On failure, at the end of the data or without a terminator before it, both
// `at` and `out` stay as they were.
bool readField(const std::vector<unsigned char>& bytes, std::size_t& at, std::string& out) {
    if (at >= bytes.size()) {
        return false;
    }
    const auto* start = bytes.data() + at;
    const void* end = std::memchr(start, 0, bytes.size() - at);
    if (end == nullptr) {
        return false;
    }
    out.assign(reinterpret_cast<const char*>(start), static_cast<const unsigned char*>(end) - start);
    at += out.size() + 1;
    return true;
}

// Turns "1,65,100;9,66,101" into two entries of flags, key and command. An entry that does not
// begin with three numbers is skipped, and the last one needs no ';' after it.
std::vector<ACCEL> parseTable(const std::string& text) {
    std::vector<ACCEL> table;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find(';', at);
        // Without a further ';' `end` is npos, and substr cuts the oversized count down to the
        // rest of the text.
        const std::string entry = text.substr(at, end - at);
        unsigned flags = 0, key = 0, command = 0;
        if (std::sscanf(entry.c_str(), "%u,%u,%u", &flags, &key, &command) == 3) {
            table.push_back(
                ACCEL{static_cast<BYTE>(flags), static_cast<WORD>(key), static_cast<WORD>(command)});
        }
        if (end == std::string::npos) {
            break;
        }
        at = end + 1;
    }
    return table;
}

// The section is the magic field, then records of type, name and decimal size, each
// zero-terminated, followed by that many raw bytes. A wrong magic gives no entries; a record that
// is cut short ends the parse and keeps those before it.
std::unique_ptr<ModuleResources> parse(const std::vector<unsigned char>& bytes) {
    auto resources = std::make_unique<ModuleResources>();
    std::size_t at = 0;
    std::string field;
    if (!readField(bytes, at, field) || field != kMagic) {
        return resources;
    }
    for (;;) {
        auto entry = std::make_unique<Resource>();
        std::string size;
        if (!readField(bytes, at, entry->type) || entry->type.empty() || !readField(bytes, at, entry->name) ||
            !readField(bytes, at, size)) {
            break;
        }
        const std::size_t length = std::strtoul(size.c_str(), nullptr, 10);
        // readField leaves `at` no greater than bytes.size(), so the subtraction cannot wrap,
        // whereas adding a huge length to `at` could.
        if (length > bytes.size() - at) {
            break;
        }
        entry->bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                            bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
        const std::string content(entry->bytes.begin(), entry->bytes.end());
        // Types are compared in the form key() produces: "#6" is RT_STRING and "#9" is
        // RT_ACCELERATOR. The raw bytes are kept beside the decoded form for LockResource.
        if (entry->type == "#6") {
            entry->text = WinUtf8ToUtf16(content);
        } else if (entry->type == "#9") {
            entry->table = parseTable(content);
        }
        resources->entries.push_back(std::move(entry));
    }
    return resources;
}

// Brings both ways of naming a resource to the text stored in the section: MAKEINTRESOURCEW(6)
// becomes "#6", a text name its UTF-8 form. find() compares the result exactly, so case matters.
std::string key(LPCWSTR name) {
    if (IS_INTRESOURCE(name)) {
        return "#" + std::to_string(reinterpret_cast<UINT_PTR>(name));
    }
    return WinUtf16ToUtf8(name);
}

Resource* find(HMODULE module, LPCWSTR name, LPCWSTR type) {
    char16_t path[4096];
    const DWORD length = GetModuleFileNameW(module, path, 4096);
    // A length equal to the buffer's size means that the path did not fit; a cut path would name
    // another file.
    if (length == 0 || length >= 4096) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const std::string host = WinPathToHost(path);
    // Held through reading and parsing, so threads asking for the same new module parse it once
    // and list its handles once.
    std::lock_guard<std::mutex> lock(gLock);
    auto it = cache().find(host);
    if (it == cache().end()) {
        std::vector<unsigned char> bytes;
        WinReadElfSection(host, kSection, kLimit, bytes);
        // A module that yields no entries is cached as well, so its file is not read again.
        it = cache().emplace(host, parse(bytes)).first;
        for (const auto& entry : it->second->entries) {
            handles().push_back(entry.get());
        }
    }
    if (it->second->entries.empty()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const std::string wantedType = key(type);
    const std::string wantedName = key(name);
    for (const auto& entry : it->second->entries) {
        if (entry->type == wantedType && entry->name == wantedName) {
            return entry.get();
        }
    }
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
}

// Compares addresses only and does not dereference the handle, so an arbitrary value is refused
// with ERROR_INVALID_HANDLE.
Resource* known(HANDLE handle) {
    std::lock_guard<std::mutex> lock(gLock);
    for (Resource* entry : handles()) {
        if (entry == handle) {
            return entry;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

} // namespace

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    if (name == nullptr || type == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return find(module, name, type);
}

// The resource is already in memory, so the same handle comes back once it is recognized; the
// module plays no part.
HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    return known(resource);
}

LPVOID LockResource(HGLOBAL data) {
    Resource* entry = known(data);
    return entry == nullptr ? nullptr : entry->bytes.data();
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    Resource* entry = known(resource);
    return entry == nullptr ? 0 : static_cast<DWORD>(entry->bytes.size());
}

int LoadStringW(HINSTANCE instance, UINT id, LPWSTR buffer, int size) {
    if (buffer == nullptr || size < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    Resource* entry = find(instance, MAKEINTRESOURCEW(id), RT_STRING);
    if (entry == nullptr) {
        // With a size of 0 a missing string leaves the buffer untouched, so the caller must test
        // the result before using the pointer.
        if (size > 0) {
            buffer[0] = 0;
        }
        return 0;
    }
    if (size == 0) {
        *reinterpret_cast<const char16_t**>(buffer) = entry->text.c_str();
        return static_cast<int>(entry->text.size());
    }
    // One unit is kept for the terminator: a size of 5 and a text of 8 units copy 4 and put the
    // zero at index 4. A size of 1 gives an empty string.
    const std::size_t count = std::min<std::size_t>(entry->text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, entry->text.data(), count * sizeof(char16_t));
    buffer[count] = 0;
    return static_cast<int>(count);
}

HICON LoadIconW(HINSTANCE instance, LPCWSTR name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return find(instance, name, RT_GROUP_ICON);
}

// Frees nothing, so the handle stays usable and can be destroyed again with the same result.
BOOL DestroyIcon(HICON icon) {
    return known(icon) != nullptr ? TRUE : FALSE;
}

HACCEL LoadAcceleratorsW(HINSTANCE instance, LPCWSTR name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return find(instance, name, RT_ACCELERATOR);
}

int CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count) {
    Resource* entry = known(table);
    // A handle may be known and still belong to a string or an icon, which has no table.
    if (entry == nullptr || entry->type != "#9") {
        return 0;
    }
    if (entries == nullptr) {
        return static_cast<int>(entry->table.size());
    }
    const int copied = std::min(count, static_cast<int>(entry->table.size()));
    for (int i = 0; i < copied; ++i) {
        entries[i] = entry->table[static_cast<std::size_t>(i)];
    }
    return copied;
}

BOOL DestroyAcceleratorTable(HACCEL table) {
    return known(table) != nullptr ? TRUE : FALSE;
}

// On failure `size` is not written.
const unsigned char* WinIconBytes(HICON icon, DWORD* size) {
    Resource* entry = known(icon);
    if (entry == nullptr || entry->type != "#14") {
        return nullptr;
    }
    if (size != nullptr) {
        *size = static_cast<DWORD>(entry->bytes.size());
    }
    return entry->bytes.data();
}
