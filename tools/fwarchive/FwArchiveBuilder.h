#pragma once
// Builds firmware archives for fixtures and the local web service: flash archives ("FORM"
// "KxFF", stored or zlib-compressed) around slices of bytes, and update-library image archives
// ("KxIA", format versions 0 to 2). Each named fault makes one kind of broken archive.
// Written field by field, big-endian, with no code shared with the readers.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class FwArchiveFault {
    None,
    // Flash archives.
    FirstNotHead,        // a "note" chunk before "HEAD"
    Head48,              // "HEAD" of 48 bytes
    DataInfo20,          // the first "dinf" of 20 bytes
    NoDataInfo,          // no "dinf" at all
    OddChunk,            // a 3-byte chunk between the last "dinf" and "data", no pad byte
    InflatedSizePlusOne, // inflatedSize one more than the data inflates to
    Compression2,        // compression word 2 over zlib data
    HugeInflatedSize,    // inflatedSize 0xFFFFFFF0
    SliceOutside,        // the first "dinf" names bytes past the data
    // Image archives.
    ImageBadMagic,  // "AIxK"
    ImageVersion3,  // format version 3
    ImageTruncated, // the last 3 bytes cut off
    ImageHugeCount, // node count 0xFFFFFFFF
};

// The fault of that name ("first-not-head", ... "kxia-huge-count"); false for an unknown name.
bool FwArchiveFaultFromName(const std::string& name, FwArchiveFault* fault);
const char* FwArchiveFaultName(FwArchiveFault fault);

struct FwImage {
    std::uint32_t id = 0;
    std::uint32_t version = 0;
    std::uint32_t reserved = 0;
    std::uint32_t wordSize = 1;
    std::uint32_t param0 = 0;
    std::uint32_t param1 = 0;
    std::uint32_t flags = 0;
    std::map<std::uint32_t, std::uint32_t> attributes;
    std::vector<std::uint32_t> words; // values, written big-endian in wordSize bytes
};

struct FwNode {
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
    std::vector<FwImage> images;
};

struct FwSlice {
    std::uint32_t type = 0;
    std::uint32_t version = 0;
    std::vector<std::uint8_t> bytes;
};

class FwArchiveBuilder {
public:
    // Versions 0 and 1 leave out flags and attributes.
    static std::vector<std::uint8_t> imageArchive(const std::vector<FwNode>& nodes, std::uint32_t version = 2,
                                                  FwArchiveFault fault = FwArchiveFault::None);
    // An image of `count` words of that size: `first`, then a fixed scramble of the index.
    static FwImage countingImage(std::uint32_t id, std::uint32_t wordSize, std::uint32_t count,
                                 std::uint32_t first);
    // compression 0 stores the slices one after another, 1 deflates them (zlib stream format).
    static std::vector<std::uint8_t> flashArchive(std::uint32_t productId, std::uint32_t compression,
                                                  const std::vector<FwSlice>& slices,
                                                  FwArchiveFault fault = FwArchiveFault::None);
};
