#pragma once
// The USB face of the two-channel unit 0x4141: high speed, one interface whose settings 1 and 2
// both carry iso OUT 0x01 and iso IN 0x81 (36-byte packets, 6 frames of 2 packed 24-bit samples),
// setting 0 none. The unit streams on setting 1.
//
// Counted as protocol errors besides the stereo checks: any class or vendor request and any bulk
// or interrupt OUT transfer (the unit has no such endpoint), and a setting other than 0 or 1.

#include "sim/products/SimStereoUnitUsb.h"
#include "sim/usb/SimUsbDescriptors.h"

class SimProductAUsb : public SimStereoUnitUsb {
public:
    static constexpr std::uint16_t kProductId = 0x4141;
    static constexpr std::uint8_t kIsoOut = 0x01;
    static constexpr std::uint8_t kIsoIn = 0x81;
    static constexpr std::uint16_t kMaxPacket = 36;

    SimProductAUsb();
    static SimUsbDescriptors descriptors();

    bool control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) override;
    void bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) override;
    void interfaceSet(std::uint8_t interfaceNumber, std::uint8_t alternate) override;
};
