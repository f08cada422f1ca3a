#pragma once
// The device of the blob frame tests (KxOrvexDeviceModels.h), with its model definitions installed
// for each test.

#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "edlib/presets/tests/KxOrvexDeviceModels.h"
#include "foundation/KxBuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

constexpr std::uint32_t kKxOrvexBlobDevice = 0x210001;
constexpr std::uint32_t kKxOrvexBlobDeviceVersion = 0x03010000;

class KxOrvexBlobDeviceTest : public ::testing::Test {
protected:
    KxOrvexBlobDeviceTest() : symbols(KxOrvexDeviceSymbols()) {
        context.device = kKxOrvexBlobDevice;
        context.deviceVersion = kKxOrvexBlobDeviceVersion;
        context.symbols = &symbols;
    }

    void SetUp() override {
        const KxBuffer buffer(kKxOrvexDeviceModels, std::uint32_t(sizeof(kKxOrvexDeviceModels) - 1));
        definitions = std::make_unique<KxEdLibModelDefs>();
        ASSERT_TRUE(definitions->loadFromBuffer(buffer));
        KxOrvexSetModelDefinitions(definitions.get());
    }

    void TearDown() override { KxOrvexSetModelDefinitions(nullptr); }

    std::vector<std::uint8_t> exportOf(KxOrvexPreset& preset) {
        KxBuffer buffer;
        EXPECT_EQ(preset.exportDevicePreset(&context, buffer), 0);
        return bytesOf(buffer);
    }

    static std::vector<std::uint8_t> bytesOf(const KxBuffer& buffer) {
        return std::vector<std::uint8_t>(buffer.data(), buffer.data() + buffer.length());
    }

    KxOrvexTestSymbolTable symbols;
    KxOrvexPresetContext context;
    std::unique_ptr<KxEdLibModelDefs> definitions;
};
