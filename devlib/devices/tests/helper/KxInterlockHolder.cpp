// Holds the floor unit's interlock for a test, in a process of its own: takes the lock on the
// first 100 bytes of "<common application data>\Tarsel\OrvexInterlock" of $KX_MACHINE_ROOT,
// prints "locked" (or "failed"), and keeps the lock until the file named by its argument exists.
#include "foundation/KxFile.h"
#include "foundation/KxString.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinPath.h"
#include "platform/win32/WinSync.h"

#include <cstdio>

int main(int argc, char** argv) {
    KxString path;
    if (argc != 2 || KxGetSpecialFolder(KxSpecialFolderApplicationData, KxSpecialFolderAllUsers, path) < 0) {
        std::puts("failed");
        return 1;
    }
    path.append("\\Tarsel\\OrvexInterlock");
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE || !LockFile(file, 0, 0, 100, 0)) {
        std::puts("failed");
        return 1;
    }
    std::puts("locked");
    std::fflush(stdout);
    const std::u16string release = WinUtf8ToUtf16(argv[1]);
    while (GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Sleep(10);
    }
    CloseHandle(file);
    return 0;
}
