/*
 * Reads flash archives and gives update engines the frame they run in. An archive is a chunk
 * container, "FORM" of type "KxFF", holding "HEAD", "dinf" descriptors and a "data" chunk that may
 * be compressed; the public read methods each open their own ArchiveReader on the caller's bytes.
 * startJob() passes the engine to the thread pool, whose job calls handleUpdateProcess().
 * runArchiveUpdate() checks an archive step by step, hands the image to transferImage() and tells
 * the listener how it ended. The steps that need a port answer kNotSupported in this class.
 */
#include "updater/engines/KxGenericUpdateEngine.h"

#include "devlib/KxDevLibIFFReader.h"
#include "foundation/KxMemoryFileStatic.h"
#include "foundation/KxThreadPool.h"
#include "updater/engines/internal/KxUpdateLog.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr KxErr kNotSupported = -3;
constexpr KxErr kMissingArguments = -4;
// Also returned when memory runs out, a descriptor cannot be stored or the data does not inflate
// to its stated size, so the code alone does not tell these cases apart.
constexpr KxErr kArchiveSize = -2;

constexpr std::uint32_t kForm = KxEdLibChunkId("FORM");
constexpr std::uint32_t kFlashForm = KxEdLibChunkId("KxFF");
constexpr std::uint32_t kHead = KxEdLibChunkId("HEAD");
constexpr std::uint32_t kDataInfo = KxEdLibChunkId("dinf");
constexpr std::uint32_t kData = KxEdLibChunkId("data");

// The bytes 00 00 01 02 give 258 on any machine, whatever the alignment of the pointer.
std::uint32_t bigEndianWord(const std::uint8_t* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

// Keeps the four bytes in memory just as they stand in the file, so the numeric value depends on
// the machine's byte order. The copy avoids an unaligned read.
std::uint32_t fileOrderWord(const std::uint8_t* bytes) {
    std::uint32_t word = 0;
    std::memcpy(&word, bytes, 4);
    return word;
}

// The body must hold 52 bytes: five big-endian words at 0 to 19, 16 bytes kept in file order at
// 20, one big-endian word at 36 and 12 more bytes in file order from 40.
void parseHeader(const std::uint8_t* body, FlashArchiveHeader* header) {
    header->reserved0 = bigEndianWord(body + 0);
    header->reserved1 = bigEndianWord(body + 4);
    header->productId = bigEndianWord(body + 8);
    header->compression = bigEndianWord(body + 12);
    header->inflatedSize = bigEndianWord(body + 16);
    for (int i = 0; i < 4; ++i) {
        header->opaque0[i] = fileOrderWord(body + 20 + 4 * i);
    }
    header->reserved2 = bigEndianWord(body + 36);
    for (int i = 0; i < 3; ++i) {
        header->opaque1[i] = fileOrderWord(body + 40 + 4 * i);
    }
}

// Takes 16 bytes: four big-endian words in the field order of DataInfo.
DataInfo parseDataInfo(const std::uint8_t* body) {
    return DataInfo{bigEndianWord(body), bigEndianWord(body + 4), bigEndianWord(body + 8),
                    bigEndianWord(body + 12)};
}

// One reader's view of an archive: the memory file, the chunk reader inside "FORM" "KxFF", and
// where the container ends within the bytes there are.
class ArchiveReader {
public:
    // m_bytes points into the caller's archive, which must therefore outlive the reader. A null
    // archive counts as size 0.
    ArchiveReader(const void* archive, std::uint32_t size)
        : m_file(archive, size), m_reader(&m_file, true), m_bytes(static_cast<const std::uint8_t*>(archive)),
          m_size(archive == nullptr ? 0 : size) {}

    // Must succeed before the other methods are used: it enters the form and sets m_end, the limit
    // readBody() checks against.
    KxErr open() {
        KxErr result = m_file.open(true, false, false);
        if (result < 0) {
            return result;
        }
        result = m_reader.descendInto(kForm, kFlashForm);
        if (result < 0) {
            return result;
        }
        // The form's size field does not count its own 8-byte header: a field of 1000 puts the end
        // at 1008, or at 900 if the archive has just 900 bytes. The sum is made in 64 bits because
        // a field near the 32-bit maximum would wrap to a small number.
        const std::uint64_t end = 8 + std::uint64_t(bigEndianWord(m_bytes + 4));
        m_end = end < m_size ? end : m_size;
        return KxERRSUCCESS;
    }

    KxDevLibIFFReader& chunks() { return m_reader; }

    KxErr readHeadChunk(FlashArchiveHeader* header) {
        std::uint8_t body[kFlashArchiveHeaderSize];
        // The header is filled in only after the whole chunk has been read, so a failure leaves it
        // as it was.
        const KxErr result = m_reader.readChunkExpect(kHead, body, sizeof body);
        if (result >= 0) {
            parseHeader(body, header);
        }
        return result;
    }

    // Reads "dinf" chunks while they stand here.
    KxErr readDataInfos(KxArray<DataInfo>* descriptors) {
        for (;;) {
            std::uint32_t id = 0;
            // Peeking leaves the reader in front of the chunk, so one of another kind is still
            // there for readBody(). Finding no descriptor at all is a success too; callers check
            // the count.
            KxErr result = m_reader.peekChunk(&id, nullptr, nullptr);
            if (result == KxERR_DEVLIB_IFF_END_OF_CONTAINER || (result >= 0 && id != kDataInfo)) {
                return KxERRSUCCESS;
            }
            if (result < 0) {
                return result;
            }
            std::uint8_t body[kDataInfoSize];
            result = m_reader.readChunkExpect(kDataInfo, body, sizeof body);
            if (result < 0) {
                return result;
            }
            if (!descriptors->append(parseDataInfo(body))) {
                return kArchiveSize;
            }
        }
    }

    // The body of the chunk whose header stands here, in a buffer of its own; a size larger
    // than the container can hold is refused before anything is allocated.
    KxErr readBody(std::uint32_t expectedId, std::uint8_t** body, std::uint32_t* bodySize) {
        std::uint32_t id = 0;
        std::uint32_t length = 0;
        KxErr result = m_reader.readHeader(&id, &length);
        if (result < 0) {
            // A container that ends here lacks the expected chunk, so it is reported just like one
            // with another chunk in its place.
            return result == KxERR_DEVLIB_IFF_END_OF_CONTAINER ? KxERR_DEVLIB_IFF_WRONG_CHUNK : result;
        }
        if (id != expectedId) {
            return KxERR_DEVLIB_IFF_WRONG_CHUNK;
        }
        // The chunk header has been consumed, so this is where the body begins. With the end at
        // 1008 and the body at 900, a length of 108 passes and 109 is refused; the 64-bit sum
        // keeps a huge length from wrapping past the check.
        const std::int64_t position = m_file.tell();
        if (position < 0 || std::uint64_t(position) + length > m_end) {
            return kArchiveSize;
        }
        // malloc(0) may return null, which would look like a lack of memory, so an empty body gets
        // one byte.
        auto* buffer = static_cast<std::uint8_t*>(std::malloc(length == 0 ? 1 : length));
        if (buffer == nullptr) {
            return kArchiveSize;
        }
        result = m_reader.readBytes(buffer, length);
        // The outputs are set only on success. The buffer then belongs to the caller, who gives it
        // back with free() or freeImage().
        if (result < 0) {
            std::free(buffer);
            return result;
        }
        *body = buffer;
        *bodySize = length;
        return KxERRSUCCESS;
    }

private:
    KxMemoryFileStatic m_file;
    KxDevLibIFFReader m_reader;
    const std::uint8_t* m_bytes;
    std::uint64_t m_size;
    std::uint64_t m_end = 0;
};

// Inflates body into a new buffer of exactly inflatedSize bytes. Deflate expands no stream more
// than about 1032 to 1, so a larger size is refused before it is allocated.
KxErr inflateBody(const std::uint8_t* body, std::uint32_t bodySize, std::uint32_t inflatedSize,
                  std::uint8_t** inflated) {
    // A body of 10 bytes may claim at most 1032 * 10 + 64 = 10384 bytes. This bounds the
    // allocation by the data really present, not by a number in the header.
    if (std::uint64_t(inflatedSize) > 1032 * std::uint64_t(bodySize) + 64) {
        return kArchiveSize;
    }
    auto* buffer = static_cast<std::uint8_t*>(std::malloc(inflatedSize == 0 ? 1 : inflatedSize));
    if (buffer == nullptr) {
        return kArchiveSize;
    }
    // uncompress() takes the buffer's capacity here and leaves the number of bytes written, so a
    // stream that ends early is caught by the comparison below.
    uLongf length = inflatedSize;
    const int status = uncompress(buffer, &length, body, bodySize);
    if (status != Z_OK || length != inflatedSize) {
        std::free(buffer);
        return kArchiveSize;
    }
    *inflated = buffer;
    return KxERRSUCCESS;
}

std::int32_t jobEntry(void* engine) {
    if (engine == nullptr) {
        return -1;
    }
    // The job holds a bare pointer, so the engine must stay alive until the job has ended.
    return static_cast<KxGenericUpdateEngine*>(engine)->handleUpdateProcess();
}

} // namespace

const char* UpdateEngineStateName(int state) {
    switch (state) {
    case kUpdateStarted:
        return "kUpdateStarted";
    case kUpdateCancelled:
        return "kUpdateCancelled";
    case kUpdateFailed:
        return "kUpdateFailed";
    case kUpdateComplete:
        return "kUpdateComplete";
    default:
        return "kUpdateUnknown";
    }
}

KxGenericUpdateEngine::KxGenericUpdateEngine(std::uint32_t productId) : m_productId(productId) {}

KxGenericUpdateEngine::~KxGenericUpdateEngine() = default;

KxErr KxGenericUpdateEngine::initialize() {
    return KxERRSUCCESS;
}

KxErr KxGenericUpdateEngine::startUpdate(void* /*port*/, const void* /*archive*/, std::uint32_t /*size*/) {
    return kNotSupported;
}

KxErr KxGenericUpdateEngine::CancelUpdate() {
    return kNotSupported;
}

KxErr KxGenericUpdateEngine::reserved4() {
    return kNotSupported;
}

KxErr KxGenericUpdateEngine::reserved5() {
    return kNotSupported;
}

KxErr KxGenericUpdateEngine::handleUpdateProcess() {
    return kNotSupported;
}

void KxGenericUpdateEngine::reportProgress(float fraction) {
    if (m_listener != nullptr) {
        m_listener->firmwareUpdateProgress(fraction);
    }
}

void KxGenericUpdateEngine::setListener(UpdateEngineListener* listener) {
    m_listener = listener;
}

KxErr KxGenericUpdateEngine::readHeader(const void* archive, std::uint32_t size, FlashArchiveHeader* header) {
    ArchiveReader reader(archive, size);
    const KxErr result = reader.open();
    // The reader stands on the first chunk inside the form, so "HEAD" has to come first.
    return result < 0 ? result : reader.readHeadChunk(header);
}

KxErr KxGenericUpdateEngine::readChunkHeaders(const void* archive, std::uint32_t size,
                                              KxArray<DataInfo>* descriptors) {
    // Cleared first so that old entries do not mix with the new. After a failure the list may hold
    // the descriptors read up to that point.
    descriptors->removeAll();
    ArchiveReader reader(archive, size);
    KxErr result = reader.open();
    if (result >= 0) {
        result = reader.chunks().findChunk(kDataInfo);
    }
    return result < 0 ? result : reader.readDataInfos(descriptors);
}

KxErr KxGenericUpdateEngine::readImageData(const void* archive, std::uint32_t size,
                                           const FlashArchiveHeader* header, std::uint8_t** image,
                                           std::uint32_t* imageSize) {
    *image = nullptr;
    *imageSize = 0;
    // The header must already have been filled by readHeader(): it decides whether the body is
    // inflated, and to what size.
    ArchiveReader reader(archive, size);
    KxErr result = reader.open();
    if (result >= 0) {
        result = reader.chunks().findChunk(kData);
    }
    if (result >= 0) {
        result = reader.readBody(kData, image, imageSize);
    }
    if (result < 0 || header->compression == 0) {
        return result;
    }
    // On failure the body stays with the caller, as stored.
    std::uint8_t* inflated = nullptr;
    result = inflateBody(*image, *imageSize, header->inflatedSize, &inflated);
    if (result >= 0) {
        // The stored body is freed only once its inflated replacement exists, so *image points to
        // a live buffer on either path.
        std::free(*image);
        *image = inflated;
        *imageSize = header->inflatedSize;
    }
    return result;
}

KxErr KxGenericUpdateEngine::readFlashArchive(const void* archive, std::uint32_t size,
                                              FlashArchiveHeader* header, KxArray<DataInfo>* descriptors,
                                              std::uint8_t** image, std::uint32_t* imageSize) {
    *header = FlashArchiveHeader{};
    descriptors->removeAll();
    *image = nullptr;
    *imageSize = 0;
    // One reader goes through the container in a single pass, so the chunks must follow each other
    // as "HEAD", "dinf", "data". The separate read methods search for their chunk instead.
    ArchiveReader reader(archive, size);
    KxErr result = reader.open();
    if (result >= 0) {
        result = reader.readHeadChunk(header);
    }
    if (result >= 0) {
        result = reader.readDataInfos(descriptors);
    }
    // Held in a local until everything has succeeded: after a failure the caller's image is still
    // null and there is nothing to free.
    std::uint8_t* body = nullptr;
    std::uint32_t bodySize = 0;
    if (result >= 0) {
        result = reader.readBody(kData, &body, &bodySize);
    }
    if (result < 0) {
        return result;
    }
    // A compression value other than 1 passes the body on as stored.
    if (header->compression == 1) {
        std::uint8_t* inflated = nullptr;
        result = inflateBody(body, bodySize, header->inflatedSize, &inflated);
        // The compressed bytes are not needed again whether or not inflating worked, so they are
        // freed before the result is checked.
        std::free(body);
        if (result < 0) {
            return result;
        }
        body = inflated;
        bodySize = header->inflatedSize;
    }
    *image = body;
    *imageSize = bodySize;
    return KxERRSUCCESS;
}

void KxGenericUpdateEngine::freeImage(std::uint8_t* image) {
    // Pairs with the malloc() calls of readBody() and inflateBody(); null is allowed.
    std::free(image);
}

KxErr KxGenericUpdateEngine::startJob(bool portSet, const void* archive, std::uint32_t size) {
    // Only the pointer is kept, so the archive must remain valid until the job has finished with
    // it.
    m_archive = static_cast<const std::uint8_t*>(archive);
    m_archiveSize = size;
    if (!portSet || archive == nullptr || size == 0) {
        return kMissingArguments;
    }
    return KxThreadPool::instance()->startThread(jobEntry, this, &m_jobId) ? KxERRSUCCESS : KxERRFAIL;
}

void KxGenericUpdateEngine::sendState(UpdateEngineState state) {
    if (m_listener != nullptr) {
        m_listener->firmwareUpdateStateChange(state);
    }
}

KxErr KxGenericUpdateEngine::transferImage(const std::uint8_t* /*image*/, std::uint32_t /*imageSize*/,
                                           const KxArray<DataInfo>& /*descriptors*/) {
    return kNotSupported;
}

KxErr KxGenericUpdateEngine::runArchiveUpdate() {
    reportProgress(0.0f);
    sendState(kUpdateStarted);
    // Even this early failure ends the transfer and sends kUpdateFailed, so a listener that was
    // told of a start is also told of an end.
    if (!portsReady()) {
        endTransfer();
        sendState(kUpdateFailed);
        return KxERRFAIL;
    }
    FlashArchiveHeader header{};
    KxArray<DataInfo> descriptors;
    // Outside the try block, so the one freeImage() below serves success and failure alike.
    std::uint8_t* image = nullptr;
    std::uint32_t imageSize = 0;
    KxErr result = KxERRSUCCESS;
    try {
        result = readHeader(m_archive, m_archiveSize, &header);
        // An unreadable header and a wrong product share the log line; the header starts zeroed,
        // so an id of 0x0 there may mean that it was never read.
        if (result < 0 || header.productId != m_productId) {
            KxUpdateLog("update-- supplied flash archive id 0x%x is not for this product 0x%x\n",
                        header.productId, m_productId);
            // A mismatch has no error code of its own and becomes KxERRFAIL, while a read failure
            // keeps its code.
            throw result < 0 ? result : KxERRFAIL;
        }
        result = readChunkHeaders(m_archive, m_archiveSize, &descriptors);
        if (result < 0) {
            KxUpdateLog("update-- Failed to get the chunk headers\n");
            throw result;
        }
        // Checked before the image is read, so an archive with the wrong count costs no allocation
        // for its data.
        if (descriptors.count() != requiredImageCount()) {
            KxUpdateLog("update-- incorrect number of flash images (%d) in this archive\n",
                        descriptors.count());
            throw KxERRFAIL;
        }
        for (int i = 0; i < descriptors.count(); ++i) {
            const DataInfo& info = descriptors.at(i);
            std::printf("chunk[%d] : type %d, version 0x%x, offset %d, length %d\n", i, int(info.type),
                        info.version, int(info.offset), int(info.length));
        }
        std::fflush(stdout);
        result = readImageData(m_archive, m_archiveSize, &header, &image, &imageSize);
        // The image may be non-null even here, when the stored body was read but did not inflate;
        // the cleanup below frees it.
        if (result < 0) {
            KxUpdateLog("update-- failed to get the image\n");
            throw result;
        }
        // A descriptor must name bytes inside the data, or the transfer would read past it.
        bool slicesInside = true;
        for (int i = 0; i < descriptors.count(); ++i) {
            const DataInfo& info = descriptors.at(i);
            // The sum is made in 64 bits: offset 0xFFFFFFFF with length 2 would wrap to 1 in 32
            // bits and pass. A slice ending exactly at imageSize is accepted.
            slicesInside = slicesInside && std::uint64_t(info.offset) + info.length <= imageSize;
        }
        if (image == nullptr || imageSize == 0 || !slicesInside) {
            KxUpdateLog("update-- invalid image\n");
            throw KxERRFAIL;
        }
        result = transferImage(image, imageSize, descriptors);
        if (result < 0) {
            throw result;
        }
    } catch (KxErr error) {
        KxUpdateLog("update-- Update FAILED, KxErr %d\n", error);
        // Keeps the code that was thrown, while an exception of another type becomes KxERRFAIL.
        result = error;
    } catch (...) {
        KxUpdateLog("update-- Update FAILED, ... %d\n", -1);
        result = KxERRFAIL;
    }
    // The image is freed and the transfer ended before the end state is sent, so a listener
    // reacting to that state finds both already done.
    freeImage(image);
    endTransfer();
    sendState(result >= 0 ? kUpdateComplete : kUpdateFailed);
    return result;
}
