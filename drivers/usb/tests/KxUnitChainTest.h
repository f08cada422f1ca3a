#pragma once
// A fixture for one product's unit on the simulated machine through the real chain (interface
// library, back-end, driver of the product's family, simulated bus) with the test's ASIO host:
// the pipe open, the family's device found and the unit keeping the OUT samples it plays. Every
// test ends with no protocol error on the bus or at the unit, no malformed OUT packet, no device
// left and the pool tags at 0.

#include "drivers/usb/lib/KxPoolTags.h"
#include "drivers/usb/tests/KxAsioAreaHost.h"
#include "drivers/usb/tests/KxDriverTransportMachine.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "sim/machine/SimMachine.h"
#include "sim/usb/SimUsbDevice.h"
#include "testsupport/KxVirtualTimeScope.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

template <class Device, class Unit> class KxUnitChainTest : public ::testing::Test {
protected:
    KxUnitChainTest(std::uint16_t productId, const SimUsbDescriptors& descriptors)
        : m_machine(productId, descriptors, m_unit) {}

    void SetUp() override {
        ASSERT_NE(0, m_machine.id());
        ASSERT_TRUE(m_machine.start());
        ASSERT_EQ(VADERADADO_OK, m_machine.openPipe([](void*, const std::uint8_t*) {}, nullptr));
        m_device = dynamic_cast<Device*>(m_machine.device());
        ASSERT_NE(nullptr, m_device);
        m_unit->keepOutSamples(true);
    }
    void TearDown() override {
        const auto usb = SimMachine::instance().usbDevice(m_machine.id());
        if (usb) {
            EXPECT_EQ(0u, usb->protocolErrors());
        }
        EXPECT_EQ(0u, m_unit->protocolErrors());
        EXPECT_EQ(0u, m_unit->malformedOutPackets());
        m_machine.stop();
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
        for (ULONG tag : {KX_TAG_DRIVER, KX_TAG_OBJECT}) {
            EXPECT_EQ(0u, KxPoolTagCount(tag).blocks) << KxPoolTagText(tag);
        }
    }

    KxVirtualTimeScope m_time;
    std::shared_ptr<Unit> m_unit = std::make_shared<Unit>();
    KxDriverTransportMachine m_machine;
    KxAsioAreaHost m_host{m_machine};
    Device* m_device = nullptr;
};
