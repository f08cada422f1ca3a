/*
 * Brings an archive into a device: for each node, update() opens a session on a new UpdateDevice,
 * picks the images that apply, sends them chunk by chunk and closes the session. UpdateEngine
 * keeps the session between these calls, with a borrowed device pointer and the image information
 * that selection and transfer both look up. The order is beginSession, selectImages, updateImage
 * for each chosen image, endSession. After a failure, abort must come before the device is
 * destroyed, because ending a session that is still open talks to it.
 */
#include "updater/engines/KxUUEUpdateEngine.h"

#include "updater/engines/KxUUEException.h"
#include "updater/engines/internal/KxUpdateLog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace KxUUE {

namespace {

constexpr std::uint32_t kStateBlocked = 3;
constexpr std::uint32_t kStateMustUpdate = 4;
constexpr std::uint32_t kStateMustUpdateToo = 5;
constexpr std::uint32_t kKindSeven = 7;

// The exchange is judged first, since the device's result means nothing if the reply did not
// arrive. Only codes with the top bit set throw: 1 passes, 0x80000006 does not.
void checkCommand(std::uint32_t result, std::uint32_t deviceResult, const char* what) {
    if (isFailure(result)) {
        throw UpdateException(result, what);
    }
    if (isFailure(deviceResult)) {
        throw DeviceException(deviceResult);
    }
}

// Cancelling takes effect only where this is called; without a progress object an update cannot be
// cancelled.
void throwIfCancelled(IProgress* progress) {
    if (progress != nullptr && progress->isCancelled()) {
        throw UpdateException(kResultCancelled, "Update cancelled");
    }
}

void tell(IProgress* progress, const char* text) {
    if (progress != nullptr) {
        progress->message(text);
    }
}

void advance(IProgress* progress, std::uint64_t done, std::uint64_t total, bool indeterminate) {
    if (progress != nullptr) {
        progress->progress(done, total, indeterminate);
    }
}

// The order of the tests is the rule: a blocked image is never taken, kind seven depends on its
// option alone and ignores versions, and a gated image needs both its option and the version test.
bool shouldUpdate(const ImageInfo& device, const ImageArchive::Image& image, const UpdateOptions& options) {
    KxUpdateLog("Version comparison - Archive[%d] 0x%08x : Device 0x%08x\n", int(image.id), image.version,
                device.version);
    // An equal version counts as newer, so the same image is sent again.
    const bool newer = image.version >= device.version || options.allowDowngrade != 0;
    if (device.state == kStateBlocked) {
        return false;
    }
    if (device.kind == kKindSeven) {
        return options.updateKindSeven != 0;
    }
    if (device.gated == 0) {
        return newer;
    }
    return options.allowGated != 0 && newer;
}

// The running sums: a += word, then b += a, wrapping. Whole groups of 16 words go through 16
// lanes held in four vectors with additions only (p sums each lane, q sums p after every group),
// which gives b = 16 * sum(q) - sum(lane * p[lane]) for those words; the rest continue one by one.
using Lanes = std::uint32_t __attribute__((vector_size(16)));

// Four words of each size, as a vector to widen to 32-bit lanes.
template <typename W> struct FourWords;
template <> struct FourWords<std::uint8_t> { using Type = std::uint8_t __attribute__((vector_size(4))); };
template <> struct FourWords<std::uint16_t> { using Type = std::uint16_t __attribute__((vector_size(8))); };
template <> struct FourWords<std::uint32_t> { using Type = std::uint32_t __attribute__((vector_size(16))); };

// For 16 words of value 1, each lane ends with p = 1 and q = 1, so a is 16 and b is the sum of 16
// - lane, 136, the same as 1 + 2 + ... + 16.
template <typename T>
void sums(const std::uint8_t* bytes, std::uint32_t count, std::uint32_t* a, std::uint32_t* b) {
    using Words = typename FourWords<T>::Type;
    constexpr std::uint32_t kVectors = 4;
    constexpr std::uint32_t kLanes = 4 * kVectors;
    Lanes p[kVectors] = {};
    Lanes q[kVectors] = {};
    // A count of 35 puts 32 words through the lanes and leaves 3 for the last loop.
    const std::uint32_t grouped = count - count % kLanes;
    for (std::uint32_t i = 0; i < grouped; i += kLanes) {
        const std::uint8_t* group = bytes + std::size_t(i) * sizeof(T);
        for (std::uint32_t v = 0; v < kVectors; ++v) {
            Words words;
            // Copied rather than cast, because the bytes need not be aligned for a vector.
            std::memcpy(&words, group + v * sizeof(Words), sizeof(Words));
            p[v] += __builtin_convertvector(words, Lanes);
            // Must follow the addition to p, so that a group's words are counted once for their
            // own group and once for every later one.
            q[v] += p[v];
        }
    }
    std::uint32_t sum = 0;
    std::uint32_t running = 0;
    for (std::uint32_t lane = 0; lane < kLanes; ++lane) {
        sum += p[lane / 4][lane % 4];
        // Unsigned arithmetic wraps, so the result equals the one-by-one sum modulo 2^32 even if a
        // step overflows.
        running += kLanes * q[lane / 4][lane % 4] - lane * p[lane / 4][lane % 4];
    }
    // Carries on from both sums, which is why the lanes are folded together first.
    for (std::uint32_t i = grouped; i < count; ++i) {
        T word;
        std::memcpy(&word, bytes + std::size_t(i) * sizeof(T), sizeof(T));
        sum += word;
        running += sum;
    }
    *a = sum;
    *b = running;
}

} // namespace

// The words 1, 2, 3 give A = 6 and B = 1 + 3 + 6 = 10. The order of the words changes B but not A.
// A word size other than 1, 2 or 4 leaves both at 0.
void checksum(const void* words, std::uint32_t wordSize, std::uint32_t wordCount, std::uint32_t* checksumA,
              std::uint32_t* checksumB) {
    const auto* bytes = static_cast<const std::uint8_t*>(words);
    *checksumA = 0;
    *checksumB = 0;
    switch (wordSize) {
    case 1:
        sums<std::uint8_t>(bytes, wordCount, checksumA, checksumB);
        break;
    case 2:
        sums<std::uint16_t>(bytes, wordCount, checksumA, checksumB);
        break;
    case 4:
        sums<std::uint32_t>(bytes, wordCount, checksumA, checksumB);
        break;
    default:
        break;
    }
}

// Closes a session still open, so the device must be alive at this point unless the session was
// aborted.
UpdateEngine::~UpdateEngine() {
    endSession();
}

// Ends an earlier session, then queries, reads the summary, opens the session and collects the
// image information. Query failures are returned, later ones are thrown; callers have to handle
// both.
std::uint32_t UpdateEngine::beginSession(IDevQueryInterface* device, const UpdateOptions& /*options*/) {
    endSession();
    m_session = std::make_unique<Session>();
    Session& session = *m_session;
    std::uint32_t result = device->query(&session.query);
    // Only a reply with unusable widths is asked for again, and only once.
    if (result == kResultInvalidQueryReply) {
        result = device->query(&session.query);
    }
    if (isFailure(result)) {
        return result;
    }
    if (session.query.interfaceVersion > 1) {
        return kResultInvalidQueryReply;
    }
    session.device = device->getUpdateInterface(session.query.interfaceVersion);
    result = session.device->getSummary(&session.summary);
    if (isFailure(result)) {
        throw UpdateException(result, "Summary request failed");
    }
    std::uint32_t deviceResult = 0;
    result = session.device->openSession(&deviceResult);
    checkCommand(result, deviceResult, "Open session failed");
    // Set only after the device has accepted, so that a session that failed to open is not sent a
    // close command.
    session.open = true;
    for (std::uint32_t index = 0; index < session.summary.imageCount; ++index) {
        ImageInfo info;
        result = session.device->getImageInfo(index, &info);
        if (isFailure(result)) {
            throw UpdateException(result, "Image information request failed");
        }
        // The device's index serves as the image ID that archive images are matched against.
        session.images[index] = info;
    }
    return kResultSuccess;
}

// Images the device must have come first and skip the version test; the others follow in archive
// order if shouldUpdate agrees. The first pass removes what it takes from the caller's work list,
// so that the second does not choose it again.
std::uint32_t UpdateEngine::selectImages(ImageList& work, ImageList* chosen, const UpdateOptions& options) {
    if (!m_session) {
        return kResultNoSession;
    }
    chosen->clear();
    for (const auto& [index, info] : m_session->images) {
        if (info.state != kStateMustUpdate && info.state != kStateMustUpdateToo) {
            continue;
        }
        const std::uint32_t id = index;
        auto found =
            std::find_if(work.begin(), work.end(), [id](const auto* image) { return image->id == id; });
        if (found != work.end()) {
            // Taken before the erase, which makes the iterator invalid.
            chosen->push_back(*found);
            work.erase(found);
        }
    }
    std::uint32_t result = kResultSuccess;
    for (const ImageArchive::Image* image : work) {
        auto device = m_session->images.find(image->id);
        if (device == m_session->images.end()) {
            // An unknown image is reported but does not stop the others; the code is not a
            // failure.
            result = kResultUnknownImage;
        } else if (shouldUpdate(device->second, *image, options)) {
            chosen->push_back(image);
        }
    }
    return result;
}

// Negotiates, starts, sends the words and ends the image. The words come from data; image supplies
// only the description. Failures after the session check are thrown, so a partly sent image leaves
// by exception.
std::uint32_t UpdateEngine::updateImage(const ImageArchive::Image& image, InStream& data,
                                        const UpdateOptions& options, IProgress* progress) {
    if (!m_session) {
        return kResultNoSession;
    }
    IDevUpdateInterface_V1* device = m_session->device;
    advance(progress, 0, 1, true);
    tell(progress, "Preparing update");
    auto found = m_session->images.find(image.id);
    if (found == m_session->images.end()) {
        throw UpdateException(kResultFailure, "Invalid image ID in update archive");
    }
    const ImageInfo& info = found->second;
    if (image.wordSize != info.wordSize) {
        throw UpdateException(kResultFailure, "Image word size mismatch");
    }
    const std::uint32_t wordSize = image.wordSize;

    tell(progress, "Negotiating update");
    throwIfCancelled(progress);
    NegotiationRequest request;
    request.id = image.id;
    // The option sets bit 0 on top of the archive's flags: 0x4 becomes 0x5.
    request.flags = image.flags | (options.negotiationFlag != 0 ? 1u : 0u);
    request.wordCount = image.wordCount;
    request.param0 = image.param0;
    request.param1 = image.param1;
    Constraints constraints;
    std::uint32_t result = device->negotiate(request, &constraints);
    // A refusal by the device also lands here, with kResultCancelled as its code; the text tells
    // it apart from a cancel through progress.
    if (isFailure(result)) {
        throw UpdateException(result, "Negotiation failed");
    }

    tell(progress, "Starting update");
    throwIfCancelled(progress);
    std::uint32_t deviceResult = 0;
    result = device->start(&deviceResult);
    checkCommand(result, deviceResult, "Start failed");

    // Words of size 0 (an empty image of an empty device image) make no chunk at all.
    const std::uint32_t byteWords = wordSize == 0 ? 0 : options.maxChunkBytes / wordSize;
    // The smaller limit wins: 1026 bytes of 4-byte words allow 256 words, and a device limit of
    // 100 makes it 100.
    const std::uint32_t chunkWords = std::min(byteWords, constraints.maxChunkSize);
    char text[128];
    std::snprintf(text, sizeof text, "constraints.maxChunkSize %d, %d\n", int(constraints.maxChunkSize),
                  int(byteWords));
    tell(progress, text);
    // The chunk's fields (four of at most 4 bytes) go in front of its words.
    constexpr std::uint32_t kHeadroom = 16;
    // One buffer serves all chunks, which is why no chunk may exceed chunkWords.
    std::vector<std::uint8_t> buffer(kHeadroom + std::size_t(chunkWords) * wordSize);
    std::uint8_t* words = buffer.data() + kHeadroom;

    std::uint32_t remaining = image.wordCount;
    std::snprintf(text, sizeof text, "Sending update, %d words\n", int(remaining));
    tell(progress, text);
    advance(progress, 0, remaining, false);
    std::uint64_t done = 0;
    std::uint32_t index = 0;
    std::uint32_t nextChunkWords = 0;
    // An image of no words skips the loop but is still started and ended on the device.
    while (remaining > 0) {
        std::uint32_t n = nextChunkWords != 0 ? nextChunkWords : chunkWords;
        // The device may ask for a smaller next chunk, and 0 leaves the size to chunkWords. Its
        // wish is cut to the words left and to the buffer: 250 words at 100 per chunk go as 100,
        // 100 and 50.
        n = std::min({n, remaining, chunkWords});
        const std::int64_t got = data.read(words, wordSize, n);
        // Also the way out when the chunk size is 0: nothing is read, and the update fails instead
        // of looping forever.
        if (got <= 0) {
            throw UpdateException(kResultFailure, "Stream read failed (error)");
        }
        if (got < std::int64_t(n)) {
            throw UpdateException(kResultFailure, "Stream read failed (count mismatch)");
        }
        ChunkRecord chunk;
        chunk.index = index;
        chunk.wordSize = wordSize;
        chunk.wordCount = n;
        chunk.words = words;
        chunk.headroom = kHeadroom;
        checksum(words, wordSize, n, &chunk.checksumA, &chunk.checksumB);
        result = device->sendChunk(chunk, &deviceResult, &nextChunkWords);
        done += n;
        remaining -= n;
        advance(progress, done, image.wordCount, false);
        // Asked before the chunk's result is checked, so a cancel is reported as such even if that
        // chunk failed too.
        throwIfCancelled(progress);
        checkCommand(result, deviceResult, "Chunk transfer failed");
        ++index;
    }

    advance(progress, 0, 1, true);
    tell(progress, "Ending update");
    result = device->endImage(&deviceResult);
    checkCommand(result, deviceResult, "End of image failed");
    return result;
}

// The close command goes out only for a session that was opened and not aborted. The session is
// dropped even when closing fails, and without a session the call returns kResultFailure.
std::uint32_t UpdateEngine::endSession() {
    if (!m_session) {
        return kResultFailure;
    }
    std::uint32_t result = kResultSuccess;
    if (m_session->open && !m_session->aborted) {
        m_session->open = false;
        OptionalValue request;
        request.present = 1;
        request.value = 0;
        OptionalValue reply;
        std::uint32_t deviceResult = 0;
        result = m_session->device->closeSession(request, &deviceResult, &reply);
    }
    m_session.reset();
    return result;
}

// Only sets a mark and sends nothing; the session stays until it is ended, but its device is no
// longer used.
void UpdateEngine::abort() {
    if (m_session) {
        m_session->aborted = true;
    }
}

// Nodes are handled in order and the first failure ends the update by exception, leaving earlier
// nodes applied. An archive without nodes returns kResultFailure, the starting value.
UUEResult update(const ImageArchive& archive, const IoStream* stream, const UpdateOptions& options,
                 IProgress* progress) {
    std::uint32_t result = kResultFailure;
    bool unknownImage = false;
    UpdateEngine engine;
    for (const auto& node : archive.nodes) {
        // A new device for each node starts again with the default widths, which its own query
        // then replaces.
        auto device = std::make_unique<UpdateDevice>(stream);
        try {
            std::uint32_t step = engine.beginSession(device.get(), options);
            if (isFailure(step)) {
                throw UUEResultEx(UUEResult{step, "Session could not begin"});
            }
            UpdateEngine::ImageList work;
            for (const auto& image : node->images) {
                // Borrowed pointers; the archive must stay unchanged while the update runs.
                work.push_back(image.get());
            }
            UpdateEngine::ImageList chosen;
            if (engine.selectImages(work, &chosen, options) == kResultUnknownImage) {
                unknownImage = true;
            }
            for (std::size_t i = 0; i < chosen.size(); ++i) {
                if (progress != nullptr) {
                    progress->setPhase(int(i), int(chosen.size()));
                }
                // The plain stream is used because loading has already put the words in host
                // order.
                MemoryInStream data(chosen[i]->data.data(), chosen[i]->data.size());
                step = engine.updateImage(*chosen[i], data, options, progress);
                if (isFailure(step)) {
                    throw UUEResultEx(UUEResult{step, "Image update failed"});
                }
            }
            result = engine.endSession();
            // Only after endSession, which still sends the close command through this device.
            device.reset();
            if (isFailure(result)) {
                throw UUEResultEx(UUEResult{result, "Session could not close"});
            }
        } catch (...) {
            // Must precede the reset: the engine outlives the device here, and its destructor
            // would otherwise send a close command through a destroyed object.
            engine.abort();
            device.reset();
            throw;
        }
    }
    // An unknown image in any node changes only a successful outcome.
    if (!isFailure(result) && unknownImage) {
        result = kResultUnknownImage;
    }
    return UUEResult{result, nullptr};
}

} // namespace KxUUE
