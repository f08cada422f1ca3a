#pragma once
// The library's tests run on virtual time and check that every block they took from the pool,
// under either of the driver's tags, went back.

#include "drivers/usb/lib/KxPoolTags.h"
#include "platform/win32/KxClock.h"

#include <gtest/gtest.h>

class KxDriverLibTest : public ::testing::Test {
protected:
    void SetUp() override {
        KxClock::setVirtual(true);
        m_driverBlocks = KxPoolTagCount(KX_TAG_DRIVER).blocks;
        m_objectBlocks = KxPoolTagCount(KX_TAG_OBJECT).blocks;
    }
    void TearDown() override {
        KxPoolClearInjections();
        EXPECT_EQ(m_driverBlocks, KxPoolTagCount(KX_TAG_DRIVER).blocks);
        EXPECT_EQ(m_objectBlocks, KxPoolTagCount(KX_TAG_OBJECT).blocks);
        KxClock::setVirtual(false);
    }

private:
    SIZE_T m_driverBlocks = 0;
    SIZE_T m_objectBlocks = 0;
};
