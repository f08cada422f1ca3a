#pragma once
// The update procedure: per archive node a session with the device (query, summary, image
// table), the choice of images, each image negotiated, started, sent in checksummed chunks and
// ended, then the session closed.

#include "updater/engines/KxUUEImageArchive.h"
#include "updater/engines/KxUUEIoStream.h"
#include "updater/engines/KxUUEResult.h"
#include "updater/engines/KxUUEUpdateDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace KxUUE {

struct UpdateOptions {
    std::uint8_t allowDowngrade;
    std::uint8_t negotiationFlag;
    std::uint8_t allowGated;
    std::uint8_t updateKindSeven;
    std::uint8_t unused[8];
    std::uint32_t maxChunkBytes;
};

class IProgress {
public:
    virtual ~IProgress() = default;
    virtual void progress(std::uint64_t done, std::uint64_t total, bool indeterminate) = 0;
    virtual void message(const char* text) = 0;
    virtual void setPhase(int index, int count) = 0;
    virtual bool isCancelled() = 0;
};

// The two running sums of a chunk's words (word sizes 1, 2 and 4, host order; 0 and 0 for any
// other size), wrapping at 32 bits.
void checksum(const void* words, std::uint32_t wordSize, std::uint32_t wordCount, std::uint32_t* checksumA,
              std::uint32_t* checksumB);

class UpdateEngine {
public:
    using ImageList = std::vector<const ImageArchive::Image*>;

    UpdateEngine() = default;
    ~UpdateEngine();
    UpdateEngine(const UpdateEngine&) = delete;
    UpdateEngine& operator=(const UpdateEngine&) = delete;

    std::uint32_t beginSession(IDevQueryInterface* device, const UpdateOptions& options);
    // 1 when a work-list image has no device image; the chosen ones go to chosen.
    std::uint32_t selectImages(ImageList& work, ImageList* chosen, const UpdateOptions& options);
    std::uint32_t updateImage(const ImageArchive::Image& image, InStream& data, const UpdateOptions& options,
                              IProgress* progress);
    std::uint32_t endSession();
    void abort();

private:
    struct Session {
        IDevUpdateInterface_V1* device = nullptr;
        QueryReply query{};
        std::map<std::uint32_t, ImageInfo> images;
        Summary summary;
        bool open = false;
        bool aborted = false;
    };

    std::unique_ptr<Session> m_session;
};

// Brings every image of the archive that needs it into the device; throws UUEResultEx,
// UpdateException, DeviceException or a standard exception when the update fails.
UUEResult update(const ImageArchive& archive, const IoStream* stream, const UpdateOptions& options,
                 IProgress* progress);

} // namespace KxUUE
