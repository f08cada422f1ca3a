#include "vaderadado/foundation/KxThread.h"

namespace kxdrv {

KxThread::~KxThread() {
    stop(5000);
}

bool KxThread::isRunning() const {
    return threadId_ != 0 && KxThreadManager::instance().isRunning(threadId_);
}

KxResult KxThread::start() {
    return KxThreadManager::instance().start(function_, argument_, &threadId_);
}

KxResult KxThread::stop() {
    return stop(5000);
}

KxResult KxThread::stop(std::uint32_t timeoutMs) {
    if (threadId_ == 0) {
        return KX_OK;
    }
    KxThreadManager& manager = KxThreadManager::instance();
    const KxResult result = manager.wait(threadId_, timeoutMs);
    if (result == KX_E_TIMEOUT) {
        manager.terminate(threadId_);
    }
    threadId_ = 0;
    return result;
}

} // namespace kxdrv
