/*
 * Translates Win32 error codes into the driver's own results through two constant tables, one for
 * file operations and one for walk results. Both public functions pass their table to the same
 * linear search, so they differ only in the table used. Success is answered before the search, and
 * a code without an entry becomes KX_E_FAIL. The same Win32 code may therefore give different
 * results, depending on which function the caller picks.
 */
#include "vaderadado/foundation/internal/KxWin32Result.h"

#include "platform/win32/WinError.h"

namespace kxdrv {

namespace {

// One translation step. Several errors may share a result, so the original code cannot be
// recovered from it.
struct Mapping {
    DWORD error;
    KxResult result;
};

// Win32 error numbers used by the tables below. The values are fixed by the Windows API and must
// not be renumbered.
constexpr DWORD kErrorNotDosDisk = 26;
constexpr DWORD kErrorSectorNotFound = 27;
constexpr DWORD kErrorCannotMake = 82;
constexpr DWORD kErrorDriveLocked = 108;
constexpr DWORD kErrorDirNotRoot = 144;
constexpr DWORD kErrorPathBusy = 148;
constexpr DWORD kErrorBadPathname = 161;
constexpr DWORD kErrorMetaExpansionTooLong = 208;
constexpr DWORD kErrorUnrecognizedVolume = 1005;
constexpr DWORD kErrorFileInvalid = 1006;
constexpr DWORD kErrorDiskCorrupt = 1393;
constexpr DWORD kErrorBadUnit = 20;

// Keeps apart causes that the walk table merges: write protection, a device that is not ready, a
// failed seek and corruption each have a result here. Bad handles, lack of memory and end of file
// have entries only in this table. Codes for a missing file and a missing path still share one
// result.
constexpr Mapping kFileTable[] = {
    {ERROR_FILE_NOT_FOUND, KX_E_FILE_NOT_FOUND},
    {ERROR_PATH_NOT_FOUND, KX_E_FILE_NOT_FOUND},
    {ERROR_TOO_MANY_OPEN_FILES, KX_E_FILE_TOO_MANY_OPEN},
    {ERROR_ACCESS_DENIED, KX_E_FILE_ACCESS},
    {kErrorNotDosDisk, KX_E_FILE_ACCESS},
    {ERROR_SHARING_VIOLATION, KX_E_FILE_ACCESS},
    {ERROR_LOCK_VIOLATION, KX_E_FILE_ACCESS},
    {kErrorCannotMake, KX_E_FILE_ACCESS},
    {kErrorDriveLocked, KX_E_FILE_ACCESS},
    {kErrorPathBusy, KX_E_FILE_ACCESS},
    {ERROR_BUSY, KX_E_FILE_ACCESS},
    {ERROR_NO_MEDIA_IN_DRIVE, KX_E_FILE_ACCESS},
    {ERROR_INVALID_HANDLE, KX_E_FILE_BAD_HANDLE},
    {ERROR_NOT_ENOUGH_MEMORY, KX_E_FILE_NO_MEMORY},
    {ERROR_OUTOFMEMORY, KX_E_FILE_NO_MEMORY},
    {ERROR_INVALID_DRIVE, KX_E_FILE_BAD_PATH},
    {kErrorBadUnit, KX_E_FILE_BAD_PATH},
    {ERROR_BUFFER_OVERFLOW, KX_E_FILE_BAD_PATH},
    {ERROR_INVALID_NAME, KX_E_FILE_BAD_PATH},
    {kErrorDirNotRoot, KX_E_FILE_BAD_PATH},
    {kErrorBadPathname, KX_E_FILE_BAD_PATH},
    {ERROR_FILENAME_EXCED_RANGE, KX_E_FILE_BAD_PATH},
    {kErrorMetaExpansionTooLong, KX_E_FILE_BAD_PATH},
    {ERROR_DIRECTORY, KX_E_FILE_BAD_PATH},
    {ERROR_WRITE_PROTECT, KX_E_FILE_WRITE_PROTECT},
    {ERROR_NOT_READY, KX_E_FILE_NOT_READY},
    {ERROR_SEEK, KX_E_FILE_SEEK},
    {ERROR_NEGATIVE_SEEK, KX_E_FILE_SEEK},
    {ERROR_SEEK_ON_DEVICE, KX_E_FILE_SEEK},
    {kErrorSectorNotFound, KX_E_FILE_CORRUPT},
    {kErrorUnrecognizedVolume, KX_E_FILE_CORRUPT},
    {kErrorFileInvalid, KX_E_FILE_CORRUPT},
    {ERROR_FILE_CORRUPT, KX_E_FILE_CORRUPT},
    {kErrorDiskCorrupt, KX_E_FILE_CORRUPT},
    {ERROR_WRITE_FAULT, KX_E_FILE_WRITE_FAULT},
    {ERROR_READ_FAULT, KX_E_FILE_READ_FAULT},
    {ERROR_HANDLE_EOF, KX_E_FILE_EOF},
    {ERROR_HANDLE_DISK_FULL, KX_E_FILE_DISK_FULL},
    {ERROR_FILE_EXISTS, KX_E_FILE_EXISTS},
    {ERROR_ALREADY_EXISTS, KX_E_FILE_EXISTS},
    {ERROR_OPEN_FAILED, KX_E_FILE_OPEN_FAILED},
};

// Coarser than the file table for device trouble: not ready, a failed seek and corruption all
// become KX_E_WALK_DEVICE, while too many open files and write protection count as
// KX_E_WALK_ACCESS. A non-empty directory and a move across devices have entries only here. An
// invalid handle or lack of memory has none and ends as KX_E_FAIL.
constexpr Mapping kWalkTable[] = {
    {ERROR_FILE_NOT_FOUND, KX_E_WALK_NOT_FOUND},
    {ERROR_PATH_NOT_FOUND, KX_E_WALK_NOT_FOUND},
    {ERROR_INVALID_DRIVE, KX_E_WALK_BAD_PATH},
    {kErrorBadUnit, KX_E_WALK_BAD_PATH},
    {ERROR_BUFFER_OVERFLOW, KX_E_WALK_BAD_PATH},
    {ERROR_INVALID_NAME, KX_E_WALK_BAD_PATH},
    {kErrorDirNotRoot, KX_E_WALK_BAD_PATH},
    {kErrorBadPathname, KX_E_WALK_BAD_PATH},
    {ERROR_FILENAME_EXCED_RANGE, KX_E_WALK_BAD_PATH},
    {kErrorMetaExpansionTooLong, KX_E_WALK_BAD_PATH},
    {ERROR_DIRECTORY, KX_E_WALK_BAD_PATH},
    {ERROR_NOT_READY, KX_E_WALK_DEVICE},
    {ERROR_SEEK, KX_E_WALK_DEVICE},
    {kErrorSectorNotFound, KX_E_WALK_DEVICE},
    {kErrorUnrecognizedVolume, KX_E_WALK_DEVICE},
    {kErrorFileInvalid, KX_E_WALK_DEVICE},
    {ERROR_FILE_CORRUPT, KX_E_WALK_DEVICE},
    {kErrorDiskCorrupt, KX_E_WALK_DEVICE},
    {ERROR_TOO_MANY_OPEN_FILES, KX_E_WALK_ACCESS},
    {ERROR_ACCESS_DENIED, KX_E_WALK_ACCESS},
    {ERROR_WRITE_PROTECT, KX_E_WALK_ACCESS},
    {kErrorNotDosDisk, KX_E_WALK_ACCESS},
    {ERROR_SHARING_VIOLATION, KX_E_WALK_ACCESS},
    {ERROR_LOCK_VIOLATION, KX_E_WALK_ACCESS},
    {kErrorCannotMake, KX_E_WALK_ACCESS},
    {kErrorDriveLocked, KX_E_WALK_ACCESS},
    {ERROR_OPEN_FAILED, KX_E_WALK_ACCESS},
    {kErrorPathBusy, KX_E_WALK_ACCESS},
    {ERROR_BUSY, KX_E_WALK_ACCESS},
    {ERROR_NO_MEDIA_IN_DRIVE, KX_E_WALK_ACCESS},
    {ERROR_FILE_EXISTS, KX_E_WALK_EXISTS},
    {ERROR_ALREADY_EXISTS, KX_E_WALK_EXISTS},
    {ERROR_READ_FAULT, KX_E_WALK_READ_FAULT},
    {ERROR_WRITE_FAULT, KX_E_WALK_WRITE_FAULT},
    {ERROR_HANDLE_DISK_FULL, KX_E_WALK_DISK_FULL},
    {ERROR_SEEK_ON_DEVICE, KX_E_WALK_SEEK_ON_DEVICE},
    {ERROR_DIR_NOT_EMPTY, KX_E_WALK_DIR_NOT_EMPTY},
    {ERROR_NOT_SAME_DEVICE, KX_E_WALK_NOT_SAME_DEVICE},
};

// Taking the array by reference lets the compiler deduce its size, so a table can grow without a
// count to maintain. The first matching entry wins, which means a second entry for the same error
// would have no effect.
template <std::size_t N> KxResult lookUp(const Mapping (&table)[N], DWORD error) {
    // Success has no table entry, so without this test it would come out as KX_E_FAIL.
    if (error == ERROR_SUCCESS) {
        return KX_OK;
    }
    for (const Mapping& entry : table) {
        if (entry.error == error) {
            return entry.result;
        }
    }
    return KX_E_FAIL;
}

} // namespace

KxResult fileResultFromWin32(DWORD error) {
    return lookUp(kFileTable, error);
}

// Returns KX_E_WALK_ results. For example, ERROR_WRITE_PROTECT gives KX_E_WALK_ACCESS here but
// KX_E_FILE_WRITE_PROTECT from fileResultFromWin32.
KxResult KxDrvErrorFromWin32(std::uint32_t error) {
    return lookUp(kWalkTable, error);
}

} // namespace kxdrv
