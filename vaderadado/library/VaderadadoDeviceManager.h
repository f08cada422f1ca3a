#pragma once
// The process-wide device manager behind the exports: the listed devices, the configuration map
// from product id to back-end library, the open pipes and the connect-callback registrations.
// Made only as VaderadadoDeviceManager_Win; the base holds what needs no platform service.
// Callbacks and back-end clean-ups run after the manager lock is released, so a callback may
// call the library and a back-end's reader may end while another thread waits for the lock.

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
    virtual ~VaderadadoDeviceManager();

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
    // Calls every connect callback with the notice, on a copy of the list; not with the lock held.
    virtual VaderadadoResult notifyConnectCallbacks(std::uint32_t state,
                                                    const VaderadadoDeviceDescriptor& descriptor);
    // With the lock held by the caller: the listed record with that descriptor index.
    virtual VaderadadoResult findDevice(std::uint32_t index, VaderadadoDeviceRecord** record);
    // With the lock held by the caller: 1 with the listed pipe of the record's index (one more
    // reference), 0 with a new one.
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
    using DeviceList = kxdrv::LinkedList<std::unique_ptr<VaderadadoDeviceRecord>>;
    using PipeList = kxdrv::LinkedList<std::unique_ptr<VaderadadoPipeContext>>;

    // With the lock held: the pipe of a listed descriptor index, shared (1) or new without a
    // back-end (0); 0x80000008 for an index not listed, 0x80000001 when no pipe can be made.
    VaderadadoResult listPipeLocked(std::uint32_t index, VaderadadoPipeContext** context);
    // With the lock held: unlists the pipe and hands it over, for endPipe after the lock.
    std::unique_ptr<VaderadadoPipeContext> takePipeLocked(VaderadadoPipeContext* pipe);
    // Without the lock: tells the back-end of a removal, cleans it up when its init was called and
    // destroys the pipe; the back-end is unloaded once the last call in flight returns.
    static VaderadadoResult endPipe(std::unique_ptr<VaderadadoPipeContext> pipe, bool surpriseRemoval);
    // The pipe's proxy, shared for one call outside the lock; empty for an unlisted pipe.
    VaderadadoResult proxyForCall(VaderadadoPipe pipe, std::shared_ptr<VaderadadoDeviceProxy>& proxy);

    std::uint32_t m_nextIndex = 0;
    kxdrv::KxMap<std::uint32_t, kxdrv::KxStringEx> m_productMap;
    DeviceList m_devices;
    PipeList m_pipes;
    kxdrv::CriticalSection m_lock;
    kxdrv::LinkedList<VaderadadoCallbackEntry> m_connectCallbacks;
};
