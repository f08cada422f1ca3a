/*
 * Keeps a last-error code for each thread and translates errno values into Win32 codes. A call
 * that fails in a system function looks errno up in one table, stores the result, and its caller
 * reads it back with GetLastError on the same thread.
 */
#include "platform/win32/WinError.h"

#include <cerrno>

namespace {

// Thread-local, so a failure on one thread can't replace the code another is about to read.
thread_local DWORD tLastError = ERROR_SUCCESS;

struct ErrnoEntry {
    int errnoValue;
    DWORD win32;
};

// What the Windows file, module and device calls report for the same failure.
constexpr ErrnoEntry kErrnoTable[] = {
    {0, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
    {EACCES, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED},
    {EISDIR, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
    {EXDEV, ERROR_NOT_SAME_DEVICE},
    {EROFS, ERROR_WRITE_PROTECT},
    {ESPIPE, ERROR_SEEK_ON_DEVICE},
    {ETXTBSY, ERROR_SHARING_VIOLATION},
    {ENOSPC, ERROR_HANDLE_DISK_FULL},
    {EDQUOT, ERROR_HANDLE_DISK_FULL},
    {EEXIST, ERROR_ALREADY_EXISTS},
    {EINVAL, ERROR_INVALID_PARAMETER},
    {EPIPE, ERROR_BROKEN_PIPE},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
    {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
    {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
    {EBUSY, ERROR_BUSY},
    {EAGAIN, ERROR_BUSY},
    {EFBIG, ERROR_FILE_TOO_LARGE},
    {EFAULT, ERROR_INVALID_ADDRESS},
    {EOVERFLOW, ERROR_ARITHMETIC_OVERFLOW},
    {EINTR, ERROR_OPERATION_ABORTED},
    {ECANCELED, ERROR_OPERATION_ABORTED},
    {EIO, ERROR_IO_DEVICE},
    {ENOMEDIUM, ERROR_NO_MEDIA_IN_DRIVE},
    {ENODEV, ERROR_DEVICE_NOT_CONNECTED},
    {ENXIO, ERROR_DEVICE_NOT_CONNECTED},
    {ETIMEDOUT, ERROR_TIMEOUT},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
    {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
};

} // namespace

DWORD GetLastError() {
    return tLastError;
}

void SetLastError(DWORD error) {
    tLastError = error;
}

// Searches the table from the top and returns the first match, so ENOENT gives
// ERROR_FILE_NOT_FOUND. An errno without an entry becomes ERROR_GEN_FAILURE, so an unknown failure
// is not taken for success.
DWORD KxWin32ErrorFromErrno(int errnoValue) {
    for (const ErrnoEntry& entry : kErrnoTable) {
        if (entry.errnoValue == errnoValue) {
            return entry.win32;
        }
    }
    return ERROR_GEN_FAILURE;
}

// Must run straight after the failing call, before another library call can change errno.
DWORD KxWin32SetLastErrorFromErrno() {
    DWORD error = KxWin32ErrorFromErrno(errno);
    SetLastError(error);
    return error;
}
