// Family A over its unit's own USB face, on the driver bench: the unit is configured (setting 1
// selected, setting 2's endpoints scanned), but the family's power-up leaves the device state as
// it was, so every control code from user mode, DEV_CAPS and the application id included, on the
// application and the callback handle alike, fails with error 1; internal requests of the stream
// driver still get the base's answer. The bench checks the pool tags and the unit's protocol
// errors at the end.

#include "drivers/usb/KxDeviceFactory.h"
#include "drivers/usb/KxFamilyADevice.h"
#include "drivers/usb/tests/KxDriverTestBench.h"
#include "platform/win32/WinError.h"
#include "sim/products/SimProductAUsb.h"
#include "vaderadado/common/VaderadadoDriverInterface.h"
#include "vaderadado/common/VaderadadoTypes.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class KxFamilyABench : public ::testing::Test {
protected:
    void SetUp() override {
        KxDeviceFactory::setMaker(KxDeviceFamily::A, KxMakeFamilyADevice);
        auto usb = SimUsbDevice::create(SimProductAUsb::descriptors(), m_unit);
        ASSERT_EQ(STATUS_SUCCESS, m_bench.plug(usb));
        m_device = dynamic_cast<KxFamilyADevice*>(m_bench.object());
        ASSERT_NE(nullptr, m_device);
    }
    void TearDown() override {
        m_bench.unplug();
        EXPECT_EQ(0u, m_unit->protocolErrors());
        EXPECT_EQ(0u, m_unit->malformedOutPackets());
    }

    std::shared_ptr<SimProductAUsb> m_unit = std::make_shared<SimProductAUsb>();
    KxDriverTestBench m_bench;
    KxFamilyADevice* m_device = nullptr;
};

} // namespace

TEST_F(KxFamilyABench, TheUnitIsConfiguredOnSettingOneWithTheScannedIsoEndpoints) {
    EXPECT_EQ(1u, m_unit->alternateSetting(0));
    ASSERT_NE(nullptr, m_device->IsochInEndpoint());
    ASSERT_NE(nullptr, m_device->IsochOutEndpoint());
    EXPECT_EQ(SimProductAUsb::kIsoIn, m_device->IsochInEndpoint()->bEndpointAddress);
    EXPECT_EQ(SimProductAUsb::kIsoOut, m_device->IsochOutEndpoint()->bEndpointAddress);
    EXPECT_EQ(nullptr, m_device->BulkInEndpoint());
    EXPECT_EQ(nullptr, m_device->InterruptInEndpoint());
    EXPECT_NE(KxUsbAudioDevice::kStateStarted, m_device->DeviceState());
}

TEST_F(KxFamilyABench, EveryUserCodeFailsWithErrorOne) {
    const std::vector<std::uint8_t> message = {12, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        ULONG code;
        std::vector<std::uint8_t> input;
        DWORD output;
    } rows[] = {
        {KX_IOCTL_MESSAGE, message, 64},
        {KX_IOCTL_DEV_CAPS, {}, 4096},
        {KX_IOCTL_CALLBACK, {}, 4096},
        {KX_IOCTL_GET_APP_CONTEXT, {}, 4},
        {KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR, {}, 18},
        {KX_USBLIB_IOCTL_GET_DEVICE_STATUS, {}, 4},
        {KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD, {}, 64},
        {0x80002FF0, {}, 4},
    };
    for (bool callback : {false, true}) {
        HANDLE handle = m_bench.open(callback);
        ASSERT_NE(INVALID_HANDLE_VALUE, handle);
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << std::hex << row.code << (callback ? " callback" : " app"));
            const KxDriverTestBench::Reply reply =
                KxDriverTestBench::control(handle, row.code, row.input, row.output);
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_FUNCTION), reply.error);
            EXPECT_EQ(0u, reply.bytes);
        }
        CloseHandle(handle);
    }
}

// The stream driver's internal codes are not user mode's: family A keeps the base's answers.
TEST_F(KxFamilyABench, InternalRequestsKeepTheBasesAnswers) {
    EXPECT_EQ(STATUS_SUCCESS, m_bench.internalControl(KX_INTERNAL_IOCTL_NOP, {}, 0).status);
    for (ULONG code : {KX_INTERNAL_IOCTL_MIDI_ACTIVATE, KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD,
                       KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(STATUS_INVALID_DEVICE_REQUEST, m_bench.internalControl(code, {0, 0, 0, 0}, 64).status);
    }
}
