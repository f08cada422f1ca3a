#pragma once
// A generic audio function for tests and benchmarks, until each device family brings its own
// model: an audio-control interface, one isochronous pair (OUT 0x01 on interface 1, IN 0x81 on
// interface 2, each streaming in alternate setting 1), and a vendor interface 3 with bulk OUT
// 0x02, bulk IN 0x82 and interrupt IN 0x83. Bulk OUT transfers come back on bulk IN. The
// descriptors come in the variants the driver's audio-class-2 test tells apart.
//
// As a peer it checks what it receives: isochronous OUT data only on the streaming setting, no
// packet longer than the maximum packet, class requests only of the forms it knows.

#include "sim/usb/SimUsbDescriptors.h"
#include "sim/usb/SimUsbModel.h"

#include <atomic>
#include <cstdint>
#include <mutex>

class SimUsbTestModel : public SimUsbModel {
public:
    static constexpr std::uint8_t kIsoOut = 0x01;
    static constexpr std::uint8_t kIsoIn = 0x81;
    static constexpr std::uint8_t kBulkOut = 0x02;
    static constexpr std::uint8_t kBulkIn = 0x82;
    static constexpr std::uint8_t kInterruptIn = 0x83;
    static constexpr std::uint16_t kIsoMaxPacket = 392;
    static constexpr std::uint16_t kBulkMaxPacket = 512;
    static constexpr std::uint16_t kInterruptMaxPacket = 64;
    // The vendor request that answers four bytes 'K', 'X', 0, 1.
    static constexpr std::uint8_t kVendorVersionRequest = 0x01;

    enum class Variant {
        AudioClass2,        // class EF/02/01, an audio IAD of protocol 0x20
        AudioClass1Iad,     // class EF/02/01, an audio IAD of protocol 0x10
        NoIad,              // class EF/02/01, no IAD at all
        IadAfterZeroLength, // class EF/02/01, a descriptor of length 0 before the audio IAD
        ClassZero,          // class 0 with the same audio IAD of protocol 0x20
    };

    struct Options {
        Variant variant = Variant::AudioClass2;
        bool highSpeed = true;
        std::uint8_t configurationAttributes = 0x40; // self powered
    };

    static SimUsbDescriptors descriptors(std::uint16_t productId, const Options& options);

    // Bytes of each IN packet the model gives (at most the maximum packet).
    void setInPacketLength(std::uint16_t length) { m_inPacketLength = length; }

    bool control(const WDF_USB_CONTROL_SETUP_PACKET& setup, std::vector<std::uint8_t>& data) override;
    void attached(SimUsbDevice* device) override;
    void interfaceSet(std::uint8_t interfaceNumber, std::uint8_t alternate) override;
    void configurationSet(std::uint8_t value) override;
    std::size_t isoIn(std::uint8_t endpoint, std::uint64_t frame, std::uint8_t* data,
                      std::size_t maxLength) override;
    void isoOut(std::uint8_t endpoint, std::uint64_t frame, const std::uint8_t* data,
                std::size_t length) override;
    void bulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) override;

    std::uint64_t isoOutBytes() const { return m_isoOutBytes.load(); }
    std::uint32_t sampleRate() const { return m_sampleRate.load(); }

private:
    std::mutex m_mutex;
    SimUsbDevice* m_device = nullptr;
    std::uint8_t m_outSetting = 0;
    std::uint8_t m_inSetting = 0;
    std::atomic<std::uint16_t> m_inPacketLength{kIsoMaxPacket};
    std::atomic<std::uint64_t> m_isoOutBytes{0};
    std::atomic<std::uint32_t> m_sampleRate{48000};
};
