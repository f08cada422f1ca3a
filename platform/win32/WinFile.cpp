/*
 * Carries out the Win32 file, folder and search calls with POSIX system calls. Paths go through
 * WinPathToHost first, and an empty result is reported as an error. An open file lives in a
 * reference-counted object behind its handle, which later calls look up and hold while they work.
 * Device paths and device handles branch off to the device layer in CreateFileW, ReadFile and
 * WriteFile. Failures leave their code in the thread's last error, mostly translated from errno,
 * with special cases where Windows reports something finer than the table does.
 */
#include "platform/win32/WinFile.h"

#include "platform/win32/WinDevice.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinPath.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Owns the descriptor and remembers the access it was opened with, so that reads and writes
// without that access are refused before a system call is made.
class FileObject : public WinHandleObject {
public:
    FileObject(int fd, bool canRead, bool canWrite)
        : WinHandleObject(WinHandleKind::File), m_fd(fd), m_canRead(canRead), m_canWrite(canWrite) {}
    // The descriptor closes with the last reference, so a call in flight never sees it reused.
    ~FileObject() override { ::close(m_fd); }

    const int m_fd;
    const bool m_canRead;
    const bool m_canWrite;
    // The ranges this handle locked, {offset, length}.
    std::mutex m_lockMutex;
    // Guarded by m_lockMutex. The ranges never overlap, because LockFile refuses a range that
    // touches one already here.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> m_locked;
};

// A folder search as a finished list: FindFirstFileW fills m_entries before the handle exists, and
// FindNextFileW only moves m_next along it. Later changes in the folder don't show.
class FindObject : public WinHandleObject {
public:
    FindObject() : WinHandleObject(WinHandleKind::Find) {}

    std::mutex m_mutex;
    std::vector<WIN32_FIND_DATAW> m_entries;
    std::size_t m_next = 0;
};

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Works on the text alone, without trailing slashes: "/a/b/" gives "/a", "/a" gives "/", and a
// bare "b" gives ".".
std::string parentOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : trimmed.substr(0, slash);
}

// The last component without trailing slashes: "/a/b/" gives "b". The root has no name and gives
// an empty string.
std::string nameOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.pop_back();
    }
    std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Windows tells a missing file from a missing folder on its way.
DWORD errorForErrno(int error, const std::string& path) {
    // ENOENT doesn't say which component is missing, so the parent is looked at. For "/a/b", a
    // missing "/a" gives ERROR_PATH_NOT_FOUND, while an existing folder "/a" gives
    // ERROR_FILE_NOT_FOUND.
    if (error == ENOENT) {
        struct stat parent {};
        if (::stat(parentOf(path).c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
            return ERROR_PATH_NOT_FOUND;
        }
        return ERROR_FILE_NOT_FOUND;
    }
    return KxWin32ErrorFromErrno(error);
}

// Reads errno before anything else runs, so it has to follow the failing call directly.
BOOL failErrno(const std::string& path) {
    return fail(errorForErrno(errno, path));
}

// Read-only means that nobody has a write bit: 0444 counts, 0644 doesn't. Folders never count,
// whatever their mode.
bool isReadOnly(const struct stat& info) {
    return !S_ISDIR(info.st_mode) && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

DWORD attributesOf(const std::string& name, const struct stat& info) {
    DWORD attributes = 0;
    if (S_ISDIR(info.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    if (isReadOnly(info)) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // Dot files show as hidden, but the folder entries "." and ".." don't.
    if (name.size() > 1 && name[0] == '.' && name != "..") {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it stands in just when no other attribute
    // was set.
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

FILETIME fileTimeOf(const struct timespec& time) {
    // FILETIME counts 100-nanosecond steps from 1601, so the seconds between 1601 and 1970 are
    // added before scaling. The Unix time 0 becomes 116444736000000000.
    std::uint64_t value = (static_cast<std::uint64_t>(time.tv_sec) + 11644473600ULL) * 10000000ULL +
                          static_cast<std::uint64_t>(time.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

bool isDevicePath(LPCWSTR path) {
    return WinTextLength(path) >= 4 && (path[0] == u'\\' || path[0] == u'/') &&
           (path[1] == u'\\' || path[1] == u'/') && (path[2] == u'?' || path[2] == u'.') &&
           (path[3] == u'\\' || path[3] == u'/');
}

bool isDeviceHandle(HANDLE handle) {
    const std::shared_ptr<WinHandleObject> object = WinHandleGet(handle);
    return object && object->kind() == WinHandleKind::Device;
}

std::shared_ptr<FileObject> fileObject(HANDLE handle) {
    return WinHandleGet<FileObject>(handle, WinHandleKind::File);
}

bool seekTo(const FileObject& file, LONGLONG distance, DWORD moveMethod, LONGLONG* position) {
    int whence = moveMethod == FILE_BEGIN ? SEEK_SET : moveMethod == FILE_CURRENT ? SEEK_CUR : SEEK_END;
    // An unknown method has fallen through to SEEK_END above, so it must be turned down before
    // lseek moves the position.
    if (moveMethod > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    off_t result = ::lseek(file.m_fd, static_cast<off_t>(distance), whence);
    if (result < 0) {
        // The whence value is known to be valid here, so EINVAL concerns the resulting offset,
        // such as one before the start of the file.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : KxWin32ErrorFromErrno(errno));
        return false;
    }
    *position = result;
    return true;
}

} // namespace

// Sends device paths to the hook. For files it turns access and disposition into open flags,
// refuses folders and read-only files as Windows does, then wraps the descriptor in a handle.
// Failure returns INVALID_HANDLE_VALUE, not null.
HANDLE CreateFileW(LPCWSTR path, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES*,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE) {
    if (isDevicePath(path)) {
        WinDeviceOpenHook hook = WinDeviceOpenHookGet();
        if (!hook) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
        return hook(path, desiredAccess, shareMode, creationDisposition, flagsAndAttributes);
    }
    std::string host = WinPathToHost(path);
    if (host.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    bool canWrite = (desiredAccess & GENERIC_WRITE) != 0;
    // A caller asking for neither read nor write, for instance to query the size, still needs a
    // descriptor, so it gets a readable one.
    bool canRead = (desiredAccess & GENERIC_READ) != 0 || !canWrite;
    // O_CLOEXEC keeps the descriptor from leaking into programs the process starts.
    int flags = O_CLOEXEC | (canRead && canWrite ? O_RDWR : canWrite ? O_WRONLY : O_RDONLY);
    switch (creationDisposition) {
    case CREATE_NEW:
        // O_EXCL lets open itself decide whether the file is new, so one created between the stat
        // below and the open still makes the call fail.
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        // Truncating changes the file, so it needs write access; this is checked before anything
        // is opened.
        if (!canWrite) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    struct stat info {};
    bool existed = ::stat(host.c_str(), &info) == 0;
    // POSIX would open a folder for reading, and a privileged user could write to a file without
    // write bits, so both are refused here. O_TRUNC is tested as well because CREATE_ALWAYS
    // empties the file even when only reading was asked for.
    if (existed && (S_ISDIR(info.st_mode) || (isReadOnly(info) && (canWrite || (flags & O_TRUNC))))) {
        SetLastError(creationDisposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Matters only when open creates the file, and the process umask still takes bits away. An
    // existing file keeps its mode.
    mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int fd = ::open(host.c_str(), flags, mode);
    if (fd < 0) {
        // The errno table maps EEXIST to ERROR_ALREADY_EXISTS, but a failed CREATE_NEW reports
        // ERROR_FILE_EXISTS.
        SetLastError(errno == EEXIST ? ERROR_FILE_EXISTS : errorForErrno(errno, host));
        return INVALID_HANDLE_VALUE;
    }
    // Asks the descriptor itself, since the path may have become a folder after the stat above.
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    bool reportsExisting = creationDisposition == CREATE_ALWAYS || creationDisposition == OPEN_ALWAYS;
    // The last error carries news on success too: CREATE_ALWAYS and OPEN_ALWAYS return a valid
    // handle together with ERROR_ALREADY_EXISTS when the file was there before.
    SetLastError(existed && reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return WinHandleCreate(std::make_shared<FileObject>(fd, canRead, canWrite));
}

// Takes the narrow path as UTF-8, not as a Windows code page, and leaves the rest to CreateFileW.
HANDLE CreateFileA(LPCSTR path, DWORD desiredAccess, DWORD shareMode, SECURITY_ATTRIBUTES* attributes,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile) {
    if (path == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string wide = WinUtf8ToUtf16(path);
    return CreateFileW(wide.c_str(), desiredAccess, shareMode, attributes, creationDisposition,
                       flagsAndAttributes, templateFile);
}

namespace {

// {offset, length} of a lock call; false (ERROR_INVALID_PARAMETER) for no bytes or a range
// beyond what the file system can address.
bool lockRange(DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh, std::uint64_t& offset,
               std::uint64_t& length) {
    // A high half of 1 with a low half of 0x10 gives 0x100000010.
    offset = static_cast<std::uint64_t>(offsetHigh) << 32 | offsetLow;
    length = static_cast<std::uint64_t>(lengthHigh) << 32 | lengthLow;
    constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(INT64_MAX);
    // The order matters: once offset is known to be within the limit, the subtraction can't wrap.
    // Zero length is refused because fcntl reads it as "up to the end of the file".
    if (length == 0 || offset > kLimit || length > kLimit - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

// Open-file-description locks belong to the opened file, not the process, so two handles opened
// separately in one process can conflict as on Windows. F_OFD_SETLK doesn't wait, and it requires
// l_pid to be 0. On failure errno is left for the caller.
bool setLock(const FileObject& file, short type, std::uint64_t offset, std::uint64_t length) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(offset);
    lock.l_len = static_cast<off_t>(length);
    lock.l_pid = 0;
    return ::fcntl(file.m_fd, F_OFD_SETLK, &lock) == 0;
}

} // namespace

// Checks this handle's own ranges first, then asks the system about other owners, and records the
// range only once the system has granted it.
BOOL LockFile(HANDLE handle, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) {
    std::shared_ptr<FileObject> file = fileObject(handle);
    if (!file) {
        return FALSE;
    }
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    if (!lockRange(offsetLow, offsetHigh, lengthLow, lengthHigh, offset, length)) {
        return FALSE;
    }
    // Held from the overlap check to the recording, so two threads can't both pass the check with
    // the same bytes.
    std::lock_guard<std::mutex> guard(file->m_lockMutex);
    // The system merges ranges of one owner; Windows refuses a second lock of the same bytes.
    for (const auto& range : file->m_locked) {
        // Ranges are half-open: {0, 10} and {10, 5} only touch and don't clash, while {0, 10} and
        // {9, 1} do. lockRange keeps both ends within INT64_MAX, so the sums can't wrap.
        if (offset < range.first + range.second && range.first < offset + length) {
            return fail(ERROR_LOCK_VIOLATION);
        }
    }
    // The system grants F_WRLCK only on a descriptor open for writing, so a read-only handle takes
    // a shared lock.
    if (!setLock(*file, file->m_canWrite ? F_WRLCK : F_RDLCK, offset, length)) {
        // For a lock request EAGAIN and EACCES both mean that another owner holds the bytes; the
        // general table would report busy or access denied.
        return fail(errno == EAGAIN || errno == EACCES ? ERROR_LOCK_VIOLATION : KxWin32ErrorFromErrno(errno));
    }
    file->m_locked.emplace_back(offset, length);
    return TRUE;
}

// Releases only a range that was locked with exactly the same offset and length. After locking {0,
// 100}, unlocking {0, 50} fails with ERROR_NOT_LOCKED, although fcntl could split the lock.
BOOL UnlockFile(HANDLE handle, DWORD offsetLow, DWORD offsetHigh, DWORD lengthLow, DWORD lengthHigh) {
    std::shared_ptr<FileObject> file = fileObject(handle);
    if (!file) {
        return FALSE;
    }
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    if (!lockRange(offsetLow, offsetHigh, lengthLow, lengthHigh, offset, length)) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(file->m_lockMutex);
    auto it = std::find(file->m_locked.begin(), file->m_locked.end(), std::make_pair(offset, length));
    if (it == file->m_locked.end()) {
        return fail(ERROR_NOT_LOCKED);
    }
    if (!setLock(*file, F_UNLCK, offset, length)) {
        return fail(KxWin32ErrorFromErrno(errno));
    }
    // Forgotten only after the system released it, so a failed unlock leaves the record and can be
    // tried again.
    file->m_locked.erase(it);
    return TRUE;
}

// Reads from the file position until the buffer is full or the file ends. Reaching the end is
// success with a smaller count, 0 at the very end; a failure midway still reports the bytes
// already read.
BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, void* overlapped) {
    if (isDeviceHandle(handle)) {
        return WinDeviceTransfer(handle, true, buffer, bytesToRead, bytesRead,
                                 static_cast<OVERLAPPED*>(overlapped));
    }
    if (bytesRead) {
        *bytesRead = 0;
    }
    std::shared_ptr<FileObject> file = fileObject(handle);
    if (!file) {
        return FALSE;
    }
    // File handles work synchronously here, so an OVERLAPPED is refused. A null buffer passes only
    // when nothing is to be read.
    if (overlapped || (!buffer && bytesToRead > 0)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (!file->m_canRead) {
        return fail(ERROR_ACCESS_DENIED);
    }
    DWORD total = 0;
    while (total < bytesToRead) {
        ssize_t n = ::read(file->m_fd, static_cast<char*>(buffer) + total, bytesToRead - total);
        // A signal interrupted the call before any data moved, so it is simply repeated.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            if (bytesRead) {
                *bytesRead = total;
            }
            return fail(KxWin32ErrorFromErrno(errno));
        }
        if (n == 0) {
            break;
        }
        total += static_cast<DWORD>(n);
    }
    if (bytesRead) {
        *bytesRead = total;
    }
    return TRUE;
}

// Mirrors ReadFile. One write may take only part of the data, so the loop goes on from total until
// everything is written, and an error reports how much got through before it.
BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD bytesToWrite, DWORD* bytesWritten, void* overlapped) {
    if (isDeviceHandle(handle)) {
        return WinDeviceTransfer(handle, false, const_cast<void*>(buffer), bytesToWrite, bytesWritten,
                                 static_cast<OVERLAPPED*>(overlapped));
    }
    if (bytesWritten) {
        *bytesWritten = 0;
    }
    std::shared_ptr<FileObject> file = fileObject(handle);
    if (!file) {
        return FALSE;
    }
    if (overlapped || (!buffer && bytesToWrite > 0)) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    if (!file->m_canWrite) {
        return fail(ERROR_ACCESS_DENIED);
    }
    DWORD total = 0;
    while (total < bytesToWrite) {
        ssize_t n = ::write(file->m_fd, static_cast<const char*>(buffer) + total, bytesToWrite - total);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            if (bytesWritten) {
                *bytesWritten = total;
            }
            return fail(KxWin32ErrorFromErrno(errno));
        }
        total += static_cast<DWORD>(n);
    }
    if (bytesWritten) {
        *bytesWritten = total;
    }
    return TRUE;
}

DWORD SetFilePointer(HANDLE handle, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
    std::shared_ptr<FileObject> file = fileObject(handle);
    if (!file) {
        return INVALID_SET_FILE_POINTER;
    }
    // With a high half, both halves form one 64-bit distance, and the low one passes through DWORD
    // so its sign can't overwrite the upper bits: high -1 and low -16 make -16. Without a high
    // half the 32-bit value keeps its own sign.
    LONGLONG wanted =
        distanceHigh
            ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distanceHigh)) << 32) |
                                    static_cast<DWORD>(distance))
            : static_cast<LONGLONG>(distance);
    LONGLONG position = 0;
    if (!seekTo(*file, wanted, moveMethod, &position)) {
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh) {
        *distanceHigh = static_cast<LONG>(position >> 32);
    }
    // A valid position can have the low half 0xFFFFFFFF, the same as INVALID_SET_FILE_POINTER.
    // Callers tell the two apart by the last error, so success has to clear it.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD moveMethod) {
    std::shared_ptr<FileObject> file = fileObject(handle);
    if (!file) {
        return FALSE;
    }
    LONGLONG position = 0;
    if (!seekTo(*file, distance.QuadPart, moveMethod, &position)) {
        return FALSE;
    }
    if (newPosition) {
        newPosition->QuadPart = position;
    }
    return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
    std::shared_ptr<FileObject> file = fileObject(handle);
    if (!file) {
        return FALSE;
    }
    if (!file->m_canWrite) {
        return fail(ERROR_ACCESS_DENIED);
    }
    // The current position becomes the file's size: it cuts off what follows, or extends the file
    // with zeros when the position lies beyond the end.
    off_t position = ::lseek(file->m_fd, 0, SEEK_CUR);
    if (position < 0 || ::ftruncate(file->m_fd, position) != 0) {
        return fail(KxWin32ErrorFromErrno(errno));
    }
    return TRUE;
}

DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle, &size)) {
        return INVALID_FILE_SIZE;
    }
    if (sizeHigh) {
        *sizeHigh = static_cast<DWORD>(static_cast<ULONGLONG>(size.QuadPart) >> 32);
    }
    // As in SetFilePointer, a low half equal to INVALID_FILE_SIZE is told from a failure only by
    // the cleared last error.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size.QuadPart);
}

// Asks the descriptor, so the answer holds even after the file was renamed or deleted. The size
// pointer must not be null.
BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size) {
    std::shared_ptr<FileObject> file = fileObject(handle);
    if (!file) {
        return FALSE;
    }
    struct stat info {};
    if (::fstat(file->m_fd, &info) != 0) {
        return fail(KxWin32ErrorFromErrno(errno));
    }
    size->QuadPart = info.st_size;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
    std::shared_ptr<FileObject> file = fileObject(handle);
    if (!file) {
        return FALSE;
    }
    // Flushing needs a handle opened for writing, although fsync would accept a read-only
    // descriptor.
    if (!file->m_canWrite) {
        return fail(ERROR_ACCESS_DENIED);
    }
    if (::fsync(file->m_fd) != 0) {
        return fail(KxWin32ErrorFromErrno(errno));
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
    std::string host = WinPathToHost(path);
    struct stat info {};
    if (host.empty()) {
        return fail(ERROR_PATH_NOT_FOUND);
    }
    // Looks at a symbolic link itself, not its target, because unlink removes the link.
    if (::lstat(host.c_str(), &info) != 0) {
        return failErrno(host);
    }
    // On POSIX the folder's permissions decide about unlink, not the file's, so a read-only file
    // has to be refused explicitly. Only regular files are tested.
    if (S_ISDIR(info.st_mode) || (S_ISREG(info.st_mode) && isReadOnly(info))) {
        return fail(ERROR_ACCESS_DENIED);
    }
    if (::unlink(host.c_str()) != 0) {
        return failErrno(host);
    }
    return TRUE;
}

BOOL MoveFileExW(LPCWSTR existingPath, LPCWSTR newPath, DWORD flags) {
    std::string from = WinPathToHost(existingPath);
    std::string to = WinPathToHost(newPath);
    if (from.empty() || to.empty()) {
        return fail(ERROR_PATH_NOT_FOUND);
    }
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) {
        return failErrno(from);
    }
    // rename would silently replace an existing file, so the target is examined first. Without
    // MOVEFILE_REPLACE_EXISTING its presence is an error, and even with the flag a folder or a
    // read-only file isn't replaced.
    if (::lstat(to.c_str(), &info) == 0) {
        if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
            return fail(ERROR_ALREADY_EXISTS);
        }
        if (S_ISDIR(info.st_mode) || isReadOnly(info)) {
            return fail(ERROR_ACCESS_DENIED);
        }
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        // The source was found above, so a missing path is judged by the target's folder.
        return failErrno(to);
    }
    // The new name is durable only once the folder holding it is synced. A failure here is
    // ignored, since the move has already happened.
    if (flags & MOVEFILE_WRITE_THROUGH) {
        int folder = ::open(parentOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    return TRUE;
}

// With no flags, an existing target makes the move fail.
BOOL MoveFileW(LPCWSTR existingPath, LPCWSTR newPath) {
    return MoveFileExW(existingPath, newPath, 0);
}

BOOL CreateDirectoryW(LPCWSTR path, SECURITY_ATTRIBUTES*) {
    std::string host = WinPathToHost(path);
    if (host.empty()) {
        return fail(ERROR_PATH_NOT_FOUND);
    }
    if (::mkdir(host.c_str(), 0777) != 0) {
        // The last component is being created, so ENOENT can only concern the way to it.
        return fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : KxWin32ErrorFromErrno(errno));
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
    std::string host = WinPathToHost(path);
    if (host.empty()) {
        return fail(ERROR_PATH_NOT_FOUND);
    }
    if (::rmdir(host.c_str()) != 0) {
        int error = errno;
        if (error == ENOTDIR) {
            return fail(ERROR_DIRECTORY);
        }
        // A folder that isn't empty may be reported as EEXIST or ENOTEMPTY. The table already maps
        // the second, so only the first is handled here.
        return fail(error == EEXIST ? ERROR_DIR_NOT_EMPTY : errorForErrno(error, host));
    }
    return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
    std::string host = WinPathToHost(path);
    struct stat info {};
    if (host.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    if (::stat(host.c_str(), &info) != 0) {
        // Called only to set the last error; its FALSE isn't a valid result for this call.
        failErrno(host);
        return INVALID_FILE_ATTRIBUTES;
    }
    return attributesOf(nameOf(host), info);
}

// Only the read-only attribute has an effect, through the write bits; the others are ignored.
// Folders succeed unchanged.
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
    std::string host = WinPathToHost(path);
    struct stat info {};
    if (host.empty()) {
        return fail(ERROR_PATH_NOT_FOUND);
    }
    if (::stat(host.c_str(), &info) != 0) {
        return failErrno(host);
    }
    if (S_ISDIR(info.st_mode)) {
        return TRUE;
    }
    mode_t mode = info.st_mode & 07777;
    if (attributes & FILE_ATTRIBUTE_READONLY) {
        // Setting read-only clears the three write bits, 0664 to 0444. Clearing it gives write
        // back to the owner alone, 0444 to 0644, and a file that already has some write bit is
        // left as it is.
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    } else if (isReadOnly(info)) {
        mode |= S_IWUSR;
    }
    if (mode != (info.st_mode & 07777) && ::chmod(host.c_str(), mode) != 0) {
        return failErrno(host);
    }
    return TRUE;
}

// Splits the pattern into folder and name, gathers the matching names, then builds the complete
// result list before returning its first entry. If no entry is left, no handle is created.
HANDLE FindFirstFileW(LPCWSTR pattern, WIN32_FIND_DATAW* data) {
    std::string host = WinPathToHost(pattern);
    std::size_t slash = host.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    std::string match = slash == std::string::npos ? host : host.substr(slash + 1);
    // Reached for an unconvertible path as well as for one ending in a slash, as both leave no
    // name to look for.
    if (match.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::vector<std::string> names;
    // Without wildcards the name is looked up directly, so the folder needn't be readable. lstat
    // lets a dangling link count as found.
    if (match.find_first_of("*?") == std::string::npos) {
        struct stat info {};
        if (::lstat(host.c_str(), &info) != 0) {
            failErrno(host);
            return INVALID_HANDLE_VALUE;
        }
        names.push_back(match);
    } else {
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) {
            SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                             : KxWin32ErrorFromErrno(errno));
            return INVALID_HANDLE_VALUE;
        }
        // On Windows "*.*" also matches names without a dot, which fnmatch would leave out.
        bool everything = match == "*" || match == "*.*";
        while (struct dirent* entry = ::readdir(dir)) {
            if (everything || ::fnmatch(match.c_str(), entry->d_name, FNM_CASEFOLD) == 0) {
                names.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
        // readdir gives no fixed order; sorting by bytes makes repeated searches agree.
        std::sort(names.begin(), names.end());
    }
    auto find = std::make_shared<FindObject>();
    for (const std::string& name : names) {
        std::u16string wide = WinUtf8ToUtf16(name);
        struct stat info {};
        std::string full = folder + "/" + name;
        // cFileName needs room for a closing zero, so longer names are skipped. stat describes a
        // link's target, and lstat steps in for a dangling link; a file that has vanished since
        // the listing fails both and is left out.
        if (wide.size() >= MAX_PATH ||
            (::stat(full.c_str(), &info) != 0 && ::lstat(full.c_str(), &info) != 0)) {
            continue;
        }
        WIN32_FIND_DATAW entry{};
        entry.dwFileAttributes = attributesOf(name, info);
        // struct stat carries no creation time, so the last write time is reported in its place.
        entry.ftCreationTime = fileTimeOf(info.st_mtim);
        entry.ftLastAccessTime = fileTimeOf(info.st_atim);
        entry.ftLastWriteTime = fileTimeOf(info.st_mtim);
        std::uint64_t size = S_ISDIR(info.st_mode) ? 0 : static_cast<std::uint64_t>(info.st_size);
        // A size of 5368709120 splits into high 1 and low 1073741824.
        entry.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        entry.nFileSizeLow = static_cast<DWORD>(size);
        wide.copy(entry.cFileName, wide.size());
        find->m_entries.push_back(entry);
    }
    if (find->m_entries.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = find->m_entries[0];
    // Entry 0 has just been handed out, so FindNextFileW goes on with the second.
    find->m_next = 1;
    SetLastError(ERROR_SUCCESS);
    return WinHandleCreate(find);
}

// Hands out the next stored entry. The mutex gives two threads sharing a handle different entries,
// and at the end data is left untouched with ERROR_NO_MORE_FILES.
BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    std::shared_ptr<FindObject> find = WinHandleGet<FindObject>(handle, WinHandleKind::Find);
    if (!find) {
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(find->m_mutex);
    if (find->m_next >= find->m_entries.size()) {
        return fail(ERROR_NO_MORE_FILES);
    }
    *data = find->m_entries[find->m_next++];
    return TRUE;
}

BOOL FindClose(HANDLE handle) {
    // Checks the kind first, so that a file handle passed by mistake isn't closed.
    if (!WinHandleGet<FindObject>(handle, WinHandleKind::Find)) {
        return FALSE;
    }
    return CloseHandle(handle);
}
