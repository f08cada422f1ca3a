#include "vaderadado/library/Vaderadado.h"

#include "vaderadado/common/VaderadadoDevCaps.h"
#include "vaderadado/common/VaderadadoDeviceDescriptor.h"
#include "vaderadado/foundation/CriticalSection.h"
#include "vaderadado/foundation/CriticalSectionLock.h"
#include "vaderadado/library/VaderadadoDeviceManager_Win.h"
#include "vaderadado/library/internal/VaderadadoTrace.h"

#include <atomic>
#include <memory>
#include <new>

namespace {

// A leak checker's own call, present only when one runs in the process.
extern "C" void __lsan_ignore_object(const void* object) __attribute__((weak));

// The lock and the manager slot live for the process, never destroyed: a client may call in, or
// a thread of the library end, while the process ends. A module unloaded before then leaves them
// behind on purpose, so a leak checker is told so.
template <typename T> T* forTheProcess(T* object) {
    if (__lsan_ignore_object != nullptr) {
        __lsan_ignore_object(object);
    }
    return object;
}

kxdrv::CriticalSection& globalLock() {
    static auto* section = forTheProcess(new kxdrv::CriticalSection);
    return *section;
}

// Every call holds a share of the manager, so the last cleanup never destroys it under a call
// in flight: the call finishes on the shut-down manager and the last share goes with it. The
// slot itself is never destroyed, like the lock.
std::shared_ptr<VaderadadoDeviceManager>& managerSlot() {
    static auto* slot = forTheProcess(new std::shared_ptr<VaderadadoDeviceManager>);
    return *slot;
}

std::atomic<bool> gStarting{false};
std::int32_t gUseCount = 0;
std::atomic<std::uint32_t> gVersion{0};

std::shared_ptr<VaderadadoDeviceManager> manager() {
    std::shared_ptr<VaderadadoDeviceManager> current = std::atomic_load(&managerSlot());
    if (!current && gStarting.load()) {
        // A first initialisation is under way: its outcome is waited for.
        kxdrv::CriticalSectionLock lock(globalLock());
        current = std::atomic_load(&managerSlot());
    }
    return current;
}

VaderadadoResult traced(const char* function, VaderadadoResult result) {
    vaderadadoTrace("%s() - result 0x%08X", function, static_cast<unsigned>(result));
    return result;
}

void enter(const char* function) {
    vaderadadoTrace("%s() - enter", function);
}

} // namespace

VaderadadoResult VaderadadoInit() {
    enter(__func__);
    // The lock is held through the first initialisation, so that no other call sees a manager
    // that is still starting, or one whose start failed.
    kxdrv::CriticalSectionLock lock(globalLock());
    if (std::atomic_load(&managerSlot())) {
        ++gUseCount;
        return traced(__func__, VADERADADO_OK_NOTHING_NEW);
    }
    std::shared_ptr<VaderadadoDeviceManager> created;
    try {
        created = std::make_shared<VaderadadoDeviceManager_Win>();
    } catch (const std::bad_alloc&) {
        return traced(__func__, VADERADADO_ERR_FAIL);
    }
    gStarting = true;
    const VaderadadoResult result = created->initialize();
    if (vaderadadoFailed(result)) {
        // Undone at once: the next VaderadadoInit starts afresh and no cleanup is owed.
        created->shutdown();
        gStarting = false;
        return traced(__func__, result);
    }
    std::uint32_t version = 0;
    if (!vaderadadoFailed(created->readVersion(&version))) {
        gVersion = version;
    }
    gUseCount = 1;
    std::atomic_store(&managerSlot(), created);
    gStarting = false;
    return traced(__func__, result);
}

VaderadadoResult VaderadadoCleanup() {
    enter(__func__);
    // Destroyed after the lock, once no call in flight holds a share.
    std::shared_ptr<VaderadadoDeviceManager> ending;
    kxdrv::CriticalSectionLock lock(globalLock());
    if (!std::atomic_load(&managerSlot())) {
        return traced(__func__, VADERADADO_ERR_NOT_INITIALISED);
    }
    if (--gUseCount == 0) {
        ending = std::atomic_exchange(&managerSlot(), std::shared_ptr<VaderadadoDeviceManager>());
        ending->shutdown();
    }
    return traced(__func__, VADERADADO_OK);
}

VaderadadoResult VaderadadoGetVersion(std::uint32_t* version) {
    enter(__func__);
    if (version == nullptr) {
        return traced(__func__, VADERADADO_ERR_BAD_ARGUMENT);
    }
    *version = gVersion.load();
    return traced(__func__, VADERADADO_OK);
}

VaderadadoResult VaderadadoGetDescriptorCount(std::uint32_t* count, std::uint32_t* descriptorSize) {
    enter(__func__);
    if (count == nullptr || descriptorSize == nullptr) {
        return traced(__func__, VADERADADO_ERR_BAD_ARGUMENT);
    }
    *count = 0;
    *descriptorSize = 0;
    const std::shared_ptr<VaderadadoDeviceManager> current = manager();
    if (!current) {
        return traced(__func__, VADERADADO_ERR_NOT_INITIALISED);
    }
    return traced(__func__, current->getDescriptorCount(count, descriptorSize));
}

VaderadadoResult VaderadadoGetDescriptors(std::uint8_t* buffer, std::uint32_t byteLength) {
    enter(__func__);
    if (buffer == nullptr || byteLength == 0) {
        return traced(__func__, VADERADADO_ERR_BAD_ARGUMENT);
    }
    const std::shared_ptr<VaderadadoDeviceManager> current = manager();
    if (!current) {
        return traced(__func__, VADERADADO_ERR_NOT_INITIALISED);
    }
    return traced(__func__, current->getDescriptors(buffer, byteLength));
}

VaderadadoResult VaderadadoOpenPipe(std::uint32_t index, VaderadadoPipe* pipe) {
    enter(__func__);
    if (pipe == nullptr) {
        return traced(__func__, VADERADADO_ERR_BAD_ARGUMENT);
    }
    *pipe = nullptr;
    const std::shared_ptr<VaderadadoDeviceManager> current = manager();
    if (!current) {
        return traced(__func__, VADERADADO_ERR_NOT_INITIALISED);
    }
    return traced(__func__, current->openPipe(index, pipe));
}

VaderadadoResult VaderadadoClosePipe(VaderadadoPipe pipe) {
    enter(__func__);
    if (pipe == nullptr) {
        return traced(__func__, VADERADADO_ERR_BAD_ARGUMENT);
    }
    const std::shared_ptr<VaderadadoDeviceManager> current = manager();
    if (!current) {
        return traced(__func__, VADERADADO_ERR_NOT_INITIALISED);
    }
    return traced(__func__, current->closePipe(pipe));
}

VaderadadoResult VaderadadoGetApplicationId(VaderadadoPipe pipe, std::uint32_t* appId) {
    enter(__func__);
    if (pipe == nullptr || appId == nullptr) {
        return traced(__func__, VADERADADO_ERR_BAD_ARGUMENT);
    }
    const std::shared_ptr<VaderadadoDeviceManager> current = manager();
    if (!current) {
        return traced(__func__, VADERADADO_ERR_NOT_INITIALISED);
    }
    return traced(__func__, current->getApplicationId(pipe, appId));
}

VaderadadoResult VaderadadoGetDevCapsSize(VaderadadoPipe pipe, std::uint32_t* size) {
    enter(__func__);
    if (pipe == nullptr || size == nullptr) {
        return traced(__func__, VADERADADO_ERR_BAD_ARGUMENT);
    }
    const std::shared_ptr<VaderadadoDeviceManager> current = manager();
    if (!current) {
        return traced(__func__, VADERADADO_ERR_NOT_INITIALISED);
    }
    return traced(__func__, current->getDevCapsSize(pipe, size));
}

VaderadadoResult VaderadadoGetDevCaps(VaderadadoPipe pipe, std::uint8_t* buffer, std::uint32_t size) {
    enter(__func__);
    if (pipe == nullptr || buffer == nullptr || size < VaderadadoDevCaps::kSize) {
        return traced(__func__, VADERADADO_ERR_BAD_ARGUMENT);
    }
    const std::shared_ptr<VaderadadoDeviceManager> current = manager();
    if (!current) {
        return traced(__func__, VADERADADO_ERR_NOT_INITIALISED);
    }
    return traced(__func__, current->getDevCaps(pipe, buffer, size));
}

VaderadadoResult VaderadadoRegisterCallback(VaderadadoPipe pipe, VaderadadoCallbackFunc function, void* user,
                                            std::int32_t type, std::uint32_t key) {
    enter(__func__);
    if (type < 0 || type >= static_cast<std::int32_t>(kVaderadadoCallbackTypeLimit) ||
        (pipe == nullptr && type != static_cast<std::int32_t>(IM_CALLBACK_CONNECT_RECONNECT))) {
        return traced(__func__, VADERADADO_ERR_BAD_ARGUMENT);
    }
    const std::shared_ptr<VaderadadoDeviceManager> current = manager();
    if (!current) {
        return traced(__func__, VADERADADO_ERR_NOT_INITIALISED);
    }
    return traced(__func__, current->registerCallback(pipe, function, user, type, key));
}

VaderadadoResult VaderadadoMessage(VaderadadoPipe pipe, const std::uint8_t* request, std::uint8_t* reply,
                                   std::uint32_t replySize, std::uint32_t* bytesReturned) {
    enter(__func__);
    if (pipe == nullptr || request == nullptr) {
        return traced(__func__, VADERADADO_ERR_BAD_ARGUMENT);
    }
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;
    }
    const std::shared_ptr<VaderadadoDeviceManager> current = manager();
    if (!current) {
        return traced(__func__, VADERADADO_ERR_NOT_INITIALISED);
    }
    return traced(__func__, current->message(pipe, request, reply, replySize, bytesReturned));
}
