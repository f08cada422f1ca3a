/*
 * Builds the descriptors of a small audio function and plays its device side: control requests
 * read and write the sample rate, isochronous packets are checked against the alternate setting
 * last selected, and bulk OUT data is queued back on bulk IN. The settings and the device pointer
 * are shared under one mutex; the rate, the IN packet length and the OUT byte total are atomics.
 * Streaming needs interfaceSet with setting 1 first, and configurationSet puts both directions
 * back to setting 0.
 */
#include "sim/usb/SimUsbTestModel.h"

#include "sim/usb/SimUsbDescriptorBuilder.h"
#include "sim/usb/SimUsbDevice.h"

namespace {

constexpr std::uint8_t kAudio = 1;
constexpr std::uint8_t kCsInterface = 0x24;
// The audio-class-2 sample-rate control: CUR of the clock source's frequency control.
constexpr std::uint8_t kRequestCur = 0x01;
constexpr std::uint16_t kSamplingFrequencyControl = 0x0100;

} // namespace

SimUsbDescriptors SimUsbTestModel::descriptors(std::uint16_t productId, const Options& options) {
    SimUsbDescriptorBuilder builder(productId);
    builder.highSpeed(options.highSpeed).configurationAttributes(options.configurationAttributes);
    builder.deviceClass(options.variant == Variant::ClassZero ? 0x00 : 0xEF,
                        options.variant == Variant::ClassZero ? 0 : 2,
                        options.variant == Variant::ClassZero ? 0 : 1);
    const std::uint8_t protocol = options.variant == Variant::AudioClass1Iad ? 0x10 : 0x20;
    // It must come before the IAD: a parser that advances by each descriptor's length gets no
    // further than a length of 0.
    if (options.variant == Variant::IadAfterZeroLength) {
        builder.raw({0, 0x24});
    }
    // The IAD spans three interfaces from 0 on, which leaves vendor interface 3 outside the audio
    // function.
    if (options.variant != Variant::NoIad) {
        builder.iad(0, 3, kAudio, 0, protocol);
    }
    builder.interface(0, 0, kAudio, 1, protocol).classSpecific(kCsInterface, {0x01, 0x00, 0x02, 0x08});
    builder.interface(1, 0, kAudio, 2, protocol);
    builder.interface(1, 1, kAudio, 2, protocol)
        .classSpecific(kCsInterface, {0x01, 0x01, 0x00})
        .endpoint(kIsoOut, 0x05, kIsoMaxPacket, 1);
    builder.interface(2, 0, kAudio, 2, protocol);
    builder.interface(2, 1, kAudio, 2, protocol)
        .classSpecific(kCsInterface, {0x01, 0x02, 0x00})
        .endpoint(kIsoIn, 0x05, kIsoMaxPacket, 1);
    builder.interface(3, 0, 0xFF)
        .endpoint(kBulkOut, 0x02, kBulkMaxPacket, 0)
        .endpoint(kBulkIn, 0x02, kBulkMaxPacket, 0)
        .endpoint(kInterruptIn, 0x03, kInterruptMaxPacket, 4);
    return builder.build();
}

void SimUsbTestModel::attached(SimUsbDevice* device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_device = device;
}

bool SimUsbTestModel::control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) {
    // Bits 5 and 6 hold the request type, 1 for class and 2 for vendor: a class read with 0xA1
    // gives 5 & 3 = 1.
    const std::uint8_t type = (setup.bmRequestType >> 5) & 3;
    const bool in = (setup.bmRequestType & 0x80) != 0;
    if (type == 2 && setup.bRequest == kVendorVersionRequest && in) {
        data = {'K', 'X', 0, 1};
        return true;
    }
    if (type == 1 && setup.bRequest == kRequestCur && setup.wValue == kSamplingFrequencyControl) {
        if (setup.wLength != 4) {
            protocolError("sample-rate request of a length other than 4");
            return false;
        }
        if (in) {
            const std::uint32_t rate = m_sampleRate.load();
            // Lowest byte first, as USB sends numbers: 48000 is 0xBB80 and goes out as 80 BB 00
            // 00.
            data = {static_cast<std::uint8_t>(rate), static_cast<std::uint8_t>(rate >> 8),
                    static_cast<std::uint8_t>(rate >> 16), static_cast<std::uint8_t>(rate >> 24)};
        } else {
            m_sampleRate = static_cast<std::uint32_t>(data[0] | data[1] << 8 | data[2] << 16 | data[3] << 24);
        }
        return true;
    }
    return false;
}

void SimUsbTestModel::configurationSet(std::uint8_t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_outSetting = 0;
    m_inSetting = 0;
}

void SimUsbTestModel::interfaceSet(std::uint8_t interfaceNumber, std::uint8_t alternate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (interfaceNumber == 1) {
        m_outSetting = alternate;
    } else if (interfaceNumber == 2) {
        m_inSetting = alternate;
    }
}

std::size_t SimUsbTestModel::isoIn(std::uint8_t endpoint, std::uint64_t frame, std::uint8_t* data,
                                   std::size_t maxLength) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (endpoint != kIsoIn || m_inSetting != 1) {
            protocolError("isochronous IN outside the streaming setting");
            return 0;
        }
    }
    const std::size_t length = std::min<std::size_t>(m_inPacketLength.load(), maxLength);
    for (std::size_t i = 0; i < length; ++i) {
        // A ramp from the low byte of the frame number, so that a test can tell from the first
        // byte which frame a packet was made for: frame 300 gives 44, 45, 46 and so on.
        data[i] = static_cast<std::uint8_t>(frame + i);
    }
    return length;
}

void SimUsbTestModel::isoOut(std::uint8_t endpoint, std::uint64_t, const std::uint8_t*, std::size_t length) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (endpoint != kIsoOut || m_outSetting != 1) {
            protocolError("isochronous OUT outside the streaming setting");
            return;
        }
    }
    if (length > kIsoMaxPacket) {
        protocolError("isochronous OUT packet longer than the maximum packet");
        return;
    }
    m_isoOutBytes += length;
}

void SimUsbTestModel::bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) {
    if (endpoint != kBulkOut) {
        protocolError("bulk OUT on an endpoint of no bulk OUT pipe");
        return;
    }
    SimUsbDevice* device = nullptr;
    {
        // The lock covers only the copy of the pointer. queueIn runs after it is released, so the
        // model's mutex is not held while the device works. With no device attached the data is
        // dropped.
        std::lock_guard<std::mutex> lock(m_mutex);
        device = m_device;
    }
    if (device != nullptr) {
        device->queueIn(kBulkIn, std::vector<std::uint8_t>(data, data + length));
    }
}
