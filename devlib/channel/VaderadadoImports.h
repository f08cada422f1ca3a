#pragma once
// The program's calls into the Vaderadado library, bound late: each call looks the export up in
// the loaded module "Vaderadado.dll" (the device center loads it from the common application-data
// folder and keeps it for the life of the process). Without that module every call fails with
// kVaderadadoUnavailable. Message records are {u32 size including the header, u32 code, u32
// flags} and the payload, little-endian.

#include <cstdint>

using VaderadadoResult = std::uint32_t;
using VaderadadoPipe = void*;
// (user pointer, callback message); the message's code word (byte 4) is the callback type.
using VaderadadoCallback = void (*)(void* user, const std::uint8_t* message);

constexpr VaderadadoResult kVaderadadoUnavailable = 0x80000001;

constexpr std::uint32_t IM_BLOCK_AUDIO = 598;
constexpr std::uint32_t IM_HWCFG_GET_BSP_MTU = 646;
constexpr std::uint32_t IM_KX_BSP_RAW = 1155;
constexpr std::int32_t IM_CALLBACK_KXTSL = 5;

// True for the results with the top bit set.
inline bool VaderadadoFailed(VaderadadoResult result) {
    return (result & 0x80000000u) != 0;
}

VaderadadoResult VaderadadoInit();
VaderadadoResult VaderadadoCleanup();
VaderadadoResult VaderadadoGetDescriptorCount(std::uint32_t* count, std::uint32_t* descriptorSize);
VaderadadoResult VaderadadoGetDescriptors(std::uint8_t* buffer, std::uint32_t byteLength);
VaderadadoResult VaderadadoOpenPipe(std::uint32_t index, VaderadadoPipe* pipe);
VaderadadoResult VaderadadoClosePipe(VaderadadoPipe pipe);
VaderadadoResult VaderadadoGetApplicationId(VaderadadoPipe pipe, std::uint32_t* applicationId);
VaderadadoResult VaderadadoRegisterCallback(VaderadadoPipe pipe, VaderadadoCallback function, void* user,
                                            std::int32_t type, std::uint32_t key);
VaderadadoResult VaderadadoMessage(VaderadadoPipe pipe, const std::uint8_t* request, std::uint8_t* reply,
                                   std::uint32_t replyCapacity, std::uint32_t* bytesReturned);
