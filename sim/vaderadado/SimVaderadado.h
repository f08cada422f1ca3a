#pragma once
// The stand-in interface library: the twelve exports of the real one, serving the simulated
// machine's devices directly (no back-end, no driver). Descriptors follow the machine's device
// list; one pipe per device, shared opens counted; the bulk MTU query. It reads the machine file
// at its first initialisation. A machine root installs it as
// "<common application data>/Tarsel/Vaderadado/Vaderadado.so".

#include <cstdint>

using SimVaderadadoResult = std::uint32_t;
using SimVaderadadoPipe = void*;
using SimVaderadadoCallback = void (*)(void* user, const std::uint8_t* message);

#define SIM_VADERADADO_EXPORT extern "C" __attribute__((visibility("default")))

SIM_VADERADADO_EXPORT SimVaderadadoResult VaderadadoInit();
SIM_VADERADADO_EXPORT SimVaderadadoResult VaderadadoCleanup();
SIM_VADERADADO_EXPORT SimVaderadadoResult VaderadadoGetVersion(std::uint32_t* version);
SIM_VADERADADO_EXPORT SimVaderadadoResult VaderadadoGetDescriptorCount(std::uint32_t* count,
                                                                       std::uint32_t* descriptorSize);
SIM_VADERADADO_EXPORT SimVaderadadoResult VaderadadoGetDescriptors(std::uint8_t* buffer,
                                                                   std::uint32_t byteLength);
SIM_VADERADADO_EXPORT SimVaderadadoResult VaderadadoOpenPipe(std::uint32_t index, SimVaderadadoPipe* pipe);
SIM_VADERADADO_EXPORT SimVaderadadoResult VaderadadoClosePipe(SimVaderadadoPipe pipe);
SIM_VADERADADO_EXPORT SimVaderadadoResult VaderadadoGetApplicationId(SimVaderadadoPipe pipe,
                                                                     std::uint32_t* appId);
SIM_VADERADADO_EXPORT SimVaderadadoResult VaderadadoGetDevCapsSize(SimVaderadadoPipe pipe,
                                                                   std::uint32_t* size);
SIM_VADERADADO_EXPORT SimVaderadadoResult VaderadadoGetDevCaps(SimVaderadadoPipe pipe, std::uint8_t* buffer,
                                                               std::uint32_t size);
SIM_VADERADADO_EXPORT SimVaderadadoResult VaderadadoRegisterCallback(SimVaderadadoPipe pipe,
                                                                     SimVaderadadoCallback function,
                                                                     void* user, std::int32_t type,
                                                                     std::uint32_t key);
SIM_VADERADADO_EXPORT SimVaderadadoResult VaderadadoMessage(SimVaderadadoPipe pipe,
                                                            const std::uint8_t* request, std::uint8_t* reply,
                                                            std::uint32_t replySize,
                                                            std::uint32_t* bytesReturned);
