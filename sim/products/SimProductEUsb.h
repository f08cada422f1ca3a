#pragma once
// The USB face of the two-channel unit 0x5167: high speed, three interfaces (0 audio control,
// 1 streaming OUT with iso OUT 0x01, 2 streaming IN with iso IN 0x82, setting 1 each), 48-byte
// packets of 6 frames in 4-byte slots. Before it streams the host sets its sampling frequency with
// an audio-class-1 endpoint request (SET_CUR of the frequency control, wIndex the endpoint number,
// 4 bytes of 48000) on both endpoints; the requests are recorded in order.
//
// Counted as protocol errors besides the stereo checks: streaming before both endpoints have their
// frequency, a frequency request of another length, rate or endpoint, and any other class request.

#include "sim/products/SimStereoUnitUsb.h"
#include "sim/usb/SimUsbDescriptors.h"

class SimProductEUsb : public SimStereoUnitUsb {
public:
    static constexpr std::uint16_t kProductId = 0x5167;
    static constexpr std::uint8_t kIsoOut = 0x01;
    static constexpr std::uint8_t kIsoIn = 0x82;
    static constexpr std::uint8_t kOutInterface = 1;
    static constexpr std::uint8_t kInInterface = 2;
    static constexpr std::uint16_t kMaxPacket = 48;

    SimProductEUsb();
    static SimUsbDescriptors descriptors();

    bool control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) override;
    // The frequency requests are stalled.
    void refuseFrequency(bool on);
    // The endpoint numbers of the frequency requests, in order.
    std::vector<std::uint8_t> frequencyRequests();

protected:
    bool readyToStream() override;

private:
    bool m_inRate = false;
    bool m_outRate = false;
    bool m_refuse = false;
    std::vector<std::uint8_t> m_requests;
};
