/*
 * Drives the Win32 file calls against a real temporary folder and compares return values, last
 * errors and effects with what the host's own file functions see. The fixture's tests name a file
 * in two forms, m_folder.path for the Win32 side and m_folder.host for the host side, so what one
 * side writes the other can check. GetLastError is read straight after the call under test,
 * because a later call may replace the code. The device path test needs no folder; it swaps a
 * process-wide hook and puts the old one back.
 */
#include "platform/win32/WinFile.h"
#include "platform/win32/WinError.h"
#include "platform/win32/WinHandle.h"
#include "platform/win32/WinPath.h"
#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// GoogleTest builds a new fixture object for each test, so m_folder is separate each time and
// names such as "f" or "lock" can be reused between tests.
class WinFileTest : public ::testing::Test {
protected:
    // Passes share mode 0, yet LocksBelongToTheHandle opens one file twice through this helper and
    // expects two valid handles. The tests therefore rely on the share mode not shutting out a
    // second open.
    HANDLE open(const std::u16string& name, DWORD access, DWORD disposition, DWORD attributes = 0) {
        return CreateFileW(m_folder.path(name).c_str(), access, 0, nullptr, disposition, attributes, nullptr);
    }
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // next Win32 call sees the full content.
    void writeHost(const std::string& name, const std::string& content) {
        std::ofstream(m_folder.host() + "/" + name, std::ios::binary) << content;
    }
    // Gives "" for a missing file as well as for an empty one; use hostExists where the difference
    // matters.
    std::string readHost(const std::string& name) {
        std::ifstream in(m_folder.host() + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool hostExists(const std::string& name) {
        struct stat info {};
        return ::stat((m_folder.host() + "/" + name).c_str(), &info) == 0;
    }

    KxTestFolder m_folder;
};

// One row of the disposition table: the state before the open, then the expected outcome.
struct DispositionCase {
    DWORD disposition;
    bool exists;
    bool opens;
    // Compared after successful opens too: CREATE_ALWAYS and OPEN_ALWAYS succeed on an existing
    // file and still report ERROR_ALREADY_EXISTS.
    DWORD lastError;
    // Null means that no file may exist afterwards, while "" means that it exists and is empty.
    const char* contentAfter;
};

TEST_F(WinFileTest, CreationDispositionsOnMissingAndExistingFiles) {
    const DispositionCase cases[] = {
        {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
        {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
        {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
        {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
        {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
        {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
        {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
        {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
    };
    for (const DispositionCase& c : cases) {
        // All rows share the same checks, so the trace is what tells which row failed.
        SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
        ::unlink((m_folder.host() + "/f").c_str());
        if (c.exists) {
            writeHost("f", "old");
        }
        HANDLE file = open(u"f", GENERIC_READ | GENERIC_WRITE, c.disposition);
        // Nothing resets the last error between rows, so a success has to clear it. The third row
        // expects ERROR_SUCCESS right after the second one left ERROR_FILE_EXISTS.
        EXPECT_EQ(GetLastError(), c.lastError);
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, c.opens);
        if (file != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(file));
        }
        EXPECT_EQ(hostExists("f"), c.contentAfter != nullptr);
        if (c.contentAfter) {
            EXPECT_EQ(readHost("f"), c.contentAfter);
        }
    }
}

TEST_F(WinFileTest, ReadWriteSeekSizeAndEndOfFile) {
    HANDLE file = open(u"data.bin", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &done, nullptr));
    EXPECT_EQ(done, 10u);

    LARGE_INTEGER distance{};
    LARGE_INTEGER position{};
    // Ten bytes were written, so four back from the end is position 6 and "6789" remains. The
    // buffer holds 16 bytes, which makes the first read a short one that still succeeds.
    distance.QuadPart = -4;
    ASSERT_TRUE(SetFilePointerEx(file, distance, &position, FILE_END));
    EXPECT_EQ(position.QuadPart, 6);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "6789");
    // At the end of the file a read succeeds with zero bytes; callers must look at the count and
    // not wait for a failure.
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &done, nullptr));
    EXPECT_EQ(done, 0u);

    // The return value is the new position. SetEndOfFile then cuts the file there, from 10 bytes
    // to 3.
    EXPECT_EQ(SetFilePointer(file, 3, nullptr, FILE_BEGIN), 3u);
    ASSERT_TRUE(SetEndOfFile(file));
    // Starts at a nonzero value so that the 0 below proves GetFileSize wrote the high half.
    DWORD high = 7;
    EXPECT_EQ(GetFileSize(file, &high), 3u);
    EXPECT_EQ(high, 0u);

    // Past the end is allowed; before the start is not.
    distance.QuadPart = 100;
    ASSERT_TRUE(SetFilePointerEx(file, distance, &position, FILE_BEGIN));
    // Moving the pointer to 100 doesn't grow the file by itself; this call takes the size from 3
    // to 100.
    ASSERT_TRUE(SetEndOfFile(file));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 100);
    distance.QuadPart = -1;
    EXPECT_FALSE(SetFilePointerEx(file, distance, &position, FILE_BEGIN));
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_TRUE(FlushFileBuffers(file));
    EXPECT_TRUE(CloseHandle(file));
    // Only the first three bytes are compared, since the other 97 come from the extension and were
    // never written.
    EXPECT_EQ(readHost("data.bin").substr(0, 3), "012");
}

TEST_F(WinFileTest, AccessRightsOfTheHandleAreEnforced) {
    writeHost("f", "abc");
    HANDLE reader = open(u"f", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // Starts at 1 so that the check below shows the refused write setting the count to 0.
    DWORD done = 1;
    EXPECT_FALSE(WriteFile(reader, "x", 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(done, 0u);
    // Changing the length counts as writing, so a read-only handle is refused here as well.
    EXPECT_FALSE(SetEndOfFile(reader));
    EXPECT_TRUE(CloseHandle(reader));

    HANDLE writer = open(u"f", GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    char buffer[4];
    EXPECT_FALSE(ReadFile(writer, buffer, 3, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseHandle(writer));

    // The handle is closed now, and the same call must report the invalid handle instead of the
    // missing read right.
    EXPECT_FALSE(ReadFile(writer, buffer, 3, &done, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// On the host, root passes the permission bits, so the refusal can't be left to the host's open
// and needs a check of the attribute itself.
TEST_F(WinFileTest, ReadOnlyAttributeRefusesWritingAndDeletingEvenForRoot) {
    writeHost("ro", "keep");
    ASSERT_TRUE(SetFileAttributesW(m_folder.path(u"ro").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesW(m_folder.path(u"ro").c_str()), FILE_ATTRIBUTE_READONLY);

    EXPECT_EQ(open(u"ro", GENERIC_WRITE, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Only read access is asked for, but CREATE_ALWAYS would empty the file, so the disposition
    // alone is enough for a refusal. The "keep" check below confirms that nothing was truncated.
    EXPECT_EQ(open(u"ro", GENERIC_READ, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileW(m_folder.path(u"ro").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(readHost("ro"), "keep");

    HANDLE reader = open(u"ro", GENERIC_READ, OPEN_EXISTING);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(reader));

    // FILE_ATTRIBUTE_NORMAL stands for no other attribute, so setting it lifts the read-only
    // state, and the delete that failed above now works.
    ASSERT_TRUE(SetFileAttributesW(m_folder.path(u"ro").c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(m_folder.path(u"ro").c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileW(m_folder.path(u"ro").c_str()));
    EXPECT_FALSE(hostExists("ro"));
}

TEST_F(WinFileTest, DeleteMoveAndFoldersReportWindowsErrors) {
    EXPECT_FALSE(DeleteFileW(m_folder.path(u"missing").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A missing parent folder is ERROR_PATH_NOT_FOUND, whereas a missing last component is
    // ERROR_FILE_NOT_FOUND. Callers can tell the two apart only if the mapping keeps them
    // separate.
    EXPECT_FALSE(DeleteFileW(m_folder.path(u"no\\missing").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    ASSERT_TRUE(CreateDirectoryW(m_folder.path(u"sub").c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryW(m_folder.path(u"sub").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(CreateDirectoryW(m_folder.path(u"no\\sub").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    // A trailing separator must not hide the folder.
    EXPECT_EQ(GetFileAttributesW(m_folder.path(u"sub\\").c_str()), FILE_ATTRIBUTE_DIRECTORY);
    // A folder is refused as if access were denied, both for DeleteFileW and for a plain open,
    // although it exists and the host user may read it.
    EXPECT_FALSE(DeleteFileW(m_folder.path(u"sub").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(open(u"sub", GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

    writeHost("a", "A");
    writeHost("b", "B");
    // MoveFileW has no replace flag, so an existing target stops it; a bare host rename would
    // overwrite "b" silently.
    EXPECT_FALSE(MoveFileW(m_folder.path(u"a").c_str(), m_folder.path(u"b").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    // The replace flag covers files only. A folder as the target is still refused, and "a" stays
    // in place for the next move.
    EXPECT_FALSE(
        MoveFileExW(m_folder.path(u"a").c_str(), m_folder.path(u"sub").c_str(), MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(MoveFileExW(m_folder.path(u"a").c_str(), m_folder.path(u"b").c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(readHost("b"), "A");
    EXPECT_FALSE(hostExists("a"));
    EXPECT_FALSE(MoveFileW(m_folder.path(u"a").c_str(), m_folder.path(u"c").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // Puts the file into "sub" to test a move between folders and also to make the folder
    // non-empty for the next check.
    EXPECT_TRUE(MoveFileW(m_folder.path(u"b").c_str(), m_folder.path(u"sub\\b").c_str()));
    EXPECT_FALSE(RemoveDirectoryW(m_folder.path(u"sub").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    // The path names a file, which is a different error from a folder that still has entries.
    EXPECT_FALSE(RemoveDirectoryW(m_folder.path(u"sub\\b").c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    // The order matters: the folder can go only after its last entry has gone.
    EXPECT_TRUE(DeleteFileW(m_folder.path(u"sub\\b").c_str()));
    EXPECT_TRUE(RemoveDirectoryW(m_folder.path(u"sub").c_str()));
    EXPECT_EQ(GetFileAttributesW(m_folder.path(u"sub").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(WinFileTest, ForwardSlashesAndDriveRootsReachTheSameFile) {
    writeHost("mixed", "m");
    std::u16string host = WinUtf8ToUtf16(m_folder.host());
    // The drive prefix stands for the host root, so putting "C:" or "c:" before an absolute path
    // leads to the same file, with either kind of separator.
    for (const std::u16string& path :
         {host + u"/mixed", u"C:" + m_folder.path(u"mixed"), u"c:" + host + u"\\mixed"}) {
        EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_NORMAL);
    }
    EXPECT_EQ(GetFileAttributesW(u"C:\\"), FILE_ATTRIBUTE_DIRECTORY);
}

// Collects the names a pattern yields. The value in firstError is the last error right after
// FindFirstFileW and is checked by the tests only when the search finds nothing.
std::vector<std::u16string> findAll(const std::u16string& pattern, DWORD* firstError) {
    std::vector<std::u16string> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    *firstError = GetLastError();
    if (find == INVALID_HANDLE_VALUE) {
        return names;
    }
    // FindFirstFileW has already filled in the first entry, so it must be stored before the next
    // one is fetched.
    do {
        names.emplace_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    // Makes sure the loop stopped because the entries ran out; another failure would otherwise
    // pass for a shorter listing.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(find));
    return names;
}

TEST_F(WinFileTest, FindFirstAndNextListEntriesSortedWithAttributes) {
    // The entries are made out of order, so the sorted result below can't simply mirror the order
    // of creation.
    writeHost("b.xml", "12345");
    writeHost(".hidden", "");
    writeHost("A.TXT", "");
    ASSERT_TRUE(CreateDirectoryW(m_folder.path(u"sub").c_str(), nullptr));

    DWORD error = 0;
    using Names = std::vector<std::u16string>;
    EXPECT_EQ(findAll(m_folder.path(u"*"), &error),
              (Names{u".", u"..", u".hidden", u"A.TXT", u"b.xml", u"sub"}));
    // The lower-case pattern finds "A.TXT", so matching has to ignore case even on a host whose
    // file names are case-sensitive.
    EXPECT_EQ(findAll(m_folder.path(u"*.txt"), &error), (Names{u"A.TXT"}));
    EXPECT_EQ(findAll(m_folder.path(u"b.xml"), &error), (Names{u"b.xml"}));
    EXPECT_TRUE(findAll(m_folder.path(u"*.none"), &error).empty());
    EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
    // A missing folder is told apart from a folder in which nothing matches.
    EXPECT_TRUE(findAll(m_folder.path(u"missing\\*"), &error).empty());
    EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);

    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(m_folder.path(u"b.xml").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    // File times count 100 ns steps from 1601, so a present-day time needs the high half; zero
    // would mean the time was not filled in.
    EXPECT_NE(data.ftLastWriteTime.dwHighDateTime, 0u);
    // The address of a local variable is no handle. CloseHandle must reject it, and the open
    // search must still close properly afterwards.
    EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(&data)));
    EXPECT_TRUE(FindClose(find));
    // The host keeps no hidden flag here; the leading dot in the name is what yields the
    // attribute.
    find = FindFirstFileW(m_folder.path(u".hidden").c_str(), &data);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
    EXPECT_TRUE(FindClose(find));
    find = FindFirstFileW(m_folder.path(u"sub").c_str(), &data);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(FindClose(find));
}

TEST_F(WinFileTest, CreateFileATakesUtf8Paths) {
    const std::string path = WinUtf16ToUtf8(m_folder.path(u"caf\u00e9.txt"));
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(file));
    // The accented letter is one UTF-16 unit but the two bytes C3 A9 in the host name, which shows
    // that the narrow path was read as UTF-8.
    EXPECT_TRUE(hostExists("caf\xc3\xa9.txt"));
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

// Two handles of one process conflict as two processes do; the lock goes with its handle.
TEST_F(WinFileTest, LocksBelongToTheHandle) {
    HANDLE first = open(u"lock", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    HANDLE second = open(u"lock", GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_NE(second, INVALID_HANDLE_VALUE);

    // The arguments are offset low, offset high, length low and length high, so this locks bytes 0
    // to 99. The file is empty, so locks beyond its end have to work.
    EXPECT_TRUE(LockFile(first, 0, 0, 100, 0));
    // Bytes 50 to 59 lie inside the range that the first handle holds.
    EXPECT_FALSE(LockFile(second, 50, 0, 10, 0));
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    EXPECT_FALSE(LockFile(first, 99, 0, 1, 0)) << "the same bytes twice";
    EXPECT_EQ(GetLastError(), ERROR_LOCK_VIOLATION);
    EXPECT_TRUE(LockFile(second, 100, 0, 1, 0)) << "the next byte is free";

    EXPECT_FALSE(UnlockFile(first, 0, 0, 50, 0)) << "only the range that was locked";
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    EXPECT_FALSE(UnlockFile(second, 0, 0, 100, 0));
    EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);
    // A zero length names no bytes and is refused.
    EXPECT_FALSE(LockFile(first, 0, 0, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    // The high half sets bit 63 of the offset, which would be negative in a signed 64-bit host
    // offset, so it has to be rejected before reaching the host.
    EXPECT_FALSE(LockFile(first, 0, 0x80000000, 1, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    EXPECT_TRUE(UnlockFile(first, 0, 0, 100, 0));
    EXPECT_TRUE(LockFile(second, 0, 0, 100, 0));
    // The second handle still holds bytes 0 to 100 through two locks. Closing it without unlocking
    // must free them, or the next lock would fail.
    EXPECT_TRUE(CloseHandle(second));
    EXPECT_TRUE(LockFile(first, 0, 0, 100, 0)) << "closing released the lock";
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_FALSE(LockFile(first, 0, 0, 100, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WinFileTest, ALockHeldHereRefusesAnotherProcess) {
    HANDLE file = open(u"lock", GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Built before the fork so that the child needn't allocate memory.
    const std::string host = m_folder.host("lock");
    // The child makes only system calls: another thread may hold a lock of ours at the fork.
    auto childLocks = [&host] {
        pid_t child = ::fork();
        if (child == 0) {
            // The child opens the file anew. The descriptor inherited from the parent shares its
            // open file description, and F_OFD_SETLK would see no conflict there.
            int fd = ::open(host.c_str(), O_RDWR);
            // The zero initialization matters: l_pid must be 0 for F_OFD_SETLK, otherwise the call
            // fails with EINVAL.
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            lock.l_start = 10;
            lock.l_len = 1;
            ::_exit(fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child killed by a signal counts as not having locked.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    ASSERT_TRUE(LockFile(file, 0, 0, 100, 0));
    EXPECT_FALSE(childLocks());
    ASSERT_TRUE(UnlockFile(file, 0, 0, 100, 0));
    // The child also reports failure when its open fails, so this success shows that the refusal
    // above came from the lock.
    EXPECT_TRUE(childLocks());
    EXPECT_TRUE(CloseHandle(file));
}

TEST(WinDevicePath, DevicePathsGoToTheHookOrFailWithoutOne) {
    // Removes the hook for the first check and keeps the old one, because the setting is
    // process-wide and has to be put back at the end.
    WinDeviceOpenHook installed = WinSetDeviceOpenHook(nullptr);
    EXPECT_EQ(CreateFileW(u"\\\\?\\usb#dev", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    std::u16string seen;
    // The lambda refers to the local string, so it must not stay installed after the test returns.
    WinSetDeviceOpenHook([&](LPCWSTR path, DWORD, DWORD, DWORD, DWORD) {
        seen = path;
        // The hook's own error code has to come through CreateFileW unchanged; it differs from the
        // code used without a hook.
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    });
    EXPECT_EQ(CreateFileW(u"\\\\.\\pipe0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(seen, u"\\\\.\\pipe0");
    // Restores the earlier hook; the true result shows that the replaced one, the lambda, was
    // handed back.
    EXPECT_TRUE(WinSetDeviceOpenHook(installed));
}

} // namespace
