/*
 * Holds the data that registration, channel naming and the device search read, as one plain record
 * of fixed-size buffers without pointers to own.
 */
#pragma once
// The driver's built-in configuration: one build serves one device family.

#include "platform/win32/WinGuid.h"

#include <cstdint>

struct AsioDriverConfig {
    // Capacity of the name arrays, not the number of channels; inputCount and outputCount say how
    // many slots are filled and must not exceed it.
    static constexpr int kNameSlots = 20;

    std::uint32_t productId;
    GUID classId;
    char driverName[32];
    char16_t driverNameWide[32];
    char controlPanelCommand[256];
    char moduleFileName[64];
    char registryName[64];
    char description[64];
    char threadingModel[64];
    char unregisterModuleFileName[64];
    char unregisterRegistryName[64];
    std::uint32_t maximumSampleRate;
    std::uint32_t inputCount;
    char inputNames[kNameSlots][128];
    char inputPairNames[kNameSlots][128];
    std::uint32_t outputCount;
    char outputNames[kNameSlots][128];
    char outputPairNames[kNameSlots][128];
};

// The floor-unit family's record.
const AsioDriverConfig& asioFloorUnitConfig();
