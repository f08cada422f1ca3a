#pragma once
// The process-wide registry of worker threads: every start makes a new system thread with a pool
// id (1, 2, ... never reused); others can ask a thread to stop and join it with a time-out. A
// thread and the pool share the thread's record, so neither a join that timed out nor the
// pool's teardown frees anything a still-running thread uses.

#include "foundation/KxErr.h"

#include <cstdint>
#include <memory>

class KxThreadPool {
public:
    using ThreadProc = std::int32_t (*)(void* argument);

    class IThreadEntry {
    public:
        virtual ~IThreadEntry() = default;
        virtual std::int32_t run(void* argument) = 0;
    };

    virtual ~KxThreadPool();
    KxThreadPool(const KxThreadPool&) = delete;
    KxThreadPool& operator=(const KxThreadPool&) = delete;

    // Made on first use; destroyInstance deletes it at shutdown.
    static KxThreadPool* instance();
    static void destroyInstance();

    // True when the thread was started; its pool id goes to *id when id is not null.
    bool startThread(ThreadProc function, void* argument, unsigned* id);
    bool startThread(IThreadEntry* entry, void* argument, unsigned* id);

    // The thread's own result once it ended within the time-out (milliseconds, -1 without
    // limit), and the thread is forgotten; -1 for an id that is not registered,
    // KxERR_THREAD_JOIN_PENDING while another join waits, KxERR_THREAD_JOIN_TIMEOUT when the
    // thread still runs (it stays registered).
    KxErr join(unsigned id, std::int32_t milliseconds);

    // Cooperative cancelling: the thread body polls the flag. Unknown ids are ignored (false).
    void requestCancel(unsigned id);
    bool isCancelRequested(unsigned id);

    // Forgets a thread; an unknown id is ignored.
    void removeThread(unsigned id);

private:
    struct Private;
    struct THREADINFO;

    KxThreadPool();
    bool start(std::shared_ptr<THREADINFO> info, unsigned* id);
    // The entry of every pool thread; its argument is a heap copy of the record's reference.
    static std::uint32_t threadMain(void* parameter);

    Private* m_d;
};

// Marks the calling thread as the main thread; KxIsMainThread tells whether the caller is it.
void KxSetMainThread();
bool KxIsMainThread();

void KxSleep(std::int32_t milliseconds);

struct KxTimeVal {
    std::int32_t tv_sec;
    std::int32_t tv_usec;
};

// The current time as seconds since 1970-01-01 00:00 UTC and microseconds; 0 (nothing for null).
int KxGetTimeOfDay(KxTimeVal* time);
