/*
 * Runs one update over a unit's bus connection on a thread of its own. startUpdate stores the
 * arguments and starts the thread, which reaches run() through threadEntry and UpdateProc. There
 * the flash archive is unpacked, its image is loaded as an image archive, and the update library
 * works on the unit through a small table of stream functions. Returned failures and exceptions
 * end up as one result code, and report() passes states and progress to the caller's callback on
 * that thread; start failures are reported on the caller's thread instead. The thread handle lives
 * on until join(), release() or the destructor.
 */
#include "updater/engines/KxBspUpdateEngine.h"

#include "devlib/bus/BspConnection.h"
#include "devlib/bus/BspThread.h"
#include "devlib/bus/MsgRouter.h"
#include "foundation/KxArray.h"
#include "platform/win32/WinThread.h"
#include "platform/win32/WinTime.h"
#include "updater/engines/KxGenericUpdateEngine.h"
#include "updater/engines/KxUUEException.h"
#include "updater/engines/KxUUEImageArchive.h"
#include "updater/engines/KxUUEUpdateEngine.h"
#include "updater/engines/internal/KxUpdateLog.h"

#include <atomic>
#include <exception>

namespace {

constexpr std::int32_t kNoStream = -30;
// Result for an archive of another product, or one whose descriptor count is not exactly one.
constexpr std::int32_t kWrongArchive = -3000;

// The update library's stream over the bus connection: whole lengths or a failure.
std::int32_t streamRead(void* context, void* buffer, std::uint32_t length) {
    const std::int32_t count = static_cast<std::int32_t>(length);
    const std::int32_t result = BspConnection_Read(static_cast<BspConnection*>(context), buffer, count);
    // A short read becomes kBspFailed: 10 bytes where 16 were asked fail, while a negative result
    // keeps its own code.
    return result == count ? result : (result < 0 ? result : kBspFailed);
}

std::int32_t streamWrite(void* context, const void* buffer, std::uint32_t length) {
    return BspConnection_Write(static_cast<BspConnection*>(context), buffer,
                               static_cast<std::int32_t>(length));
}

std::int32_t streamFlush(void* context, std::int32_t mode) {
    return BspConnection_Flush(static_cast<BspConnection*>(context), mode != 0);
}

// The entries are matched by position; the third slot stays null because this stream has no
// function for it.
constexpr KxUUE::IoStreamFunctions kStreamFunctions = {streamRead, streamWrite, nullptr, streamFlush};

std::int32_t threadEntry(void* engine) {
    return KxBspUpdateEngine::UpdateProc(engine);
}

} // namespace

// The engine's progress: one phase, done / total within it.
class VexplayProgressGlue : public KxUUE::IProgress {
public:
    explicit VexplayProgressGlue(KxBspUpdateEngine* engine) : m_engine(engine) {}

    void progress(std::uint64_t done, std::uint64_t total, bool indeterminate) override {
        // An indeterminate step has no fraction to report, so the callback simply keeps the last
        // value it was given.
        if (indeterminate) {
            return;
        }
        // A total of 0 counts as no progress rather than dividing by it. With phase index 1 of 4
        // and 50 of 200 done, the value reported is (1 + 0.25) / 4 = 0.3125.
        const double part = total > 0 ? static_cast<double>(done) / static_cast<double>(total) : 0.0;
        m_engine->report(KxBspUpdateEngine::kUpdateProgress,
                         static_cast<float>((m_phaseIndex + part) / m_phaseCount), 0);
    }
    void message(const char* text) override { KxUpdateLog("%s\n", text); }
    void setPhase(int index, int count) override {
        m_phaseIndex = index;
        // Keeps the divisor in progress() at 1 or more.
        m_phaseCount = count > 0 ? count : 1;
    }
    // The library is never asked to cancel by this route; abort() stops a running update by
    // failing its connection.
    bool isCancelled() override { return false; }

private:
    KxBspUpdateEngine* m_engine;
    int m_phaseCount = 1;
    int m_phaseIndex = 0;
};

KxBspUpdateEngine::KxBspUpdateEngine(std::uint32_t productId) : m_productId(productId) {
    // Remembered so that the destructor calls MsgRouter_Term only for an initialisation that
    // succeeded.
    m_routerHeld = MsgRouter_Init(kBspRouterAddress) == 0;
}

KxBspUpdateEngine::~KxBspUpdateEngine() {
    // The thread must end before the router reference goes back, since run() may still be using
    // the bus.
    if (m_thread != nullptr) {
        BspThread_Destroy(m_thread);
        m_thread = nullptr;
    }
    if (m_routerHeld) {
        MsgRouter_Term();
    }
}

bool KxBspUpdateEngine::onOwnThread() const {
    // The handle is tested first because m_threadId keeps its old value after a thread has been
    // joined.
    return m_thread != nullptr && m_threadId == GetCurrentThreadId();
}

void KxBspUpdateEngine::report(std::int32_t state, float progress, std::int32_t result) {
    if (m_callback != nullptr) {
        m_callback(state, progress, result, m_user);
    }
}

KxErr KxBspUpdateEngine::startUpdate(BspConnection* stream, BspUpdateCallback callback, void* user,
                                     const void* archive, std::uint32_t size) {
    // Stored before the checks and before the thread starts: report() needs the callback even for
    // a refused start, and run() reads the rest without further hand-over.
    m_stream = stream;
    m_callback = callback;
    m_user = user;
    m_archive = archive;
    m_archiveSize = size;
    if (archive == nullptr || size == 0 || stream == nullptr) {
        report(kUpdateError, 0, -1);
        return 0;
    }
    const std::int32_t created = BspThread_Create(&m_thread, nullptr);
    if (created != 0) {
        m_thread = nullptr;
        report(kUpdateError, 0, -2);
        return created;
    }
    // m_thread is already set at this point, so onOwnThread() can recognise the new thread from
    // its first callback. If the start fails, the handle is destroyed and cleared so that the
    // destructor does not destroy it again.
    if (BspThread_Start(m_thread, threadEntry, this) != 0) {
        BspThread_Destroy(m_thread);
        m_thread = nullptr;
        report(kUpdateError, 0, -3);
        return -1;
    }
    return 0;
}

void KxBspUpdateEngine::join() {
    // The callbacks of the end states come from the engine's own thread, which cannot wait for
    // itself; the destructor joins it later.
    if (m_thread == nullptr || onOwnThread()) {
        return;
    }
    BspThread_Destroy(m_thread);
    m_thread = nullptr;
}

void KxBspUpdateEngine::release() {
    join();
    // In an end-state callback join() returns without waiting, but by then run() has finished
    // reading the archive.
    m_archive = nullptr;
    m_archiveSize = 0;
}

void KxBspUpdateEngine::abort() {
    // Does nothing once run() has cleared m_stream.
    if (BspConnection* stream = m_stream) {
        BspConnection_Abort(stream);
    }
}

std::int32_t KxBspUpdateEngine::UpdateProc(void* engine) {
    return static_cast<KxBspUpdateEngine*>(engine)->run();
}

std::int32_t KxBspUpdateEngine::run() {
    // Recorded before the first report, because a callback may call join() or release() at once.
    m_threadId = GetCurrentThreadId();
    KxUpdateLog("update-- KxBspUpdateEngine::UpdateProc() - top\n");
    report(kUpdateStarted, 0, 0);
    if (m_stream == nullptr) {
        report(kUpdateFailed, 0, kNoStream);
        return kNoStream;
    }
    FlashArchiveHeader header{};
    KxArray<DataInfo> descriptors;
    // Declared outside the try block so that freeImage() below also reaches it after an exception.
    std::uint8_t* image = nullptr;
    std::uint32_t imageSize = 0;
    std::int32_t result = 0;
    bool timed = false;
    ULONGLONG started = 0;
    try {
        // The flash archive's readers are the generic engine's; it serves here only as the reader.
        KxGenericUpdateEngine reader(m_productId);
        const KxErr read =
            reader.readFlashArchive(m_archive, m_archiveSize, &header, &descriptors, &image, &imageSize);
        if (read < 0) {
            throw read;
        }
        // The product is checked before anything is sent to the unit.
        if (header.productId != m_productId) {
            KxUpdateLog("update-- supplied flash archive id 0x%x is not for this product 0x%x\n",
                        header.productId, m_productId);
            throw kWrongArchive;
        }
        if (descriptors.count() != 1) {
            throw kWrongArchive;
        }
        KxUUE::ImageArchive archive;
        KxUUE::InStreamGlue in(image, imageSize);
        archive.read(in);
        // Timing starts after the archives have been parsed, so the logged duration covers the
        // update procedure alone. A failure before this point leaves timed false and logs no
        // duration.
        started = GetTickCount64();
        timed = true;
        KxUUE::UpdateOptions options{};
        options.allowDowngrade = 1;
        options.maxChunkBytes = kMaxChunkBytes;
        VexplayProgressGlue glue(this);
        const KxUUE::IoStream stream{&kStreamFunctions, m_stream.load()};
        const KxUUE::UUEResult outcome = KxUUE::update(archive, &stream, options, &glue);
        if (KxUUE::isFailure(outcome.result)) {
            // Turned into an exception so that a returned failure takes the same path to logging
            // and reporting as a thrown one.
            throw KxUUE::UUEResultEx(outcome);
        }
        KxUpdateLog("update-- Update SUCCESS\n");
        result = 0;
    } catch (const KxUUE::DeviceException& e) {
        result = static_cast<std::int32_t>(e.deviceResult());
        KxUpdateLog("update-- Update FAILED, KxUUE::DeviceException %d\n", result);
    } catch (const KxUUE::UpdateException& e) {
        result = static_cast<std::int32_t>(e.code());
        KxUpdateLog("update-- Update FAILED, KxUUE::UpdateException %d\n", result);
    } catch (const KxUUE::UUEResultEx& e) {
        // Before std::exception, which it derives from: its own result is the one to report.
        result = static_cast<std::int32_t>(e.outcome().result);
        KxUpdateLog("update-- Update FAILED, KxUUE::UUEResultEx %d\n", result);
    } catch (const std::exception&) {
        result = -1;
        KxUpdateLog("update-- Update FAILED, std::exception %d\n", result);
    } catch (KxErr error) {
        result = error;
        KxUpdateLog("update-- Update FAILED, KxErr %d\n", result);
    } catch (...) {
        result = -1;
        KxUpdateLog("update-- Update FAILED, ... %d\n", result);
    }
    if (timed) {
        const ULONGLONG seconds = (GetTickCount64() - started) / 1000;
        KxUpdateLog("update-- duration: %d minutes, %d seconds\n", static_cast<int>(seconds / 60),
                    static_cast<int>(seconds % 60));
    }
    // After success the connection is aborted and closed here; after a failure only the pointer to
    // it is dropped.
    if (BspConnection* connection = m_stream.load(); result == 0 && connection != nullptr) {
        BspConnection_Abort(connection);
        BspConnection_Close(connection);
    }
    m_stream = nullptr;
    KxUpdateLog("update-- MsgPort_Stream_Close() completed\n");
    KxGenericUpdateEngine::freeImage(image);
    // The end state comes last: the device may release the engine from inside the callback.
    if (result == static_cast<std::int32_t>(KxUUE::kResultCancelled)) {
        KxUpdateLog("update-- signalling kUpdateCancelled\n");
        report(kUpdateCancelled, 0, result);
    } else if (result != 0) {
        // Any other non-zero result counts as a failure, positive values included.
        KxUpdateLog("update-- signalling kUpdateFailed\n");
        report(kUpdateFailed, 0, result);
    } else {
        KxUpdateLog("update-- signalling kUpdateComplete\n");
        report(kUpdateComplete, 0, 0);
    }
    // After the end-state callback only this local is read, so nothing depends on members the
    // callback may have changed.
    return result;
}
