#pragma once
// Test fixture that installs the model definitions of tests/data/orvex-test.models as the
// process-wide definitions for the length of each test.

#include "edlib/KxEdLibModelDefs.h"
#include "edlib/presets/KxOrvexModelDefs.h"
#include "foundation/KxBuffer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

class KxOrvexWithModels : public ::testing::Test {
protected:
    void SetUp() override {
        std::ifstream file(std::string(KX_TEST_DATA) + "/orvex-test.models", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(text.empty());
        const KxBuffer buffer(text.data(), static_cast<std::uint32_t>(text.size()));
        definitions = std::make_unique<KxEdLibModelDefs>();
        ASSERT_TRUE(definitions->loadFromBuffer(buffer));
        KxOrvexSetModelDefinitions(definitions.get());
    }

    void TearDown() override { KxOrvexSetModelDefinitions(nullptr); }

    std::unique_ptr<KxEdLibModelDefs> definitions;
};
