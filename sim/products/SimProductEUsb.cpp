/*
 * Presents a stereo USB unit that must be told its sampling frequency on both endpoints before it
 * streams. control() checks each request and sets one flag per endpoint, and readyToStream()
 * reports true once both are set, in either order. Accepted requests are also logged under m_mutex
 * for frequencyRequests() to copy out.
 */
#include "sim/products/SimProductEUsb.h"

#include "sim/usb/SimUsbDescriptorBuilder.h"

namespace {

constexpr std::uint8_t kAudio = 1;
constexpr std::uint8_t kCsInterface = 0x24;
constexpr std::uint8_t kSetCurToEndpoint = 0x22;
constexpr std::uint8_t kSetCur = 0x01;
constexpr std::uint16_t kSamplingFrequencyControl = 0x0100;

SimStereoUnitUsb::Stream stream() {
    SimStereoUnitUsb::Stream s{};
    s.outEndpoint = SimProductEUsb::kIsoOut;
    s.outInterface = SimProductEUsb::kOutInterface;
    s.inEndpoint = SimProductEUsb::kIsoIn;
    s.inInterface = SimProductEUsb::kInInterface;
    // The 48 bytes are 6 frames of 2 slots at 4 bytes each.
    s.maxPacket = SimProductEUsb::kMaxPacket;
    s.slotBytes = 4;
    s.interfaces = 3;
    return s;
}

} // namespace

SimProductEUsb::SimProductEUsb() : SimStereoUnitUsb(stream()) {}

SimUsbDescriptors SimProductEUsb::descriptors() {
    SimUsbDescriptorBuilder builder(kProductId);
    builder.highSpeed(true).configurationAttributes(0x40).deviceClass(0, 0, 0);
    builder.interface(0, 0, kAudio, 1).classSpecific(kCsInterface, {0x01, 0x00, 0x01, 0x02, 0x01, 0x02});
    builder.interface(kOutInterface, 0, kAudio, 2);
    builder.interface(kOutInterface, 1, kAudio, 2)
        .classSpecific(kCsInterface, {0x01, 0x01, 0x00})
        .endpoint(kIsoOut, 0x05, kMaxPacket, 1);
    builder.interface(kInInterface, 0, kAudio, 2);
    builder.interface(kInInterface, 1, kAudio, 2)
        .classSpecific(kCsInterface, {0x01, 0x02, 0x00})
        .endpoint(kIsoIn, 0x05, kMaxPacket, 1);
    return builder.build();
}

bool SimProductEUsb::control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (setup.bmRequestType != kSetCurToEndpoint || setup.bRequest != kSetCur ||
        setup.wValue != kSamplingFrequencyControl) {
        protocolError("a class request the unit does not know");
        return false;
    }
    // Tested before the length, rate and endpoint, so a refused request returns false without
    // counting a protocol error, setting a flag or being logged. A request of an unknown kind has
    // already been counted above.
    if (m_refuse) {
        return false;
    }
    const std::uint8_t endpoint = static_cast<std::uint8_t>(setup.wIndex);
    if (setup.wLength != 4 || data.size() != 4) {
        protocolError("a sampling-frequency request of a length other than 4");
        return false;
    }
    // The rate is little-endian: 48000 is 0xBB80 and arrives as 80 BB 00 00.
    const std::uint32_t rate =
        static_cast<std::uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
    if (rate != kSampleRate) {
        protocolError("a sampling frequency other than 48000");
        return false;
    }
    // The IN endpoint is matched without its direction bit, so 0x82 is expected as 2. A wIndex of
    // 0x82 matches neither endpoint and ends as a protocol error.
    if (endpoint == (kIsoIn & 0x7F)) {
        m_inRate = true;
    } else if (endpoint == kIsoOut) {
        m_outRate = true;
    } else {
        protocolError("a sampling-frequency request to an endpoint the unit does not have");
        return false;
    }
    m_requests.push_back(endpoint);
    return true;
}

void SimProductEUsb::refuseFrequency(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_refuse = on;
}

std::vector<std::uint8_t> SimProductEUsb::frequencyRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

// Nothing in this class clears the flags, so one accepted request per endpoint is enough for the
// object's lifetime.
bool SimProductEUsb::readyToStream() {
    return m_inRate && m_outRate;
}
