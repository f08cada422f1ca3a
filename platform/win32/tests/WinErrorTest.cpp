/*
 * Provokes genuine POSIX failures and checks the Win32 last error that
 * KxWin32SetLastErrorFromErrno derives from them. The function takes no argument and works from
 * errno, so each step clears errno, makes one failing call and converts at once, before another
 * call can overwrite it.
 */
#include "platform/win32/WinError.h"
#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Real failures of the system, not made-up errno values, reach the right last error.
TEST(KxWin32SetLastErrorFromErrno, RealSystemFailures) {
    errno = 0;
    EXPECT_EQ(::open("/nonexistent-folder-of-kx/file", O_RDONLY), -1);
    EXPECT_EQ(KxWin32SetLastErrorFromErrno(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    KxTestFolder folder;
    errno = 0;
    EXPECT_EQ(::mkdir(folder.host().c_str(), 0700), -1);
    EXPECT_EQ(KxWin32SetLastErrorFromErrno(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

    // The folder needs an entry first: rmdir would simply remove an empty one and leave no error
    // to convert.
    ASSERT_EQ(::mkdir(folder.host("x").c_str(), 0700), 0);
    errno = 0;
    EXPECT_EQ(::rmdir(folder.host().c_str()), -1);
    EXPECT_EQ(KxWin32SetLastErrorFromErrno(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));

    errno = 0;
    EXPECT_EQ(::close(-1), -1);
    EXPECT_EQ(KxWin32SetLastErrorFromErrno(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace
