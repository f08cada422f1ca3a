#pragma once
// The process-wide device manager behind the exports: the listed devices, the configuration map
// from product id to back-end library, the open pipes and the connect-callback registrations.
// Made only as VaderadadoDeviceManager_Win; the base holds what needs no platform service.

#include "vaderadado/common/VaderadadoDeviceDescriptor.h"
#include "vaderadado/common/VaderadadoDeviceRecord.h"
#include "vaderadado/common/VaderadadoTypes.h"
#include "vaderadado/foundation/CriticalSection.h"
#include "vaderadado/foundation/KxMap.h"
#include "vaderadado/foundation/KxStringEx.h"
#include "vaderadado/foundation/LinkedList.h"
#include "vaderadado/library/VaderadadoCallbackEntry.h"
#include "vaderadado/library/VaderadadoPipeContext.h"

#include <cstdint>
#include <memory>

class VaderadadoDeviceManager {
public:
    VaderadadoDeviceManager() = default;
    VaderadadoDeviceManager(const VaderadadoDeviceManager&) = delete;
    VaderadadoDeviceManager& operator=(const VaderadadoDeviceManager&) = delete;

    virtual VaderadadoResult initialize();
    virtual VaderadadoResult readVersion(std::uint32_t* version);
    virtual void shutdown();
    virtual VaderadadoResult getDescriptorCount(std::uint32_t* count, std::uint32_t* descriptorSize);
    virtual VaderadadoResult getDescriptors(std::uint8_t* buffer, std::uint32_t byteLength);
    virtual VaderadadoResult openPipe(std::uint32_t index, VaderadadoPipe* pipe);
    virtual VaderadadoResult closePipe(VaderadadoPipe pipe);
    virtual VaderadadoResult queryApplicationId(VaderadadoPipeContext* pipe);
    virtual VaderadadoResult getApplicationId(VaderadadoPipe pipe, std::uint32_t* appId);
    virtual VaderadadoResult getDevCapsSize(VaderadadoPipe pipe, std::uint32_t* size);
    virtual VaderadadoResult getDevCaps(VaderadadoPipe pipe, std::uint8_t* buffer, std::uint32_t size);
    virtual VaderadadoResult message(VaderadadoPipe pipe, const std::uint8_t* request, std::uint8_t* reply,
                                     std::uint32_t replySize, std::uint32_t* bytesReturned);
    virtual VaderadadoResult registerCallback(VaderadadoPipe pipe, VaderadadoCallbackFunc function,
                                              void* user, std::int32_t type, std::uint32_t key);
    // A device's USB interface left the machine: it is unlisted, the connect callbacks hear of it
    // with state 1, and its pipe ends whatever its reference count.
    virtual VaderadadoResult deviceRemoved(const char16_t* interfacePath);
    virtual VaderadadoResult deviceArrived(const char16_t* interfacePath);
    virtual ~VaderadadoDeviceManager();
    virtual VaderadadoResult notifyConnectCallbacks(std::uint32_t state,
                                                    const VaderadadoDeviceDescriptor& descriptor);
    // With the lock held by the caller: the listed record with that descriptor index.
    virtual VaderadadoResult findDevice(std::uint32_t index, VaderadadoDeviceRecord** record);
    // 1 with the listed pipe of the record's index (one more reference), 0 with a new one.
    virtual VaderadadoResult findOrCreatePipe(const VaderadadoDeviceRecord& record,
                                              VaderadadoPipeContext** pipe);
    // With the lock held by the caller.
    virtual VaderadadoResult validatePipe(VaderadadoPipe pipe, VaderadadoPipeContext** context);
    virtual VaderadadoResult removePipe(VaderadadoPipeContext* pipe);

    // Reads every "kxconfig*.xml" of the system folder into the product map.
    VaderadadoResult loadConfiguration();
    bool findBackendLibrary(std::uint32_t productId, kxdrv::KxStringEx& library);
    // One configuration file: every child of the root with both "ProductId" and "library" sets
    // that product's entry; a file that cannot be read or parsed is passed over.
    void readConfigFile(const kxdrv::KxStringEx& path);

protected:
    using DeviceList = kxdrv::LinkedList<VaderadadoDeviceRecord*>;
    using PipeList = kxdrv::LinkedList<VaderadadoPipeContext*>;

    // The pipe's proxy, shared for one call outside the lock; empty for an unlisted pipe.
    VaderadadoResult proxyForCall(VaderadadoPipe pipe, std::shared_ptr<VaderadadoDeviceProxy>& proxy);
    // With the lock held: unlists and destroys a pipe, cleaning its back-end up first.
    VaderadadoResult endPipeLocked(PipeList::Node* node, bool surpriseRemoval);

    std::uint32_t nextIndex_ = 0;
    kxdrv::KxMap<std::uint32_t, kxdrv::KxStringEx> productMap_;
    DeviceList devices_;
    PipeList pipes_;
    kxdrv::CriticalSection lock_;
    kxdrv::LinkedList<VaderadadoCallbackEntry*> connectCallbacks_;
};
