/*
 * Checks the file classes of the foundation against real files in a temporary folder and against
 * memory, along with the growing buffer, the Windows error mappings and the directory walk. The
 * file tests go through the IKxFile calls in sequence, so each step depends on the position and
 * open state left by the one before. The helpers build a file of known digits and read a file to
 * its end, so that expected contents follow from offsets. The walk tests pass a callback that
 * records what it is shown and can end the walk.
 */
#include "vaderadado/foundation/KxFile.h"
#include "vaderadado/foundation/KxDirectoryWalk.h"
#include "vaderadado/foundation/KxMemoryFile.h"
#include "vaderadado/foundation/internal/KxWin32Result.h"

#include "platform/win32/WinError.h"
#include "platform/win32/WinPath.h"
#include "testsupport/KxTestFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace kxdrv;

namespace {

// Writes through the host's path but returns the Windows form in UTF-8, which is what KxFile
// takes. The stream is a temporary, so the file is flushed and closed before the path is returned.
std::string makeFile(const KxTestFolder& folder, const std::string& name, const std::string& bytes) {
    std::ofstream(folder.host() + "/" + name, std::ios::binary) << bytes;
    return WinUtf16ToUtf8(folder.path(WinUtf8ToUtf16(name)));
}

// Stops at the first read of 0 bytes, whether that means the end or an error, so callers check
// lastError() afterwards. chunk must not exceed the 256 bytes of the buffer.
std::string readAll(IKxFile& file, std::uint32_t chunk = 64) {
    std::string out;
    char buffer[256];
    while (true) {
        const std::uint32_t got = file.read(buffer, chunk);
        out.append(buffer, got);
        if (got == 0) {
            return out;
        }
    }
}

// The byte at offset n is the last decimal digit of n, so a result shows where it was read: offset
// 104 holds '4'.
std::string digits() {
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += static_cast<char>('0' + i % 10);
    }
    return text;
}

} // namespace

TEST(KxFile, ByteWindowReadsAndSeeks) {
    KxTestFolder folder;
    const std::string path = makeFile(folder, "data.bin", digits());
    // The window covers bytes 100 to 109 of the 200, and positions and sizes below are relative to
    // its start.
    KxFile file(path.c_str(), 100, 10);
    ASSERT_EQ(file.open(true, 0, false, false), KX_OK);
    std::uint64_t size = 0;
    ASSERT_EQ(file.size(&size), KX_OK);
    EXPECT_EQ(size, 10u);

    char buffer[32] = {};
    // A read that is cut short by the window's end still succeeds; only the next one, which gets
    // nothing, reports the end of the file.
    EXPECT_EQ(file.read(buffer, 20), 10u);
    EXPECT_EQ(file.lastError(), KX_OK);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(file.read(buffer, 20), 0u);
    EXPECT_EQ(file.lastError(), KX_E_FILE_EOF);

    // The window is 10 bytes long, so 11 lies beyond its end.
    EXPECT_EQ(file.seek(11, IKxFile::FromStart), KX_E_FILE_SEEK);
    EXPECT_EQ(file.seek(-1, IKxFile::FromStart), KX_E_FILE_SEEK) << "before the window";
    ASSERT_EQ(file.seek(4, IKxFile::FromStart), KX_OK);
    std::uint64_t position = 0;
    ASSERT_EQ(file.tell(&position), KX_OK);
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(file.read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "456");
    // The position is now 7, after the seek to 4 and the read of 3. So -8 would give -1 and +4
    // would give 11, both refused, while -7 lands exactly on 0. That last seek also shows that the
    // refused ones did not move the position.
    EXPECT_EQ(file.seek(-8, IKxFile::FromCurrent), KX_E_FILE_SEEK) << "before the window";
    EXPECT_EQ(file.seek(4, IKxFile::FromCurrent), KX_E_FILE_SEEK) << "past the window";
    ASSERT_EQ(file.seek(-7, IKxFile::FromCurrent), KX_OK);
    EXPECT_EQ(file.read(buffer, 1), 1u);
    EXPECT_EQ(buffer[0], '0');
    EXPECT_EQ(file.seek(0, 2), KX_E_FILE_SEEK) << "origins other than 0 and 1 mean nothing";

    // A sub-file of the window: offset 5, the length reaching the window's end.
    std::unique_ptr<IKxFile> sub(file.subFile(5, 0));
    ASSERT_EQ(sub->open(true, 0, false, false), KX_OK);
    EXPECT_EQ(readAll(*sub), "56789");
    // Offsets of a sub-file count from the parent's window: 2 with length 3 is bytes 102 to 104 of
    // the disk file.
    std::unique_ptr<IKxFile> cut(file.subFile(2, 3));
    ASSERT_EQ(cut->open(true, 0, false, false), KX_OK);
    EXPECT_EQ(readAll(*cut), "234");
    KxStringEx name;
    EXPECT_TRUE(cut->path(name));
    EXPECT_STREQ(name.c_str(), path.c_str());
}

TEST(KxFile, WithoutWindowAndWithOpenOffset) {
    KxTestFolder folder;
    const std::string path = makeFile(folder, "data.bin", digits());
    // A window start of 0 puts no window in force, whatever the length says.
    KxFile file(path.c_str(), 0, 10);
    ASSERT_EQ(file.open(true, 150, false, false), KX_OK);
    std::uint64_t size = 0;
    ASSERT_EQ(file.size(&size), KX_OK);
    // The size counts from the open offset: 200 - 150 = 50.
    EXPECT_EQ(size, 50u);
    EXPECT_EQ(readAll(file).size(), 50u);
    EXPECT_EQ(file.lastError(), KX_E_FILE_EOF);
    ASSERT_EQ(file.seek(0, IKxFile::FromStart), KX_OK);
    std::uint64_t position = 99;
    ASSERT_EQ(file.tell(&position), KX_OK);
    EXPECT_EQ(position, 0u);
    char c = 0;
    EXPECT_EQ(file.read(&c, 1), 1u);
    EXPECT_EQ(c, '0');
    EXPECT_EQ(file.seek(300, IKxFile::FromStart), KX_E_FILE_SEEK);
}

TEST(KxFile, OpenCreateWriteTruncate) {
    KxTestFolder folder;
    const std::string path = WinUtf16ToUtf8(folder.path(u"new.bin"));
    KxFile file(path.c_str());
    // Neither a read-only nor a writable open creates a missing file; that takes the third
    // argument, as in the next open.
    EXPECT_EQ(file.open(true, 0, false, false), KX_E_FILE_NOT_FOUND);
    EXPECT_EQ(file.open(false, 0, false, false), KX_E_FILE_NOT_FOUND);
    ASSERT_EQ(file.open(false, 0, true, false), KX_OK);
    EXPECT_EQ(file.write("hello world", 11), 11u);
    EXPECT_EQ(file.lastError(), KX_OK);
    // Truncation cuts at the current position, so "hello" remains. The later open at offset 2 with
    // its fourth argument set cuts that to "he".
    ASSERT_EQ(file.seek(5, IKxFile::FromStart), KX_OK);
    ASSERT_EQ(file.truncate(), KX_OK);
    file.close();
    // A closed file reports a bad handle and reads nothing, so the null buffer is not touched.
    EXPECT_EQ(file.read(nullptr, 1), 0u);
    EXPECT_EQ(file.lastError(), KX_E_FILE_BAD_HANDLE);

    ASSERT_EQ(file.open(false, 2, false, true), KX_OK) << "truncate at the open offset";
    file.close();
    ASSERT_EQ(file.open(true, 0, false, false), KX_OK);
    EXPECT_EQ(readAll(file), "he");
    EXPECT_EQ(file.type(), IKxFile::TypeDisk);
}

// The same Windows error maps to different results in the two functions, so each row holds both.
// Some errors have a specific code on one side only: 17 is a plain failure for a file but
// KX_E_WALK_NOT_SAME_DEVICE for a walk. The last row checks the fallback for an unlisted error.
TEST(KxFile, Win32ErrorTables) {
    struct Case {
        DWORD error;
        KxResult file;
        KxResult walk;
    };
    const Case cases[] = {
        {0, KX_OK, KX_OK},
        {2, KX_E_FILE_NOT_FOUND, KX_E_WALK_NOT_FOUND},
        {4, KX_E_FILE_TOO_MANY_OPEN, KX_E_WALK_ACCESS},
        {5, KX_E_FILE_ACCESS, KX_E_WALK_ACCESS},
        {6, KX_E_FILE_BAD_HANDLE, KX_E_FAIL},
        {8, KX_E_FILE_NO_MEMORY, KX_E_FAIL},
        {17, KX_E_FAIL, KX_E_WALK_NOT_SAME_DEVICE},
        {19, KX_E_FILE_WRITE_PROTECT, KX_E_WALK_ACCESS},
        {21, KX_E_FILE_NOT_READY, KX_E_WALK_DEVICE},
        {25, KX_E_FILE_SEEK, KX_E_WALK_DEVICE},
        {29, KX_E_FILE_WRITE_FAULT, KX_E_WALK_WRITE_FAULT},
        {30, KX_E_FILE_READ_FAULT, KX_E_WALK_READ_FAULT},
        {38, KX_E_FILE_EOF, KX_E_FAIL},
        {39, KX_E_FILE_DISK_FULL, KX_E_WALK_DISK_FULL},
        {110, KX_E_FILE_OPEN_FAILED, KX_E_WALK_ACCESS},
        {123, KX_E_FILE_BAD_PATH, KX_E_WALK_BAD_PATH},
        {131, KX_E_FILE_SEEK, KX_E_FAIL},
        {132, KX_E_FILE_SEEK, KX_E_WALK_SEEK_ON_DEVICE},
        {145, KX_E_FAIL, KX_E_WALK_DIR_NOT_EMPTY},
        {183, KX_E_FILE_EXISTS, KX_E_WALK_EXISTS},
        {1112, KX_E_FILE_ACCESS, KX_E_WALK_ACCESS},
        {1393, KX_E_FILE_CORRUPT, KX_E_WALK_DEVICE},
        {9999, KX_E_FAIL, KX_E_FAIL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fileResultFromWin32(c.error), c.file) << c.error;
        EXPECT_EQ(KxDrvErrorFromWin32(c.error), c.walk) << c.error;
    }
}

TEST(KxMemoryFile, WritesSeeksAndReopens) {
    KxMemoryFile file;
    EXPECT_EQ(file.write("x", 1), 0u);
    EXPECT_EQ(file.lastError(), KX_E_FILE_NOT_OPEN);
    // The 7 shows that size() sets its output to 0 even when it fails.
    std::uint64_t value = 7;
    EXPECT_EQ(file.size(&value), KX_E_FILE_NOT_OPEN);
    EXPECT_EQ(value, 0u);
    ASSERT_EQ(file.open(false, 0, false, false), KX_OK);
    EXPECT_EQ(file.open(false, 0, false, false), KX_E_FILE_ALREADY_OPEN);
    EXPECT_EQ(file.write("abcde", 5), 5u);
    // Writing 5 bytes at offset 2 overwrites "cde" and extends the file: 2 + 5 = 7 bytes,
    // "ab12345".
    ASSERT_EQ(file.seek(2, IKxFile::FromStart), KX_OK);
    EXPECT_EQ(file.write("12345", 5), 5u);
    ASSERT_EQ(file.size(&value), KX_OK);
    EXPECT_EQ(value, 7u);
    file.close();
    // Closing keeps the contents, so the same object can be reopened to read them back.
    ASSERT_EQ(file.open(true, 0, false, false), KX_OK);
    EXPECT_EQ(readAll(file, 3), "ab12345");
    EXPECT_EQ(file.lastError(), KX_E_FILE_EOF);
    // The file was opened read-only this time, so writing and truncating are both refused.
    EXPECT_EQ(file.write("z", 1), 0u);
    EXPECT_EQ(file.lastError(), KX_E_FILE_ACCESS);
    EXPECT_EQ(file.truncate(), KX_E_FILE_ACCESS);
    file.close();
    // Opening with truncation at offset 0 discards the old contents.
    ASSERT_EQ(file.open(false, 0, false, true), KX_OK);
    ASSERT_EQ(file.size(&value), KX_OK);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(file.type(), IKxFile::TypeMemory);
    // The string starts out filled to show that path() clears it when there is no path to give.
    KxStringEx path("x");
    EXPECT_FALSE(file.path(path));
    EXPECT_TRUE(path.isEmpty());
}

TEST(KxMemoryFile, SeekOutsideTheBufferIsRefused) {
    KxMemoryFile file;
    ASSERT_EQ(file.open(false, 0, false, false), KX_OK);
    ASSERT_EQ(file.write("abcd", 4), 4u);
    EXPECT_EQ(file.seek(-1, IKxFile::FromStart), KX_E_FILE_SEEK);
    // The position is 4 after the write, so -5 would land at -1.
    EXPECT_EQ(file.seek(-5, IKxFile::FromCurrent), KX_E_FILE_SEEK);
    // Cut to 32 bits this offset would become 0, a valid position, so the range check has to be
    // made on the full value. The next line does the same for a sum: INT64_MAX plus the position 4
    // does not fit in 64 signed bits.
    EXPECT_EQ(file.seek(0x100000000LL, IKxFile::FromStart), KX_E_FILE_SEEK);
    EXPECT_EQ(file.seek(INT64_MAX, IKxFile::FromCurrent), KX_E_FILE_SEEK);
    std::uint64_t position = 0;
    ASSERT_EQ(file.tell(&position), KX_OK);
    EXPECT_EQ(position, 4u) << "a refused seek leaves the position alone";
    // Nothing was written before the buffer: the contents are whole.
    ASSERT_EQ(file.seek(0, IKxFile::FromStart), KX_OK);
    EXPECT_EQ(readAll(file), "abcd");
}

TEST(KxMemoryFile, TruncateFillsTheGapAndWritePastTheEndFails) {
    KxMemoryFile file;
    ASSERT_EQ(file.open(false, 0, false, false), KX_OK);
    ASSERT_EQ(file.write("abcd", 4), 4u);
    // A memory file accepts a position past its end, but nothing can be read there.
    ASSERT_EQ(file.seek(10, IKxFile::FromStart), KX_OK);
    char c = 0;
    EXPECT_EQ(file.read(&c, 1), 0u);
    EXPECT_EQ(file.lastError(), KX_E_FILE_EOF);
    // Truncating at position 10 grows the 4-byte file to 10 and fills the gap with zeros.
    ASSERT_EQ(file.truncate(), KX_OK);
    std::uint64_t size = 0;
    ASSERT_EQ(file.size(&size), KX_OK);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.bytes()), 10),
              std::string("abcd\0\0\0\0\0\0", 10));
    // Position 12 is beyond the size of 10. A write there fails and does not fill the gap; only
    // truncate() does that.
    ASSERT_EQ(file.seek(2, IKxFile::FromCurrent), KX_OK);
    EXPECT_EQ(file.write("x", 1), 0u);
    EXPECT_EQ(file.lastError(), KX_E_FILE_EOF);
    ASSERT_EQ(file.seek(3, IKxFile::FromStart), KX_OK);
    ASSERT_EQ(file.truncate(), KX_OK);
    ASSERT_EQ(file.size(&size), KX_OK);
    EXPECT_EQ(size, 3u);
    // Position and size are both 3 here, yet asking for 0 bytes is a success and not an end of
    // file.
    EXPECT_EQ(file.read(&c, 0), 0u);
    EXPECT_EQ(file.lastError(), KX_OK);
}

TEST(KxMemoryFile, SubFileAndLoadFromFile) {
    KxMemoryFile file;
    ASSERT_EQ(file.open(false, 0, false, false), KX_OK);
    ASSERT_EQ(file.write("0123456789", 10), 10u);
    // A length of -1 means up to the end.
    std::unique_ptr<IKxFile> tail(file.subFile(6, -1));
    ASSERT_NE(tail, nullptr);
    ASSERT_EQ(tail->open(true, 0, false, false), KX_OK);
    EXPECT_EQ(readAll(*tail), "6789");
    std::unique_ptr<IKxFile> part(file.subFile(2, 3));
    ASSERT_EQ(part->open(true, 0, false, false), KX_OK);
    EXPECT_EQ(readAll(*part), "234");
    // A sub-file may start exactly at the end, at 10, but one that would start beyond it is not
    // created.
    std::unique_ptr<IKxFile> end(file.subFile(10, 0));
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(file.subFile(11, 0), nullptr);

    KxTestFolder folder;
    const std::string path = makeFile(folder, "load.bin", digits());
    KxMemoryFile loaded;
    ASSERT_EQ(loaded.loadFromFile(path.c_str(), true), KX_OK);
    // Loading leaves the file open with its position at the start: it reads back whole at once,
    // and a second load is refused.
    EXPECT_EQ(loaded.used(), 200u);
    EXPECT_EQ(readAll(loaded), digits());
    EXPECT_EQ(loaded.loadFromFile(path.c_str(), true), KX_E_FILE_ALREADY_OPEN);
    KxMemoryFile missing;
    EXPECT_EQ(missing.loadFromFile((path + ".none").c_str(), true), KX_E_FILE_NOT_FOUND);
}

// Each row gives the mode, the initial capacity, the bytes requested and the capacity expected. By
// steps of 1024, a request for 1023 stays at 1024, while one for exactly 1024 goes up to 2048.
// Doubling goes 1024, 2048, 4096, 8192 for 5000. An unknown mode such as 7 takes the request as it
// is, even below the initial capacity.
TEST(KxExpandingBuffer, GrowthModes) {
    struct Case {
        std::uint32_t mode;
        std::uint32_t initial;
        std::uint32_t request;
        std::uint32_t capacity;
    };
    const Case cases[] = {
        {KxExpandingBuffer::GrowBy1024, 1024, 1024, 2048},
        {KxExpandingBuffer::GrowBy1024, 1024, 1, 1024},
        {KxExpandingBuffer::GrowBy1024, 1024, 1023, 1024},
        {KxExpandingBuffer::GrowDoubling, 1024, 5000, 8192},
        {KxExpandingBuffer::GrowDoubling, 0, 5, 8},
        {KxExpandingBuffer::GrowExact, 1024, 5000, 5000},
        {7, 1024, 3, 3},
    };
    for (const Case& c : cases) {
        KxExpandingBuffer buffer(c.initial, c.mode);
        ASSERT_TRUE(buffer.reserve(c.request));
        EXPECT_EQ(buffer.capacity(), c.capacity) << c.mode << " " << c.request;
    }
    // The two appends need 3 + 5 = 8 bytes, so the capacity doubles once from 4 and is then
    // exactly full.
    KxExpandingBuffer buffer(4, KxExpandingBuffer::GrowDoubling);
    EXPECT_TRUE(buffer.append("abc", 3));
    EXPECT_TRUE(buffer.append("defgh", 5));
    EXPECT_TRUE(buffer.append(nullptr, 0));
    EXPECT_EQ(buffer.capacity(), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.bytes()), buffer.used()), "abcdefgh");
    // Shrinking to more than is in use changes nothing.
    EXPECT_TRUE(buffer.shrinkTo(10));
    EXPECT_EQ(buffer.used(), 8u);
    EXPECT_TRUE(buffer.shrinkTo(2));
    EXPECT_EQ(buffer.used(), 2u);
    // setUsed() can also raise the count beyond the capacity, which then doubles from 8 through 16
    // to 32.
    EXPECT_TRUE(buffer.setUsed(20));
    EXPECT_EQ(buffer.used(), 20u);
    EXPECT_EQ(buffer.capacity(), 32u);
}

// Only a trailing backslash counts as a separator here; after a forward slash or an empty folder
// one is still added.
TEST(KxDirectoryWalk, JoinPath) {
    EXPECT_STREQ(joinPath("C:\\dir\\", "a").c_str(), "C:\\dir\\a");
    EXPECT_STREQ(joinPath("C:\\dir", "a").c_str(), "C:\\dir\\a");
    EXPECT_STREQ(joinPath("", "a").c_str(), "\\a");
    EXPECT_STREQ(joinPath("dir/", "a").c_str(), "dir/\\a");
    // The expected literal is split because the 'a' would otherwise be read as a further hex digit
    // of \x7F.
    EXPECT_STREQ(joinPath("dir\x7F", "a").c_str(), "dir\x7F"
                                                   "a");
}

namespace {

struct Visit {
    std::vector<std::string> seen;
    std::string stopAt;
};

// Keeps the part of the folder after the first "walk", which makes the results independent of
// where the test data lies, provided that word does not occur earlier in its path. Returning false
// ends the walk; the entry has been recorded by then.
bool record(const KxStringEx& directory, const KxStringEx& name, bool isDirectory, void* context) {
    auto* visit = static_cast<Visit*>(context);
    KxStringEx folder(directory);
    KxStringEx entry(name);
    const std::string full = folder.c_str();
    const std::string base = full.substr(full.find("walk") + 4);
    visit->seen.push_back(base + "|" + entry.c_str() + (isDirectory ? "/" : ""));
    return visit->stopAt != entry.c_str();
}

} // namespace

TEST(KxDirectoryWalk, WalksTheFixtureTree) {
    const KxStringEx root = (std::string(KX_TEST_DATA) + "/walk").c_str();
    acquireFileSystem();
    Visit flat;
    EXPECT_EQ(walkDirectory(getFileSystem(), root, false, record, &flat), KX_OK);
    // Entries come in name order, with files and folders mixed.
    EXPECT_EQ(flat.seen, (std::vector<std::string>{"|a.xml", "|sub/", "|z.txt"}));

    Visit deep;
    EXPECT_EQ(walkDirectory(getFileSystem(), root, true, record, &deep), KX_OK);
    // The contents of a folder follow directly after the folder itself, before its later siblings,
    // so z.txt comes last.
    EXPECT_EQ(deep.seen, (std::vector<std::string>{"|a.xml", "|sub/", "\\sub|b.txt", "\\sub|deeper/",
                                                   "\\sub\\deeper|c.txt", "|z.txt"}));

    Visit stopped;
    stopped.stopAt = "a.xml";
    EXPECT_EQ(walkDirectory(getFileSystem(), root, false, record, &stopped), KX_E_WALK_STOPPED);
    EXPECT_EQ(stopped.seen.size(), 1u);

    Visit nestedStop;
    nestedStop.stopAt = "c.txt";
    // The stop two levels down has to pass through both enclosing folders to reach the caller.
    EXPECT_EQ(walkDirectory(getFileSystem(), root, true, record, &nestedStop), KX_E_WALK_STOPPED);
    EXPECT_EQ(nestedStop.seen.back(), "\\sub\\deeper|c.txt") << "the walk ends there, z.txt is not visited";

    Visit missing;
    const KxStringEx absent = (std::string(KX_TEST_DATA) + "/walk/absent").c_str();
    EXPECT_EQ(walkDirectory(getFileSystem(), absent, false, record, &missing), KX_E_WALK_NOT_FOUND);
    EXPECT_TRUE(missing.seen.empty());
    releaseFileSystem();
    releaseFileSystem();
    // The count is down to 0 after two releases, although this test acquired the file system
    // explicitly only once.
    EXPECT_EQ(fileSystemUseCount(), 0u);
}
