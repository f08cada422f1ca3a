/*
 * Forwards to the thread manager by id; an id of 0 means that no thread is held, and stop returns
 * KX_OK at once for it.
 */
#include "vaderadado/foundation/KxThread.h"

namespace kxdrv {

KxThread::~KxThread() {
    stop(5000);
}

bool KxThread::isRunning() const {
    return m_threadId != 0 && KxThreadManager::instance().isRunning(m_threadId);
}

KxResult KxThread::start() {
    return KxThreadManager::instance().start(m_function, m_argument, &m_threadId);
}

KxResult KxThread::stop() {
    return stop(5000);
}

KxResult KxThread::stop(std::uint32_t timeoutMs) {
    if (m_threadId == 0) {
        return KX_OK;
    }
    KxThreadManager& manager = KxThreadManager::instance();
    const KxResult result = manager.wait(m_threadId, timeoutMs);
    // A wait that timed out has given up its claim on the record, so terminate can take it.
    if (result == KX_E_TIMEOUT) {
        manager.terminate(m_threadId);
    }
    m_threadId = 0;
    return result;
}

} // namespace kxdrv
