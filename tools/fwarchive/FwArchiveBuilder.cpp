/*
 * Lays out both kinds of archive in memory and, when asked for a fault, bends one field, chunk or
 * length while the rest stays well formed. Everything is appended through ByteWriter. An image
 * archive is written straight through from header to words. A flash archive is built from the
 * inside out: one pass over the slices gives the "dinf" chunks and the joined data, then come the
 * packed data, "HEAD" and the outer "FORM". Lengths are taken from finished parts, so a part must
 * be complete before it is wrapped.
 */
#include "tools/fwarchive/FwArchiveBuilder.h"

#include <zlib.h>

#include <stdexcept>

namespace {

// Serves the lookups in both directions, so names and faults must each be unique. A fault left out
// here can't be asked for by name and is reported as "none".
const struct {
    FwArchiveFault fault;
    const char* name;
} kFaultNames[] = {
    {FwArchiveFault::None, "none"},
    {FwArchiveFault::FirstNotHead, "first-not-head"},
    {FwArchiveFault::Head48, "head-48"},
    {FwArchiveFault::DataInfo20, "dinf-20"},
    {FwArchiveFault::NoDataInfo, "no-dinf"},
    {FwArchiveFault::OddChunk, "odd-chunk"},
    {FwArchiveFault::InflatedSizePlusOne, "inflated-size-plus-one"},
    {FwArchiveFault::Compression2, "compression-2"},
    {FwArchiveFault::HugeInflatedSize, "huge-inflated-size"},
    {FwArchiveFault::SliceOutside, "slice-outside"},
    {FwArchiveFault::ImageBadMagic, "kxia-bad-magic"},
    {FwArchiveFault::ImageVersion3, "kxia-version-3"},
    {FwArchiveFault::ImageTruncated, "kxia-truncated"},
    {FwArchiveFault::ImageHugeCount, "kxia-huge-count"},
};

class ByteWriter {
public:
    void word(std::uint32_t value) { number(value, 4); }
    // The low-order size bytes of value, most significant first.
    void number(std::uint32_t value, std::uint32_t size) {
        for (std::uint32_t i = size; i > 0; --i) {
            // Shifting a 32-bit value by 32 or more is undefined, so bytes beyond the fourth are
            // written as zero. Size 2 turns 0x1234 into 12 34; size 6 gives two zeros and then the
            // four bytes.
            m_bytes.push_back(i > 4 ? 0 : std::uint8_t(value >> (8 * (i - 1))));
        }
    }
    // Copies exactly four characters without looking for a terminator, so the tag must have at
    // least four.
    void text(const char* four) { m_bytes.insert(m_bytes.end(), four, four + 4); }
    void bytes(const std::vector<std::uint8_t>& more) {
        m_bytes.insert(m_bytes.end(), more.begin(), more.end());
    }
    // The length counts the body alone, not the eight bytes of tag and length, and no pad byte
    // follows an odd body.
    void chunk(const char* id, const std::vector<std::uint8_t>& body) {
        text(id);
        word(std::uint32_t(body.size()));
        bytes(body);
    }
    std::vector<std::uint8_t>& result() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

std::vector<std::uint8_t> deflateAll(const std::vector<std::uint8_t>& raw) {
    // compressBound gives the worst case, so the buffer is large enough for any input. compress2
    // then overwrites length with the size really used, and the vector is cut to that.
    uLongf length = compressBound(uLong(raw.size()));
    std::vector<std::uint8_t> packed(length);
    if (compress2(packed.data(), &length, raw.data(), uLong(raw.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
        throw std::runtime_error("fwarchive: deflate failed");
    }
    packed.resize(length);
    return packed;
}

} // namespace

bool FwArchiveFaultFromName(const std::string& name, FwArchiveFault* fault) {
    for (const auto& entry : kFaultNames) {
        if (name == entry.name) {
            *fault = entry.fault;
            return true;
        }
    }
    // An unknown name leaves *fault untouched.
    return false;
}

const char* FwArchiveFaultName(FwArchiveFault fault) {
    for (const auto& entry : kFaultNames) {
        if (fault == entry.fault) {
            return entry.name;
        }
    }
    return "none";
}

std::vector<std::uint8_t> FwArchiveBuilder::imageArchive(const std::vector<FwNode>& nodes,
                                                         std::uint32_t version, FwArchiveFault fault) {
    ByteWriter out;
    out.text(fault == FwArchiveFault::ImageBadMagic ? "AIxK" : "KxIA");
    // Only the written word becomes 3. The layout below still follows the version argument.
    out.word(fault == FwArchiveFault::ImageVersion3 ? 3 : version);
    out.word(fault == FwArchiveFault::ImageHugeCount ? 0xFFFFFFFF : std::uint32_t(nodes.size()));
    for (const FwNode& node : nodes) {
        out.word(node.word0);
        out.word(node.word1);
        out.word(std::uint32_t(node.images.size()));
        for (const FwImage& image : node.images) {
            // The fifth field counts words, not bytes: three words of size 2 give a count of 3 and
            // six bytes of data.
            for (std::uint32_t value : {image.id, image.version, image.reserved, image.wordSize,
                                        std::uint32_t(image.words.size()), image.param0, image.param1}) {
                out.word(value);
            }
            if (version >= 2) {
                out.word(image.flags);
                out.word(std::uint32_t(image.attributes.size()));
                // The map yields its keys in ascending order, so equal attributes give equal bytes
                // however they were inserted.
                for (const auto& [key, value] : image.attributes) {
                    out.word(key);
                    out.word(value);
                }
            }
            for (std::uint32_t value : image.words) {
                out.number(value, image.wordSize);
            }
        }
    }
    std::vector<std::uint8_t>& bytes = out.result();
    if (fault == FwArchiveFault::ImageTruncated) {
        // With no nodes the archive is just its 12 header bytes, and the cut to 9 falls inside the
        // node count.
        bytes.resize(bytes.size() < 3 ? 0 : bytes.size() - 3);
    }
    return bytes;
}

// The version is set to first as well, so images with different first values differ in both. Count
// must be at least 1, as the first word is added before the loop.
FwImage FwArchiveBuilder::countingImage(std::uint32_t id, std::uint32_t wordSize, std::uint32_t count,
                                        std::uint32_t first) {
    FwImage image;
    image.id = id;
    image.version = first;
    image.wordSize = wordSize;
    image.words.push_back(first);
    // Size 4 is a case of its own because shifting by 32 is undefined. Size 2 gives (1 << 16) - 1,
    // or 0xFFFF.
    const std::uint32_t mask = wordSize == 4 ? 0xFFFFFFFFu : (1u << (8 * wordSize)) - 1;
    for (std::uint32_t i = 1; i < count; ++i) {
        // The product wraps at 32 bits, so the words are the same on each run. With wordSize 1,
        // index 1 gives 0xB1 and index 2 gives 0x62.
        image.words.push_back((i * 2654435761u) & mask);
    }
    return image;
}

std::vector<std::uint8_t> FwArchiveBuilder::flashArchive(std::uint32_t productId, std::uint32_t compression,
                                                         const std::vector<FwSlice>& slices,
                                                         FwArchiveFault fault) {
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> infos;
    ByteWriter dinf;
    bool first = true;
    for (const FwSlice& slice : slices) {
        ByteWriter body;
        body.word(slice.type);
        body.word(slice.version);
        // Taken before the slice is appended, so it is where the slice starts in the uncompressed
        // data. Slices of 5 and 7 bytes get offsets 0 and 5.
        const std::uint32_t offset = std::uint32_t(raw.size());
        // Past the data for any slice length.
        body.word(fault == FwArchiveFault::SliceOutside && first ? 0x7F000000 : offset);
        body.word(std::uint32_t(slice.bytes.size()));
        if (fault == FwArchiveFault::DataInfo20 && first) {
            body.word(0);
        }
        dinf.chunk("dinf", body.result());
        raw.insert(raw.end(), slice.bytes.begin(), slice.bytes.end());
        first = false;
    }

    // Compression2 packs the data even when compression is 0, so only the word in "HEAD" is wrong.
    const bool packed = compression != 0 || fault == FwArchiveFault::Compression2;
    const std::vector<std::uint8_t> data = packed ? deflateAll(raw) : raw;
    std::uint32_t inflatedSize = std::uint32_t(raw.size());
    if (fault == FwArchiveFault::InflatedSizePlusOne) {
        ++inflatedSize;
    } else if (fault == FwArchiveFault::HugeInflatedSize) {
        inflatedSize = 0xFFFFFFF0;
    }

    ByteWriter head;
    head.word(0);
    head.word(0);
    head.word(productId);
    head.word(fault == FwArchiveFault::Compression2 ? 2 : compression);
    head.word(inflatedSize);
    for (int i = 0; i < 4; ++i) {
        head.word(0);
    }
    head.word(0);
    // Ten words are already written, so three more make 52 bytes and two make 48.
    for (int i = 0; i < (fault == FwArchiveFault::Head48 ? 2 : 3); ++i) {
        head.word(0);
    }

    ByteWriter chunks;
    if (fault == FwArchiveFault::FirstNotHead) {
        chunks.chunk("note", {'f', 'w'});
    }
    chunks.chunk("HEAD", head.result());
    if (fault != FwArchiveFault::NoDataInfo) {
        // dinf already holds whole chunks with their tags and lengths, so it is appended as it is.
        chunks.bytes(dinf.result());
    }
    if (fault == FwArchiveFault::OddChunk) {
        chunks.chunk("note", {'o', 'd', 'd'});
    }
    chunks.chunk("data", data);

    ByteWriter form;
    form.text("FORM");
    // The length covers the "KxFF" tag and the chunks, but not "FORM" or itself, so the archive is
    // 8 bytes longer than this number.
    form.word(std::uint32_t(4 + chunks.result().size()));
    form.text("KxFF");
    form.bytes(chunks.result());
    return form.result();
}
