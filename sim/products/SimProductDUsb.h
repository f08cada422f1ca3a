#pragma once
// The USB face of the two-channel units 0x414D, 0x4156 and 0x4157: high speed; interface 0 with
// iso OUT 0x01 and iso IN 0x81 on setting 1 (36-byte packets, 6 frames of 2 packed 24-bit
// samples); interface 1 with bulk OUT 0x02 and bulk IN 0x82 (64 or 512 bytes) carrying device
// messages {u16 word count, u8 type, u8 routing, 4 x words payload bytes}, cut into packets of a
// 4-byte header {u8 payload length, u8 0, u8 type (1 first, 4 continuation), u8 0} and at most
// 252 payload bytes, one first packet and one continuation per further 252 bytes.
//
// The unit answers the DSP firmware version request {2, 0x02, 0x40, 02 00 01 00, 0xFF000000}
// with {3, 0x02, 0x01, 4, 0xFF000000, version} (at once, or when the test says), keeps the
// monitor level {2, 0x04, 0x41, 0x00130004, float} and the Pellane bytes {n, 0x81, 0x42, ...}, and
// records every other message. It sends Pellane bytes and messages for the applications, and on
// request a packet of any type.
//
// Counted as malformed besides the stereo checks: a packet out of order (a continuation first, a
// first packet inside a message), a message whose packets do not add up to its length, a driver
// message of the wrong size, a bulk transfer longer than the maximum packet.

#include "sim/products/SimStereoUnitUsb.h"
#include "sim/usb/SimUsbDescriptors.h"

#include <cstdint>
#include <vector>

class SimProductDUsb : public SimStereoUnitUsb {
public:
    static constexpr std::uint16_t kProductIds[3] = {0x414D, 0x4156, 0x4157};
    static constexpr std::uint8_t kIsoOut = 0x01;
    static constexpr std::uint8_t kIsoIn = 0x81;
    static constexpr std::uint8_t kBulkOut = 0x02;
    static constexpr std::uint8_t kBulkIn = 0x82;
    static constexpr std::uint16_t kMaxPacket = 36;
    static constexpr std::uint32_t kDefaultVersion = 0x00010203;

    explicit SimProductDUsb(std::uint16_t bulkMaxPacket = 512);
    static SimUsbDescriptors descriptors(std::uint16_t productId, std::uint16_t bulkMaxPacket = 512);

    void attached(SimUsbDevice* device) override;
    void bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) override;

    // Whether a version request is answered at once (the default); otherwise replyVersion does.
    void answerVersionAtOnce(bool on);
    void setVersion(std::uint32_t version);
    bool replyVersion();
    // One device message to the host, packetized; false when the face is on no bus.
    bool sendMessage(std::uint8_t type, std::uint8_t routing, const std::vector<std::uint8_t>& payload);
    bool sendPellane(const std::vector<std::uint8_t>& bytes);
    // One raw packet (header and payload as given).
    bool sendPacket(std::uint8_t type, const std::vector<std::uint8_t>& payload);

    struct Message {
        std::uint8_t type;
        std::uint8_t routing;
        std::vector<std::uint8_t> payload;
    };
    // The messages that were neither the version request, a monitor level nor Pellane.
    std::vector<Message> messages();
    std::vector<std::uint8_t> pellane();
    std::vector<float> monitorLevels();
    std::uint32_t versionRequests();
    // Bulk OUT transfers and bytes.
    std::uint64_t bulkWrites();
    std::uint64_t bulkBytes();
    std::uint64_t malformedMessages();

private:
    void parse();
    void handle(const std::vector<std::uint8_t>& message);
    bool queue(const std::vector<std::uint8_t>& bytes);
    std::vector<std::uint8_t> versionReply();

    std::uint16_t m_bulkMaxPacket;
    std::mutex m_deviceMutex;
    SimUsbDevice* m_device = nullptr;
    bool m_answerAtOnce = true;
    std::uint32_t m_version = kDefaultVersion;
    std::vector<std::uint8_t> m_stream;
    std::vector<std::uint8_t> m_message;
    std::size_t m_packets = 0;
    std::vector<Message> m_messages;
    std::vector<std::uint8_t> m_pellane;
    std::vector<float> m_levels;
    std::uint32_t m_versionRequests = 0;
    std::uint64_t m_writes = 0;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_malformed = 0;
};
