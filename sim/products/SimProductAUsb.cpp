/*
 * Presents a two-channel unit to the simulated bus and leaves its streaming to SimStereoUnitUsb.
 * The base class receives the endpoint layout from stream() at construction, and the constants
 * behind it also build the descriptors, so the two agree. Setting changes are checked here and
 * then passed down to the base.
 */
#include "sim/products/SimProductAUsb.h"

#include "sim/usb/SimUsbDescriptorBuilder.h"

namespace {

constexpr std::uint8_t kAudio = 1;
constexpr std::uint8_t kCsInterface = 0x24;

// A free function, because its result is needed before the base class part of the object exists.
SimStereoUnitUsb::Stream stream() {
    SimStereoUnitUsb::Stream s{};
    s.outEndpoint = SimProductAUsb::kIsoOut;
    s.outInterface = 0;
    s.inEndpoint = SimProductAUsb::kIsoIn;
    s.inInterface = 0;
    s.maxPacket = SimProductAUsb::kMaxPacket;
    s.slotBytes = 3;
    s.interfaces = 1;
    s.streamingSetting = 1;
    return s;
}

} // namespace

SimProductAUsb::SimProductAUsb() : SimStereoUnitUsb(stream()) {}

SimUsbDescriptors SimProductAUsb::descriptors() {
    SimUsbDescriptorBuilder builder(kProductId);
    builder.highSpeed(true).configurationAttributes(0x40).deviceClass(0xFF, 0, 0);
    builder.interface(0, 0, kAudio, 2);
    for (std::uint8_t alternate : {1, 2}) {
        builder.interface(0, alternate, kAudio, 2)
            .classSpecific(kCsInterface, {0x01, 0x01, 0x00})
            .endpoint(kIsoOut, 0x05, kMaxPacket, 1)
            .endpoint(kIsoIn, 0x05, kMaxPacket, 1);
    }
    return builder.build();
}

bool SimProductAUsb::control(const WDF_USB_CONTROL_SETUP_PACKET&, std::vector<std::uint8_t>&) {
    protocolError("a class or vendor request the unit does not know");
    return false;
}

void SimProductAUsb::bulkOut(std::uint8_t, const std::uint8_t*, std::size_t) {
    protocolError("an OUT transfer on an endpoint the unit does not have");
}

void SimProductAUsb::interfaceSet(std::uint8_t interfaceNumber, std::uint8_t alternate) {
    if (interfaceNumber != 0 || alternate > 1) {
        protocolError("a setting the unit does not stream on");
    }
    // The base gets the change even after an error, so setting 2, which the descriptors offer, is
    // both reported and passed on.
    SimStereoUnitUsb::interfaceSet(interfaceNumber, alternate);
}
