#pragma once
// The USB face of the 20-channel unit 0x5059: high speed; interface 0 carries the device bus's
// bulk OUT 0x02 and bulk IN 0x82 (512 bytes) on settings 0 and 1, interface 1 the iso OUT 0x01
// and iso IN 0x81 on settings 0 and 1. The unit takes the vendor stream request (bmRequestType
// 0x40, bRequest 2, wValue 1 or 0, no data) and records it.
//
// Its device-bus peer reads packets back to back, each {u16 data length, u16 flags, u16 tag, u16
// destination, data} on a 4-byte boundary, and keeps them; in echo mode it sends each packet back
// with the tag as its destination (an application puts its own address there). It also sends
// packets of its own, several to a transfer, and raw transfers of any length.
//
// Its stream: after the stream request with wValue 1 each iso IN packet carries 6 frames of 20
// packed 24-bit samples (channel c's frame n is (c mod 8) << 21 | n), or one frame in 16 packets
// while it is thin; one 1200-byte packet (20 frames) on request. OUT packets are whole frames of
// 2 channels of at most 288 bytes.
//
// Counted as protocol errors: iso traffic while the unit was not told to stream, any other control request, a
// bulk OUT transfer on another endpoint, one that is empty or longer than 512 bytes, and one whose packets do
// not fill it exactly.

#include "sim/usb/SimUsbDescriptors.h"
#include "sim/usb/SimUsbModel.h"

#include <cstdint>
#include <mutex>
#include <vector>

class SimProductBUsb : public SimUsbModel {
public:
    static constexpr std::uint16_t kProductId = 0x5059;
    static constexpr std::uint8_t kIsoOut = 0x01;
    static constexpr std::uint8_t kIsoIn = 0x81;
    static constexpr std::uint8_t kBusOut = 0x02;
    static constexpr std::uint8_t kBusIn = 0x82;
    static constexpr std::uint16_t kBusMaxPacket = 512;
    static constexpr std::uint16_t kIsoInMaxPacket = 1200;
    static constexpr std::uint16_t kIsoOutMaxPacket = 288;
    static constexpr std::uint32_t kCaptureChannels = 20;
    static constexpr std::uint32_t kRenderChannels = 2;

    SimProductBUsb() = default;
    static SimUsbDescriptors descriptors(std::uint16_t busMaxPacket = kBusMaxPacket);

    void attached(SimUsbDevice* device) override;
    bool control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) override;
    void bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) override;

    // A packet: the 8-byte header and `data`.
    static std::vector<std::uint8_t> packet(std::uint16_t destination, const std::vector<std::uint8_t>& data,
                                            std::uint16_t tag = 0);
    void setEcho(bool on);
    // The packets in one bulk IN transfer, each on a 4-byte boundary; false off the bus.
    bool sendPackets(const std::vector<std::vector<std::uint8_t>>& packets);
    bool sendTransfer(const std::vector<std::uint8_t>& transfer);

    // The packets received, and the length of every bulk OUT transfer.
    std::vector<std::vector<std::uint8_t>> packets();
    std::vector<std::uint32_t> transferLengths();
    // The wValue of every vendor stream request, in order.
    std::vector<std::uint16_t> streamRequests();
    std::uint64_t echoed();

    std::size_t isoIn(std::uint8_t endpoint, std::uint64_t frame, std::uint8_t* data,
                      std::size_t maxLength) override;
    void isoOut(std::uint8_t endpoint, std::uint64_t frame, const std::uint8_t* data,
                std::size_t length) override;
    static std::uint32_t sequenceSample(std::uint32_t channel, std::uint64_t frame) {
        return ((channel & 7) << 21) | static_cast<std::uint32_t>(frame & 0x1FFFFF);
    }
    void setThin(bool on);
    void sendLongPacketOnce();
    void keepOutSamples(bool on);
    std::vector<std::uint32_t> outSamples(std::uint32_t channel);
    std::vector<std::uint32_t> outPacketLengths();
    std::uint64_t inFrames();
    std::uint64_t malformedOutPackets();
    bool streaming();

private:
    std::mutex m_mutex;
    SimUsbDevice* m_device = nullptr;
    bool m_echo = false;
    std::vector<std::vector<std::uint8_t>> m_packets;
    std::vector<std::uint32_t> m_lengths;
    std::vector<std::uint16_t> m_streamRequests;
    std::uint64_t m_echoed = 0;
    bool m_streaming = false;
    bool m_thin = false;
    bool m_long = false;
    bool m_keepOut = false;
    std::uint64_t m_thinCount = 0;
    std::uint64_t m_inFrames = 0;
    std::uint64_t m_malformed = 0;
    std::vector<std::uint32_t> m_out[kRenderChannels];
    std::vector<std::uint32_t> m_outLengths;
};
