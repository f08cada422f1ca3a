#pragma once
// The base of the archive-driven update engines: the product it serves, its listener, the flash
// archive ("FORM" "KxFF": "HEAD", one "dinf" per image, "data") and its readers, and the job that
// runs the transfer on a pool thread.

#include "foundation/KxArray.h"
#include "foundation/KxErr.h"
#include "updater/engines/UpdateEngineListener.h"

#include <cstdint>

// The "HEAD" chunk: words 0, 4, 8, 12, 16 and 36 in host order, the others as the file holds them.
struct FlashArchiveHeader {
    std::uint32_t reserved0;
    std::uint32_t reserved1;
    std::uint32_t productId;
    std::uint32_t compression; // 0 stored, 1 zlib
    std::uint32_t inflatedSize;
    std::uint32_t opaque0[4];
    std::uint32_t reserved2;
    std::uint32_t opaque1[3];
};

// One "dinf" chunk: an image inside the inflated data.
struct DataInfo {
    std::uint32_t type;
    std::uint32_t version;
    std::uint32_t offset;
    std::uint32_t length;
};

constexpr std::uint32_t kFlashArchiveHeaderSize = 52;
constexpr std::uint32_t kDataInfoSize = 16;

class KxGenericUpdateEngine {
public:
    explicit KxGenericUpdateEngine(std::uint32_t productId);
    virtual ~KxGenericUpdateEngine();
    KxGenericUpdateEngine(const KxGenericUpdateEngine&) = delete;
    KxGenericUpdateEngine& operator=(const KxGenericUpdateEngine&) = delete;

    virtual KxErr initialize();
    // -3 here; engines store the port and archive and start their job.
    virtual KxErr startUpdate(void* port, const void* archive, std::uint32_t size);
    virtual KxErr CancelUpdate();
    virtual KxErr reserved4();
    virtual KxErr reserved5();
    // The body of the job.
    virtual KxErr handleUpdateProcess();
    virtual void reportProgress(float fraction);
    virtual void setListener(UpdateEngineListener* listener);

    // The readers. An image buffer they give belongs to the caller (freeImage).
    virtual KxErr readHeader(const void* archive, std::uint32_t size, FlashArchiveHeader* header);
    virtual KxErr readChunkHeaders(const void* archive, std::uint32_t size, KxArray<DataInfo>* descriptors);
    virtual KxErr readImageData(const void* archive, std::uint32_t size, const FlashArchiveHeader* header,
                                std::uint8_t** image, std::uint32_t* imageSize);
    virtual KxErr readFlashArchive(const void* archive, std::uint32_t size, FlashArchiveHeader* header,
                                   KxArray<DataInfo>* descriptors, std::uint8_t** image,
                                   std::uint32_t* imageSize);
    static void freeImage(std::uint8_t* image);

    std::uint32_t productId() const { return m_productId; }
    unsigned jobId() const { return m_jobId; }

protected:
    // The common start: keeps the archive, -4 when the port, archive or size is missing, then
    // starts handleUpdateProcess on a pool thread (-1 when the pool refuses).
    KxErr startJob(bool portSet, const void* archive, std::uint32_t size);

    // The common thread body of the archive engines; transferImage does the device's part.
    KxErr runArchiveUpdate();
    virtual bool portsReady() const { return false; }
    virtual int requiredImageCount() const { return 1; }
    // image and size are the whole inflated data; the descriptors tell where each image lies
    // and have been checked to lie inside it.
    virtual KxErr transferImage(const std::uint8_t* image, std::uint32_t imageSize,
                                const KxArray<DataInfo>& descriptors);
    // Called before the end state goes out: what the engine's helpers use must be let go by then,
    // since the listener may free the port.
    virtual void endTransfer() {}

    UpdateEngineListener* m_listener = nullptr;
    std::uint32_t m_productId;
    const std::uint8_t* m_archive = nullptr;
    std::uint32_t m_archiveSize = 0;
    unsigned m_jobId = 0;

private:
    void sendState(UpdateEngineState state);
};
