/*
 * Feeds firmware image archives from memory to ImageArchive and checks the loaded fields, the
 * rewritten bytes or the error text. Input is a hand-written byte vector or the output of
 * FwArchiveBuilder, which can also plant a fault. load() runs a byte-reversing stream over the
 * bytes, and loadError() turns a thrown KxUUE exception into its text so that refusals can be
 * compared by message. The last test leaves archives aside and pins down how the memory streams
 * count elements.
 */
#include "updater/engines/KxUUEImageArchive.h"

#include "tools/fwarchive/FwArchiveBuilder.h"
#include "updater/engines/KxUUEException.h"
#include "updater/engines/tests/AllocationWatch.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using KxUUE::ImageArchive;

// The fields are big-endian and the whole is 66 bytes. Tests below patch it by offset: image count
// at 20, wordSize at 36, word count at 40, attribute count at 56, with the words from 60 on.
// Adding or removing a field shifts these offsets and turns the patched cases into different ones.
const Bytes kVector = {
    0x4B, 0x78, 0x49, 0x41, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, // magic, version 2, one node
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, // word0, word1, one image
    0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, // id 0, version, reserved
    0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00, // wordSize 2, 3 words, param0
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // param1, flags, no attributes
    0x00, 0x01, 0x00, 0x02, 0x00, 0x03,                                     // the words
};

void load(ImageArchive& archive, const Bytes& bytes) {
    KxUUE::PlatformMemoryInStream stream(bytes.data(), bytes.size());
    archive.read(stream);
}

// Catches KxUUE::Exception alone, so a std::bad_alloc caused by an unchecked count would escape
// and fail the calling test.
std::string loadError(const Bytes& bytes) {
    ImageArchive archive;
    try {
        load(archive, bytes);
    } catch (const KxUUE::Exception& error) {
        return error.what();
    }
    return "";
}

std::uint16_t word16(const ImageArchive::Image& image, int index) {
    std::uint16_t value = 0;
    // memcpy avoids a misaligned read from byte storage. The caller must first check that 2 *
    // index + 2 bytes exist.
    std::memcpy(&value, image.data.data() + 2 * index, 2);
    return value;
}

FwImage sampleImage(std::uint32_t id) {
    FwImage image;
    image.id = id;
    image.version = 0x00020001;
    image.reserved = 9;
    image.wordSize = 4;
    image.param0 = 0x11;
    image.param1 = 0x22;
    image.flags = 0x5;
    image.attributes = {{1, 10}, {7, 70}};
    image.words = {0xDEADBEEF, 1, 2};
    return image;
}

TEST(KxUUEImageArchive, TheVectorLoadsItsWordsInHostOrder) {
    ImageArchive archive;
    load(archive, kVector);
    ASSERT_EQ(archive.nodes.size(), 1u);
    ASSERT_EQ(archive.nodes.front()->images.size(), 1u);
    const ImageArchive::Image& image = *archive.nodes.front()->images.front();
    EXPECT_EQ(image.id, 0u);
    EXPECT_EQ(image.version, 0x01020300u);
    EXPECT_EQ(image.wordSize, 2u);
    EXPECT_EQ(image.wordCount, 3u);
    ASSERT_EQ(image.data.size(), 6u);
    EXPECT_EQ(word16(image, 0), 1);
    EXPECT_EQ(word16(image, 1), 2);
    EXPECT_EQ(word16(image, 2), 3);
}

TEST(KxUUEImageArchive, RefusesOtherMagicAndLaterVersions) {
    EXPECT_EQ(loadError(FwArchiveBuilder::imageArchive({}, 2, FwArchiveFault::ImageBadMagic)),
              "Invalid file format!");
    EXPECT_EQ(loadError(FwArchiveBuilder::imageArchive({}, 2, FwArchiveFault::ImageVersion3)),
              "Invalid file format version!");
}

TEST(KxUUEImageArchive, OlderVersionsHaveNoFlagsOrAttributes) {
    FwNode node;
    node.images = {sampleImage(3)};
    FwNode empty;
    empty.word0 = 0xA;
    empty.word1 = 0xB;
    for (std::uint32_t version : {0u, 1u}) {
        SCOPED_TRACE(version);
        ImageArchive archive;
        load(archive, FwArchiveBuilder::imageArchive({node, empty}, version));
        ASSERT_EQ(archive.nodes.size(), 2u);
        const ImageArchive::Image& image = *archive.nodes.front()->images.front();
        // The sample has flags 0x5 and two attributes, so zero and empty come from the older
        // layout. The right param1 before them and 3 * 4 = 12 data bytes after them show that the
        // reader kept its place.
        EXPECT_EQ(image.flags, 0u);
        EXPECT_TRUE(image.attributes.empty());
        EXPECT_EQ(image.param1, 0x22u);
        EXPECT_EQ(image.data.size(), 12u);
        EXPECT_TRUE(archive.nodes.back()->images.empty());
        EXPECT_EQ(archive.nodes.back()->word1, 0xBu);
    }
}

TEST(KxUUEImageArchive, WritingWhatWasReadGivesTheSameBytes) {
    FwNode first;
    first.word0 = 1;
    first.images = {sampleImage(0), sampleImage(2)};
    FwNode second;
    second.images = {sampleImage(1)};
    // Ids 0, 2 and 1 are out of order across the two nodes, so the writer has to keep the
    // archive's order rather than sort by id.
    for (const Bytes& bytes : {kVector, FwArchiveBuilder::imageArchive({first, second})}) {
        ImageArchive archive;
        load(archive, bytes);
        KxUUE::MemoryOutStream out;
        archive.write(out);
        EXPECT_EQ(out.bytes(), bytes);
    }
    ImageArchive archive;
    load(archive, FwArchiveBuilder::imageArchive({first}));
    const ImageArchive::Image& image = *archive.nodes.front()->images.front();
    EXPECT_EQ(image.flags, 5u);
    EXPECT_EQ(image.attributes.at(7), 70u);
}

TEST(KxUUEImageArchive, TruncatedAndHostileArchivesThrowAtOnce) {
    // Overwrites four bytes of a copy, high byte first: 0x00010000 is stored as 00 01 00 00.
    auto patched = [](std::size_t offset, std::uint32_t value) {
        Bytes bytes = kVector;
        for (int i = 0; i < 4; ++i) {
            bytes[offset + i] = std::uint8_t(value >> (24 - 8 * i));
        }
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The cut at 30 leaves two of the four bytes of the image version at offset 28. Word size
    // 0x00010000 times 3 words asks for 196608 bytes where 6 remain.
    const Case cases[] = {
        {"truncated words",
         FwArchiveBuilder::imageArchive({FwNode{0, 0, {sampleImage(0)}}}, 2, FwArchiveFault::ImageTruncated)},
        {"ends inside a field", Bytes(kVector.begin(), kVector.begin() + 30)},
        {"ends after the magic", Bytes(kVector.begin(), kVector.begin() + 4)},
        {"node count 0xFFFFFFFF", FwArchiveBuilder::imageArchive({}, 2, FwArchiveFault::ImageHugeCount)},
        {"image count 0xFFFFFFFF", patched(20, 0xFFFFFFFF)},
        {"word count 0xFFFFFFFF", patched(40, 0xFFFFFFFF)},
        {"word size 0 with words", patched(36, 0)},
        {"size beyond the bytes left", patched(36, 0x00010000)},
        {"attribute count 0xFFFFFFFF", patched(56, 0xFFFFFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts after the case's bytes are built, so it covers the load alone. The bound of 65536
        // bytes shows that a huge count is refused before memory is reserved for it, which the
        // error text could not tell.
        AllocationWatch watch;
        EXPECT_EQ(loadError(c.bytes), "Invalid file format!");
        if (AllocationWatch::available()) {
            EXPECT_LT(watch.largestAllocation(), std::size_t(1) << 16);
        }
    }
}

TEST(KxUUEImageArchive, MemoryStreamsMoveWholeElements) {
    const Bytes bytes = {1, 2, 3, 4, 5, 6, 7};
    KxUUE::MemoryInStream plain(bytes.data(), bytes.size());
    std::uint8_t out[8] = {};
    EXPECT_EQ(plain.read(out, 2, 10), 3); // min(remaining / size, count)
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(plain.read(out, 2, 1), -1); // one byte left
    EXPECT_EQ(plain.remaining(), 1u);
    // Element size 0 is an error, while count 0 below is a successful read of nothing.
    EXPECT_EQ(plain.read(out, 0, 1), -1);
    EXPECT_EQ(plain.read(out, 1, 0), 0);

    KxUUE::PlatformMemoryInStream reversed(bytes.data(), bytes.size());
    std::uint32_t word = 0;
    EXPECT_EQ(reversed.read(&word, 4, 1), 1);
    EXPECT_EQ(word, 0x01020304u);

    // Wider stored elements keep their low-order bytes, narrower ones are zero-extended.
    KxUUE::PlatformMemoryInStream wide(bytes.data(), bytes.size());
    std::uint16_t narrow = 0;
    EXPECT_EQ(wide.readConverted(&narrow, 2, 4, 1), 1);
    EXPECT_EQ(narrow, 0x0304);
    std::uint32_t widened[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    // The first conversion used four bytes, so this one takes 5 and 6. The 0xFFFFFFFF start values
    // prove that the upper bytes get cleared. Byte 7 is then left alone and cannot fill a two-byte
    // element.
    EXPECT_EQ(wide.readConverted(widened, 4, 1, 2), 2);
    EXPECT_EQ(widened[0], 5u);
    EXPECT_EQ(widened[1], 6u);
    EXPECT_EQ(wide.readConverted(widened, 4, 2, 1), -1);
}

} // namespace
