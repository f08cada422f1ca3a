#pragma once
// The USB face of the two-channel audio-class-2 units 0x5061 to 0x5066: high speed, class
// EF/02/01 with an audio IAD of protocol 0x20 (or none), five interfaces: 0 and 2 vendor bulk
// pairs (512 bytes unless asked), 1 audio control, 3 streaming OUT with iso OUT 0x01 and 4 streaming IN with
// iso IN 0x82 (setting 1 each, 56-byte endpoints). IN packets carry 6 frames of 8 bytes (a pattern
// of 5 and 6 on request, 7 frames once on request).
//
// The host never writes to the bulk pipes (its device bus keeps what it is given): a bulk OUT
// transfer is a protocol error, as is any class request. Vendor requests go to the amp's control
// face (SimAmpControl).

#include "sim/products/SimAmpControl.h"
#include "sim/products/SimStereoUnitUsb.h"
#include "sim/usb/SimUsbDescriptors.h"

#include <memory>

class SimProductFUsb : public SimStereoUnitUsb {
public:
    static constexpr std::uint16_t kFirstProductId = 0x5061;
    static constexpr std::uint16_t kLastProductId = 0x5066;
    static constexpr std::uint8_t kIsoOut = 0x01;
    static constexpr std::uint8_t kIsoIn = 0x82;
    static constexpr std::uint8_t kBusOut = 0x03;
    static constexpr std::uint8_t kBusIn = 0x83;
    static constexpr std::uint8_t kSecondOut = 0x04;
    static constexpr std::uint8_t kSecondIn = 0x84;
    static constexpr std::uint8_t kOutInterface = 3;
    static constexpr std::uint8_t kInInterface = 4;
    static constexpr std::uint16_t kMaxPacket = 56;
    static constexpr std::uint16_t kBulkMaxPacket = 512;

    SimProductFUsb();
    static SimUsbDescriptors descriptors(std::uint16_t productId, bool withIad = true,
                                         std::uint16_t bulkMaxPacket = kBulkMaxPacket);

    bool control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) override;
    void bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) override;

    const std::shared_ptr<SimAmpControl>& controlFace() const { return m_controlFace; }

private:
    const std::shared_ptr<SimAmpControl> m_controlFace = std::make_shared<SimAmpControl>();
};
