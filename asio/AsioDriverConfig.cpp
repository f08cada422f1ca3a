/*
 * Builds the driver's single configuration record and hands out a reference to it. The record is
 * made on the first call and stays unchanged for the life of the module, so callers may keep
 * pointers to it and to its strings.
 */
#include "asio/AsioDriverConfig.h"

#include <cstdio>
#include <cstring>

namespace {

AsioDriverConfig makeFloorUnitConfig() {
    // Value initialization zeroes the whole record. The wide name gets its terminator from this,
    // and the channel name slots past the eighth stay empty strings.
    AsioDriverConfig config{};
    config.productId = 0x4241;
    config.classId = GUID{0x7A41C2D9, 0x5E83, 0x4B6F, {0x9D, 0x12, 0xC4, 0x8E, 0x07, 0xF3, 0xA5, 0xB6}};
    std::snprintf(config.driverName, sizeof config.driverName, "%s", "ASIO Orvex");
    // Widens one character at a time, which is correct only while the name is plain ASCII.
    for (std::size_t i = 0; config.driverName[i] != 0; ++i) {
        config.driverNameWide[i] = static_cast<char16_t>(config.driverName[i]);
    }
    // The command ends in a comma because controlPanel() appends the device's product id to it.
    std::snprintf(config.controlPanelCommand, sizeof config.controlPanelCommand, "%s",
                  "Rundll32.exe shell32.dll,Control_RunDLL KxConduit2RivoQs2ControlPanel.cpl,0,");
    std::snprintf(config.moduleFileName, sizeof config.moduleFileName, "%s",
                  "KxRivoQs2Asio_ZeVadezideru_x64.dll");
    std::snprintf(config.registryName, sizeof config.registryName, "%s", "ASIO RIVO QS2");
    std::snprintf(config.description, sizeof config.description, "%s", "ASIO RIVO QS2");
    std::snprintf(config.threadingModel, sizeof config.threadingModel, "%s", "Apartment");
    std::snprintf(config.unregisterModuleFileName, sizeof config.unregisterModuleFileName, "%s",
                  "KxRivoQs2Asio_ZeVadezideru_x64.dll");
    std::snprintf(config.unregisterRegistryName, sizeof config.unregisterRegistryName, "%s", "ASIO RIVO QS2");
    config.maximumSampleRate = 96000;
    config.inputCount = 8;
    config.outputCount = 8;
    for (int i = 0; i < 8; ++i) {
        // Rounds down to the first channel of a pair: indexes 4 and 5 both give 5, hence "Input
        // 5-6" for either.
        const int pair = i / 2 * 2 + 1;
        std::snprintf(config.inputNames[i], 128, "Input %d", i + 1);
        std::snprintf(config.inputPairNames[i], 128, "Input %d-%d", pair, pair + 1);
        std::snprintf(config.outputNames[i], 128, "Output %d", i + 1);
        std::snprintf(config.outputPairNames[i], 128, "Output %d-%d", pair, pair + 1);
    }
    return config;
}

} // namespace

const AsioDriverConfig& asioFloorUnitConfig() {
    static const AsioDriverConfig config = makeFloorUnitConfig();
    return config;
}
