/*
 * Works out where the machine's folders lie from environment variables, making missing ones under
 * the machine root on the way. The three W functions build a host path, turn it into the system's
 * form and return what WinCopyToBuffer gives for the caller's buffer. No path is cached, so a
 * changed variable counts from the next call.
 */
#include "platform/win32/WinFolders.h"

#include "platform/win32/WinPath.h"
#include "platform/win32/internal/WinFolderPaths.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

// Only an absolute value counts; a relative or missing one falls back to HOME, and without HOME to
// /root.
std::string WinEnvironmentFolder(const char* variable, const char* underHome) {
    const char* value = std::getenv(variable);
    if (value && *value == '/') {
        return value;
    }
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/root") + "/" + underHome;
}

// Works like mkdir -p: for "/a/b" it makes "/a", then "/a/b". A part that exists is passed over;
// any other error stops it, leaving the parts already made.
bool WinMakeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
    }
}

std::string WinMachineRoot() {
    const char* value = std::getenv("KX_MACHINE_ROOT");
    std::string root =
        value && *value ? value : WinEnvironmentFolder("XDG_DATA_HOME", ".local/share") + "/kx-machine";
    // Size 1 is the floor, so a root of "/" survives.
    while (root.size() > 1 && root.back() == '/') {
        root.pop_back();
    }
    // Every registry access asks for the root: one look per folder, not a mkdir per part of it.
    for (const char* folder : {"/Windows/System32", "/Windows/Temp", "/ProgramData", "/Program Files",
                               "/Users/Public/Documents"}) {
        const std::string path = root + folder;
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
            WinMakeFolders(path);
        }
    }
    return root;
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
    return WinCopyToBuffer(WinPathFromHost(WinMachineRoot() + "/Windows"), buffer, size);
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
    return WinCopyToBuffer(WinPathFromHost(WinMachineRoot() + "/Windows/System32"), buffer, size);
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
    const char* value = std::getenv("TMPDIR");
    std::string folder = value && *value == '/' ? value : "/tmp";
    if (folder.back() != '/') {
        folder += '/';
    }
    return WinCopyToBuffer(WinPathFromHost(folder), buffer, size);
}
