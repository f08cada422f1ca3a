#pragma once
// The back-end's exports, bound by the interface library by name. Every device the library opens
// has a device object of its own, named by the number VaderadadoBackendInit gives; the other
// exports take that number first. A number that names no open device (0, or one cleaned up) is
// answered by a fresh, unopened device object, so it never reaches another device.

#include "vaderadado/common/VaderadadoTypes.h"

#include <cstdint>

#define VADERADADO_BACKEND_EXPORT extern "C" __attribute__((visibility("default")))

constexpr std::uint32_t kVaderadadoBackendVersion = 0x01000000;

// `record` is the library's 1816-byte device record. On success `device` names the new device
// object; on failure it is 0 and nothing stays open.
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendInit(const std::uint8_t* record,
                                                                 VaderadadoBackendDevice* device);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendEnableCallbacks(VaderadadoBackendDevice device,
                                                                            std::uint32_t appId);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendCleanup(VaderadadoBackendDevice device);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendGetVersion(std::uint32_t* version);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendGetDevCapsSize(VaderadadoBackendDevice device,
                                                                           std::uint32_t* size);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendGetDevCaps(VaderadadoBackendDevice device,
                                                                       std::uint8_t* buffer,
                                                                       std::uint32_t size);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendGetAppId(VaderadadoBackendDevice device,
                                                                     std::uint32_t* appId);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendMessage(VaderadadoBackendDevice device,
                                                                    const std::uint8_t* request,
                                                                    std::uint8_t* reply,
                                                                    std::uint32_t replySize,
                                                                    std::uint32_t* bytesReturned);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendRegisterCallback(VaderadadoBackendDevice device,
                                                                             VaderadadoCallbackFunc function,
                                                                             void* user, std::uint32_t type,
                                                                             std::uint32_t key);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendSurpriseRemoval(VaderadadoBackendDevice device);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendDeviceControl(
    VaderadadoBackendDevice device, std::uint32_t code, const void* input, std::uint32_t inputSize,
    void* output, std::uint32_t outputSize, std::uint32_t* bytesReturned);
