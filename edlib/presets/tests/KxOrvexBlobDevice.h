/*
 * Supplies a fixture whose context names one device, its version and its symbol table, and whose
 * model definitions exist only between SetUp and TearDown. Tests build presets themselves and turn
 * them into bytes through the helpers, passing the shared context.
 */
#pragma once
// The device of the blob frame tests (KxOrvexDeviceModels.h), with its model definitions installed
// for each test.

#include "edlib/presets/KxOrvexPreset.h"
#include "edlib/presets/KxOrvexPresetContext.h"
#include "foundation/KxBuffer.h"
#include "testsupport/KxTestBytes.h"
#include "testsupport/presets/KxOrvexDeviceModels.h"
#include "testsupport/presets/KxOrvexModelScope.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class KxOrvexBlobDeviceTest : public ::testing::Test {
protected:
    KxOrvexBlobDeviceTest() : m_symbols(KxOrvexDeviceSymbols()) {
        m_context.device = kKxOrvexBlobDevice;
        m_context.deviceVersion = kKxOrvexBlobDeviceVersion;
        m_context.symbols = &m_symbols;
    }

    void SetUp() override {
        m_models = std::make_unique<KxOrvexModelScope>(kKxOrvexDeviceModels);
        // A fatal failure here makes gtest skip the test body, so no test runs without its models.
        ASSERT_TRUE(m_models->installed());
    }

    void TearDown() override { m_models.reset(); }

    std::vector<std::uint8_t> exportOf(KxOrvexPreset& preset) {
        KxBuffer buffer;
        EXPECT_EQ(preset.exportDevicePreset(&m_context, buffer), KxERRSUCCESS);
        return bytesOf(buffer);
    }

    static std::vector<std::uint8_t> bytesOf(const KxBuffer& buffer) { return KxTestBytesOf(buffer); }

    // The context keeps a bare pointer to this table, so both live in the fixture.
    KxOrvexTestSymbolTable m_symbols;
    KxOrvexPresetContext m_context;
    std::unique_ptr<KxOrvexModelScope> m_models;
};
