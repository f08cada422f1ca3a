/*
 * Loads and stores the nested archive with the same code: the context's storing flag turns each
 * transfer into a write or a read. The archive handles magic and version, then its nodes, which in
 * turn handle their images. The version found in the header stays in the context and decides which
 * fields an image has. The order of the transfer calls is the stored layout, so moving one changes
 * the format.
 */
#include "updater/engines/KxUUEImageArchive.h"

#include "updater/engines/KxUUEException.h"

namespace KxUUE {

namespace {

constexpr const char* kInvalidFormat = "Invalid file format!";

// Least bytes one stored element takes, so that a count the stream cannot hold is refused
// before anything is built.
constexpr std::uint64_t kNodeBytes = 12;
// The seven leading words of an image; version 2 adds the flags and the attribute count, 8 bytes
// more.
constexpr std::uint64_t kImageBytesBeforeVersion2 = 28;
constexpr std::uint64_t kImageBytes = 36;
constexpr std::uint64_t kMapEntryBytes = 8;

// Moves count elements between the field and the stream; loading throws when the stream ends.
void transfer(SerializeContext& context, void* field, std::size_t elementSize, std::size_t count) {
    if (count == 0) {
        return;
    }
    if (context.storing) {
        context.out->write(field, elementSize, count);
    } else if (context.in->read(field, elementSize, count) != std::int64_t(count)) {
        throw Exception(kInvalidFormat);
    }
}

void transferWord(SerializeContext& context, std::uint32_t& word) {
    transfer(context, &word, sizeof word, 1);
}

// Loading: the stored count, refused when its elements cannot fit the bytes left.
std::uint32_t transferCount(SerializeContext& context, std::size_t size, std::uint64_t elementBytes) {
    std::uint32_t count = std::uint32_t(size);
    transferWord(context, count);
    // Dividing the bytes left avoids a product that could overflow. With 100 bytes left and 36 per
    // image, a count of 2 passes and 3 is refused.
    if (!context.storing && count > context.in->remaining() / elementBytes) {
        throw Exception(kInvalidFormat);
    }
    return count;
}

template <typename T>
void transferList(SerializeContext& context, std::list<std::unique_ptr<T>>& list,
                  std::uint64_t elementBytes) {
    const std::uint32_t count = transferCount(context, list.size(), elementBytes);
    if (context.storing) {
        for (auto& element : list) {
            element->serialize(context);
        }
        return;
    }
    list.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        // The element joins the list before it is loaded, so a throw inside it leaves the list
        // partly filled.
        list.push_back(std::make_unique<T>());
        list.back()->serialize(context);
    }
}

void transferMap(SerializeContext& context, std::map<std::uint32_t, std::uint32_t>& map) {
    const std::uint32_t count = transferCount(context, map.size(), kMapEntryBytes);
    if (context.storing) {
        for (auto& [key, value] : map) {
            // Map keys are const, while transferWord needs a word it could also load into.
            std::uint32_t k = key;
            transferWord(context, k);
            transferWord(context, value);
        }
        return;
    }
    map.clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t key = 0;
        std::uint32_t value = 0;
        transferWord(context, key);
        transferWord(context, value);
        // A repeated key keeps its last value, so the map can end up smaller than the count.
        map[key] = value;
    }
}

template <typename T> void writeWith(T& object, OutStream& stream) {
    SerializeContext context{kImageArchiveVersion, true, nullptr, &stream};
    object.serialize(context);
}

} // namespace

// Starts from the current version. An archive replaces it with the one in its header; a node or
// image read on its own has no header and is taken as version 2.
void ISerializable::read(InStream& stream) {
    SerializeContext context{kImageArchiveVersion, false, &stream, nullptr};
    serialize(context);
}

void ImageArchive::serialize(SerializeContext& context) {
    // Storing writes this value, loading overwrites it, so the check below can fail only when
    // loading.
    std::uint32_t magic = kImageArchiveMagic;
    transferWord(context, magic);
    if (magic != kImageArchiveMagic) {
        throw Exception(kInvalidFormat);
    }
    // Set again before the transfer so that storing always writes the current version.
    context.version = kImageArchiveVersion;
    transferWord(context, context.version);
    if (context.version >= 3) {
        throw Exception("Invalid file format version!");
    }
    transferList(context, nodes, kNodeBytes);
}

void ImageArchive::write(OutStream& stream) {
    writeWith(*this, stream);
}

void ImageArchive::Node::serialize(SerializeContext& context) {
    transferWord(context, word0);
    transferWord(context, word1);
    transferList(context, images, context.version >= 2 ? kImageBytes : kImageBytesBeforeVersion2);
}

void ImageArchive::Node::write(OutStream& stream) {
    writeWith(*this, stream);
}

void ImageArchive::Image::serialize(SerializeContext& context) {
    for (std::uint32_t* word : {&id, &version, &reserved, &wordSize, &wordCount, &param0, &param1}) {
        transferWord(context, *word);
    }
    if (context.version >= 2) {
        transferWord(context, flags);
        transferMap(context, attributes);
    } else if (!context.storing) {
        // Older versions lack these fields; resetting them keeps a reused object from showing
        // values of an earlier load.
        flags = 0;
        attributes.clear();
    }
    if (!context.storing) {
        // A size the stream cannot hold (or words of no size) is no archive; checked before the
        // buffer is made.
        const std::uint64_t bytes = std::uint64_t(wordSize) * wordCount;
        if ((wordSize == 0 && wordCount != 0) || bytes > context.in->remaining()) {
            throw Exception(kInvalidFormat);
        }
        data.assign(std::size_t(bytes), 0);
    } else if (data.size() != std::uint64_t(wordSize) * wordCount) {
        throw Exception("Image data does not match its word count");
    }
    // Moved word by word, not as one block, so that a byte-reversing stream turns each word and
    // not the whole buffer.
    transfer(context, data.data(), wordSize, wordCount);
}

void ImageArchive::Image::write(OutStream& stream) {
    writeWith(*this, stream);
}

} // namespace KxUUE
