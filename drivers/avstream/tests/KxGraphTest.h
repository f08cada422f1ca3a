#pragma once
// Fixture bases of the stream filter driver's tests: the audio graph on the filter driver's
// device, with a filter and a pin on it, over the test driver or over the floor unit on the real
// USB driver. Every test ends with its device gone, none left and the filter driver's pool tags
// at 0; on the unit also with no protocol error on the bus or at the unit and no malformed OUT
// packet.

#include "drivers/avstream/KxAvstreamAudioDevice.h"
#include "drivers/avstream/KxAvstreamPool.h"
#include "drivers/avstream/KxDeviceTable.h"
#include "drivers/avstream/harness/KxAudioGraph.h"
#include "drivers/avstream/tests/KxAvsmTestDriver.h"
#include "drivers/avstream/tests/KxStreamFilterMachine.h"
#include "platform/kernel/ExPool.h"
#include "platform/kernel/KxKernelHost.h"
#include "sim/floorunit/SimFloorUnit.h"
#include "sim/floorunit/SimFloorUnitUsb.h"
#include "sim/machine/SimMachine.h"
#include "sim/usb/SimUsbDevice.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class KxGraphTest : public ::testing::Test {
protected:
    // Opens `factory`'s filter and pin 0 on it in `format`; the test fails when either is refused.
    void openPin(const std::u16string& factory, const std::vector<std::uint8_t>& format) {
        m_pin.reset();
        m_filter = m_graph->openFilter(factory);
        ASSERT_NE(nullptr, m_filter);
        NTSTATUS status = STATUS_PENDING;
        m_pin = m_graph->createPin(*m_filter, 0, format, &status);
        ASSERT_EQ(STATUS_SUCCESS, status);
    }
    void closePin() {
        m_pin.reset();
        m_filter.reset();
    }
    void expectPoolsEmpty() {
        EXPECT_EQ(0u, KxKernelHost::deviceCount());
        EXPECT_EQ(0u, KxPoolTagCount(kKxAvstreamPoolTag).blocks);
        EXPECT_EQ(0u, KxPoolTagCount(kKxAvstreamEditTag).blocks);
    }

    KxAvstreamAudioDevice* m_device = nullptr;
    std::unique_ptr<KxAudioGraph> m_graph;
    std::unique_ptr<KxAudioGraph::Object> m_filter;
    std::unique_ptr<KxAudioGraph::Object> m_pin;
};

// One device of the test driver below the filter driver, which answers every request at once.
class KxGraphOnTestDriverTest : public KxGraphTest {
protected:
    // The device as the product `productId`; the test fails when it does not start.
    void addDevice(std::uint16_t productId) {
        KxAvsmTestDriver::knobs().productId = productId;
        m_id = KxAvsmTestDriver::addDevice();
        ASSERT_NE(0u, m_id);
        m_device = static_cast<KxAvstreamAudioDevice*>(g_kxDeviceTable.slots[0]->Context);
        m_graph = std::make_unique<KxAudioGraph>(KxAvsmTestDriver::top(m_id));
    }
    void TearDown() override {
        closePin();
        EXPECT_TRUE(KxKernelHost::removeDevice(m_id, false));
        expectPoolsEmpty();
    }

    KxAvsmTestDriver m_bench;
    KxKernelHost::DeviceId m_id = 0;
};

// The floor unit on the real USB driver with the filter driver above it.
class KxGraphOnUnitTest : public KxGraphTest {
protected:
    void SetUp() override {
        ASSERT_NE(0, m_machine.id());
        m_face = SimMachine::instance().floorUnit(m_machine.id())->usb();
        ASSERT_NE(nullptr, m_face);
        PKSDEVICE device = g_kxDeviceTable.slots[0];
        ASSERT_NE(nullptr, device);
        m_device = static_cast<KxAvstreamAudioDevice*>(device->Context);
        m_graph = std::make_unique<KxAudioGraph>(device->FunctionalDeviceObject);
    }
    void TearDown() override {
        closePin();
        const auto usb = SimMachine::instance().usbDevice(m_machine.id());
        if (usb) {
            EXPECT_EQ(0u, usb->protocolErrors());
        }
        if (m_face) {
            EXPECT_EQ(0u, m_face->protocolErrors());
            EXPECT_EQ(0u, m_face->malformedOutPackets());
        }
        m_machine.detach();
        expectPoolsEmpty();
    }

    KxStreamFilterMachine m_machine{0x4241, true};
    std::shared_ptr<SimFloorUnitUsb> m_face;
};
