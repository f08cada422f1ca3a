#include "foundation/KxErr.h"
#include "platform/win32/WinError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <thread>

namespace {

struct Win32Case {
    std::uint32_t systemError;
    KxErr expected;
};

TEST(KxErrorFromWin32, MapsEverySystemErrorOfTheTable) {
    const Win32Case cases[] = {
        {0, 0},       {38, 0},      {2, -400},    {3, -400},    {5, -401},
        {19, -401},   {26, -401},   {32, -401},   {33, -401},   {82, -401},
        {108, -401},  {148, -401},  {170, -401},  {1112, -401}, {80, -402},
        {183, -402},  {39, -403},   {8, -404},    {14, -404},   {30, -405},
        {29, -406},   {110, -408},  {4, -409},    {25, -410},   {131, -410},
        {132, -410},  {6, -413},    {17, -414},   {21, -415},   {15, -417},
        {20, -417},   {53, -417},   {111, -417},  {123, -417},  {144, -417},
        {161, -417},  {206, -417},  {208, -417},  {267, -417},  {27, -418},
        {1005, -418}, {1006, -418}, {1392, -418}, {1393, -418}, {145, -419},
        {9999, -421}, {1, -421},    {112, -421},  {87, -421},   {0xFFFFFFFFu, -421},
    };
    for (const Win32Case& c : cases) {
        EXPECT_EQ(KxErrorFromWin32(c.systemError), c.expected) << "system error " << c.systemError;
    }
}

// The foundation's own codes are never produced by the table.
TEST(KxErrorFromWin32, NeverGivesTheUnusedCodes) {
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
    const ErrnoCase cases[] = {
        {0, ERROR_SUCCESS, 0},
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
        EXPECT_EQ(KxErrorFromWin32(win32), c.fileCode) << "errno " << c.errnoValue;
    }
}

TEST(LastError, IsKeptPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    DWORD seenByOther = 1;
    std::thread([&] { seenByOther = GetLastError(); }).join();
    EXPECT_EQ(seenByOther, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

} // namespace
