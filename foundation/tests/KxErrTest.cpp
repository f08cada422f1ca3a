/*
 * Checks how failures are translated in two steps: an errno value becomes a Win32 error number,
 * and that number becomes a KxErr. Both steps are driven by tables, walked with EXPECT_EQ so that
 * one bad row does not hide the others. The errno table holds the results of both steps, because a
 * Win32 number chosen for an errno also has to lead to the wanted file code. The closing test
 * covers the last error value, which belongs to the calling thread.
 */
#include "foundation/KxErr.h"
#include "platform/win32/WinError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// The input is a bare number, not an ERROR_ constant, so the numeric values themselves are checked
// and not the names WinError.h gives them.
struct Win32Case {
    std::uint32_t systemError;
    KxErr expected;
};

TEST(KxErrorFromWin32, MapsEverySystemErrorOfTheTable) {
    // 38 is the Win32 end-of-file error and counts as success. 112 is ERROR_DISK_FULL, yet it
    // lands on the unknown code; of the two disk-full numbers, 39 is the one that reaches
    // KxERR_FILE_DISK_FULL. The rows from 9999 down show the fallback for numbers without a
    // mapping of their own.
    const Win32Case cases[] = {
        {0, KxERRSUCCESS},
        {38, KxERRSUCCESS},
        {2, KxERR_FILE_NOT_FOUND},
        {3, KxERR_FILE_NOT_FOUND},
        {5, KxERR_FILE_ACCESS_DENIED},
        {19, KxERR_FILE_ACCESS_DENIED},
        {26, KxERR_FILE_ACCESS_DENIED},
        {32, KxERR_FILE_ACCESS_DENIED},
        {33, KxERR_FILE_ACCESS_DENIED},
        {82, KxERR_FILE_ACCESS_DENIED},
        {108, KxERR_FILE_ACCESS_DENIED},
        {148, KxERR_FILE_ACCESS_DENIED},
        {170, KxERR_FILE_ACCESS_DENIED},
        {1112, KxERR_FILE_ACCESS_DENIED},
        {80, KxERR_FILE_EXISTS},
        {183, KxERR_FILE_EXISTS},
        {39, KxERR_FILE_DISK_FULL},
        {8, KxERR_FILE_NO_MEMORY},
        {14, KxERR_FILE_NO_MEMORY},
        {30, KxERR_FILE_READ_FAULT},
        {29, KxERR_FILE_WRITE_FAULT},
        {110, KxERR_FILE_OPEN_FAILED},
        {4, KxERR_FILE_TOO_MANY_OPEN},
        {25, KxERR_FILE_SEEK},
        {131, KxERR_FILE_SEEK},
        {132, KxERR_FILE_SEEK},
        {6, KxERR_FILE_NOT_OPEN},
        {17, KxERR_FILE_NOT_SAME_DEVICE},
        {21, KxERR_FILE_NOT_READY},
        {15, KxERR_FILE_BAD_PATH},
        {20, KxERR_FILE_BAD_PATH},
        {53, KxERR_FILE_BAD_PATH},
        {111, KxERR_FILE_BAD_PATH},
        {123, KxERR_FILE_BAD_PATH},
        {144, KxERR_FILE_BAD_PATH},
        {161, KxERR_FILE_BAD_PATH},
        {206, KxERR_FILE_BAD_PATH},
        {208, KxERR_FILE_BAD_PATH},
        {267, KxERR_FILE_BAD_PATH},
        {27, KxERR_FILE_CORRUPT},
        {1005, KxERR_FILE_CORRUPT},
        {1006, KxERR_FILE_CORRUPT},
        {1392, KxERR_FILE_CORRUPT},
        {1393, KxERR_FILE_CORRUPT},
        {145, KxERR_FILE_DIR_NOT_EMPTY},
        {9999, KxERR_FILE_UNKNOWN},
        {1, KxERR_FILE_UNKNOWN},
        {112, KxERR_FILE_UNKNOWN},
        {87, KxERR_FILE_UNKNOWN},
        {0xFFFFFFFFu, KxERR_FILE_UNKNOWN},
    };
    for (const Win32Case& c : cases) {
        EXPECT_EQ(KxErrorFromWin32(c.systemError), c.expected) << "system error " << c.systemError;
    }
}

// The foundation's own codes are never produced by the table.
TEST(KxErrorFromWin32, NeverGivesTheUnusedCodes) {
    // The range runs well past 1393, the highest number with a specific code in the table above.
    for (std::uint32_t e = 0; e < 20000; ++e) {
        KxErr r = KxErrorFromWin32(e);
        EXPECT_TRUE(r != -407 && r != -411 && r != -412 && r != -416 && r != -420) << e;
    }
}

struct ErrnoCase {
    int errnoValue;
    DWORD win32;
    KxErr fileCode;
};

TEST(KxWin32ErrorFromErrno, FeedsTheFoundationTable) {
    // Different Win32 numbers may share a file code: ENOENT and ENOTDIR take separate ones and
    // both end at KxERR_FILE_NOT_FOUND. ENOSPC goes through ERROR_HANDLE_DISK_FULL, since
    // ERROR_DISK_FULL would end as unknown. 12345 has no mapping and falls back to
    // ERROR_GEN_FAILURE.
    const ErrnoCase cases[] = {
        {0, ERROR_SUCCESS, KxERRSUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND, KxERR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND, KxERR_FILE_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED, KxERR_FILE_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED, KxERR_FILE_ACCESS_DENIED},
        {EISDIR, ERROR_ACCESS_DENIED, KxERR_FILE_ACCESS_DENIED},
        {EROFS, ERROR_WRITE_PROTECT, KxERR_FILE_ACCESS_DENIED},
        {ETXTBSY, ERROR_SHARING_VIOLATION, KxERR_FILE_ACCESS_DENIED},
        {EBUSY, ERROR_BUSY, KxERR_FILE_ACCESS_DENIED},
        {ENOMEDIUM, ERROR_NO_MEDIA_IN_DRIVE, KxERR_FILE_ACCESS_DENIED},
        {EEXIST, ERROR_ALREADY_EXISTS, KxERR_FILE_EXISTS},
        {ENOSPC, ERROR_HANDLE_DISK_FULL, KxERR_FILE_DISK_FULL},
        {EDQUOT, ERROR_HANDLE_DISK_FULL, KxERR_FILE_DISK_FULL},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, KxERR_FILE_NO_MEMORY},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES, KxERR_FILE_TOO_MANY_OPEN},
        {ENFILE, ERROR_TOO_MANY_OPEN_FILES, KxERR_FILE_TOO_MANY_OPEN},
        {ESPIPE, ERROR_SEEK_ON_DEVICE, KxERR_FILE_SEEK},
        {EBADF, ERROR_INVALID_HANDLE, KxERR_FILE_NOT_OPEN},
        {EXDEV, ERROR_NOT_SAME_DEVICE, KxERR_FILE_NOT_SAME_DEVICE},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, KxERR_FILE_BAD_PATH},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY, KxERR_FILE_DIR_NOT_EMPTY},
        {EINVAL, ERROR_INVALID_PARAMETER, KxERR_FILE_UNKNOWN},
        {EIO, ERROR_IO_DEVICE, KxERR_FILE_UNKNOWN},
        {ETIMEDOUT, ERROR_TIMEOUT, KxERR_FILE_UNKNOWN},
        {12345, ERROR_GEN_FAILURE, KxERR_FILE_UNKNOWN},
    };
    for (const ErrnoCase& c : cases) {
        DWORD win32 = KxWin32ErrorFromErrno(c.errnoValue);
        EXPECT_EQ(win32, c.win32) << "errno " << c.errnoValue;
        // The second step gets the number actually returned, not the expected one, so this checks
        // the whole chain.
        EXPECT_EQ(KxErrorFromWin32(win32), c.fileCode) << "errno " << c.errnoValue;
    }
}

TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Starts at a value other than ERROR_SUCCESS, so the check below fails if the thread did not
    // write it.
    DWORD seenByOther = 1;
    // join returns before seenByOther is read, so the unguarded variable is not used by two
    // threads at once.
    std::thread([&] { seenByOther = GetLastError(); }).join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

} // namespace
