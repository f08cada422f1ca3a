#pragma once
// The interface library's exports: the only road from an application to the kernel driver of
// the device family. One process-wide device manager serves them between VaderadadoInit and the
// matching last VaderadadoCleanup.

#include "vaderadado/common/VaderadadoTypes.h"

#include <cstdint>

#define VADERADADO_EXPORT extern "C" __attribute__((visibility("default")))

VADERADADO_EXPORT VaderadadoResult VaderadadoInit();
VADERADADO_EXPORT VaderadadoResult VaderadadoCleanup();
VADERADADO_EXPORT VaderadadoResult VaderadadoGetVersion(std::uint32_t* version);
VADERADADO_EXPORT VaderadadoResult VaderadadoGetDescriptorCount(std::uint32_t* count,
                                                                std::uint32_t* descriptorSize);
VADERADADO_EXPORT VaderadadoResult VaderadadoGetDescriptors(std::uint8_t* buffer, std::uint32_t byteLength);
VADERADADO_EXPORT VaderadadoResult VaderadadoOpenPipe(std::uint32_t index, VaderadadoPipe* pipe);
VADERADADO_EXPORT VaderadadoResult VaderadadoClosePipe(VaderadadoPipe pipe);
VADERADADO_EXPORT VaderadadoResult VaderadadoGetApplicationId(VaderadadoPipe pipe, std::uint32_t* appId);
VADERADADO_EXPORT VaderadadoResult VaderadadoGetDevCapsSize(VaderadadoPipe pipe, std::uint32_t* size);
VADERADADO_EXPORT VaderadadoResult VaderadadoGetDevCaps(VaderadadoPipe pipe, std::uint8_t* buffer,
                                                        std::uint32_t size);
// A null function removes the registration of that type and key. Type 6 (connect and disconnect
// notices) is served by the library itself and needs no pipe.
VADERADADO_EXPORT VaderadadoResult VaderadadoRegisterCallback(VaderadadoPipe pipe,
                                                              VaderadadoCallbackFunc function, void* user,
                                                              std::int32_t type, std::uint32_t key);
VADERADADO_EXPORT VaderadadoResult VaderadadoMessage(VaderadadoPipe pipe, const std::uint8_t* request,
                                                     std::uint8_t* reply, std::uint32_t replySize,
                                                     std::uint32_t* bytesReturned);
