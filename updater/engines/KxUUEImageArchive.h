#pragma once
// The update library's image archive ("KxIA", big-endian, format versions 0-2): nodes, one per
// update session, each holding the images to bring into the device. One serialize body per
// object serves loading and storing.

#include "updater/engines/KxUUEStreams.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <vector>

namespace KxUUE {

constexpr std::uint32_t kImageArchiveMagic = 0x4B784941; // "KxIA"
constexpr std::uint32_t kImageArchiveVersion = 2;

struct SerializeContext {
    std::uint32_t version;
    bool storing;
    InStream* in;
    OutStream* out;
};

class ISerializable {
public:
    virtual ~ISerializable() = default;
    // Loading throws Exception "Invalid file format!" for bytes that cannot be an archive.
    virtual void read(InStream& stream);
    virtual void serialize(SerializeContext& context) = 0;
};

class IWriteable {
public:
    virtual ~IWriteable() = default;
    virtual void write(OutStream& stream) = 0;
};

class ImageArchive : public ISerializable, public IWriteable {
public:
    class Image : public ISerializable, public IWriteable {
    public:
        std::uint32_t id = 0;
        std::uint32_t version = 0;
        std::uint32_t reserved = 0;
        std::uint32_t wordSize = 0;
        std::uint32_t wordCount = 0;
        std::uint32_t param0 = 0;
        std::uint32_t param1 = 0;
        std::uint32_t flags = 0;
        std::map<std::uint32_t, std::uint32_t> attributes;
        // wordSize x wordCount bytes, each word in host order.
        std::vector<std::uint8_t> data;

        void serialize(SerializeContext& context) override;
        void write(OutStream& stream) override;
    };

    class Node : public ISerializable, public IWriteable {
    public:
        std::uint32_t word0 = 0;
        std::uint32_t word1 = 0;
        std::list<std::unique_ptr<Image>> images;

        void serialize(SerializeContext& context) override;
        void write(OutStream& stream) override;
    };

    std::list<std::unique_ptr<Node>> nodes;

    void serialize(SerializeContext& context) override;
    void write(OutStream& stream) override;
};

} // namespace KxUUE
