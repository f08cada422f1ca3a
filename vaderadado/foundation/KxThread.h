#pragma once
// One worker thread as its owner holds it, run through the thread manager.

#include "vaderadado/foundation/KxThreadManager.h"

namespace kxdrv {

class KxThread {
public:
    KxThread(KxThreadFunction function, void* argument) : m_function(function), m_argument(argument) {}
    // Stops the thread, giving it 5000 ms.
    virtual ~KxThread();
    KxThread(const KxThread&) = delete;
    KxThread& operator=(const KxThread&) = delete;

    virtual bool isRunning() const;
    virtual KxResult start();
    virtual KxResult stop();
    // The thread function's result when it ended in time; KX_E_TIMEOUT when it had to be ended.
    virtual KxResult stop(std::uint32_t timeoutMs);
    virtual std::uint32_t threadId() const { return m_threadId; }

private:
    KxThreadFunction m_function;
    void* m_argument;
    std::uint32_t m_threadId = 0;
};

} // namespace kxdrv
