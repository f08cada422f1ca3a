/*
 * Gives byte access to one file through a Windows handle, and offers free functions that test,
 * delete, move, name and list files and folders. Positions handed to a caller count from the start
 * of a window into the file, while position and moveTo work in absolute file offsets. open must
 * succeed before the other handle calls, apart from close and readAll, which opens and closes the
 * file itself when it finds it closed. Outcomes are recorded in m_lastError through fail; the free
 * functions keep no state and report by their return value.
 */
#include "foundation/KxFile.h"

#include "foundation/KxPath.h"
#include "foundation/internal/KxPathUnits.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinFile.h"
#include "platform/win32/WinFolders.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinShell.h"

#include <cstdio>

using kxpath::toSystemPath;

namespace {

constexpr std::uint32_t kReadChunk = 4096;

// Call it straight after the call that failed: another system call in between may replace the
// thread's error number.
KxErr lastSystemError() {
    return KxErrorFromWin32(GetLastError());
}

// Matches the "." and ".." entries a folder search returns; following them would make a recursive
// walk go round without end. An empty name does not match.
bool isDotsOnly(const char16_t* name) {
    if (!*name) {
        return false;
    }
    for (; *name; ++name) {
        if (*name != u'.') {
            return false;
        }
    }
    return true;
}

} // namespace

// The open handle and the window, both in absolute bytes: with offset 100 and length 50 the window
// covers bytes 100 to 149 and windowEnd gives 150.
struct KxFile::Handle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::int64_t windowOffset = 0;
    // -1: up to the end of the file.
    std::int64_t windowLength = -1;
};

KxFile::KxFile(const KxString& path) : m_path(path), m_handle(new Handle) {}

// close works through m_handle, so the delete comes last.
KxFile::~KxFile() {
    close();
    delete m_handle;
}

// Records success as well as failure, which clears an earlier error, and hands the code back so
// that a caller can record and return in one step.
KxErr KxFile::fail(KxErr error) {
    m_lastError = error;
    return error;
}

KxErr KxFile::failWithSystemError() {
    return fail(lastSystemError());
}

// A move by zero bytes from the current place changes nothing and reports the absolute offset.
bool KxFile::position(std::int64_t& absolute) {
    LARGE_INTEGER zero{};
    LARGE_INTEGER current{};
    if (!SetFilePointerEx(m_handle->handle, zero, &current, FILE_CURRENT)) {
        return false;
    }
    absolute = current.QuadPart;
    return true;
}

bool KxFile::moveTo(std::int64_t absolute) {
    LARGE_INTEGER target{};
    target.QuadPart = absolute;
    return SetFilePointerEx(m_handle->handle, target, nullptr, FILE_BEGIN) != FALSE;
}

// Has a meaning only when windowLength is 0 or more; callers test that first, since the -1 of an
// open-ended window would give the byte before its start.
std::int64_t KxFile::windowEnd() const {
    return m_handle->windowOffset + m_handle->windowLength;
}

// Cuts count down to what is left of the window: at 140 in a window ending at 150, a count of 20
// becomes 10. False means nothing can be transferred, for one of two reasons: the position could
// not be read, which sets m_lastError, or the window's end is reached, which leaves m_lastError as
// it was.
bool KxFile::fitToWindow(std::uint32_t& count) {
    if (m_handle->windowLength < 0) {
        return true;
    }
    std::int64_t current = 0;
    if (!position(current)) {
        failWithSystemError();
        return false;
    }
    if (current >= windowEnd()) {
        return false;
    }
    if (static_cast<std::int64_t>(count) > windowEnd() - current) {
        count = static_cast<std::uint32_t>(windowEnd() - current);
    }
    return true;
}

// Closes any file still open first. create and truncate take effect only when writing is asked
// for. A writer shares the file with nobody, a reader only with other readers.
KxErr KxFile::open(bool readOnly, bool create, bool truncate) {
    close();
    std::u16string path;
    if (!toSystemPath(m_path, path)) {
        return fail(KxERR_FILE_BAD_PATH);
    }
    if (readOnly) {
        m_handle->handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    } else {
        // OPEN_ALWAYS keeps the content of an existing file; discarding it is left to the truncate
        // step below.
        m_handle->handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (m_handle->handle == INVALID_HANDLE_VALUE) {
        return failWithSystemError();
    }
    // Reading starts at the window's start. Writing without truncate starts at the window's end,
    // or at the end of the file when the window is open-ended, so new data is appended.
    bool placed = moveTo(m_handle->windowOffset);
    if (placed && !readOnly) {
        if (truncate) {
            // The file is cut at the window's start, where the move above has put the position, so
            // bytes in front of the window survive.
            placed = SetEndOfFile(m_handle->handle) != FALSE;
        } else if (m_handle->windowLength >= 0) {
            placed = moveTo(windowEnd());
        } else {
            LARGE_INTEGER zero{};
            placed = SetFilePointerEx(m_handle->handle, zero, nullptr, FILE_END) != FALSE;
        }
    }
    if (!placed) {
        // The error is taken before CloseHandle, which may replace it.
        KxErr error = failWithSystemError();
        CloseHandle(m_handle->handle);
        m_handle->handle = INVALID_HANDLE_VALUE;
        return error;
    }
    return fail(KxERRSUCCESS);
}

// Resets m_lastError to success even when nothing was open, so a caller that needs an earlier
// error must keep it first.
KxErr KxFile::close() {
    if (m_handle->handle != INVALID_HANDLE_VALUE) {
        CloseHandle(m_handle->handle);
        m_handle->handle = INVALID_HANDLE_VALUE;
    }
    return fail(KxERRSUCCESS);
}

KxErr KxFile::flush() {
    if (m_handle->handle == INVALID_HANDLE_VALUE) {
        return fail(KxERR_FILE_NOT_OPEN);
    }
    return FlushFileBuffers(m_handle->handle) ? fail(KxERRSUCCESS) : failWithSystemError();
}

// Returns the number of bytes read, which may be below count. 0 can mean a failure, the end of the
// file or the end of the window.
std::uint32_t KxFile::read(void* destination, std::uint32_t count) {
    if (m_handle->handle == INVALID_HANDLE_VALUE) {
        fail(KxERR_FILE_NOT_OPEN);
        return 0;
    }
    if (!fitToWindow(count)) {
        return 0;
    }
    DWORD done = 0;
    if (!ReadFile(m_handle->handle, destination, count, &done, nullptr)) {
        failWithSystemError();
        return done;
    }
    fail(KxERRSUCCESS);
    return done;
}

std::uint32_t KxFile::write(const void* source, std::uint32_t count) {
    if (m_handle->handle == INVALID_HANDLE_VALUE) {
        fail(KxERR_FILE_NOT_OPEN);
        return 0;
    }
    // With a bounded window a write may be cut short at its end, so the caller must compare the
    // returned number with count.
    if (!fitToWindow(count)) {
        return 0;
    }
    DWORD done = 0;
    if (!WriteFile(m_handle->handle, source, count, &done, nullptr)) {
        failWithSystemError();
        return done;
    }
    fail(KxERRSUCCESS);
    return done;
}

std::int64_t KxFile::seek(std::int64_t offset, int origin) {
    if (m_handle->handle == INVALID_HANDLE_VALUE) {
        fail(KxERR_FILE_NOT_OPEN);
        return -1;
    }
    std::int64_t current = 0;
    LARGE_INTEGER size{};
    if (!position(current) || !GetFileSizeEx(m_handle->handle, &size)) {
        failWithSystemError();
        return -1;
    }
    std::int64_t target = 0;
    if (origin == SeekBegin) {
        target = m_handle->windowOffset + offset;
    } else if (origin == SeekCurrent) {
        target = current + offset;
    }
    // The target is held to the end of the file, then to the window's end, so seeking does not
    // extend the file. With 200 bytes and a window from 100 to 150, offset 80 from the start aims
    // at 180 and lands on 150.
    if (target > size.QuadPart) {
        target = size.QuadPart;
    }
    if (m_handle->windowLength >= 0 && target > windowEnd()) {
        target = windowEnd();
    }
    if (!moveTo(target)) {
        failWithSystemError();
        return -1;
    }
    fail(KxERRSUCCESS);
    // The position held before the move, counted from the window's start.
    return current - m_handle->windowOffset;
}

std::int64_t KxFile::tell() {
    if (m_handle->handle == INVALID_HANDLE_VALUE) {
        fail(KxERR_FILE_NOT_OPEN);
        return -1;
    }
    std::int64_t current = 0;
    if (!position(current)) {
        failWithSystemError();
        return -1;
    }
    fail(KxERRSUCCESS);
    return current - m_handle->windowOffset;
}

std::int64_t KxFile::length() {
    if (m_handle->handle == INVALID_HANDLE_VALUE) {
        fail(KxERR_FILE_NOT_OPEN);
        return -1;
    }
    std::int64_t size = 0;
    if (fail(KxFileSizeOfHandle(m_handle->handle, size)) < 0) {
        return -1;
    }
    // The part of the file inside the window: with offset 100 and length 50, a file of 80 bytes
    // gives 0, one of 120 gives 20 and one of 300 gives 50.
    std::int64_t visible = size > m_handle->windowOffset ? size - m_handle->windowOffset : 0;
    if (m_handle->windowLength >= 0 && visible > m_handle->windowLength) {
        visible = m_handle->windowLength;
    }
    return visible;
}

// The file is cut or extended to the current position, so a seek or write beforehand decides the
// new size.
bool KxFile::setEndOfFile() {
    if (m_handle->handle == INVALID_HANDLE_VALUE) {
        fail(KxERR_FILE_NOT_OPEN);
        return false;
    }
    if (!SetEndOfFile(m_handle->handle)) {
        return failWithSystemError() >= 0;
    }
    fail(KxERRSUCCESS);
    return true;
}

// Reads the whole window, wherever the position stands. A file that was already open stays open
// and gets its position back; one opened here is closed again. After a failure the buffer is not
// cleared, so blocks appended earlier may remain in it.
KxErr KxFile::readAll(KxBuffer& buffer) {
    if (!buffer.isReadOnly()) {
        buffer.clear();
    }
    bool openedHere = m_handle->handle == INVALID_HANDLE_VALUE;
    std::int64_t saved = 0;
    if (openedHere) {
        KxErr error = open(true, false, false);
        if (error < 0) {
            return error;
        }
    } else if (!position(saved)) {
        return failWithSystemError();
    }
    KxErr result = KxERRSUCCESS;
    if (!moveTo(m_handle->windowOffset)) {
        result = lastSystemError();
    }
    std::uint8_t chunk[kReadChunk];
    while (result >= 0) {
        // A read at the window's end returns 0 without touching m_lastError; without this reset an
        // old error would be taken for a failure of this read.
        m_lastError = KxERRSUCCESS;
        std::uint32_t got = read(chunk, kReadChunk);
        if (m_lastError < 0) {
            result = m_lastError;
        } else if (got == 0) {
            break;
        } else if (!buffer.append(chunk, got)) {
            result = KxERR_FILE_NO_MEMORY;
        }
    }
    // Both ways out may overwrite or add an error, so the first failure is kept in result and
    // recorded last. A failed move back counts only when the reading itself went well.
    if (openedHere) {
        close();
    } else if (!moveTo(saved) && result >= 0) {
        result = lastSystemError();
    }
    return fail(result);
}

// size is written only on success.
KxErr KxFileSizeOfHandle(HANDLE handle, std::int64_t& size) {
    // A read-only handle cannot be flushed and has nothing to flush.
    FlushFileBuffers(handle);
    LARGE_INTEGER value{};
    if (!GetFileSizeEx(handle, &value)) {
        return lastSystemError();
    }
    size = value.QuadPart;
    return KxERRSUCCESS;
}

// False for a folder, and also when the attributes cannot be read for whatever reason.
bool KxFileExists(const KxString& path) {
    std::u16string units;
    if (path.isEmpty() || !toSystemPath(path, units)) {
        return false;
    }
    DWORD attributes = GetFileAttributesW(units.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool KxDirectoryExists(const KxString& path) {
    std::u16string units;
    if (path.isEmpty() || !toSystemPath(path, units)) {
        return false;
    }
    // A trailing separator is dropped before the query, but a drive root keeps its own: "C:" alone
    // would name the current folder of that drive.
    if (!kxpath::isDriveRoot(units) && kxpath::isSeparator(units.back())) {
        units.pop_back();
    }
    DWORD attributes = GetFileAttributesW(units.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Deletes files only: a folder is reported as KxERR_FILE_NOT_FOUND, because KxFileExists refuses
// it.
KxErr KxFileDelete(const KxString& path) {
    std::u16string units;
    if (path.isEmpty() || !toSystemPath(path, units)) {
        return KxERR_FILE_BAD_PATH;
    }
    if (!KxFileExists(path)) {
        return KxERR_FILE_NOT_FOUND;
    }
    DWORD attributes = GetFileAttributesW(units.c_str());
    // Windows refuses to delete a file marked read-only, so the mark is taken off first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
        !SetFileAttributesW(units.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY)) {
        return lastSystemError();
    }
    return DeleteFileW(units.c_str()) ? KxERRSUCCESS : lastSystemError();
}

// newName is put in place of the file name within path. A file or folder already holding the new
// name is not overwritten; the move is made without the replace flag, so it also fails if one
// appears after the test.
KxErr KxFileRename(const KxString& path, const KxString& newName) {
    std::u16string from;
    std::u16string to;
    if (path.isEmpty() || newName.isEmpty() || !toSystemPath(path, from)) {
        return KxERR_FILE_BAD_PATH;
    }
    if (!KxFileExists(path)) {
        return KxERR_FILE_NOT_FOUND;
    }
    KxString newPath = KxPathReplaceFileName(path, newName);
    if (!toSystemPath(newPath, to)) {
        return KxERR_FILE_BAD_PATH;
    }
    if (KxFileExists(newPath) || KxDirectoryExists(newPath)) {
        return KxERR_FILE_EXISTS;
    }
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) ? KxERRSUCCESS : lastSystemError();
}

// Unlike KxFileRename it takes a full target path and overwrites a file there. No copy is allowed
// for, so a target on another volume fails; write-through makes the call wait until the move is on
// disk.
KxErr KxFileReplace(const KxString& path, const KxString& target) {
    std::u16string from;
    std::u16string to;
    if (path.isEmpty() || target.isEmpty() || !toSystemPath(path, from) || !toSystemPath(target, to)) {
        return KxERR_FILE_BAD_PATH;
    }
    return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? KxERRSUCCESS
               : lastSystemError();
}

// Tries the prefix followed by 0000, 0001 and so on to 9999 and returns the first free path. It
// creates nothing, so the name is not reserved. path is empty after a failure.
KxErr KxMakeUniquePath(const KxString& folder, const KxString& prefix, KxString& path) {
    path = KxString();
    if (!KxIsValidBaseName(prefix)) {
        return KxERR_FILE_BAD_PATH;
    }
    // This also turns away an empty folder, which the look at the last unit of stem below relies
    // on.
    if (!KxDirectoryExists(folder)) {
        return KxERR_FILE_NOT_FOUND;
    }
    std::u16string stem = folder.toUtf16();
    if (!kxpath::isDriveRoot(stem) && !kxpath::isSeparator(stem.back())) {
        stem += u'\\';
    }
    stem += prefix.toUtf16();
    // The 4 stands for the digits added to each candidate, so the length is tested once for all of
    // them.
    if (stem.size() + 4 > kxpath::kMaxSystemPath) {
        return KxERR_FILE_BAD_PATH;
    }
    for (int n = 0; n <= 9999; ++n) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%04d", n);
        std::u16string candidate = stem;
        for (const char* d = digits; *d; ++d) {
            candidate += static_cast<char16_t>(*d);
        }
        // Any existing entry, folder or file, takes the name: the caller is about to create it.
        if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES) {
            // Only a not-found error proves the name free. After another one, such as denied
            // access, an entry may exist, so the next number is tried.
            DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                path = kxpath::toString(candidate);
                return KxERRSUCCESS;
            }
        }
    }
    return KxERR_FILE_EXISTS;
}

// Reports a folder before its contents. When the callback returns false the whole walk ends, as
// KxERR_FILE_WALK_STOPPED passes up through each level of recursion. Hidden and system entries are
// skipped, folders among them with all they contain.
KxErr KxEnumerateDirectory(const KxString& folder, bool recursive, KxDirectoryCallback callback,
                           void* context) {
    if (folder.isEmpty()) {
        return KxERR_FILE_BAD_PATH;
    }
    if (!KxDirectoryExists(folder)) {
        return KxERR_FILE_NOT_FOUND;
    }
    std::u16string units = folder.toUtf16();
    if (!kxpath::isDriveRoot(units) && kxpath::isSeparator(units.back())) {
        units.pop_back();
    }
    KxString base = kxpath::toString(units);
    std::u16string pattern;
    if (!toSystemPath(KxPathJoin(base, "*"), pattern)) {
        return KxERR_FILE_BAD_PATH;
    }
    WIN32_FIND_DATAW entry{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) {
        return lastSystemError();
    }
    KxErr result = KxERRSUCCESS;
    do {
        // continue in a do loop goes to its condition, so the search still moves on to the next
        // entry.
        if (isDotsOnly(entry.cFileName) ||
            (entry.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) {
            continue;
        }
        KxString name = KxStringFromUtf16(entry.cFileName);
        bool isFolder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!callback(base, name, isFolder, context)) {
            result = KxERR_FILE_WALK_STOPPED;
            break;
        }
        if (recursive && isFolder) {
            // A nested failure leaves the loop rather than the function, so that this level's
            // search handle is closed. Each level keeps its handle open while its subfolders are
            // walked.
            KxErr nested = KxEnumerateDirectory(KxPathJoin(base, name), true, callback, context);
            if (nested < 0) {
                result = nested;
                break;
            }
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return result;
}

// path is set only on success. For application data and documents, a scope other than all users
// means the current user; for the temporary folder an unknown scope is refused.
KxErr KxGetSpecialFolder(int kind, int scope, KxString& path) {
    char16_t buffer[MAX_PATH] = {};
    if (kind == KxSpecialFolderTemporary) {
        if (scope == KxSpecialFolderUser) {
            DWORD length = GetTempPathW(MAX_PATH, buffer);
            // 0 is a failure of the call; MAX_PATH or more is the size it would have needed, with
            // the buffer not holding the path.
            if (length == 0 || length >= MAX_PATH) {
                return length == 0 ? lastSystemError() : KxERR_FILE_BAD_PATH;
            }
            path = KxStringFromUtf16(buffer);
            return KxERRSUCCESS;
        }
        if (scope == KxSpecialFolderAllUsers) {
            UINT length = GetWindowsDirectoryW(buffer, MAX_PATH);
            if (length == 0 || length >= MAX_PATH) {
                return length == 0 ? lastSystemError() : KxERR_FILE_BAD_PATH;
            }
            path = KxStringFromUtf16(buffer) + "\\Temp";
            return KxERRSUCCESS;
        }
        return KxERR_FILE_UNKNOWN;
    }
    int csidl = 0;
    if (kind == KxSpecialFolderApplicationData) {
        csidl = scope == KxSpecialFolderAllUsers ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA;
    } else if (kind == KxSpecialFolderDocuments) {
        csidl = scope == KxSpecialFolderAllUsers ? CSIDL_COMMON_DOCUMENTS : CSIDL_PERSONAL;
    } else {
        return KxERR_FILE_BAD_FOLDER;
    }
    // The create flag has the system make the folder when it does not exist yet.
    if (SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) {
        return KxERR_FILE_NOT_FOUND;
    }
    path = KxStringFromUtf16(buffer);
    return KxERRSUCCESS;
}
