/*
 * Counts the users of the 1 ms timer period: the first acquire begins it and the last release ends
 * it, all under one lock.
 */
#include "controlpanel/KxTimerResolution.h"

#include "platform/win32/WinMultimediaTimer.h"
#include "vaderadado/foundation/KxThreadManager.h"

#include <mutex>

namespace {

std::mutex gLock;
int gReferences = 0;
// Set while this count holds the period.
unsigned gFlags = 0;

} // namespace

namespace KxTimerResolution {

void acquire() {
    std::lock_guard<std::mutex> lock(gLock);
    if (gReferences++ == 0) {
        timeBeginPeriod(1);
        gFlags = 1;
    }
}

void release() {
    std::lock_guard<std::mutex> lock(gLock);
    // A release without a matching acquire is ignored, so the count never goes below zero.
    if (gReferences == 0) {
        return;
    }
    if (--gReferences == 0) {
        // The thread manager is shut down while the period still holds.
        kxdrv::KxThreadManager::instance().shutdown();
        if (gFlags != 0) {
            timeEndPeriod(1);
            gFlags = 0;
        }
    }
}

int references() {
    std::lock_guard<std::mutex> lock(gLock);
    return gReferences;
}

} // namespace KxTimerResolution
