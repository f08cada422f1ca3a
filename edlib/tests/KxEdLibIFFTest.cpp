/*
 * Checks the chunk writer and reader against byte arrays spelled out by hand, so an error shared
 * by both sides cannot cancel itself out. The writer tests open containers, write chunks and
 * compare the memory file; a container's size is filled in when it is ended. The reader tests put
 * a read-only file over such bytes and move through it with descend, peek, skip, read and ascend.
 * Writer and reader work on the position of the file they are given, so the calls within a test
 * depend on their order. Constructor arguments choose the byte order of sizes and the use of pad
 * bytes.
 */
#include "edlib/KxEdLibIFFReader.h"
#include "edlib/KxEdLibIFFWriter.h"
#include "foundation/KxMemoryFile.h"
#include "foundation/KxMemoryFileStatic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// KxEdLibChunkId packs four characters into one number at compile time, the first character in the
// top byte. The bytes "\0dat" therefore read as 0x00646174 further down.
constexpr std::uint32_t kRiff = KxEdLibChunkId("RIFF");
constexpr std::uint32_t kWave = KxEdLibChunkId("WAVE");
constexpr std::uint32_t kList = KxEdLibChunkId("LIST");
constexpr std::uint32_t kInfo = KxEdLibChunkId("INFO");
constexpr std::uint32_t kForm = KxEdLibChunkId("FORM");
constexpr std::uint32_t kAiff = KxEdLibChunkId("AIFF");

// Returns a copy, so a snapshot stays comparable after later writes to the file. The qualified
// call takes length() from the KxBuffer base, whatever else offers that name.
Bytes contents(KxMemoryFile& file) {
    return Bytes(file.data(), file.data() + file.KxBuffer::length());
}

// A WAVE file with a nested LIST, an odd-sized chunk inside it and one after it.
Bytes writeWave(KxEdLibIFFWriter& writer) {
    const std::uint8_t format[4] = {1, 0, 2, 0};
    // EXPECT is used here because the ASSERT macros return without a value and so need a void
    // function. A failed step is reported, but the later ones still run.
    EXPECT_EQ(writer.beginContainer(kRiff, kWave), KxERRSUCCESS);
    EXPECT_EQ(writer.writeChunk(KxEdLibChunkId("fmt "), format, 4), KxERRSUCCESS);
    EXPECT_EQ(writer.beginContainer(kList, kInfo), KxERRSUCCESS);
    EXPECT_EQ(writer.writeChunk(KxEdLibChunkId("INAM"), "abc", 3), KxERRSUCCESS);
    // Ends the innermost open container, the LIST. The RIFF stays open, so the data chunk that
    // follows counts towards the RIFF size alone.
    EXPECT_EQ(writer.endContainer(), KxERRSUCCESS);
    EXPECT_EQ(writer.writeChunk(KxEdLibChunkId("data"), "\x10\x20", 2), KxERRSUCCESS);
    EXPECT_EQ(writer.endContainer(), KxERRSUCCESS);
    // The chunks start at 12 (fmt), 24 (LIST), 36 (INAM) and 47 (data), and the file ends at 57.
    // The positions in WalksNestedContainers rest on this layout. A size leaves out its own 8-byte
    // header, hence 57 - 8 = 49 for the RIFF.
    return Bytes{'R', 'I', 'F', 'F', 49, 0, 0, 0, 'W',  'A', 'V', 'E', // RIFF, 4 + 12 + 23 + 10
                 'f', 'm', 't', ' ', 4,  0, 0, 0, 1,    0,   2,   0,   // 4-byte chunk
                 'L', 'I', 'S', 'T', 15, 0, 0, 0, 'I',  'N', 'F', 'O', // LIST, 4 + 11
                 'I', 'N', 'A', 'M', 3,  0, 0, 0, 'a',  'b', 'c',      // no pad byte
                 'd', 'a', 't', 'a', 2,  0, 0, 0, 0x10, 0x20};
}

TEST(IFFWriter, RiffSizesAreLittleEndianAndIdsBigEndian) {
    KxMemoryFile file;
    KxEdLibIFFWriter writer(&file, false);
    const Bytes expected = writeWave(writer);
    EXPECT_EQ(contents(file), expected);
    // Filling in a size means writing near the start of the container, so ending one has to bring
    // the position back to the end. Otherwise the next chunk would overwrite data already written.
    EXPECT_EQ(file.tell(), std::int64_t(expected.size()));
}

TEST(IFFWriter, AiffSizesAreBigEndian) {
    KxMemoryFile file;
    KxEdLibIFFWriter writer(&file, true);
    ASSERT_EQ(writer.beginContainer(kForm, kAiff), KxERRSUCCESS);
    ASSERT_EQ(writer.writeChunk(KxEdLibChunkId("COMM"), "\x00\x01\x02\x03", 4), KxERRSUCCESS);
    ASSERT_EQ(writer.endContainer(), KxERRSUCCESS);
    // The FORM size is 4 for the form type, 8 for the COMM header and 4 for its data, so 16,
    // stored as 0 0 0 16.
    const Bytes expected{'F', 'O', 'R', 'M', 0, 0, 0, 16, 'A', 'I', 'F', 'F',
                         'C', 'O', 'M', 'M', 0, 0, 0, 4,  0,   1,   2,   3};
    EXPECT_EQ(contents(file), expected);

    KxMemoryFileStatic in(expected.data(), std::uint32_t(expected.size()));
    // The check compares identifiers, which have the same byte order in both formats, so it takes
    // no byte order argument. It leaves the position at 0, where the reader has to start its
    // descent.
    EXPECT_TRUE(KxEdLibIFFReader::isFileOfType(&in, kForm, kAiff));
    KxEdLibIFFReader reader(&in, true);
    ASSERT_EQ(reader.descendInto(kForm, kAiff), KxERRSUCCESS);
    std::uint32_t id = 0;
    std::uint32_t size = 0;
    std::uint8_t data[4] = {};
    ASSERT_EQ(reader.readChunk(&id, &size, data, sizeof data), KxERRSUCCESS);
    EXPECT_EQ(id, KxEdLibChunkId("COMM"));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(data[3], 3);
    EXPECT_EQ(reader.peekChunk(&id, &size, nullptr), KxERR_IFF_END_OF_CONTAINER);
}

TEST(IFFWriter, FailuresAreReported) {
    // Nothing open: the file is left alone instead of getting a size patched in at offset 4.
    KxMemoryFile file;
    KxEdLibIFFWriter writer(&file, false);
    // The 8-byte header puts a real size field at offset 4, so a size written there by mistake
    // would show up in the comparison below.
    ASSERT_EQ(writer.writeChunk(KxEdLibChunkId("junk"), "12345678", 8), KxERRSUCCESS);
    const Bytes before = contents(file);
    EXPECT_EQ(writer.endContainer(), KxERR_FILE_WRITE_FAULT);
    EXPECT_EQ(contents(file), before);

    const std::uint8_t bytes[16] = {};
    KxMemoryFileStatic readOnly(bytes, sizeof bytes);
    KxEdLibIFFWriter refused(&readOnly, false);
    // The file's own access error is passed on here, in contrast to the write fault returned when
    // no container is open.
    EXPECT_EQ(refused.writeChunk(KxEdLibChunkId("data"), "x", 1), KxERR_FILE_ACCESS_DENIED);
    EXPECT_EQ(refused.beginContainer(kRiff, kWave), KxERR_FILE_ACCESS_DENIED);
}

TEST(IFFReader, WalksNestedContainers) {
    KxMemoryFile file;
    KxEdLibIFFWriter writer(&file, false);
    const Bytes bytes = writeWave(writer);
    KxMemoryFileStatic in(bytes.data(), std::uint32_t(bytes.size()));
    KxEdLibIFFReader reader(&in, false);

    ASSERT_EQ(reader.descendInto(kRiff, kWave), KxERRSUCCESS);
    EXPECT_EQ(in.tell(), 12);
    std::uint32_t id = 0;
    std::uint32_t size = 0;
    // The 7 is a marker: for a chunk that is no container, peekChunk has to set the form type to 0
    // rather than leave the variable alone.
    std::uint32_t form = 7;
    ASSERT_EQ(reader.peekChunk(&id, &size, &form), KxERRSUCCESS);
    EXPECT_EQ(id, KxEdLibChunkId("fmt "));
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(form, 0u);
    EXPECT_EQ(in.tell(), 12);
    // Moves over the 8-byte header and the 4 data bytes, from 12 to 24. The peek before it did not
    // move the position, so the skip still starts at the header.
    ASSERT_EQ(reader.skipChunk(), KxERRSUCCESS);

    ASSERT_EQ(reader.peekChunk(&id, &size, &form), KxERRSUCCESS);
    EXPECT_EQ(id, kList);
    EXPECT_EQ(size, 15u);
    EXPECT_EQ(form, kInfo);
    ASSERT_EQ(reader.descend(), KxERRSUCCESS);
    // The buffer is zero-filled and larger than the chunk, so the 3 bytes read form a terminated
    // string for the comparison below.
    char name[8] = {};
    ASSERT_EQ(reader.readChunk(&id, &size, name, sizeof name), KxERRSUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_STREQ(name, "abc");
    // The 3-byte chunk ends the list exactly; the next read would pass its end.
    EXPECT_EQ(in.tell(), 47);
    EXPECT_EQ(reader.peekChunk(&id, &size, &form), KxERR_IFF_END_OF_CONTAINER);
    // A failed peek clears its outputs, so the values of the previous chunk cannot be taken for a
    // new one.
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(size, 0u);

    // With false, ascend returns to the header of the container it leaves, so that container can
    // be entered again. With true it goes to the container's end, here 24 + 8 + 15 = 47.
    ASSERT_EQ(reader.ascend(false), KxERRSUCCESS);
    EXPECT_EQ(in.tell(), 24); // the list's own header
    ASSERT_EQ(reader.descend(), KxERRSUCCESS);
    ASSERT_EQ(reader.ascend(true), KxERRSUCCESS);
    EXPECT_EQ(in.tell(), 47); // the chunk directly after the odd-sized one

    std::uint8_t data[2] = {};
    ASSERT_EQ(reader.readChunk(&id, &size, data, sizeof data), KxERRSUCCESS);
    EXPECT_EQ(id, KxEdLibChunkId("data"));
    EXPECT_EQ(data[1], 0x20);
    // Each output pointer may be null when the caller wants the result code alone.
    EXPECT_EQ(reader.peekChunk(nullptr, nullptr, nullptr), KxERR_IFF_END_OF_CONTAINER);
    EXPECT_EQ(reader.skipChunk(), KxERR_IFF_END_OF_CONTAINER);
    ASSERT_EQ(reader.ascend(true), KxERRSUCCESS);
    EXPECT_EQ(in.tell(), std::int64_t(bytes.size()));
    // The RIFF was the last open container, so there is nothing left to leave.
    EXPECT_EQ(reader.ascend(true), KxERR_FILE_READ_FAULT);
}

TEST(IFFReader, PadByteAfterOddChunkIsTakenAsTheNextIdentifier) {
    // The RIFF size counts the extra byte: 4 for the form type, 11 for the odd chunk, 1 for the 0
    // and 8 for the empty data chunk make 24.
    const Bytes padded{'R', 'I', 'F', 'F', 24,  0,   0,   0, 'W', 'A', 'V', 'E', 'o', 'd', 'd', ' ',
                       3,   0,   0,   0,   'x', 'y', 'z', 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
    KxMemoryFileStatic in(padded.data(), std::uint32_t(padded.size()));
    // Without the third argument the reader takes sizes literally. The chunk at 12 then ends at 12
    // + 8 + 3 = 23, directly on the 0 byte.
    KxEdLibIFFReader reader(&in, false);
    ASSERT_EQ(reader.descend(), KxERRSUCCESS);
    ASSERT_EQ(reader.skipChunk(), KxERRSUCCESS);
    EXPECT_EQ(in.tell(), 23);
    std::uint32_t id = 0;
    std::uint32_t size = 0;
    ASSERT_EQ(reader.peekChunk(&id, &size, nullptr), KxERRSUCCESS);
    EXPECT_EQ(id, 0x00646174u); // "\0dat"
    EXPECT_EQ(size, 0x61u);     // "a\0\0\0"
    // That misread chunk runs past the container.
    EXPECT_EQ(reader.readChunk(&id, &size, nullptr, 0), KxERR_IFF_BUFFER_TOO_SMALL);
    // A buffer of exactly the claimed size gets past the size check, so the container limit
    // decides: 23 + 8 + 97 = 128 lies beyond its end at 32.
    std::uint8_t big[0x61];
    EXPECT_EQ(reader.readChunk(&id, &size, big, sizeof big), KxERR_IFF_END_OF_CONTAINER);
    EXPECT_EQ(in.tell(), 23);
}

TEST(IFFWriter, PadBytesFollowOddChunksInsideTheContainerSize) {
    KxMemoryFile file;
    // The third argument turns padding on. A pad byte is left out of the chunk's own size but
    // counted by the container around it: INAM says 3, while its list says 4 + 8 + 3 + 1 = 16.
    KxEdLibIFFWriter writer(&file, false, true);
    ASSERT_EQ(writer.beginContainer(kRiff, kWave), KxERRSUCCESS);
    ASSERT_EQ(writer.beginContainer(kList, kInfo), KxERRSUCCESS);
    ASSERT_EQ(writer.writeChunk(KxEdLibChunkId("INAM"), "abc", 3), KxERRSUCCESS);
    ASSERT_EQ(writer.endContainer(), KxERRSUCCESS);
    ASSERT_EQ(writer.writeChunk(KxEdLibChunkId("data"), "\x10\x20", 2), KxERRSUCCESS);
    // A container of odd size: written by hand, padded when it is ended.
    ASSERT_EQ(writer.beginContainer(kList, KxEdLibChunkId("adtl")), KxERRSUCCESS);
    ASSERT_EQ(writer.writeId(KxEdLibChunkId("note")), KxERRSUCCESS);
    // This byte goes to the file directly, past the writer. The size 4 + 4 + 1 = 9 must therefore
    // come from the file itself and not from a tally of the writer's own calls.
    ASSERT_EQ(file.write("!", 1), 1u);
    ASSERT_EQ(writer.endContainer(), KxERRSUCCESS);
    ASSERT_EQ(writer.endContainer(), KxERRSUCCESS);
    const Bytes expected{'R', 'I', 'F', 'F', 56,  0, 0, 0, 'W',  'A',  'V', 'E', // 4 + 24 + 10 + 18
                         'L', 'I', 'S', 'T', 16,  0, 0, 0, 'I',  'N',  'F', 'O', // the pad counted
                         'I', 'N', 'A', 'M', 3,   0, 0, 0, 'a',  'b',  'c', 0,   // size 3, pad 0
                         'd', 'a', 't', 'a', 2,   0, 0, 0, 0x10, 0x20,           // even: no pad
                         'L', 'I', 'S', 'T', 9,   0, 0, 0, 'a',  'd',  't', 'l', // odd: padded
                         'n', 'o', 't', 'e', '!', 0};
    EXPECT_EQ(contents(file), expected);

    KxMemoryFileStatic in(expected.data(), std::uint32_t(expected.size()));
    KxEdLibIFFReader reader(&in, false, true);
    ASSERT_EQ(reader.descend(), KxERRSUCCESS);
    ASSERT_EQ(reader.descend(), KxERRSUCCESS);
    char name[4] = {};
    std::uint32_t id = 0;
    std::uint32_t size = 0;
    ASSERT_EQ(reader.readChunk(&id, &size, name, sizeof name), KxERRSUCCESS);
    EXPECT_EQ(in.tell(), 36); // past the pad byte, at the end of the list
    ASSERT_EQ(reader.ascend(true), KxERRSUCCESS);
    ASSERT_EQ(reader.skipChunk(), KxERRSUCCESS);
    // The second LIST starts at 46 and its size is 9, which leads to 63. Being odd it is padded as
    // a plain chunk would be, so the skip ends at 64.
    ASSERT_EQ(reader.skipChunk(), KxERRSUCCESS);
    EXPECT_EQ(in.tell(), std::int64_t(expected.size()));
}

// Where the next chunk starts after an odd-sized chunk "odd " of 3 bytes, by what follows it.
TEST(IFFReader, PadBytesOnlyWhereTheFileHasThem) {
    // Here next is the file position expected after the odd chunk, whose data ends at 23. A nextId
    // of 0 means that no further header follows.
    struct Case {
        const char* what;
        Bytes after; // the bytes after the 3 data bytes, up to the end of the container
        std::int64_t next;
        std::uint32_t nextId;
    };
    const Case cases[] = {
        {"pad byte 0", {0, 'd', 'a', 't', 'a', 0, 0, 0, 0}, 24, KxEdLibChunkId("data")},
        {"no pad byte, an identifier follows", {'d', 'a', 't', 'a', 0, 0, 0, 0}, 23, KxEdLibChunkId("data")},
        {"pad byte not 0, no identifier", {0x80, 'd', 'a', 't', 'a', 0, 0, 0, 0}, 24, KxEdLibChunkId("data")},
        {"pad byte last in the container", {'x'}, 24, 0},
        {"chunk last in the container", {}, 23, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E',
                    'o', 'd', 'd', ' ', 3, 0, 0, 0, 'x', 'y', 'z'};
        bytes.insert(bytes.end(), c.after.begin(), c.after.end());
        // Fills in the low byte of the little-endian RIFF size, which is enough for these short
        // files. The first case has 32 bytes, so it becomes 24.
        bytes[4] = std::uint8_t(bytes.size() - 8);
        // Skipping and reading have to agree on the pad byte, so each case runs once with either
        // call on a fresh reader.
        for (bool skip : {true, false}) {
            KxMemoryFileStatic in(bytes.data(), std::uint32_t(bytes.size()));
            KxEdLibIFFReader reader(&in, false, true);
            ASSERT_EQ(reader.descend(), KxERRSUCCESS);
            if (skip) {
                ASSERT_EQ(reader.skipChunk(), KxERRSUCCESS);
            } else {
                char data[3];
                ASSERT_EQ(reader.readChunk(nullptr, nullptr, data, sizeof data), KxERRSUCCESS);
            }
            EXPECT_EQ(in.tell(), c.next);
            std::uint32_t id = 0;
            // The result is not checked because the last two cases are already at the container's
            // end. The peek fails there and the identifier has to be 0.
            reader.peekChunk(&id, nullptr, nullptr);
            EXPECT_EQ(id, c.nextId);
        }
    }

    // Without a container around it, the end of the file ends the chunk.
    const Bytes last{'o', 'd', 'd', ' ', 1, 0, 0, 0, 'x'};
    KxMemoryFileStatic in(last.data(), std::uint32_t(last.size()));
    KxEdLibIFFReader reader(&in, false, true);
    // The data ends at 9, together with the file, so the odd size must not push the position to 10
    // or make the skip fail.
    ASSERT_EQ(reader.skipChunk(), KxERRSUCCESS);
    EXPECT_EQ(in.tell(), 9);
}

TEST(IFFReader, FailedReadsKeepThePosition) {
    // The FORM size 21 is made up of the form type (4), the "abcd" chunk (8 + 6) and 3 stray
    // bytes.
    const Bytes bytes{'F', 'O', 'R', 'M', 0, 0, 0, 21, 'T', 'E', 'S', 'T', 'a', 'b', 'c',
                      'd', 0,   0,   0,   6, 1, 2, 3,  4,   5,   6,   'e', 'f', 'g'};
    KxMemoryFileStatic in(bytes.data(), std::uint32_t(bytes.size()));
    KxEdLibIFFReader reader(&in, true);

    // The first call has the right identifier but the wrong form type, the second the reverse.
    // Both must match, and a mismatch leaves the reader at the header for another try.
    EXPECT_EQ(reader.descendInto(kForm, kAiff), KxERR_IFF_WRONG_CHUNK);
    EXPECT_EQ(reader.descendInto(kList, KxEdLibChunkId("TEST")), KxERR_IFF_WRONG_CHUNK);
    EXPECT_EQ(in.tell(), 0);
    ASSERT_EQ(reader.descendInto(kForm, KxEdLibChunkId("TEST")), KxERRSUCCESS);
    EXPECT_EQ(reader.descend(), KxERR_FILE_READ_FAULT); // "abcd" is no container
    EXPECT_EQ(in.tell(), 12);

    std::uint32_t id = 0;
    std::uint32_t size = 0;
    std::uint8_t data[6] = {};
    // Identifier and size are filled in although the read fails, so a caller can provide a buffer
    // of 6 bytes and repeat the call from the same position.
    EXPECT_EQ(reader.readChunk(&id, &size, data, 5), KxERR_IFF_BUFFER_TOO_SMALL);
    EXPECT_EQ(id, KxEdLibChunkId("abcd"));
    EXPECT_EQ(size, 6u);
    EXPECT_EQ(in.tell(), 12);
    ASSERT_EQ(reader.readChunk(&id, &size, data, 6), KxERRSUCCESS);
    EXPECT_EQ(data[5], 6);

    // The last 3 bytes of the container are too few for a header.
    EXPECT_EQ(reader.peekChunk(&id, &size, nullptr), KxERR_IFF_END_OF_CONTAINER);
    EXPECT_EQ(reader.readHeader(&id, &size), KxERR_IFF_END_OF_CONTAINER);
    // This read succeeds only because the two failed header reads left the position at 26, with
    // the 3 stray bytes still ahead.
    EXPECT_EQ(reader.readBytes(data, 3), KxERRSUCCESS);
    EXPECT_EQ(reader.readBytes(data, 1), KxERR_IFF_END_OF_CONTAINER);
}

TEST(IFFReader, TruncatedFilesAndContainers) {
    // The file ends inside the chunk data: a short read the file reports as success.
    const Bytes cut{'d', 'a', 't', 'a', 10, 0, 0, 0, 1, 2, 3};
    KxMemoryFileStatic in(cut.data(), std::uint32_t(cut.size()));
    KxEdLibIFFReader reader(&in, false);
    std::uint8_t data[10];
    std::uint32_t size = 0;
    EXPECT_EQ(reader.readChunk(nullptr, &size, data, sizeof data), KxERR_FILE_READ_FAULT);
    // After a short read the position is back at the chunk header, not behind the 3 bytes that
    // were there.
    EXPECT_EQ(in.tell(), 0);
    ASSERT_EQ(reader.readBytes(data, 8), KxERRSUCCESS);
    // At position 8 there are 3 bytes left and 4 are asked for; no container is open, so the
    // file's end is the limit.
    EXPECT_EQ(reader.readBytes(data, 4), KxERR_FILE_READ_FAULT);
    EXPECT_EQ(in.tell(), 8);

    // A list that claims more than its container holds, and containers too small for a form type.
    const Bytes nested{'R', 'I', 'F', 'F', 16,  0,   0,   0,   'W', 'A', 'V', 'E', 'L', 'I', 'S', 'T',
                       40,  0,   0,   0,   'I', 'N', 'F', 'O', 'L', 'I', 'S', 'T', 2,   0,   0,   0};
    KxMemoryFileStatic nestedFile(nested.data(), std::uint32_t(nested.size()));
    KxEdLibIFFReader nestedReader(&nestedFile, false);
    ASSERT_EQ(nestedReader.descend(), KxERRSUCCESS);
    // The list at 12 claims to end at 12 + 8 + 40 = 60, but the RIFF around it ends at 24.
    EXPECT_EQ(nestedReader.descend(), KxERR_IFF_END_OF_CONTAINER);
    EXPECT_EQ(nestedFile.tell(), 12);
    // Leaves the RIFF, so that its end at 24 no longer limits what is read from there.
    ASSERT_EQ(nestedReader.ascend(false), KxERRSUCCESS);
    ASSERT_GE(nestedFile.seek(24, IKxFile::SeekBegin), 0);
    // A size of 2 cannot hold the 4 bytes of a form type, so this LIST is refused as a container.
    EXPECT_EQ(nestedReader.descend(), KxERR_FILE_READ_FAULT);
    EXPECT_EQ(nestedFile.tell(), 24);
}

TEST(IFFReader, IsFileOfType) {
    const Bytes wave{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'};
    KxMemoryFileStatic in(wave.data(), std::uint32_t(wave.size()));
    // Starting at 5 shows that the check looks at the start of the file, wherever the position
    // was.
    in.seek(5, IKxFile::SeekBegin);
    EXPECT_TRUE(KxEdLibIFFReader::isFileOfType(&in, kRiff, kWave));
    EXPECT_EQ(in.tell(), 0);
    EXPECT_FALSE(KxEdLibIFFReader::isFileOfType(&in, kRiff, kAiff));
    EXPECT_FALSE(KxEdLibIFFReader::isFileOfType(&in, kForm, kWave));

    // One byte short of a full 12-byte container header. The position has to return to 0 after
    // this failure too.
    KxMemoryFileStatic shortFile(wave.data(), 11);
    shortFile.seek(3, IKxFile::SeekBegin);
    EXPECT_FALSE(KxEdLibIFFReader::isFileOfType(&shortFile, kRiff, kWave));
    EXPECT_EQ(shortFile.tell(), 0);
}

} // namespace
