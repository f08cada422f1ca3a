/*
 * Claims one slot of a named Win32 semaphore in the constructor and gives it back in the
 * destructor. The semaphore has a single slot, so a second holder of the same name finds it taken
 * and reports itself as running.
 */
#include "updater/app/SingleApplicationInstance.h"

#include "platform/win32/WinHandle.h"
#include "platform/win32/WinSync.h"

struct SingleApplicationInstance::Private {
    HANDLE semaphore = nullptr;
    bool held = false;
};

SingleApplicationInstance::SingleApplicationInstance(const std::string& key)
    : d(std::make_shared<Private>()) {
    const std::u16string name(key.begin(), key.end());
    d->semaphore = CreateSemaphoreW(nullptr, 1, 1, name.c_str());
    if (d->semaphore != nullptr) {
        // The zero timeout makes this a try: a taken slot leaves held false at once.
        d->held = WaitForSingleObject(d->semaphore, 0) == WAIT_OBJECT_0;
    }
}

SingleApplicationInstance::~SingleApplicationInstance() {
    if (d->semaphore == nullptr) {
        return;
    }
    // Only a taken semaphore is given back; releasing one held elsewhere would free a second slot.
    if (d->held) {
        ReleaseSemaphore(d->semaphore, 1, nullptr);
    }
    CloseHandle(d->semaphore);
}

bool SingleApplicationInstance::isRunning() const {
    return !d->held;
}
