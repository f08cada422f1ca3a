#pragma once
// The back-end's exports, bound by the interface library by name. One device object per process
// serves them; every export but VaderadadoBackendGetVersion makes it when there is none.

#include "vaderadado/common/VaderadadoTypes.h"

#include <cstdint>

#define VADERADADO_BACKEND_EXPORT extern "C" __attribute__((visibility("default")))

constexpr std::uint32_t kVaderadadoBackendVersion = 0x01000000;

// `record` is the library's 1816-byte device record.
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendInit(const std::uint8_t* record);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendEnableCallbacks(std::uint32_t appId);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendCleanup();
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendGetVersion(std::uint32_t* version);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendGetDevCapsSize(std::uint32_t* size);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendGetDevCaps(std::uint8_t* buffer,
                                                                       std::uint32_t size);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendGetAppId(std::uint32_t* appId);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendMessage(const std::uint8_t* request,
                                                                    std::uint8_t* reply,
                                                                    std::uint32_t replySize,
                                                                    std::uint32_t* bytesReturned);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendRegisterCallback(VaderadadoCallbackFunc function,
                                                                             void* user, std::uint32_t type,
                                                                             std::uint32_t key);
VADERADADO_BACKEND_EXPORT VaderadadoResult VaderadadoBackendSurpriseRemoval();
VADERADADO_BACKEND_EXPORT VaderadadoResult
VaderadadoBackendDeviceControl(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                               std::uint32_t outputSize, std::uint32_t* bytesReturned);
