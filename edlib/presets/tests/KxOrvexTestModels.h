#pragma once
// Test fixture that installs the model definitions of tests/data/orvex-test.models as the
// process-wide definitions for the length of each test.

#include "testsupport/KxTestBytes.h"
#include "testsupport/presets/KxOrvexModelScope.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

class KxOrvexWithModels : public ::testing::Test {
protected:
    void SetUp() override {
        m_models = std::make_unique<KxOrvexModelScope>(
            KxTestReadFile(std::string(KX_TEST_DATA) + "/orvex-test.models"));
        ASSERT_TRUE(m_models->installed());
    }

    void TearDown() override { m_models.reset(); }

    std::unique_ptr<KxOrvexModelScope> m_models;
};
