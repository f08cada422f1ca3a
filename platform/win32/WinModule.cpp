/*
 * Emulates loadable modules on top of dlopen and reads version data from a section of ELF files.
 * One list, guarded by gModulesLock, holds the program, registered modules that exist only as a
 * table of exports, and shared objects loaded from disk; an HMODULE is the address of its record
 * there. Each reference a shared object's record counts is matched by one of dlopen's. Entry
 * points run with the lock released, since they may call back into these functions. Version data
 * goes from WinReadElfSection through decodeRecord to writeBlock, whose layout VerQueryValueW
 * reads back.
 */
#include "platform/win32/WinModule.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/internal/WinElfSection.h"
#include "platform/win32/internal/WinThreadNotices.h"

#include <climits>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// One entry of the module list, in one of three forms: the program, a registered module, which
// finds its functions in exports, or a file, which has a library handle and a hostPath.
struct Module {
    std::u16string fileName; // the file name that loads match against, lower case
    std::string hostPath;    // the file loaded; empty for registered and the program's record
    void* library = nullptr; // dlopen handle; null for registered modules
    std::map<std::string, void*> exports;
    bool registered = false;
    bool program = false;
    int references = 0;
    // The entry point once its process attach accepted the load, until its process detach:
    // threads made meanwhile are announced to it.
    void* attachedEntry = nullptr;
};

std::mutex gModulesLock;

// Records are held by pointer so that their addresses, handed out as handles, stay the same when
// the vector grows.
std::vector<std::unique_ptr<Module>>& modules() {
    // Never destroyed: a thread a module made may still end, and be announced, while the process
    // runs its exit.
    static auto* list = new std::vector<std::unique_ptr<Module>>;
    return *list;
}

// Folds A to Z only; any other letter must match exactly, whatever the locale.
char16_t lowerAscii(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}

std::u16string lowerAscii(std::u16string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](char16_t c) { return lowerAscii(c); });
    return text;
}

bool equalsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
               return lowerAscii(x) == lowerAscii(y);
           });
}

// The file name part of a path, lower case, with ".dll" added when it has no extension.
std::u16string moduleKey(std::u16string_view path) {
    // "C:\Dir\Foo" becomes "foo.dll" and "Foo.cpl" becomes "foo.cpl". The folder is lost, so files
    // of the same name in different folders share a key.
    const std::size_t slash = path.find_last_of(u"\\/");
    std::u16string name(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
    if (name.find(u'.') == std::u16string::npos) {
        name += u".dll";
    }
    return lowerAscii(name);
}

// Control-panel applets (".cpl") are modules too.
bool endsWithDll(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    const std::u16string extension = WinUtf8ToUtf16(path.substr(path.size() - 4));
    return equalsIgnoringCase(extension, u".dll") || equalsIgnoringCase(extension, u".cpl");
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "X.dll" stands for itself when present, else for the shared object "X.so" beside it.
std::string moduleFileOnHost(LPCWSTR path) {
    // "a.dll" and "a.cpl" both lead to "a.so". With neither file present the path itself comes
    // back, so the caller's own check or open reports the failure.
    std::string host = WinPathToHost(path);
    if (!fileExists(host) && endsWithDll(host)) {
        std::string so = host.substr(0, host.size() - 4) + ".so";
        if (fileExists(so)) {
            return so;
        }
    }
    return host;
}

// Like the other functions ending in Locked, this needs gModulesLock held by the caller. The
// handle is only compared, not followed, so an unknown one gives null.
Module* findLocked(HMODULE handle) {
    for (auto& module : modules()) {
        if (module.get() == handle) {
            return module.get();
        }
    }
    return nullptr;
}

// Gives the oldest match, registered or loaded from a file. The program's record has no file name
// and is passed over.
Module* findByKeyLocked(const std::u16string& key) {
    for (auto& module : modules()) {
        if (!module->program && module->fileName == key) {
            return module.get();
        }
    }
    return nullptr;
}

// A registered module stands in for every load of its name, even while a file module of the
// same name (from another folder) is still loaded.
Module* findRegisteredLocked(const std::u16string& key) {
    for (auto& module : modules()) {
        if (module->registered && module->fileName == key) {
            return module.get();
        }
    }
    return nullptr;
}

// The program's record is made on first use and stays from then on, as FreeLibrary leaves it
// alone.
Module* programLocked() {
    for (auto& module : modules()) {
        if (module->program) {
            return module.get();
        }
    }
    auto module = std::make_unique<Module>();
    module->program = true;
    module->references = 1;
    modules().push_back(std::move(module));
    return modules().back().get();
}

// The loaded module whose image holds the address; any other address is taken as the program's,
// as the code of registered modules is.
Module* containingLocked(const void* address) {
    // dladdr fails for an address outside any loaded object, which gives null and not the program.
    // Otherwise a module matches when its load address equals the base that dladdr reports.
    Dl_info info{};
    if (::dladdr(address, &info) == 0) {
        return nullptr;
    }
    for (auto& module : modules()) {
        link_map* map = nullptr;
        if (module->library != nullptr && ::dlinfo(module->library, RTLD_DI_LINKMAP, &map) == 0 &&
            map != nullptr && reinterpret_cast<void*>(map->l_addr) == info.dli_fbase) {
            return module.get();
        }
    }
    return programLocked();
}

std::string programPath() {
    char buffer[4096];
    // readlink writes no terminator, so the returned length alone bounds the text; failure gives
    // an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length <= 0 ? std::string() : std::string(buffer, static_cast<std::size_t>(length));
}

void removeLocked(Module* module) {
    auto& list = modules();
    list.erase(
        std::remove_if(list.begin(), list.end(), [module](const auto& m) { return m.get() == module; }),
        list.end());
}

// --- The version record ---------------------------------------------------------------------

constexpr char kRecordSection[] = "kx_version";
constexpr char kRecordMagic[] = "KXVERSION1";
constexpr std::uint64_t kRecordLimit = 64 * 1024;
constexpr char16_t kStringFileInfo[] = u"\\StringFileInfo\\";
// The fixed info takes 52 bytes; with the total size and the string count behind it the header
// takes 60, which is where the offset table begins.
constexpr DWORD kFixedSize = 13 * 4;
constexpr DWORD kHeaderSize = kFixedSize + 8;

// Builds the value from the highest byte down, so neither alignment nor the host's byte order
// matters: the bytes 34 12 give 0x12, then 0x1234.
std::uint64_t readLe(const unsigned char* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

// pread may return less than asked, so it repeats until size bytes are in. Reaching the end of the
// file before that is a failure.
bool readAt(int fd, std::uint64_t offset, void* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd, static_cast<char*>(out) + done, size - done, static_cast<off_t>(offset + done));
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

// Gives the bytes of the first section with the given name. An empty section, or one larger than
// limit, is refused before out grows for it. After a failed read out may already have its new
// size.
bool WinReadElfSection(const std::string& path, const char* section, std::size_t limit,
                       std::vector<unsigned char>& out) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KxWin32SetLastErrorFromErrno();
        return false;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Set in advance, so that every failure below reports it without setting it again. It is also
    // left behind on success, where it means nothing.
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    unsigned char header[64];
    // The magic is written as two literals because in "\x7fELF" the E would be read as another hex
    // digit. Bytes 4 and 5 must say 64-bit and little-endian, the layout the offsets below rely
    // on.
    if (!readAt(fd, 0, header, sizeof header) ||
        std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        header[4] != 2 || header[5] != 1) {
        return false;
    }
    // Where the section table starts, the size and number of its entries, and which entry
    // describes the section names. Entries below 64 bytes are refused, since fields up to byte 40
    // of each are read.
    const std::uint64_t sectionTable = readLe(header + 40, 8);
    const std::uint64_t entrySize = readLe(header + 58, 2);
    const std::uint64_t sectionCount = readLe(header + 60, 2);
    const std::uint64_t namesIndex = readLe(header + 62, 2);
    if (entrySize < 64 || sectionCount == 0 || namesIndex >= sectionCount) {
        return false;
    }
    std::vector<unsigned char> table(static_cast<std::size_t>(entrySize * sectionCount));
    if (!readAt(fd, sectionTable, table.data(), table.size())) {
        return false;
    }
    const unsigned char* names = table.data() + namesIndex * entrySize;
    const std::uint64_t namesOffset = readLe(names + 24, 8);
    // At most 1 MiB of names is read. The buffer has one zero byte more, so strcmp below ends even
    // when the last name has no terminator.
    const std::uint64_t namesSize = std::min<std::uint64_t>(readLe(names + 32, 8), 1 << 20);
    std::vector<char> nameBytes(static_cast<std::size_t>(namesSize) + 1, '\0');
    if (!readAt(fd, namesOffset, nameBytes.data(), static_cast<std::size_t>(namesSize))) {
        return false;
    }
    for (std::uint64_t i = 0; i < sectionCount; ++i) {
        const unsigned char* entry = table.data() + i * entrySize;
        const std::uint64_t nameOffset = readLe(entry, 4);
        // A name that starts beyond the bytes read skips this section, not the whole file.
        if (nameOffset >= namesSize || std::strcmp(nameBytes.data() + nameOffset, section) != 0) {
            continue;
        }
        const std::uint64_t size = readLe(entry + 32, 8);
        if (size == 0 || size > limit) {
            return false;
        }
        out.resize(static_cast<std::size_t>(size));
        return readAt(fd, readLe(entry + 24, 8), out.data(), out.size());
    }
    return false;
}

namespace {

bool readRecordSection(const std::string& path, std::vector<unsigned char>& out) {
    return WinReadElfSection(path, kRecordSection, kRecordLimit, out);
}

bool parseVersion(const std::string& text, DWORD& ms, DWORD& ls) {
    DWORD fields[4] = {0, 0, 0, 0};
    std::size_t index = 0;
    std::size_t digits = 0;
    for (char c : text) {
        if (c == '.') {
            if (digits == 0 || ++index == 4) {
                return false;
            }
            digits = 0;
        } else if (c >= '0' && c <= '9' && fields[index] <= 6553) {
            // The field was at most 6553 before this step, so it reaches at most 65539 and cannot
            // overflow; the test after the loop turns away 65536 to 65539.
            fields[index] = fields[index] * 10 + static_cast<DWORD>(c - '0');
            ++digits;
        } else {
            return false;
        }
    }
    if (digits == 0 || fields[0] > 0xFFFF || fields[1] > 0xFFFF || fields[2] > 0xFFFF || fields[3] > 0xFFFF) {
        return false;
    }
    ms = fields[0] << 16 | fields[1];
    ls = fields[2] << 16 | fields[3];
    return true;
}

// What one record decodes to. The strings keep the record's order and any duplicate keys, of which
// VerQueryValueW finds the first.
struct VersionInfo {
    VS_FIXEDFILEINFO fixed{};
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// The record: the magic text, then pairs of NUL-terminated UTF-8 texts up to an empty key.
bool decodeRecord(const std::vector<unsigned char>& bytes, VersionInfo& info) {
    // nextText moves position past a text and its terminator. It fails when no terminator is left,
    // so a record that is cut short or lacks the closing empty key is refused.
    std::size_t position = 0;
    auto nextText = [&](std::string& out) {
        const auto* begin = bytes.data() + position;
        const auto* end = static_cast<const unsigned char*>(std::memchr(begin, 0, bytes.size() - position));
        if (end == nullptr) {
            return false;
        }
        out.assign(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(end - begin));
        position += out.size() + 1;
        return true;
    };
    std::string magic;
    if (!nextText(magic) || magic != kRecordMagic) {
        return false;
    }
    // The record cannot change these fields. Among the fixed ones it sets only the two versions,
    // which stay 0 when it does not name them.
    info.fixed.dwSignature = VS_FFI_SIGNATURE;
    info.fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
    info.fixed.dwFileFlagsMask = 0x3F;
    info.fixed.dwFileOS = 0x00040004;
    info.fixed.dwFileType = 2;
    static const std::string kStrings = "StringFileInfo\\";
    while (true) {
        std::string key;
        std::string value;
        if (!nextText(key)) {
            return false;
        }
        if (key.empty()) {
            return true;
        }
        if (!nextText(value)) {
            return false;
        }
        if (key == "FileVersion") {
            if (!parseVersion(value, info.fixed.dwFileVersionMS, info.fixed.dwFileVersionLS)) {
                return false;
            }
        } else if (key == "ProductVersion") {
            if (!parseVersion(value, info.fixed.dwProductVersionMS, info.fixed.dwProductVersionLS)) {
                return false;
            }
        } else if (key.compare(0, kStrings.size(), kStrings) == 0) {
            info.strings.emplace_back(WinUtf8ToUtf16(key.substr(kStrings.size())), WinUtf8ToUtf16(value));
        } else {
            // An unknown key refuses the whole record instead of being skipped.
            return false;
        }
    }
}

// Both the size query and the data query come through here, and each reads the file anew.
bool readVersionInfo(LPCWSTR fileName, VersionInfo& info) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    std::vector<unsigned char> bytes;
    if (!readRecordSection(moduleFileOnHost(fileName), bytes)) {
        return false;
    }
    if (!decodeRecord(bytes, info)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    return true;
}

// The block handed out: the fixed info, its total size and the count of strings, then per
// string the offsets of its key and value, then the UTF-16 texts.
DWORD blockSize(const VersionInfo& info) {
    // Each string adds 8 bytes of offsets and its two texts with their terminators. One string
    // "Name" with the value "Kx" makes 60 + 8 + (5 + 3) * 2 = 84 bytes.
    DWORD size = kHeaderSize + static_cast<DWORD>(info.strings.size()) * 8;
    for (const auto& entry : info.strings) {
        size += static_cast<DWORD>((entry.first.size() + 1 + entry.second.size() + 1) * 2);
    }
    return size;
}

void putLe32(unsigned char* p, DWORD value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

// The block must have room for blockSize(info) bytes. slot walks the offset table while text walks
// the area behind it, and offsets count from the start of the block. For a single string "Name"
// with the value "Kx" the key lies at 68 and the value at 78, ending at 84.
void writeBlock(const VersionInfo& info, unsigned char* block) {
    std::memcpy(block, &info.fixed, kFixedSize);
    putLe32(block + kFixedSize, blockSize(info));
    putLe32(block + kFixedSize + 4, static_cast<DWORD>(info.strings.size()));
    DWORD text = kHeaderSize + static_cast<DWORD>(info.strings.size()) * 8;
    DWORD slot = kHeaderSize;
    for (const auto& entry : info.strings) {
        for (const std::u16string* part : {&entry.first, &entry.second}) {
            putLe32(block + slot, text);
            slot += 4;
            std::memcpy(block + text, part->c_str(), (part->size() + 1) * 2);
            text += static_cast<DWORD>((part->size() + 1) * 2);
        }
    }
}

} // namespace

namespace {

using DllEntry = BOOL (*)(HMODULE module, DWORD reason, void* reserved);
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
constexpr DWORD ERROR_DLL_INIT_FAILED = 1114;

// The module's own entry point: dlsym also finds one in the libraries the module depends on.
DllEntry entryPoint(void* library) {
    // The symbol counts only when the object that dladdr finds it in has the library's own file
    // name. A module without such an entry point is loaded and freed with no call.
    void* symbol = ::dlsym(library, "DllMain");
    link_map* map = nullptr;
    Dl_info info{};
    if (symbol == nullptr || ::dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr ||
        ::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr ||
        std::strcmp(info.dli_fname, map->l_name) != 0) {
        return nullptr;
    }
    return reinterpret_cast<DllEntry>(symbol);
}

} // namespace

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE, DWORD) {
    if (fileName == nullptr || *fileName == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A registered module is looked for before the disk, so its name loads even when no such file
    // exists.
    const std::u16string key = moduleKey(fileName);
    {
        std::lock_guard<std::mutex> lock(gModulesLock);
        if (Module* registered = findRegisteredLocked(key)) {
            ++registered->references;
            return registered;
        }
    }
    const std::string host = moduleFileOnHost(fileName);
    if (!fileExists(host)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Called without gModulesLock, as the library's constructors run in here and may call back
    // into these functions.
    void* library = ::dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    std::unique_lock<std::mutex> lock(gModulesLock);
    // dlopen gives the same handle for a file already loaded, so a second load finds the existing
    // record and does not call the entry point again.
    for (auto& module : modules()) {
        if (module->library == library) {
            // dlopen counted this load too; FreeLibrary gives each reference back.
            ++module->references;
            return module.get();
        }
    }
    auto module = std::make_unique<Module>();
    module->fileName = key;
    char resolved[PATH_MAX];
    // The resolved path is absolute, so later dlopen calls with RTLD_NOLOAD still name the same
    // file after the current folder changes.
    module->hostPath = ::realpath(host.c_str(), resolved) != nullptr ? resolved : host;
    module->library = library;
    module->references = 1;
    modules().push_back(std::move(module));
    Module* loaded = modules().back().get();
    // The entry point sees the first load of a module; FALSE from it fails the load.
    if (DllEntry entry = entryPoint(library)) {
        lock.unlock();
        const BOOL accepted = entry(loaded, DLL_PROCESS_ATTACH, nullptr);
        lock.lock();
        if (!accepted) {
            ::dlclose(library);
            removeLocked(loaded);
            SetLastError(ERROR_DLL_INIT_FAILED);
            return nullptr;
        }
        // Set only after the attach was accepted, so threads that start while it runs are not
        // announced to this module.
        loaded->attachedEntry = reinterpret_cast<void*>(entry);
    }
    return loaded;
}

// Collects the calls under the lock and makes them without it, in load order. RTLD_NOLOAD adds a
// reference only to an object that is already loaded, so announcing a thread does not load
// anything.
void WinAnnounceThreadToModules(bool attach) {
    constexpr DWORD DLL_THREAD_ATTACH = 2;
    constexpr DWORD DLL_THREAD_DETACH = 3;
    struct Call {
        HMODULE module;
        DllEntry entry;
        void* pin; // keeps the module mapped while its entry point runs
    };
    std::vector<Call> calls;
    {
        std::lock_guard<std::mutex> lock(gModulesLock);
        for (auto& module : modules()) {
            if (module->attachedEntry == nullptr) {
                continue;
            }
            void* pin = ::dlopen(module->hostPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
            if (pin != nullptr) {
                calls.push_back({module.get(), reinterpret_cast<DllEntry>(module->attachedEntry), pin});
            }
        }
    }
    for (const Call& call : calls) {
        call.entry(call.module, attach ? DLL_THREAD_ATTACH : DLL_THREAD_DETACH, nullptr);
        WinReleaseModulePin(call.pin);
    }
}

// Gives back one dlopen reference. It takes gModulesLock itself, so the caller must not hold it.
void WinReleaseModulePin(void* pin) {
    std::lock_guard<std::mutex> lock(gModulesLock);
    ::dlclose(pin);
}

HMODULE LoadLibraryW(LPCWSTR fileName) {
    return LoadLibraryExW(fileName, nullptr, 0);
}

HMODULE LoadLibraryA(LPCSTR fileName) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryExW(WinUtf8ToUtf16(fileName).c_str(), nullptr, 0);
}

BOOL FreeLibrary(HMODULE handle) {
    std::unique_lock<std::mutex> lock(gModulesLock);
    Module* module = findLocked(handle);
    if (module == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (module->program) {
        return TRUE;
    }
    if (module->registered) {
        // The count does not fall below one here; a registered module goes away only through
        // WinUnregisterModule.
        if (module->references > 1) {
            --module->references;
        }
        return TRUE;
    }
    if (module->references == 1) {
        if (DllEntry entry = entryPoint(module->library)) {
            // Cleared before the lock is released, so that no later announcement picks this module
            // up once its detach begins.
            module->attachedEntry = nullptr;
            lock.unlock();
            entry(handle, DLL_PROCESS_DETACH, nullptr);
            lock.lock();
            // The list may have changed while the lock was free, so the handle is looked up again
            // before the record is used.
            module = findLocked(handle);
            if (module == nullptr) {
                return TRUE;
            }
        }
    }
    ::dlclose(module->library);
    // After two loads the first FreeLibrary takes both counts from 2 to 1; the second makes the
    // detach call, takes them to 0 and removes the record, and the handle is unknown from then on.
    if (--module->references == 0) {
        removeLocked(module);
    }
    return TRUE;
}

FARPROC GetProcAddress(HMODULE handle, LPCSTR procName) {
    std::lock_guard<std::mutex> lock(gModulesLock);
    Module* module = findLocked(handle);
    // The program's own handle is refused like an unknown one.
    if (module == nullptr || module->program) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    void* address = nullptr;
    if (procName != nullptr) {
        if (module->registered) {
            // An export registered with a null address counts as not found.
            auto found = module->exports.find(procName);
            address = found == module->exports.end() ? nullptr : found->second;
        } else {
            address = ::dlsym(module->library, procName);
        }
    }
    if (address == nullptr) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(address);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName) {
    // Adds no reference, so the caller owes no FreeLibrary, and the handle lasts only as long as
    // references held elsewhere.
    std::lock_guard<std::mutex> lock(gModulesLock);
    if (moduleName == nullptr) {
        return programLocked();
    }
    Module* module = findByKeyLocked(moduleKey(moduleName));
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
    }
    return module;
}

BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* handle) {
    constexpr DWORD kKnown =
        GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS;
    // With this flag moduleName is not text but an address inside the wanted module.
    const bool fromAddress = (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0;
    if (handle == nullptr || (flags & ~kKnown) != 0 || (fromAddress && moduleName == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *handle = nullptr;
    std::lock_guard<std::mutex> lock(gModulesLock);
    if (moduleName == nullptr) {
        *handle = programLocked();
        return TRUE;
    }
    Module* module = fromAddress ? containingLocked(moduleName) : findByKeyLocked(moduleKey(moduleName));
    if (module == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (module->program || (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) != 0) {
        *handle = module;
        return TRUE;
    }
    // The extra reference of a loaded shared object is dlopen's as well, for FreeLibrary's dlclose.
    if (!module->registered && ::dlopen(module->hostPath.c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    ++module->references;
    *handle = module;
    return TRUE;
}

DWORD GetModuleFileNameW(HMODULE handle, LPWSTR fileName, DWORD size) {
    std::u16string name;
    {
        std::lock_guard<std::mutex> lock(gModulesLock);
        Module* module = handle == nullptr ? programLocked() : findLocked(handle);
        if (module == nullptr) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return 0;
        }
        if (module->program) {
            name = WinUtf8ToUtf16(programPath());
        } else if (module->registered) {
            name = module->fileName;
        } else {
            name = WinUtf8ToUtf16(module->hostPath);
        }
    }
    if (fileName == nullptr || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // The terminator needs a unit too, so a name of exactly size units is cut as well. "kx.dll"
    // into 5 units gives "kx.d" and the terminator, and the result 5, equal to size, tells the
    // caller so.
    if (name.size() >= size) {
        std::memcpy(fileName, name.data(), (size - 1) * sizeof(char16_t));
        fileName[size - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    std::memcpy(fileName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
    return static_cast<DWORD>(name.size());
}

// 0 means failure and cannot be a real size, as a block has at least the 60 bytes of its header.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, DWORD* handle) {
    if (handle != nullptr) {
        *handle = 0;
    }
    VersionInfo info;
    if (!readVersionInfo(fileName, info)) {
        return 0;
    }
    return blockSize(info);
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD length, LPVOID data) {
    VersionInfo info;
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!readVersionInfo(fileName, info)) {
        return FALSE;
    }
    if (length < blockSize(info)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    writeBlock(info, static_cast<unsigned char*>(data));
    return TRUE;
}

// Answers from a block that GetFileVersionInfoW filled. The pointer given back lies inside that
// block, so it lives as long as the block and is not freed on its own. Failure returns FALSE and
// leaves the last error as it was.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* buffer, UINT* length) {
    if (block == nullptr || subBlock == nullptr || buffer == nullptr) {
        return FALSE;
    }
    const auto* bytes = static_cast<const unsigned char*>(block);
    if (readLe(bytes, 4) != VS_FFI_SIGNATURE) {
        return FALSE;
    }
    const std::u16string_view query(subBlock);
    if (query == u"\\") {
        *buffer = const_cast<unsigned char*>(bytes);
        if (length != nullptr) {
            *length = kFixedSize;
        }
        return TRUE;
    }
    const std::u16string_view prefix(kStringFileInfo);
    if (query.size() <= prefix.size() || !equalsIgnoringCase(query.substr(0, prefix.size()), prefix)) {
        return FALSE;
    }
    // The rest of the query is compared whole, without regard to case, with the stored keys, from
    // which decodeRecord cut the matching prefix.
    const std::u16string_view wanted = query.substr(prefix.size());
    const auto total = static_cast<DWORD>(readLe(bytes + kFixedSize, 4));
    const auto count = static_cast<DWORD>(readLe(bytes + kFixedSize + 4, 4));
    for (DWORD i = 0; i < count; ++i) {
        const auto keyOffset = static_cast<DWORD>(readLe(bytes + kHeaderSize + i * 8, 4));
        const auto valueOffset = static_cast<DWORD>(readLe(bytes + kHeaderSize + i * 8 + 4, 4));
        if (keyOffset >= total || valueOffset >= total) {
            return FALSE;
        }
        std::u16string key;
        for (const unsigned char* p = bytes + keyOffset; readLe(p, 2) != 0; p += 2) {
            key += static_cast<char16_t>(readLe(p, 2));
        }
        if (!equalsIgnoringCase(key, wanted)) {
            continue;
        }
        // Counts UTF-16 units with the terminator, so "Kx" gives 3, while the root query above
        // reports its length in bytes.
        UINT units = 1;
        for (const unsigned char* p = bytes + valueOffset; readLe(p, 2) != 0; p += 2) {
            ++units;
        }
        *buffer = const_cast<unsigned char*>(bytes + valueOffset);
        if (length != nullptr) {
            *length = units;
        }
        return TRUE;
    }
    return FALSE;
}

HMODULE WinRegisterModule(LPCWSTR fileName, const std::map<std::string, void*>& exports) {
    if (fileName == nullptr) {
        return nullptr;
    }
    // The table of exports is copied, but the functions it points to must stay in place.
    // Registering a name twice keeps both records, and loads find the older one.
    auto module = std::make_unique<Module>();
    module->fileName = moduleKey(fileName);
    module->exports = exports;
    module->registered = true;
    module->references = 1;
    std::lock_guard<std::mutex> lock(gModulesLock);
    modules().push_back(std::move(module));
    return modules().back().get();
}

void WinUnregisterModule(HMODULE handle) {
    std::lock_guard<std::mutex> lock(gModulesLock);
    Module* module = findLocked(handle);
    // A registered module is removed whatever its count, so handles still held for it become
    // unknown. File modules and the program are left alone.
    if (module != nullptr && module->registered) {
        removeLocked(module);
    }
}
