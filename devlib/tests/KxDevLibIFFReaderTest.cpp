/*
 * Runs the IFF reader over one small in-memory archive and checks result codes together with file
 * positions. Each test gets a fresh file and reader at offset 0, so a test can move the position
 * freely. The expected offsets follow from the archive's layout: FORM at 0, its children at 12, 22
 * and 31, and TAIL at 41, outside the container.
 */
#include "devlib/KxDevLibIFFReader.h"
#include "foundation/KxMemoryFileStatic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t kForm = KxEdLibChunkId("FORM");
constexpr std::uint32_t kFirm = KxEdLibChunkId("FIRM");
constexpr std::uint32_t kHead = KxEdLibChunkId("HEAD");
constexpr std::uint32_t kData = KxEdLibChunkId("DATA");

// An archive with two HEAD chunks around a DATA chunk, then a chunk after the container.
const std::vector<std::uint8_t> kArchive{'F', 'O', 'R', 'M', 0, 0, 0, 33, 'F', 'I',
                                         'R', 'M',                                // 4 + 10 + 9 + 10
                                         'H', 'E', 'A', 'D', 0, 0, 0, 2,  1,   2, //
                                         'D', 'A', 'T', 'A', 0, 0, 0, 1,  9,      //
                                         'H', 'E', 'A', 'D', 0, 0, 0, 2,  3,   4, //
                                         'T', 'A', 'I', 'L', 0, 0, 0, 0};

class DevLibIFFReaderTest : public ::testing::Test {
protected:
    // Declared before the reader, which is given its address, so it is built first and destroyed
    // last.
    KxMemoryFileStatic m_file{kArchive.data(), std::uint32_t(kArchive.size())};
    KxDevLibIFFReader m_reader{&m_file, true};
};

TEST_F(DevLibIFFReaderTest, UpdaterCodesForWrongChunkAndEndOfContainer) {
    EXPECT_EQ(m_reader.descendInto(kForm, kHead), KxERR_DEVLIB_IFF_WRONG_CHUNK);
    // This descent succeeds only if the rejected one above left the reader at the start of FORM.
    ASSERT_EQ(m_reader.descendInto(kForm, kFirm), KxERRSUCCESS);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(m_reader.skipChunk(), KxERRSUCCESS);
    }
    // 41 is the 8-byte FORM header plus its size of 33, so the container is used up although the
    // file goes on with TAIL.
    EXPECT_EQ(m_file.tell(), 41);
    EXPECT_EQ(m_reader.peekChunk(nullptr, nullptr, nullptr), KxERR_DEVLIB_IFF_END_OF_CONTAINER);
    std::uint8_t byte = 0;
    EXPECT_EQ(m_reader.readBytes(&byte, 1), KxERR_DEVLIB_IFF_END_OF_CONTAINER);
}

TEST_F(DevLibIFFReaderTest, ReadChunkExpect) {
    ASSERT_EQ(m_reader.descend(), KxERRSUCCESS);
    std::uint8_t head[2] = {};
    std::uint8_t three[3] = {};
    const struct {
        std::uint32_t identifier;
        void* buffer;
        std::uint32_t size;
        KxErr result;
    } cases[] = {
        {kData, head, 2, KxERR_DEVLIB_IFF_WRONG_CHUNK},
        {kHead, three, 3, KxERR_IFF_BUFFER_TOO_SMALL},
        {kHead, head, 1, KxERR_IFF_BUFFER_TOO_SMALL},
        {kHead, head, 2, KxERRSUCCESS},
    };
    // The refused cases come first and must leave the position on the chunk at 12. Only the last
    // one consumes header and data, 12 + 8 + 2 = 22.
    for (const auto& c : cases) {
        EXPECT_EQ(m_reader.readChunkExpect(c.identifier, c.buffer, c.size), c.result);
        EXPECT_EQ(m_file.tell(), c.result < 0 ? 12 : 22);
    }
    EXPECT_EQ(head[1], 2);
}

TEST_F(DevLibIFFReaderTest, FindChunkSkipsTheChunkItStartsOn) {
    ASSERT_EQ(m_reader.descend(), KxERRSUCCESS);
    ASSERT_EQ(m_reader.findChunk(kHead), KxERRSUCCESS);
    EXPECT_EQ(m_file.tell(), 31); // the second HEAD, not the first
    std::uint8_t head[2] = {};
    ASSERT_EQ(m_reader.readChunkExpect(kHead, head, 2), KxERRSUCCESS);
    EXPECT_EQ(head[0], 3);

    ASSERT_GE(m_file.seek(12, IKxFile::SeekBegin), 0);
    // TAIL exists in the file but lies beyond the container, so the search must fail and put the
    // position back.
    EXPECT_EQ(m_reader.findChunk(KxEdLibChunkId("TAIL")), KxERR_DEVLIB_IFF_WRONG_CHUNK);
    EXPECT_EQ(m_file.tell(), 12);
    ASSERT_EQ(m_reader.findChunk(kData), KxERRSUCCESS);
    EXPECT_EQ(m_file.tell(), 22);
    EXPECT_EQ(m_reader.findChunk(kData), KxERR_DEVLIB_IFF_WRONG_CHUNK);
    EXPECT_EQ(m_file.tell(), 22);
}

TEST_F(DevLibIFFReaderTest, FindChunkOutsideAContainerStopsAtTheFileEnd) {
    // With no container entered, FORM is skipped as one chunk, from 0 to 41, and its children are
    // not searched.
    ASSERT_EQ(m_reader.findChunk(KxEdLibChunkId("TAIL")), KxERRSUCCESS);
    EXPECT_EQ(m_file.tell(), 41);
    ASSERT_GE(m_file.seek(0, IKxFile::SeekBegin), 0);
    // The search skips FORM and TAIL, then hits the file end at 49, which gives a read fault
    // instead of a wrong chunk.
    EXPECT_EQ(m_reader.findChunk(kForm), KxERR_FILE_READ_FAULT);
    EXPECT_EQ(m_file.tell(), 0);
}

} // namespace
