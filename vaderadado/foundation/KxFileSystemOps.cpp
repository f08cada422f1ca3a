/*
 * Carries out the file, folder and path-text operations of KxFileSystem, none of which use the
 * object's state. Paths are converted to UTF-16 for the system calls and for most of the text
 * work, and results are converted back on assignment. Failures come either from the Win32 error
 * map or from fixed codes chosen here. The path-piece functions work on the text alone and do not
 * touch the disk.
 */
#include "vaderadado/foundation/KxFileSystem.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinFolders.h"
#include "platform/win32/WinFullPath.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinShell.h"
#include "vaderadado/foundation/KxStringExOps.h"

#include <string>

namespace kxdrv {

namespace {

// Paths as the calls take them; the string's code points are its UTF-16 units.
std::u16string wide(KxStringEx& text) {
    // toWide hands over a buffer that must go back through freeWide, so the units are copied out
    // first. A null buffer becomes an empty string.
    char16_t* units = text.toWide();
    std::u16string out = units != nullptr ? std::u16string(units) : std::u16string();
    KxStringEx::freeWide(units);
    return out;
}

KxResult lastError() {
    // Reads the thread's last error, so it has to run before another system call can overwrite it.
    return KxDrvErrorFromWin32(GetLastError());
}

DWORD attributesOf(KxStringEx& path) {
    return GetFileAttributesW(wide(path).c_str());
}

bool isSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

std::size_t lastSeparator(const std::u16string& path) {
    return path.find_last_of(u"\\/");
}

} // namespace

KxResult KxFileSystem::folderPath(int kind, int variant, KxStringEx& path) {
    char16_t buffer[MAX_PATH + 1] = {};
    if (kind == kTemp) {
        if (variant == 1) {
            if (GetWindowsDirectoryW(buffer, MAX_PATH) == 0) {
                return KX_E_FOLDER;
            }
            std::u16string temp = std::u16string(buffer) + u"\\Temp";
            // The result is ignored because the call also fails when the folder already exists;
            // the path is returned either way.
            CreateDirectoryW(temp.c_str(), nullptr);
            path.assignWide(temp.c_str());
            return KX_OK;
        }
        if (GetTempPathW(MAX_PATH, buffer) == 0) {
            return KX_E_FOLDER;
        }
    } else if (kind == kAppData || kind == kDocuments) {
        const int folder = kind == kAppData ? (variant == 1 ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA)
                                            : (variant == 1 ? CSIDL_COMMON_DOCUMENTS : CSIDL_PERSONAL);
        if (SHGetFolderPathW(nullptr, folder | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer) != 0) {
            return KX_E_FOLDER;
        }
    } else {
        return KX_E_BAD_ARGUMENT;
    }
    std::u16string text(buffer);
    // GetTempPathW ends its path with a backslash, which is removed here to match the other
    // folders. The size test keeps a path that is a single separator from becoming empty.
    while (text.size() > 1 && isSeparator(text.back())) {
        text.pop_back();
    }
    path.assignWide(text.c_str());
    return KX_OK;
}

bool KxFileSystem::fileExists(KxStringEx& path) {
    const DWORD flags = attributesOf(path);
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be ruled
    // out before that bit means anything.
    return flags != INVALID_FILE_ATTRIBUTES && (flags & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool KxFileSystem::directoryExists(KxStringEx& path) {
    const DWORD flags = attributesOf(path);
    return flags != INVALID_FILE_ATTRIBUTES && (flags & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

KxResult KxFileSystem::validatePath(KxStringEx& path, KxStringEx& full) {
    char16_t buffer[1024] = {};
    const DWORD length = GetFullPathNameW(wide(path).c_str(), 1024, buffer, nullptr);
    // When the buffer is too small the call returns the size it needs, so a value of 1024 or more
    // means the buffer holds no usable path.
    if (length == 0 || length >= 1024) {
        return KX_E_PATH_TOO_LONG;
    }
    if (length > MAX_PATH) {
        return KX_E_PATH_TOO_LONG;
    }
    // The full path separates with backslashes, so a slash can only be one the name kept.
    for (const char16_t c : std::u16string(buffer)) {
        if (c == u'/' || c == u'*' || c == u'?' || c == u'"' || c == u'<' || c == u'>' || c == u'|') {
            return KX_E_PATH_FORBIDDEN_CHAR;
        }
    }
    full.assignWide(buffer);
    return KX_OK;
}

KxResult KxFileSystem::attributes(KxStringEx& path, std::uint32_t& flags) {
    const DWORD found = attributesOf(path);
    if (found == INVALID_FILE_ATTRIBUTES) {
        return lastError();
    }
    // Folders are refused, and flags is left untouched on either failure.
    if ((found & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return KX_E_NOT_A_FILE;
    }
    flags = found & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    return KX_OK;
}

KxResult KxFileSystem::createNewFile(KxStringEx& path) {
    // CREATE_NEW fails if the name exists, so an existing file is never overwritten. On success an
    // empty file stays behind after the handle is closed.
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return lastError();
    }
    CloseHandle(file);
    return KX_OK;
}

KxResult KxFileSystem::deleteFile(KxStringEx& path) {
    const DWORD flags = attributesOf(path);
    // A path whose attributes cannot be read passes both tests, so DeleteFileW supplies the error
    // code.
    if (flags != INVALID_FILE_ATTRIBUTES && (flags & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return KX_E_IS_DIRECTORY;
    }
    if (flags != INVALID_FILE_ATTRIBUTES && (flags & FILE_ATTRIBUTE_READONLY) != 0) {
        // Windows refuses to delete a read-only file. If the delete then fails for another reason,
        // the attribute stays cleared.
        SetFileAttributesW(wide(path).c_str(), flags & ~FILE_ATTRIBUTE_READONLY);
    }
    // The temporary wide string lives until the full expression ends, so lastError runs before it
    // is freed.
    return DeleteFileW(wide(path).c_str()) ? KX_OK : lastError();
}

KxResult KxFileSystem::moveFile(KxStringEx& from, KxStringEx& to) {
    if (directoryExists(to)) {
        return KX_E_IS_DIRECTORY;
    }
    // Without the replace flag an existing target makes the move fail, and without the copy flag a
    // file cannot move to another volume.
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH) ? KX_OK : lastError();
}

KxResult KxFileSystem::moveFolder(KxStringEx& from, KxStringEx& to) {
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH) ? KX_OK : lastError();
}

KxResult KxFileSystem::createDirectory(KxStringEx& path) {
    return CreateDirectoryW(wide(path).c_str(), nullptr) ? KX_OK : lastError();
}

KxResult KxFileSystem::removeDirectory(KxStringEx& path) {
    // A missing path or a plain file gets the folder code; a folder with contents is refused by
    // RemoveDirectoryW itself.
    if (!directoryExists(path)) {
        return KX_E_FOLDER;
    }
    return RemoveDirectoryW(wide(path).c_str()) ? KX_OK : lastError();
}

KxResult KxFileSystem::createDirectoryChain(KxStringEx& path) {
    const std::u16string all = wide(path);
    // Tries each prefix that ends at a separator or at the end of the text. For C:\a\b these are
    // C:, which is skipped, then C:\a and C:\a\b. Starting at 1 means no prefix is empty, so
    // back() is valid; an empty path creates nothing and succeeds.
    for (std::size_t at = 1; at <= all.size(); ++at) {
        if (at == all.size() || isSeparator(all[at])) {
            const std::u16string part = all.substr(0, at);
            // Skips a drive such as C: and the prefixes that doubled or trailing separators
            // produce.
            if (part.back() == u':' || isSeparator(part.back())) {
                continue;
            }
            const DWORD flags = GetFileAttributesW(part.c_str());
            if (flags == INVALID_FILE_ATTRIBUTES) {
                if (!CreateDirectoryW(part.c_str(), nullptr)) {
                    // Folders made for earlier prefixes are not removed.
                    return lastError();
                }
            } else if ((flags & FILE_ATTRIBUTE_DIRECTORY) == 0) {
                return KX_E_FOLDER;
            }
        }
    }
    return KX_OK;
}

KxResult KxFileSystem::temporaryFileName(KxStringEx& folder, KxStringEx& prefix, KxStringEx& name) {
    KxStringEx where = folder;
    // Works on a copy, so the caller's empty folder string is not changed.
    if (where.isEmpty() && folderPath(kTemp, 0, where) != KX_OK) {
        return KX_E_FOLDER;
    }
    char16_t buffer[MAX_PATH + 1] = {};
    // With 0 as the number, the system picks an unused name and also creates the empty file. It
    // uses at most the first three characters of the prefix.
    if (GetTempFileNameW(wide(where).c_str(), wide(prefix).c_str(), 0, buffer) == 0) {
        return lastError();
    }
    name.assignWide(buffer);
    return KX_OK;
}

void KxFileSystem::appendSeparator(KxStringEx& path) {
    const std::u16string all = wide(path);
    // An empty path gets a separator as well, so joining an empty folder with a gives \a.
    if (all.empty() || !isSeparator(all.back())) {
        path.appendAscii('\\');
    }
}

KxStringEx KxFileSystem::joinPath(KxStringEx& folder, KxStringEx& name) {
    KxStringEx out = folder;
    appendSeparator(out);
    return out + name;
}

KxStringEx KxFileSystem::fileName(KxStringEx& path) {
    const std::u16string all = wide(path);
    const std::size_t cut = lastSeparator(all);
    KxStringEx out;
    // A path ending in a separator gives an empty name.
    out.assignWide((cut == std::u16string::npos ? all : all.substr(cut + 1)).c_str());
    return out;
}

KxStringEx KxFileSystem::folderPart(KxStringEx& path) {
    const std::u16string all = wide(path);
    const std::size_t cut = lastSeparator(all);
    KxStringEx out;
    // The separator itself is dropped, so C:\a.txt gives C: and a bare name gives an empty folder.
    out.assignWide(cut == std::u16string::npos ? u"" : all.substr(0, cut).c_str());
    return out;
}

KxStringEx KxFileSystem::nameWithoutExtension(KxStringEx& path) {
    KxStringEx name = fileName(path);
    const int dot = findCharReverse(name, u'.');
    // A full stop at index 0 does not begin an extension, so .profile stays whole.
    return dot <= 0 ? name : leftPart(name, static_cast<std::uint32_t>(dot));
}

bool KxFileSystem::splitExtension(KxStringEx& path, KxStringEx& name, KxStringEx& extension,
                                  std::uint32_t maxChars) {
    KxStringEx file = fileName(path);
    const int dot = findCharReverse(file, u'.');
    // Set before the tests so that both early returns leave the whole name and an empty extension.
    name = file;
    extension = KxStringEx("");
    if (dot <= 0) {
        return true;
    }
    KxStringEx tail = middlePart(file, static_cast<std::uint32_t>(dot + 1));
    // The length excludes the full stop: with maxChars 3, a.json is refused and a.tar.gz splits
    // into a.tar and gz.
    if (tail.length() > maxChars) {
        return false;
    }
    name = leftPart(file, static_cast<std::uint32_t>(dot));
    extension = tail;
    return true;
}

KxStringEx KxFileSystem::stripNumericExtension(KxStringEx& path) {
    const std::u16string all = wide(path);
    const std::size_t dot = all.rfind(u'.');
    const std::size_t cut = lastSeparator(all);
    // A full stop before the last separator belongs to a folder, so C:\v.001\name is returned
    // unchanged.
    if (dot == std::u16string::npos || (cut != std::u16string::npos && dot < cut)) {
        return path;
    }
    const std::u16string tail = all.substr(dot + 1);
    if (tail.empty() || tail.size() > 3) {
        return path;
    }
    for (const char16_t c : tail) {
        if (c < u'0' || c > u'9') {
            return path;
        }
    }
    KxStringEx out;
    // Unlike nameWithoutExtension this keeps the folder: D:\a.001 becomes D:\a. Only one extension
    // is removed, so a.001.002 becomes a.001.
    out.assignWide(all.substr(0, dot).c_str());
    return out;
}

KxStringEx KxFileSystem::sanitizeFileName(KxStringEx& name, bool dropFullStop, bool allowSeparators) {
    std::u16string drop = u"\"*<>?^|";
    if (dropFullStop) {
        drop += u'.';
    }
    if (!allowSeparators) {
        drop += u"/:\\";
    }
    std::u16string kept;
    for (const char16_t c : wide(name)) {
        // Characters are removed, not replaced: with the full stop dropped and separators not
        // allowed, a:b?.txt becomes abtxt. A name made only of dropped characters comes out empty.
        if (drop.find(c) == std::u16string::npos) {
            kept += c;
        }
    }
    KxStringEx out;
    out.assignWide(kept.c_str());
    return out;
}

} // namespace kxdrv
