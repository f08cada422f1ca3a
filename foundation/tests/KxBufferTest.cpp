/*
 * Checks a growable byte buffer, a memory file that is itself such a buffer, and a second memory
 * file that only reads bytes the caller owns. Because the writable file derives from the buffer, a
 * test can shorten it or mark it read-only behind the file position and then see how the file
 * calls cope. Growth and seeking run from tables of cases, the seek table against both file
 * classes. Each test builds its own objects, so no test depends on the order in which they run.
 */
#include "foundation/KxBuffer.h"
#include "foundation/KxException.h"
#include "foundation/KxMemoryFile.h"
#include "foundation/KxMemoryFileStatic.h"
#include "testsupport/KxTestBytes.h"
#include "testsupport/KxTestLeakChecker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

std::vector<std::uint8_t> bytesOf(const KxBuffer& buffer) {
    return KxTestBytesOf(buffer);
}

// A count of 0 gives true without reading p, so a buffer filled exactly to its capacity passes
// although the pointer then stands one past its storage.
bool allZero(const std::uint8_t* p, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) {
        if (p[i] != 0) {
            return false;
        }
    }
    return true;
}

// The 256 is only a setting here: storage comes with the first append, which is why the capacity
// is still 0 and the data pointer null.
TEST(KxBuffer, DefaultIsWritableEmptyAndWithoutStorage) {
    KxBuffer buffer;
    EXPECT_FALSE(buffer.isReadOnly());
    EXPECT_EQ(buffer.growMode(), 0);
    EXPECT_EQ(buffer.initialCapacity(), 256);
    EXPECT_EQ(buffer.capacity(), 0u);
    EXPECT_EQ(buffer.length(), 0u);
    EXPECT_EQ(buffer.data(), nullptr);
}

struct GrowthCase {
    // A plain integer rather than the enum, so that a value with no mode of its own, such as 7,
    // can be tried.
    std::int32_t mode;
    std::int32_t initialCapacity;
    std::vector<std::uint32_t> appends; // sizes appended one after the other
    std::uint32_t expectedCapacity;
};

// Traces the size rule of each mode. Mode 0 with two appends of 1000 goes 256, 512, 1024 for the
// first and 2048 for the total of 2000. Mode 1 goes one step above an exact multiple, 2048 to
// 3072, yet 1023 + 1 stays at 1024 because the bytes still fit and no growth is asked for. The
// exact modes ignore the initial capacity.
TEST(KxBuffer, GrowsByItsModeAndZeroFillsTheGrowth) {
    const GrowthCase cases[] = {
        {0, 256, {300}, 512},         // 256 doubled once
        {0, 256, {10}, 256},          // the first block is the initial capacity
        {0, 256, {256, 1}, 512},      // full storage doubles
        {0, 256, {1000, 1000}, 2048}, // doubling from the capacity until it holds 2000
        {0, 0, {5}, 8},               // no initial capacity: doubling starts from 1
        {1, 256, {1}, 1024},          // steps of 1024
        {1, 256, {1023, 1}, 1024},    //
        {1, 256, {2048}, 3072},       // the next multiple of 1024 above the size asked for
        {2, 256, {300}, 300},         // exact
        {7, 256, {100, 20}, 120},     // any other mode is exact too
    };
    for (const GrowthCase& c : cases) {
        KxBuffer buffer;
        // Mode and initial capacity are set before the first append, since that append already
        // picks the block size from them.
        buffer.setGrowMode(c.mode);
        buffer.setInitialCapacity(c.initialCapacity);
        std::uint32_t total = 0;
        for (std::uint32_t size : c.appends) {
            // A non-zero fill, so that source bytes copied too far would show in the part of the
            // storage that must be zero.
            std::vector<std::uint8_t> bytes(size, 0xAB);
            ASSERT_TRUE(buffer.append(bytes.data(), size));
            total += size;
        }
        // The message reads the first append size, so a case needs at least one.
        EXPECT_EQ(buffer.capacity(), c.expectedCapacity) << "mode " << c.mode << " first " << c.appends[0];
        ASSERT_EQ(buffer.length(), total);
        EXPECT_TRUE(allZero(buffer.data() + total, buffer.capacity() - total)) << "mode " << c.mode;
    }
}

TEST(KxBuffer, AppendKeepsBytesInOrderAcrossGrowth) {
    KxBuffer buffer;
    std::vector<std::uint8_t> expected;
    // Single bytes make the storage grow at lengths 256, 512 and 1024. The values i * 7 repeat
    // only every 256 bytes, so a byte lost or swapped at one of these steps shows in the
    // comparison.
    for (int i = 0; i < 2000; ++i) {
        std::uint8_t byte = std::uint8_t(i * 7);
        ASSERT_TRUE(buffer.append(&byte, 1));
        expected.push_back(byte);
    }
    EXPECT_EQ(bytesOf(buffer), expected);
    EXPECT_EQ(buffer.capacity(), 2048u);
}

TEST(KxBuffer, AppendOfItsOwnBytesSurvivesReallocation) {
    KxBuffer buffer;
    // With exact growth 8 bytes fill the storage, so the next append has to reallocate. The
    // default first block of 256 would have room left and the source would never move.
    buffer.setGrowMode(KxBuffer::GrowExact);
    const char text[] = "abcdefgh";
    ASSERT_TRUE(buffer.append(text, 8));
    ASSERT_EQ(buffer.capacity(), 8u);
    ASSERT_TRUE(buffer.append(buffer.data() + 2, 6)); // grows, so the source moves
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), buffer.length()), "abcdefghcdefgh");
}

TEST(KxBuffer, AppendRefusals) {
    KxBuffer buffer;
    const std::uint8_t byte = 1;
    // A null source is refused even for 0 bytes, while a valid pointer with count 0 succeeds and
    // does nothing.
    EXPECT_FALSE(buffer.append(nullptr, 1));
    EXPECT_FALSE(buffer.append(nullptr, 0));
    EXPECT_TRUE(buffer.append(&byte, 0));
    EXPECT_EQ(buffer.capacity(), 0u); // count 0 allocates nothing
    buffer.setReadOnly(true);
    EXPECT_FALSE(buffer.append(&byte, 1));
    EXPECT_FALSE(buffer.setLength(4));
    EXPECT_FALSE(buffer.clear());
    EXPECT_EQ(buffer.length(), 0u);
}

TEST(KxBuffer, SizesBeyondThirtyTwoBitsAreRefusedWithoutChange) {
    KxBuffer buffer;
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    ASSERT_TRUE(buffer.append(bytes, 4));
    // 4 + (2^32 - 2) wraps to 2 in 32 bits, which would seem to fit the 256 bytes of storage. The
    // sum has to be checked before copying, as the source has only 4 bytes.
    EXPECT_FALSE(buffer.append(bytes, UINT32_MAX - 1));
    EXPECT_EQ(buffer.length(), 4u);
    EXPECT_EQ(bytesOf(buffer), std::vector<std::uint8_t>(bytes, bytes + 4));
}

TEST(KxBuffer, SetLengthZeroFillsGrowthAndKeepsBytesOnShrink) {
    KxBuffer buffer;
    const std::uint8_t bytes[4] = {9, 9, 9, 9};
    ASSERT_TRUE(buffer.append(bytes, 4));
    ASSERT_TRUE(buffer.setLength(2));
    ASSERT_TRUE(buffer.setLength(6)); // the bytes cut before are zeroed again
    EXPECT_EQ(bytesOf(buffer), (std::vector<std::uint8_t>{9, 9, 0, 0, 0, 0}));
    ASSERT_TRUE(buffer.setLength(0));
    EXPECT_EQ(buffer.data(), nullptr); // null at length 0 although storage exists
    // Shortening to 0 keeps the block, so a later append can fill it again without allocating.
    EXPECT_EQ(buffer.capacity(), 256u);
}

TEST(KxBuffer, ResetAndClearGoBackToTheInitialCapacity) {
    KxBuffer buffer;
    std::vector<std::uint8_t> bytes(5000, 3);
    // 5000 bytes double the first block up to 8192, so the 256 seen after clear shows that the
    // large block was given up, not just emptied.
    ASSERT_TRUE(buffer.append(bytes.data(), 5000));
    ASSERT_TRUE(buffer.clear());
    EXPECT_EQ(buffer.capacity(), 256u);
    EXPECT_EQ(buffer.length(), 0u);
    ASSERT_TRUE(buffer.append(bytes.data(), 10));
    buffer.setReadOnly(true);
    EXPECT_FALSE(buffer.clear());
    EXPECT_EQ(buffer.length(), 10u);
    EXPECT_TRUE(buffer.reset()); // reset ignores the read-only flag
    EXPECT_EQ(buffer.length(), 0u);
    EXPECT_EQ(buffer.capacity(), 256u);
}

// Bytes held from a document's storage are never freed, reallocated or written past by the
// buffer (under ASan a free of the stack array below fails): growth, reset and assignment move
// it to storage of its own; copies are its own from the start.
TEST(KxBuffer, HeldBytesAreNeverFreedOrWrittenPast) {
    // The buffers below hold only the first 4 bytes. The 0xEE half lies directly behind them, so a
    // write past the held length changes it.
    std::uint8_t storage[8] = {1, 2, 3, 4, 0xEE, 0xEE, 0xEE, 0xEE};
    const std::vector<std::uint8_t> held = {1, 2, 3, 4};
    const std::vector<std::uint8_t> guard = {0xEE, 0xEE, 0xEE, 0xEE};
    auto guardIntact = [&] { return std::vector<std::uint8_t>(storage + 4, storage + 8) == guard; };

    KxBuffer grown;
    ASSERT_TRUE(grown.append(held.data(), 2)); // owned storage first: freed by the hold
    grown.holdBorrowed(storage, 4);
    EXPECT_EQ(grown.data(), storage);
    // The capacity is the held length, not the 256 of a first block, so one more byte already
    // forces a move to owned storage.
    EXPECT_EQ(grown.capacity(), 4u);
    EXPECT_EQ(bytesOf(grown), held);
    KxBuffer copy(grown);
    EXPECT_NE(copy.data(), storage);
    EXPECT_EQ(bytesOf(copy), held);
    // The source lies in the held bytes and the buffer leaves them during this call, so they must
    // be copied from the old place: bytes 1 and 2 hold 2 and 3, which end up at the back.
    ASSERT_TRUE(grown.append(grown.data() + 1, 2)); // its own held bytes, moved as it grows
    EXPECT_NE(grown.data(), storage);
    EXPECT_EQ(bytesOf(grown), (std::vector<std::uint8_t>{1, 2, 3, 4, 2, 3}));
    EXPECT_TRUE(allZero(grown.data() + 6, grown.capacity() - 6));

    KxBuffer shrunk;
    shrunk.holdBorrowed(storage, 4);
    ASSERT_TRUE(shrunk.setLength(1));
    EXPECT_EQ(shrunk.data(), storage);
    ASSERT_TRUE(shrunk.setLength(3)); // within the held bytes: zero-filled in place
    EXPECT_EQ(bytesOf(shrunk), (std::vector<std::uint8_t>{1, 0, 0}));
    // The zero fill above was written into the array itself. Its two bytes are put back so that
    // the later holds and the final comparison start from 1, 2, 3, 4 again.
    storage[1] = 2;
    storage[2] = 3;

    KxBuffer cleared;
    cleared.holdBorrowed(storage, 4);
    ASSERT_TRUE(cleared.clear());
    EXPECT_EQ(cleared.capacity(), 256u);
    KxBuffer assigned;
    assigned.holdBorrowed(storage, 4);
    // Assignment replaces the hold by owned storage; copying into the held bytes would have fitted
    // but would have written to the document's storage.
    assigned = copy;
    EXPECT_NE(assigned.data(), storage);
    EXPECT_EQ(bytesOf(assigned), held);

    EXPECT_EQ(std::vector<std::uint8_t>(storage, storage + 4), held);
    EXPECT_TRUE(guardIntact());
}

TEST(KxBuffer, ConstructionFromBytesCopiesThem) {
    const std::uint8_t bytes[3] = {1, 2, 3};
    KxBuffer buffer(bytes, 3);
    EXPECT_EQ(bytesOf(buffer), std::vector<std::uint8_t>(bytes, bytes + 3));
    EXPECT_NE(buffer.data(), bytes);
    EXPECT_EQ(buffer.capacity(), 256u);
    // A null source wins over the length given with it: the buffer is empty and has no storage,
    // instead of 3 bytes read from null.
    KxBuffer none(nullptr, 3);
    EXPECT_EQ(none.length(), 0u);
    EXPECT_EQ(none.capacity(), 0u);
}

TEST(KxBuffer, CopiesAreDeepAndTakeTheReadOnlyFlagAsDesigned) {
    const std::uint8_t bytes[3] = {1, 2, 3};
    KxBuffer source(bytes, 3);
    source.setGrowMode(KxBuffer::GrowBy1024);
    // Set after the storage exists. The copy must take over this 64 as a setting, yet match the
    // source's present capacity.
    source.setInitialCapacity(64);
    source.setReadOnly(true);

    KxBuffer copy(source);
    // Copy construction drops the flag, so a copy of a read-only buffer can be changed at once.
    EXPECT_FALSE(copy.isReadOnly());
    EXPECT_EQ(copy.growMode(), 1);
    EXPECT_EQ(copy.initialCapacity(), 64);
    EXPECT_EQ(copy.capacity(), source.capacity());
    EXPECT_EQ(bytesOf(copy), bytesOf(source));
    EXPECT_NE(copy.data(), source.data());
    copy.data()[0] = 42;
    EXPECT_EQ(source.data()[0], 1);

    KxBuffer target;
    target.setReadOnly(true);
    // Assignment goes through although the target is read-only; the flag guards append, setLength
    // and clear, not replacement as a whole.
    target = source;
    EXPECT_TRUE(target.isReadOnly()); // keeps its own flag
    EXPECT_EQ(bytesOf(target), bytesOf(source));
    source.setReadOnly(false);
    target.setReadOnly(false);
    // Self-assignment must not free the storage before reading from it.
    target = target;
    EXPECT_EQ(bytesOf(target), bytesOf(source));

    KxBuffer empty;
    // Assigning a buffer without storage releases the target's own, so its capacity is 0 and not
    // the initial capacity.
    target = empty;
    EXPECT_EQ(target.capacity(), 0u);
    EXPECT_EQ(target.data(), nullptr);
}

TEST(KxBuffer, LockedDataMarksTheBufferReadOnly) {
    KxBuffer buffer;
    // Without storage there is nothing to lock, so the result is null and the flag stays off.
    EXPECT_EQ(buffer.lockedData(), nullptr);
    EXPECT_FALSE(buffer.isReadOnly());
    const std::uint8_t bytes[2] = {5, 6};
    ASSERT_TRUE(buffer.append(bytes, 2));
    std::uint8_t* p = buffer.lockedData();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(buffer.isReadOnly());
    // While the flag is set no append can reallocate, so p stays valid for writing until the
    // caller clears the flag.
    EXPECT_FALSE(buffer.append(bytes, 2));
    p[0] = 7;
    buffer.setReadOnly(false);
    EXPECT_EQ(bytesOf(buffer), (std::vector<std::uint8_t>{7, 6}));
}

TEST(KxBuffer, DeletingThroughEitherFileBaseFreesTheStorage) {
    if (!kKxTestLeakChecker) {
        GTEST_SKIP() << "only the leak checker sees the fault";
    }
    const std::uint8_t bytes[100] = {};
    // The file class has two bases. Deleting through either pointer must run its full destructor,
    // so both bases need a virtual one. The 100 bytes make sure there is storage to lose.
    std::unique_ptr<KxBuffer> asBuffer(new KxMemoryFile);
    asBuffer->append(bytes, 100);
    std::unique_ptr<IKxFile> asFile(new KxMemoryFile);
    asFile->write(bytes, 100);
    // The leak checker reports storage that either deletion missed.
}

TEST(KxMemoryFile, WritesReadsAndSeeks) {
    KxMemoryFile file;
    ASSERT_EQ(file.open(false, true, true), KxERRSUCCESS);
    EXPECT_EQ(file.write("hello world", 11), 11u);
    EXPECT_EQ(file.tell(), 11);
    EXPECT_EQ(file.length(), 11);

    // A seek returns the position before the move, here 11, not the new one.
    EXPECT_EQ(file.seek(6, IKxFile::SeekBegin), 11);
    // Zero-filled, so the 5 bytes read next are already a terminated string.
    char text[16] = {};
    EXPECT_EQ(file.read(text, 16), 5u); // only what is left
    EXPECT_STREQ(text, "world");
    EXPECT_EQ(file.read(text, 16), 0u); // at the end: 0 bytes, no error
    EXPECT_EQ(file.lastError(), KxERRSUCCESS);

    EXPECT_EQ(file.seek(-5, IKxFile::SeekCurrent), 11);
    // Written at position 6, the 6 bytes end at 12, one past the old length of 11.
    EXPECT_EQ(file.write("WORLD!", 6), 6u); // overwrites and extends
    EXPECT_EQ(file.length(), 12);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data()), 12), "hello WORLD!");

    ASSERT_EQ(file.close(), KxERRSUCCESS);
    EXPECT_EQ(file.length(), 12);                          // closing keeps the bytes
    ASSERT_EQ(file.open(true, false, true), KxERRSUCCESS); // read-only open does not truncate
    EXPECT_EQ(file.tell(), 0);
    EXPECT_EQ(file.length(), 12);
    ASSERT_EQ(file.open(false, false, true), KxERRSUCCESS);
    EXPECT_EQ(file.length(), 0);
}

struct SeekCase {
    std::int64_t from;
    std::int64_t offset;
    int origin;
    std::int64_t expected;
};

// The file is 10 bytes long and targets are limited to 0 through 10. From 4 an offset of INT64_MAX
// has no 64-bit sum, so the limit has to be applied without first adding the two.
TEST(KxMemoryFile, SeekLimitsTheTargetAndReturnsThePreviousPosition) {
    const SeekCase cases[] = {
        {4, -5, IKxFile::SeekBegin, 0},
        {4, 3, IKxFile::SeekBegin, 3},
        {4, 99, IKxFile::SeekBegin, 10},
        {4, 2, IKxFile::SeekCurrent, 6},
        {4, -9, IKxFile::SeekCurrent, 0},
        {4, 7, IKxFile::SeekCurrent, 10},
        {4, INT64_MAX, IKxFile::SeekCurrent, 10},
        {4, INT64_MIN, IKxFile::SeekCurrent, 0},
        {4, 3, 2, 0}, // any other origin moves to 0
        {4, 3, -1, 0},
    };
    const std::uint8_t ten[10] = {};
    for (const SeekCase& c : cases) {
        KxMemoryFile file;
        file.write(ten, 10);
        // The write left the position at 10, so the start of the case is set first.
        file.seek(c.from, IKxFile::SeekBegin);
        EXPECT_EQ(file.seek(c.offset, c.origin), c.from);
        EXPECT_EQ(file.tell(), c.expected) << c.offset << " origin " << c.origin;
        EXPECT_EQ(file.lastError(), KxERRSUCCESS);

        KxMemoryFileStatic fixed(ten, 10);
        fixed.seek(c.from, IKxFile::SeekBegin);
        EXPECT_EQ(fixed.seek(c.offset, c.origin), c.from);
        EXPECT_EQ(fixed.tell(), c.expected) << "static " << c.offset << " origin " << c.origin;
    }
}

TEST(KxMemoryFile, WritingPastTheEndZeroFillsTheGap) {
    KxMemoryFile file;
    const std::uint8_t stale[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    file.write(stale, 10);
    file.setLength(0); // emptied through the buffer: the position stays at 10, the old bytes remain
    const std::uint8_t bytes[3] = {7, 8, 9};
    // The write begins at position 10 of an empty file, so the length becomes 13. The first 10
    // bytes must read as zero, not as the 0xFF still lying in the storage.
    EXPECT_EQ(file.write(bytes, 3), 3u);
    ASSERT_EQ(file.length(), 13);
    EXPECT_TRUE(allZero(file.data(), 10));
    EXPECT_EQ(file.data()[10], 7);
    EXPECT_EQ(file.data()[12], 9);

    std::uint8_t out[8];
    // The position is now 13 and the length 2. An unsigned 2 - 13 would wrap to a huge remainder,
    // so the read has to compare before subtracting.
    file.setLength(2);
    EXPECT_EQ(file.read(out, 8), 0u); // a position beyond the length reads nothing
}

TEST(KxMemoryFile, SetEndOfFileCutsAndExtendsAtThePosition) {
    KxMemoryFile file;
    const std::uint8_t ten[10] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    file.write(ten, 10);
    file.seek(3, IKxFile::SeekBegin);
    // The position becomes the length: 3 of the 10 bytes stay, and the position does not move.
    ASSERT_TRUE(file.setEndOfFile());
    EXPECT_EQ(file.length(), 3);
    EXPECT_EQ(file.lastError(), KxERRSUCCESS);
    EXPECT_EQ(file.tell(), 3);
}

TEST(KxMemoryFile, ReadOnlyBufferRefusesWritesAndEndOfFile) {
    KxMemoryFile file;
    const std::uint8_t bytes[4] = {1, 2, 3, 4};
    file.write(bytes, 4);
    file.seek(2, IKxFile::SeekBegin);
    file.setReadOnly(true);

    EXPECT_EQ(file.write(bytes, 1), 1u); // within the length: no growth needed
    // From position 3 these 4 bytes would end at 7, past the length of 4. The write is refused as
    // a whole: not even the one byte that fits is written, and the position stays at 3.
    EXPECT_EQ(file.write(bytes, 4), 0u);
    EXPECT_EQ(file.lastError(), KxERR_MEMORY_FILE_CANNOT_GROW);
    EXPECT_EQ(file.length(), 4);
    EXPECT_EQ(file.tell(), 3);

    // Refused although it would only cut one byte, since changing the length needs a writable
    // buffer.
    EXPECT_FALSE(file.setEndOfFile());
    EXPECT_EQ(file.lastError(), KxERR_FILE_WRITE_FAULT);
    EXPECT_EQ(file.length(), 4);

    EXPECT_EQ(file.open(false, false, true), KxERRSUCCESS); // truncation is refused by the buffer
    EXPECT_EQ(file.length(), 4);
    EXPECT_EQ(file.lastError(), KxERRSUCCESS);
}

TEST(KxMemoryFileStatic, ReadsTheCallersBytesAndRefusesWriting) {
    const char text[] = "static bytes";
    // The length 12 leaves out the terminating zero of the literal.
    KxMemoryFileStatic file(text, 12);
    EXPECT_EQ(file.length(), 12);
    file.seek(7, IKxFile::SeekBegin);

    // A refused open reports its error only through the return value; position and last error are
    // untouched, unlike the refused write below, which does set the last error.
    EXPECT_EQ(file.open(false, false, false), KxERR_FILE_ACCESS_DENIED);
    EXPECT_EQ(file.tell(), 7); // left where it was
    EXPECT_EQ(file.lastError(), KxERRSUCCESS);

    EXPECT_EQ(file.write("x", 1), 0u);
    EXPECT_EQ(file.lastError(), KxERR_FILE_ACCESS_DENIED);
    EXPECT_FALSE(file.setEndOfFile());
    EXPECT_EQ(file.lastError(), KxERR_FILE_ACCESS_DENIED);

    char out[16] = {};
    // 12 - 7 leaves 5 bytes. A successful read also clears the error left by the calls before.
    EXPECT_EQ(file.read(out, 16), 5u);
    EXPECT_STREQ(out, "bytes");
    EXPECT_EQ(file.lastError(), KxERRSUCCESS);
    EXPECT_EQ(std::string(text), "static bytes");

    EXPECT_EQ(file.open(true, false, false), KxERRSUCCESS);
    EXPECT_EQ(file.tell(), 0);
    EXPECT_EQ(file.close(), KxERRSUCCESS);
}

TEST(KxMemoryFileStatic, NullBytesGiveAnEmptyFile) {
    // The length given with null must be dropped, otherwise the read below would copy from a null
    // pointer.
    KxMemoryFileStatic file(nullptr, 100);
    EXPECT_EQ(file.length(), 0);
    char out[4];
    EXPECT_EQ(file.read(out, 4), 0u);
}

} // namespace
