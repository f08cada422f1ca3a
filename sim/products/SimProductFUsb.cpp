/*
 * Presents a five-interface audio-class-2 unit whose stream is configured through the base class.
 * Vendor control requests pass to the shared SimAmpControl object, which decides their result,
 * while class requests and all bulk OUT data are counted as protocol errors.
 */
#include "sim/products/SimProductFUsb.h"

#include "sim/usb/SimUsbDescriptorBuilder.h"

namespace {

constexpr std::uint8_t kAudio = 1;
constexpr std::uint8_t kCsInterface = 0x24;
constexpr std::uint8_t kAudioClass2 = 0x20;

SimStereoUnitUsb::Stream stream() {
    SimStereoUnitUsb::Stream s{};
    s.outEndpoint = SimProductFUsb::kIsoOut;
    s.outInterface = SimProductFUsb::kOutInterface;
    s.inEndpoint = SimProductFUsb::kIsoIn;
    s.inInterface = SimProductFUsb::kInInterface;
    // Seven frames of 2 slots at 4 bytes fill the 56 bytes, so a usual 6-frame packet of 48 leaves
    // room for one more frame.
    s.maxPacket = SimProductFUsb::kMaxPacket;
    s.slotBytes = 4;
    s.interfaces = 5;
    return s;
}

} // namespace

SimProductFUsb::SimProductFUsb() : SimStereoUnitUsb(stream()) {}

SimUsbDescriptors SimProductFUsb::descriptors(std::uint16_t productId, bool withIad,
                                              std::uint16_t bulkMaxPacket) {
    SimUsbDescriptorBuilder builder(productId);
    builder.highSpeed(true).configurationAttributes(0x40).deviceClass(0xEF, 0x02, 0x01);
    builder.interface(0, 0, 0xFF)
        .endpoint(kBusOut, 0x02, bulkMaxPacket, 0)
        .endpoint(kBusIn, 0x02, bulkMaxPacket, 0);
    // The association covers interfaces 1 to 4, including vendor interface 2, and has to precede
    // the first of them in the descriptor. Without it the device class stays EF/02/01.
    if (withIad) {
        builder.iad(1, 4, kAudio, 0, kAudioClass2);
    }
    builder.interface(1, 0, kAudio, 1, kAudioClass2).classSpecific(kCsInterface, {0x01, 0x00, 0x02, 0x08});
    builder.interface(2, 0, 0xFF)
        .endpoint(kSecondOut, 0x02, bulkMaxPacket, 0)
        .endpoint(kSecondIn, 0x02, bulkMaxPacket, 0);
    builder.interface(kOutInterface, 0, kAudio, 2, kAudioClass2);
    builder.interface(kOutInterface, 1, kAudio, 2, kAudioClass2)
        .classSpecific(kCsInterface, {0x01, 0x01, 0x00})
        .endpoint(kIsoOut, 0x05, kMaxPacket, 1);
    builder.interface(kInInterface, 0, kAudio, 2, kAudioClass2);
    builder.interface(kInInterface, 1, kAudio, 2, kAudioClass2)
        .classSpecific(kCsInterface, {0x01, 0x02, 0x00})
        .endpoint(kIsoIn, 0x05, kMaxPacket, 1);
    return builder.build();
}

bool SimProductFUsb::control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) {
    constexpr std::uint8_t kVendor = 2;
    // Bits 5 and 6 of bmRequestType hold the request type. Both 0x40 and 0xC0 give 2, so vendor
    // requests pass in either direction, while a class request such as 0x21 gives 1.
    if (((setup.bmRequestType >> 5) & 3) == kVendor) {
        return m_controlFace->control(setup, data);
    }
    protocolError("a class request the unit does not know");
    return false;
}

void SimProductFUsb::bulkOut(std::uint8_t, const std::uint8_t*, std::size_t) {
    protocolError("a bulk OUT transfer the host keeps to itself");
}
