#pragma once
// The floor unit's update engine: on a thread of the bus library it reads the flash archive,
// checks that it is meant for this product, loads the image archive its data holds and runs the
// update procedure over the unit's bus connection. It reports through a plain callback on its
// thread: 0 start failed, 1 started, 2 progress (0 to 1), 3 cancelled, 4 failed, 5 complete.

#include "foundation/KxErr.h"

#include <atomic>
#include <cstdint>

struct BspConnection;
struct BspThreadHandle;

using BspUpdateCallback = void (*)(std::int32_t state, float progress, std::int32_t result, void* user);

class KxBspUpdateEngine {
public:
    static constexpr std::int32_t kUpdateError = 0;
    static constexpr std::int32_t kUpdateStarted = 1;
    static constexpr std::int32_t kUpdateProgress = 2;
    static constexpr std::int32_t kUpdateCancelled = 3;
    static constexpr std::int32_t kUpdateFailed = 4;
    static constexpr std::int32_t kUpdateComplete = 5;

    static constexpr std::uint32_t kMaxChunkBytes = 32768;

    // Takes a reference on the bus router.
    explicit KxBspUpdateEngine(std::uint32_t productId);
    // Joins a thread still running, then gives the router reference back.
    ~KxBspUpdateEngine();
    KxBspUpdateEngine(const KxBspUpdateEngine&) = delete;
    KxBspUpdateEngine& operator=(const KxBspUpdateEngine&) = delete;

    // 0 when the thread runs. Without stream, archive or size: callback (0, 0, -1) and 0; the
    // thread handle or thread cannot be made: callback (0, 0, -2 or -3) and the failure. The
    // archive stays the caller's and must outlive the update.
    KxErr startUpdate(BspConnection* stream, BspUpdateCallback callback, void* user, const void* archive,
                      std::uint32_t size);
    // Waits for the thread to end; on the engine's own thread (from its callback) it does not wait.
    void join();
    // Forgets the archive; the thread is joined here, or by the destructor when this runs on the
    // engine's own thread.
    void release();
    // Fails the connection, so a transfer blocked on the unit ends at once.
    void abort();

    static std::int32_t UpdateProc(void* engine);

    std::uint32_t productId() const { return m_productId; }

private:
    bool onOwnThread() const;
    void report(std::int32_t state, float progress, std::int32_t result);
    std::int32_t run();

    // Read by abort on another thread.
    std::atomic<BspConnection*> m_stream{nullptr};
    std::uint32_t m_productId;
    BspUpdateCallback m_callback = nullptr;
    void* m_user = nullptr;
    const void* m_archive = nullptr;
    std::uint32_t m_archiveSize = 0;
    BspThreadHandle* m_thread = nullptr;
    unsigned long m_threadId = 0;
    bool m_routerHeld = false;

    friend class VexplayProgressGlue;
};
