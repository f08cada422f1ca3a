/*
 * Lists a folder through the Win32 find calls and hands each accepted entry to a visitor, going
 * down into sub-folders by recursion when asked. A visitor's refusal or a nested failure ends the
 * loop and is passed up through every level as the result.
 */
#include "vaderadado/foundation/KxDirectoryWalk.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "vaderadado/foundation/internal/KxWin32Result.h"

namespace kxdrv {

namespace {

bool onlyDots(const char16_t* name) {
    // An empty name has no dots, so it does not count as one made of them.
    if (*name == 0) {
        return false;
    }
    for (; *name != 0; ++name) {
        if (*name != u'.') {
            return false;
        }
    }
    return true;
}

} // namespace

KxStringEx joinPath(const KxStringEx& directory, const KxStringEx& name) {
    KxStringEx path(directory);
    const std::uint32_t chars = path.length();
    if (chars == 0) {
        path.append('\\');
    } else {
        const std::uint16_t last = path.charAt(chars - 1);
        if (last != '\\' && last != 0x7F) {
            path.append('\\');
        }
    }
    path.append(name);
    return path;
}

KxResult walkDirectory(KxFileSystem* fileSystem, const KxStringEx& directory, bool recurse,
                       KxDirectoryVisitor visitor, void* context) {
    KxStringEx pattern = joinPath(directory, "*");
    char16_t* widePattern = pattern.toWide();
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW(widePattern, &entry);
    KxStringEx::freeWide(widePattern);
    if (find == INVALID_HANDLE_VALUE) {
        return KxDrvErrorFromWin32(GetLastError());
    }
    KxResult result = KX_OK;
    do {
        if (onlyDots(entry.cFileName) || (entry.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) != 0 ||
            (entry.dwFileAttributes & FILE_ATTRIBUTE_SYSTEM) != 0) {
            // In a do-while loop this jumps to the FindNextFileW condition, so the walk still
            // moves on to the next entry.
            continue;
        }
        const bool isDirectory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const KxStringEx name(entry.cFileName);
        if (!visitor(directory, name, isDirectory, context)) {
            result = KX_E_WALK_STOPPED;
            break;
        }
        if (recurse && isDirectory) {
            // The find handle of this level stays open during the nested walk, so one handle is
            // held per level of depth.
            const KxResult nested =
                walkDirectory(fileSystem, joinPath(directory, name), recurse, visitor, context);
            if (kxFailed(nested)) {
                result = nested;
                break;
            }
        }
    } while (FindNextFileW(find, &entry));
    // Both breaks leave the loop to this point, so the handle is closed on a stopped walk too.
    FindClose(find);
    return result;
}

} // namespace kxdrv
