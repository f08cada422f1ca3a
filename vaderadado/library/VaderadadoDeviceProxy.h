/*
 * Holds what one pipe needs to talk to its back-end: the device record, the library name, the
 * entry points and the device value. The entry points start out null, and a derived class
 * overrides init() to fill them before it calls the base init(). The other operations are usable
 * from then on, and they share only the state that init() has set.
 */
#pragma once
// Binds one pipe to its back-end's entry points. Each operation calls the entry point of the same
// name with the pipe's back-end device first and its arguments unchanged; one that is not bound
// gives 0 without effect.

#include "vaderadado/common/VaderadadoDeviceRecord.h"
#include "vaderadado/common/VaderadadoTypes.h"
#include "vaderadado/foundation/KxStringEx.h"

#include <cstdint>

class VaderadadoDeviceProxy {
public:
    using InitFunction = VaderadadoResult (*)(const std::uint8_t* record, VaderadadoBackendDevice* device);
    using EnableCallbacksFunction = VaderadadoResult (*)(VaderadadoBackendDevice device, std::uint32_t appId);
    using CleanupFunction = VaderadadoResult (*)(VaderadadoBackendDevice device);
    using GetVersionFunction = VaderadadoResult (*)(std::uint32_t* version);
    using GetDevCapsSizeFunction = VaderadadoResult (*)(VaderadadoBackendDevice device, std::uint32_t* size);
    using GetDevCapsFunction = VaderadadoResult (*)(VaderadadoBackendDevice device, std::uint8_t* buffer,
                                                    std::uint32_t size);
    using GetAppIdFunction = VaderadadoResult (*)(VaderadadoBackendDevice device, std::uint32_t* appId);
    using MessageFunction = VaderadadoResult (*)(VaderadadoBackendDevice device, const std::uint8_t* request,
                                                 std::uint8_t* reply, std::uint32_t replySize,
                                                 std::uint32_t* bytesReturned);
    using RegisterCallbackFunction = VaderadadoResult (*)(VaderadadoBackendDevice device,
                                                          VaderadadoCallbackFunc function, void* user,
                                                          std::uint32_t type, std::uint32_t key);
    using SurpriseRemovalFunction = VaderadadoResult (*)(VaderadadoBackendDevice device);

    // Keeps the record and the name for init() and does nothing else, so every failure to load or
    // bind shows up as a result of init().
    VaderadadoDeviceProxy(const VaderadadoDeviceRecord& record, const kxdrv::KxStringEx& library);
    // Destruction does not call cleanup(), so the owner has to do that while the entry points can
    // still be called.
    virtual ~VaderadadoDeviceProxy() = default;
    // A derived proxy may own a loaded module, and a copy would release it a second time.
    VaderadadoDeviceProxy(const VaderadadoDeviceProxy&) = delete;
    VaderadadoDeviceProxy& operator=(const VaderadadoDeviceProxy&) = delete;

    // The back-end's VaderadadoBackendInit with the record; it names the pipe's back-end device.
    virtual VaderadadoResult init();
    // Passes on the device value from init() and resets nothing here, so a second call reaches the
    // back-end again.
    virtual VaderadadoResult cleanup();
    virtual VaderadadoResult enableCallbacks(std::uint32_t appId);
    // The size is meant for the buffer of getDevCaps(), which passes buffer and size on without
    // checking either.
    virtual VaderadadoResult getDevCapsSize(std::uint32_t* size);
    virtual VaderadadoResult getDevCaps(std::uint8_t* buffer, std::uint32_t size);
    virtual VaderadadoResult getAppId(std::uint32_t* appId);
    // Only the reply has a length. The request comes without one, so its extent has to be clear to
    // the back-end from the bytes themselves.
    virtual VaderadadoResult message(const std::uint8_t* request, std::uint8_t* reply,
                                     std::uint32_t replySize, std::uint32_t* bytesReturned);
    virtual VaderadadoResult registerCallback(VaderadadoCallbackFunc function, void* user, std::uint32_t type,
                                              std::uint32_t key);
    virtual VaderadadoResult surpriseRemoval();

    // True once VaderadadoBackendInit has been called, whatever it answered.
    bool initCalled() const { return m_initCalled; }

protected:
    VaderadadoDeviceRecord m_record;
    // A base name such as "Plain", with neither folder nor extension. The derived class builds the
    // file path from it.
    kxdrv::KxStringEx m_library;
    // Null means not bound, and each operation tests its own pointer before it calls. A derived
    // init() that stops halfway leaves the remaining pointers null.
    InitFunction m_init = nullptr;
    EnableCallbacksFunction m_enableCallbacks = nullptr;
    CleanupFunction m_cleanup = nullptr;
    GetVersionFunction m_getVersion = nullptr;
    GetDevCapsSizeFunction m_getDevCapsSize = nullptr;
    GetDevCapsFunction m_getDevCaps = nullptr;
    GetAppIdFunction m_getAppId = nullptr;
    MessageFunction m_message = nullptr;
    RegisterCallbackFunction m_registerCallback = nullptr;
    SurpriseRemovalFunction m_surpriseRemoval = nullptr;
    bool m_initCalled = false;
    // Stays 0 until the back-end's init writes it. It is only handed back to the back-end and
    // never interpreted here.
    VaderadadoBackendDevice m_device = 0;
};
