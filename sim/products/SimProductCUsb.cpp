/*
 * Presents a stereo USB unit with raw MIDI pipes. The stream parameters go to the base class at
 * construction, and descriptors() builds a layout from the same constants, so the two agree. Host
 * MIDI arrives through bulkOut() and is kept under m_mutex until midiWrites() copies it out. MIDI
 * to the host passes through sendTransfer(), which needs a device set by attached() and guards
 * that pointer with m_deviceMutex.
 */
#include "sim/products/SimProductCUsb.h"

#include "sim/usb/SimUsbDescriptorBuilder.h"
#include "sim/usb/SimUsbDevice.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kAudio = 1;
constexpr std::uint8_t kCsInterface = 0x24;

SimStereoUnitUsb::Stream stream() {
    SimStereoUnitUsb::Stream s{};
    s.outEndpoint = SimProductCUsb::kIsoOut;
    s.outInterface = 0;
    s.inEndpoint = SimProductCUsb::kIsoIn;
    s.inInterface = 0;
    s.maxPacket = SimProductCUsb::kMaxPacket;
    s.slotBytes = 3;
    s.interfaces = 1;
    s.streamingSetting = SimProductCUsb::kSetting;
    return s;
}

} // namespace

SimProductCUsb::SimProductCUsb() : SimStereoUnitUsb(stream()) {}

SimUsbDescriptors SimProductCUsb::descriptors(std::uint16_t productId) {
    SimUsbDescriptorBuilder builder(productId);
    builder.highSpeed(true).configurationAttributes(0x40).deviceClass(0xFF, 0, 0);
    // Declares settings 0 to 4 without endpoints, so the four endpoints first appear on setting 5,
    // the number stream() passes to the base class.
    for (std::uint8_t alternate = 0; alternate < kSetting; ++alternate) {
        builder.interface(0, alternate, kAudio, 2);
    }
    builder.interface(0, kSetting, kAudio, 2)
        .classSpecific(kCsInterface, {0x01, 0x01, 0x00})
        .endpoint(kIsoOut, 0x05, kMaxPacket, 1)
        .endpoint(kIsoIn, 0x05, kMaxPacket, 1)
        .endpoint(kMidiIn, 0x03, kMidiInMaxPacket, 1)
        .endpoint(kMidiOut, 0x03, kMidiOutMaxPacket, 1);
    return builder.build();
}

// Waits for the lock that sendTransfer() holds across queueIn(), so no sendTransfer() is still
// using the previous device once this returns.
void SimProductCUsb::attached(SimUsbDevice* device) {
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    m_device = device;
}

SimUsbDevice* SimProductCUsb::device() {
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    return m_device;
}

bool SimProductCUsb::control(const WDF_USB_CONTROL_SETUP_PACKET&, std::vector<std::uint8_t>&) {
    protocolError("a class or vendor request the unit does not know");
    return false;
}

void SimProductCUsb::bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (endpoint != kMidiOut) {
        protocolError("an OUT transfer on an endpoint the unit does not read");
        return;
    }
    if (length == 0 || length > kMidiOutMaxPacket) {
        protocolError("an interrupt OUT transfer empty or longer than the maximum packet");
        return;
    }
    m_writes.emplace_back(data, data + length);
}

// Forty bytes go out as transfers of 16, 16 and 8. Empty input queues nothing and returns true,
// even with no device. The lock is taken per transfer, so a false result may leave earlier pieces
// queued.
bool SimProductCUsb::sendMidi(const std::vector<std::uint8_t>& bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += kMidiInMaxPacket) {
        const std::size_t piece = std::min<std::size_t>(kMidiInMaxPacket, bytes.size() - at);
        if (!sendTransfer(
                std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                          bytes.begin() + static_cast<std::ptrdiff_t>(at + piece)))) {
            return false;
        }
    }
    return true;
}

bool SimProductCUsb::sendTransfer(const std::vector<std::uint8_t>& transfer) {
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (m_device == nullptr) {
        return false;
    }
    m_device->queueIn(kMidiIn, transfer);
    return true;
}

std::vector<std::vector<std::uint8_t>> SimProductCUsb::midiWrites() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}
