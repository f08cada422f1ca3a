/*
 * Plays the device side of a packetized bulk protocol beside the stereo stream configured through
 * the base class. Host bytes collect in m_stream; parse() takes whole packets off it and joins
 * their payloads in m_message, and handle() sorts each finished message into the records that the
 * getters copy out. In the other direction, messages are built from little-endian words, and
 * queue() cuts them into packets and then transfers. m_mutex guards parser state and records,
 * m_deviceMutex the device pointer; paths that need both release the first before taking the
 * second.
 */
#include "sim/products/SimProductDUsb.h"

#include "sim/usb/SimUsbDescriptorBuilder.h"
#include "sim/usb/SimUsbDevice.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::uint8_t kAudio = 1;
constexpr std::uint8_t kCsInterface = 0x24;
constexpr std::size_t kPacketPayload = 252;
constexpr std::uint8_t kFirst = 1;
constexpr std::uint8_t kContinuation = 4;
constexpr std::uint8_t kVersionType = 0x02;
constexpr std::uint8_t kMonitorType = 0x04;
constexpr std::uint8_t kPellaneType = 0x81;
constexpr std::uint8_t kToHost = 0x01;
constexpr std::uint8_t kVersionRouting = 0x40;
constexpr std::uint8_t kMonitorRouting = 0x41;
constexpr std::uint8_t kPellaneRouting = 0x42;
constexpr std::uint32_t kVersionMark = 0xFF000000;

SimStereoUnitUsb::Stream stream() {
    SimStereoUnitUsb::Stream s{};
    s.outEndpoint = SimProductDUsb::kIsoOut;
    s.outInterface = 0;
    s.inEndpoint = SimProductDUsb::kIsoIn;
    s.inInterface = 0;
    // The 36 bytes are 6 frames of 2 samples at 3 bytes each, so this value and slotBytes must
    // change together.
    s.maxPacket = SimProductDUsb::kMaxPacket;
    s.slotBytes = 3;
    s.interfaces = 2;
    return s;
}

std::uint32_t load32(const std::uint8_t* at) {
    // The top byte is widened to unsigned before its shift, because a value of 0x80 or more
    // shifted by 24 as an int would reach the sign bit.
    return static_cast<std::uint32_t>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<std::uint32_t>(at[3])
                                                                              << 24;
}

void append32(std::vector<std::uint8_t>& to, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        to.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

} // namespace

SimProductDUsb::SimProductDUsb(std::uint16_t bulkMaxPacket)
    : SimStereoUnitUsb(stream()), m_bulkMaxPacket(bulkMaxPacket) {}

// The caller must give the same bulkMaxPacket here and to the constructor. This value is what the
// host sees, while the constructor's is what bulkOut() enforces and queue() cuts by.
SimUsbDescriptors SimProductDUsb::descriptors(std::uint16_t productId, std::uint16_t bulkMaxPacket) {
    SimUsbDescriptorBuilder builder(productId);
    builder.highSpeed(true).configurationAttributes(0x40).deviceClass(0xFF, 0, 0);
    builder.interface(0, 0, kAudio, 2);
    builder.interface(0, 1, kAudio, 2)
        .classSpecific(kCsInterface, {0x01, 0x01, 0x00})
        .endpoint(kIsoOut, 0x05, kMaxPacket, 1)
        .endpoint(kIsoIn, 0x05, kMaxPacket, 1);
    builder.interface(1, 0, 0xFF)
        .endpoint(kBulkOut, 0x02, bulkMaxPacket, 0)
        .endpoint(kBulkIn, 0x02, bulkMaxPacket, 0);
    return builder.build();
}

void SimProductDUsb::attached(SimUsbDevice* device) {
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    m_device = device;
}

void SimProductDUsb::bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) {
    std::vector<std::uint8_t> reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (endpoint != kBulkOut) {
            protocolError("bulk OUT on an endpoint the unit does not read");
            return;
        }
        // Transfers and bytes are counted before the length check, so a refused transfer on this
        // endpoint still shows in both totals, though its data never reaches m_stream.
        ++m_writes;
        m_bytes += length;
        if (length == 0 || length > m_bulkMaxPacket) {
            protocolError("a bulk OUT transfer empty or longer than the maximum packet");
            ++m_malformed;
            return;
        }
        m_stream.insert(m_stream.end(), data, data + length);
        // parse() reports nothing back, so a change in this counter is what shows that the
        // transfer completed a valid version request. The reply is built here because m_version
        // needs m_mutex, but it is queued after the block, once that lock is released.
        const std::uint32_t before = m_versionRequests;
        parse();
        if (m_versionRequests != before && m_answerAtOnce) {
            reply = versionReply();
        }
    }
    if (!reply.empty()) {
        queue(reply);
    }
}

// Runs with m_mutex held. Packets need not line up with transfers: a full 256-byte packet spans
// four 64-byte transfers, so an incomplete tail stays in m_stream for the next call. The offset
// moves only over packets that are wholly present, which keeps the size subtraction from wrapping.
void SimProductDUsb::parse() {
    std::size_t at = 0;
    while (m_stream.size() - at >= 4) {
        const std::size_t length = m_stream[at];
        const std::uint8_t type = m_stream[at + 2];
        if (m_stream.size() - at < 4 + length) {
            break;
        }
        const bool first = m_packets == 0;
        // A bad packet is dropped together with the partial message, and parsing resumes behind it
        // using its own length byte. As m_packets is then 0, the next packet must be a first one;
        // leftover continuations of the abandoned message each count as malformed too.
        if (length > kPacketPayload || (first && type != kFirst) || (!first && type != kContinuation)) {
            ++m_malformed;
            m_message.clear();
            m_packets = 0;
            at += 4 + length;
            continue;
        }
        m_message.insert(m_message.end(), m_stream.begin() + at + 4, m_stream.begin() + at + 4 + length);
        ++m_packets;
        at += 4 + length;
        // The word count occupies the first two message bytes, so the total size is unknown until
        // both have arrived.
        if (m_message.size() < 2) {
            continue;
        }
        // A word count of 3 gives 16 bytes and one packet. A count of 62 gives 252 bytes and two
        // packets, the second one empty, which matches how queue() cuts. The size comparison waits
        // for the last expected packet, so short or excess payloads are found there.
        const std::size_t size = 4 + 4 * static_cast<std::size_t>(m_message[0] | m_message[1] << 8);
        const std::size_t packets = 1 + size / kPacketPayload;
        if (m_packets < packets) {
            continue;
        }
        if (m_message.size() != size) {
            ++m_malformed;
        } else {
            handle(m_message);
        }
        m_message.clear();
        m_packets = 0;
    }
    m_stream.erase(m_stream.begin(), m_stream.begin() + static_cast<std::ptrdiff_t>(at));
}

// parse() passes only messages whose size matches their word count, so the four header bytes exist
// and the payload is a whole number of words, possibly none.
void SimProductDUsb::handle(const std::vector<std::uint8_t>& message) {
    const std::uint8_t type = message[2];
    const std::uint8_t routing = message[3];
    const std::vector<std::uint8_t> payload(message.begin() + 4, message.end());
    // Type and routing must both match. A known type with another routing falls through to
    // m_messages, whereas a matching pair with wrong contents counts as malformed and is not
    // recorded.
    if (type == kVersionType && routing == kVersionRouting) {
        if (payload.size() != 8 || load32(payload.data()) != 0x00010002 ||
            load32(payload.data() + 4) != kVersionMark) {
            ++m_malformed;
            return;
        }
        ++m_versionRequests;
        return;
    }
    if (type == kMonitorType && routing == kMonitorRouting) {
        if (payload.size() != 8 || load32(payload.data()) != 0x00130004) {
            ++m_malformed;
            return;
        }
        float level = 0;
        // Copying the bytes avoids reading a float through a pointer of another type or at an
        // unaligned address.
        std::memcpy(&level, payload.data() + 4, sizeof(level));
        m_levels.push_back(level);
        return;
    }
    if (type == kPellaneType && routing == kPellaneRouting) {
        m_pellane.insert(m_pellane.end(), payload.begin(), payload.end());
        return;
    }
    m_messages.push_back({type, routing, payload});
}

// The caller holds m_mutex because m_version is read. The first word, 0x01020003, goes out as 03
// 00 02 01: three payload words, the type, then the routing.
std::vector<std::uint8_t> SimProductDUsb::versionReply() {
    std::vector<std::uint8_t> message;
    message.reserve(16);
    append32(message,
             3u | static_cast<std::uint32_t>(kVersionType) << 16 | static_cast<std::uint32_t>(kToHost) << 24);
    append32(message, 4);
    append32(message, kVersionMark);
    append32(message, m_version);
    return message;
}

bool SimProductDUsb::queue(const std::vector<std::uint8_t>& message) {
    // One first packet, then one continuation per further 252 bytes (a multiple of 252 ends
    // with an empty one).
    std::vector<std::uint8_t> packets;
    // A 300-byte message gives two packets with payloads of 252 and 48, which makes 308 bytes with
    // headers. At a maximum of 64 they leave as four full transfers and one of 52.
    const std::size_t count = 1 + message.size() / kPacketPayload;
    for (std::size_t n = 0, at = 0; n < count; ++n) {
        const std::size_t length = std::min(kPacketPayload, message.size() - at);
        packets.insert(packets.end(),
                       {static_cast<std::uint8_t>(length), 0, n == 0 ? kFirst : kContinuation, 0});
        packets.insert(packets.end(), message.begin() + at, message.begin() + at + length);
        at += length;
    }
    // Held over the whole loop, so the transfers of one message cannot mix with those of another
    // sender, and the device cannot be replaced halfway.
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (m_device == nullptr) {
        return false;
    }
    for (std::size_t at = 0; at < packets.size(); at += m_bulkMaxPacket) {
        const std::size_t length = std::min<std::size_t>(m_bulkMaxPacket, packets.size() - at);
        m_device->queueIn(kBulkIn,
                          std::vector<std::uint8_t>(packets.begin() + at, packets.begin() + at + length));
    }
    return true;
}

void SimProductDUsb::answerVersionAtOnce(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerAtOnce = on;
}

void SimProductDUsb::setVersion(std::uint32_t version) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_version = version;
}

bool SimProductDUsb::replyVersion() {
    std::vector<std::uint8_t> reply;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        reply = versionReply();
    }
    return queue(reply);
}

bool SimProductDUsb::sendMessage(std::uint8_t type, std::uint8_t routing,
                                 const std::vector<std::uint8_t>& payload) {
    // Rounds up to whole words, since the header counts words and not bytes. A 5-byte payload
    // becomes 2 words, and the resize below fills the last 3 bytes with zeros.
    const std::size_t words = (payload.size() + 3) / 4;
    std::vector<std::uint8_t> message;
    message.reserve(4 + 4 * words);
    append32(message, static_cast<std::uint32_t>(words) | static_cast<std::uint32_t>(type) << 16 |
                          static_cast<std::uint32_t>(routing) << 24);
    for (std::uint8_t byte : payload) {
        message.push_back(byte);
    }
    message.resize(4 + 4 * words, 0);
    return queue(message);
}

// Three bytes become a 12-byte payload and a word count of 3. This differs from the receiving
// side, where handle() keeps every payload byte, padding included.
bool SimProductDUsb::sendPellane(const std::vector<std::uint8_t>& bytes) {
    // One byte in each word, as the unit sends them.
    std::vector<std::uint8_t> payload;
    for (std::uint8_t byte : bytes) {
        payload.insert(payload.end(), {byte, 0, 0, 0});
    }
    return sendMessage(kPellaneType, kToHost, payload);
}

// Goes around queue(), so the type is not checked and the packet leaves as one transfer, not cut
// to m_bulkMaxPacket. This allows packet sequences that queue() would never produce.
bool SimProductDUsb::sendPacket(std::uint8_t type, const std::vector<std::uint8_t>& payload) {
    std::vector<std::uint8_t> packet = {static_cast<std::uint8_t>(payload.size()), 0, type, 0};
    packet.insert(packet.end(), payload.begin(), payload.end());
    std::lock_guard<std::mutex> lock(m_deviceMutex);
    if (m_device == nullptr) {
        return false;
    }
    m_device->queueIn(kBulkIn, packet);
    return true;
}

std::vector<SimProductDUsb::Message> SimProductDUsb::messages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::vector<std::uint8_t> SimProductDUsb::pellane() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pellane;
}

std::vector<float> SimProductDUsb::monitorLevels() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_levels;
}

std::uint32_t SimProductDUsb::versionRequests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_versionRequests;
}

std::uint64_t SimProductDUsb::bulkWrites() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_writes;
}

std::uint64_t SimProductDUsb::bulkBytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

std::uint64_t SimProductDUsb::malformedMessages() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_malformed;
}
