#pragma once
// The process-wide registry of the driver-side worker threads: starts them, lets a caller wait
// for a thread's result with a time-out, and ends a thread that does not stop in time. Linux has
// no safe forced end of a thread: an ended thread is abandoned and runs on, and its record stays
// alive until it returns by itself.

#include "vaderadado/foundation/CriticalSection.h"
#include "vaderadado/foundation/Event.h"
#include "vaderadado/foundation/KxDrvResult.h"
#include "vaderadado/foundation/KxMap.h"

#include <atomic>
#include <cstdint>

namespace kxdrv {

using KxThreadFunction = std::uint32_t (*)(void* argument);

class KxThreadManager {
public:
    struct ThreadHolder;

    struct THREADINFO {
        std::uint32_t id = 0;
        std::uint8_t kind = 0;
        KxThreadFunction function = nullptr;
        void* argument = nullptr;
        Event doneEvent;
        std::atomic<std::uint32_t> result{KX_E_FAIL};
        std::atomic<bool> running{true};
        bool stopping = false;
        ThreadHolder* thread = nullptr;
        // The registry and the running thread each hold one.
        std::atomic<int> references{2};
    };

    // Made on the first call (which must not race another first call); destroyed with its module.
    static KxThreadManager& instance();

    KxResult start(KxThreadFunction function, void* argument, std::uint32_t* outId);
    bool isRunning(std::uint32_t id);
    // The thread function's result once it returned within the time-out (the record is then
    // released); KX_E_TIMEOUT when it did not.
    KxResult wait(std::uint32_t id, std::uint32_t timeoutMs);
    // Gives a thread that nobody waits for 100 ms, then abandons it and releases its record.
    void terminate(std::uint32_t id);
    // Ends every registered thread that nobody waits for as terminate does, in id order, and
    // releases its record; the manager stays usable and its ids keep counting.
    void shutdown();

private:
    KxThreadManager() = default;
    // With the lock held.
    void terminateLocked(THREADINFO* record);
    void releaseLocked(THREADINFO* record);

    CriticalSection m_lock;
    KxMap<std::uint32_t, THREADINFO*> m_registry;
    std::uint32_t m_nextId = 1;
};

} // namespace kxdrv
