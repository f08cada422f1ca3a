/*
 * Plays a 20-channel unit that trades packets over a bulk pipe and audio over isochronous pipes.
 * control() switches streaming on or off, and isoIn() and isoOut() refuse traffic until it is on.
 * bulkOut() splits a transfer into packets, records them and may queue echoes, while sendPackets()
 * and sendTransfer() start traffic from the unit's side. Captured audio is a running frame count,
 * so a receiver can spot lost or repeated frames. One non-recursive mutex guards the state, so
 * code that holds it must not call another method that locks it.
 */
#include "sim/products/SimProductBUsb.h"

#include "sim/usb/SimUsbDescriptorBuilder.h"
#include "sim/usb/SimUsbDevice.h"

#include <algorithm>

namespace {

constexpr std::uint8_t kAudio = 1;
constexpr std::uint8_t kVendorOut = 0x40;
constexpr std::uint8_t kStreamRequest = 2;
// bulkOut() writes this size as a literal 8, so a change to the header has to reach both places.
constexpr std::size_t kPacketHeaderBytes = 8;

} // namespace

// busMaxPacket changes what the bulk endpoints advertise, while bulkOut() keeps checking against
// kBusMaxPacket.
SimUsbDescriptors SimProductBUsb::descriptors(std::uint16_t busMaxPacket) {
    SimUsbDescriptorBuilder builder(kProductId);
    builder.highSpeed(true).configurationAttributes(0x40).deviceClass(0xFF, 0, 0);
    for (std::uint8_t alternate : {0, 1}) {
        builder.interface(0, alternate, 0xFF)
            .endpoint(kBusOut, 0x02, busMaxPacket, 0)
            .endpoint(kBusIn, 0x02, busMaxPacket, 0);
    }
    for (std::uint8_t alternate : {0, 1}) {
        builder.interface(1, alternate, kAudio, 2)
            .endpoint(kIsoOut, 0x05, kIsoOutMaxPacket, 1)
            .endpoint(kIsoIn, 0x05, kIsoInMaxPacket, 1);
    }
    return builder.build();
}

void SimProductBUsb::attached(SimUsbDevice* device) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A null pointer means off the bus: sendTransfer() then returns false and bulkOut() drops its
    // echoes.
    m_device = device;
}

bool SimProductBUsb::control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A refused request leaves both the streaming state and the recorded list untouched, so that
    // list holds just zeros and ones.
    if (setup.bmRequestType != kVendorOut || setup.bRequest != kStreamRequest || setup.wValue > 1 ||
        setup.wIndex != 0 || setup.wLength != 0 || !data.empty()) {
        protocolError("a control request the unit does not know");
        return false;
    }
    m_streamRequests.push_back(setup.wValue);
    // Stopping does not reset m_inFrames, so the capture sequence goes on from where it was after
    // a restart.
    m_streaming = setup.wValue == 1;
    return true;
}

std::vector<std::uint8_t> SimProductBUsb::packet(std::uint16_t destination,
                                                 const std::vector<std::uint8_t>& data, std::uint16_t tag) {
    const std::size_t length = data.size();
    // Sized once and filled in place: growing an initialiser list by insert trips GCC's bounds
    // analysis at -O3.
    std::vector<std::uint8_t> bytes(kPacketHeaderBytes + length);
    // Fields are little-endian: 300 bytes of data (0x012C) give 2C 01. The length field has 16
    // bits, so data must stay below 65536 bytes. Bytes 2 and 3 keep the zero the vector was
    // created with.
    bytes[0] = std::uint8_t(length);
    bytes[1] = std::uint8_t(length >> 8);
    bytes[4] = std::uint8_t(tag);
    bytes[5] = std::uint8_t(tag >> 8);
    bytes[6] = std::uint8_t(destination);
    bytes[7] = std::uint8_t(destination >> 8);
    std::copy(data.begin(), data.end(), bytes.begin() + kPacketHeaderBytes);
    return bytes;
}

void SimProductBUsb::bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) {
    // Replies are gathered under the lock and queued after it is released, so queueIn() does not
    // run here with m_mutex held.
    std::vector<std::vector<std::uint8_t>> replies;
    SimUsbDevice* device = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (endpoint != kBusOut) {
            protocolError("a bulk OUT transfer on an endpoint the unit does not read");
            return;
        }
        // Recorded ahead of the length check, so an empty or oversized transfer still shows up in
        // transferLengths().
        m_lengths.push_back(static_cast<std::uint32_t>(length));
        if (length == 0 || length > kBusMaxPacket) {
            protocolError("a bulk OUT transfer empty or longer than 512 bytes");
            return;
        }
        std::size_t at = 0;
        while (length - at >= 8) {
            const std::size_t size = static_cast<std::size_t>(data[at] | data[at + 1] << 8);
            // A packet that claims more than is left ends the loop with at short of length. In a
            // 20-byte transfer, a first packet with 4 data bytes takes 12; if the next header then
            // claims 100, at stays 12 and the mismatch is reported below.
            if (8 + size > length - at) {
                break;
            }
            std::vector<std::uint8_t> received(data + at, data + at + 8 + size);
            if (m_echo) {
                // A copy, since received itself is moved into m_packets below. The tag also stays
                // in its own field, so tag 0x0102 comes back as both tag and destination.
                std::vector<std::uint8_t> reply = received;
                reply[6] = received[4];
                reply[7] = received[5];
                replies.push_back(reply);
            }
            m_packets.push_back(std::move(received));
            at += 8 + size;
            if (at < length) {
                at = (at + 3) & ~std::size_t(3);
            }
        }
        if (at != length) {
            // The packets read before the bad tail stay recorded, and their echoes still go out.
            protocolError("a bulk OUT transfer its packets do not fill");
        }
        // Counts the replies built, whether or not a device is attached to take them.
        m_echoed += replies.size();
        device = m_device;
    }
    for (const auto& reply : replies) {
        if (device != nullptr) {
            device->queueIn(kBusIn, reply);
        }
    }
}

void SimProductBUsb::setEcho(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_echo = on;
}

bool SimProductBUsb::sendPackets(const std::vector<std::vector<std::uint8_t>>& packets) {
    std::vector<std::uint8_t> transfer;
    for (const auto& each : packets) {
        // Pads before a packet and not after it, so the transfer ends with the last packet's data.
        // After a 13-byte packet three zeros follow, and the next one starts at 16.
        transfer.resize((transfer.size() + 3) & ~std::size_t(3), 0);
        transfer.insert(transfer.end(), each.begin(), each.end());
    }
    // No lock is taken in this method because sendTransfer() takes it.
    return sendTransfer(transfer);
}

bool SimProductBUsb::sendTransfer(const std::vector<std::uint8_t>& transfer) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_device == nullptr) {
        return false;
    }
    m_device->queueIn(kBusIn, transfer);
    return true;
}

std::vector<std::vector<std::uint8_t>> SimProductBUsb::packets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
}

std::vector<std::uint32_t> SimProductBUsb::transferLengths() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lengths;
}

std::vector<std::uint16_t> SimProductBUsb::streamRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streamRequests;
}

std::uint64_t SimProductBUsb::echoed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_echoed;
}

std::size_t SimProductBUsb::isoIn(std::uint8_t endpoint, std::uint64_t, std::uint8_t* data,
                                  std::size_t maxLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (endpoint != kIsoIn || !m_streaming) {
        protocolError("isochronous IN while the unit was not told to stream");
        return 0;
    }
    const std::size_t frameBytes = 3 * kCaptureChannels;
    // Thin: one frame in 16 packets, so a transfer carries at most one.
    std::size_t frames = m_thin ? (m_thinCount++ % 16 == 0 ? 1 : 0) : 6;
    // Overrides thin mode for one packet: 20 frames of 60 bytes fill the 1200 bytes of
    // kIsoInMaxPacket. The request is used up even if the buffer below cuts the packet short.
    if (m_long) {
        frames = 20;
        m_long = false;
    }
    if (frames * frameBytes > maxLength) {
        // Cuts to whole frames: a 200-byte buffer gets 3 frames, 180 bytes.
        frames = maxLength / frameBytes;
    }
    for (std::size_t f = 0; f < frames; ++f) {
        for (std::uint32_t c = 0; c < kCaptureChannels; ++c) {
            // Channel 9 at frame 5 gives 1 << 21 | 5 = 0x200005, sent as 05 00 20. Channels 8
            // apart carry equal samples, and the frame part wraps after 2097152 frames.
            const std::uint32_t sample = sequenceSample(c, m_inFrames);
            std::uint8_t* at = data + f * frameBytes + 3 * c;
            at[0] = static_cast<std::uint8_t>(sample);
            at[1] = static_cast<std::uint8_t>(sample >> 8);
            at[2] = static_cast<std::uint8_t>(sample >> 16);
        }
        ++m_inFrames;
    }
    return frames * frameBytes;
}

void SimProductBUsb::isoOut(std::uint8_t endpoint, std::uint64_t, const std::uint8_t* data,
                            std::size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (endpoint != kIsoOut || !m_streaming) {
        protocolError("isochronous OUT while the unit was not told to stream");
        return;
    }
    m_outLengths.push_back(static_cast<std::uint32_t>(length));
    const std::size_t frameBytes = 3 * kRenderChannels;
    if (length % frameBytes != 0 || length > kIsoOutMaxPacket) {
        // Malformed packets have their own counter and are not protocol errors. An empty packet
        // passes this test.
        ++m_malformed;
    }
    if (m_keepOut) {
        // Keeps the whole frames within the limit even from a malformed packet: 20 bytes yield 3
        // frames and the last 2 bytes are dropped.
        for (std::size_t f = 0; f < std::min<std::size_t>(length, kIsoOutMaxPacket) / frameBytes; ++f) {
            for (std::uint32_t c = 0; c < kRenderChannels; ++c) {
                const std::uint8_t* at = data + f * frameBytes + 3 * c;
                // The raw 24 bits are stored without sign extension, so they compare directly with
                // the bytes sent.
                m_out[c].push_back(static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16));
            }
        }
    }
}

void SimProductBUsb::setThin(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_thin = on;
}

void SimProductBUsb::sendLongPacketOnce() {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A flag and not a count: two calls before the next IN packet still give one long packet.
    m_long = true;
}

void SimProductBUsb::keepOutSamples(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Switching off stops the collecting but leaves the samples already held.
    m_keepOut = on;
}

std::vector<std::uint32_t> SimProductBUsb::outSamples(std::uint32_t channel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Returns a copy made under the lock, so later OUT packets do not change it; an unknown
    // channel gives an empty list.
    return channel < kRenderChannels ? m_out[channel] : std::vector<std::uint32_t>();
}

std::vector<std::uint32_t> SimProductBUsb::outPacketLengths() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outLengths;
}

std::uint64_t SimProductBUsb::inFrames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inFrames;
}

std::uint64_t SimProductBUsb::malformedOutPackets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_malformed;
}

bool SimProductBUsb::streaming() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_streaming;
}
