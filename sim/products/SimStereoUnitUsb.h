#pragma once
// The audio side the two-channel products share: one isochronous OUT and one isochronous IN
// endpoint, each streaming on one setting of its interface (1 unless the product says), 2 channels of 24-bit
// samples in 3- or 4-byte slots at 48 kHz. Each IN packet carries the next count of a repeating pattern of
// frames; IN samples are per-channel sequences (the channel in the top 3 bits, the frame count below). The
// OUT checker decodes every packet per channel.
//
// As a strict peer it counts as protocol errors streaming outside that setting, and as malformed OUT
// packets those that are not whole frames, longer than the endpoint's maximum packet, or (4-byte
// slots) whose slot byte 0 is not 0. A product adds what its own unit checks.

#include "sim/usb/SimUsbModel.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class SimStereoUnitUsb : public SimUsbModel {
public:
    static constexpr std::uint32_t kChannels = 2;
    static constexpr std::uint32_t kSampleRate = 48000;
    // The byte 4-byte IN slots carry below the sample; the host ignores it.
    static constexpr std::uint8_t kInSlotFill = 0xA5;

    struct Stream {
        std::uint8_t outEndpoint;
        std::uint8_t outInterface;
        std::uint8_t inEndpoint;
        std::uint8_t inInterface;
        std::uint16_t maxPacket;
        std::uint32_t slotBytes;
        std::uint8_t interfaces;
        // The setting both endpoints stream on; 0 stands for 1.
        std::uint8_t streamingSetting;
    };

    explicit SimStereoUnitUsb(const Stream& stream);

    static std::uint32_t sequenceSample(std::uint32_t channel, std::uint64_t frame) {
        return (channel << 21) | static_cast<std::uint32_t>(frame & 0x1FFFFF);
    }
    std::uint32_t frameBytes() const { return kChannels * m_stream.slotBytes; }
    std::uint8_t streamingSetting() const {
        return m_stream.streamingSetting != 0 ? m_stream.streamingSetting : 1;
    }

    // Frames per IN packet, repeating.
    void setFramePattern(const std::vector<std::uint8_t>& pattern);
    // The next IN packet carries `frames` frames.
    void injectInFrames(std::uint8_t frames);
    void keepOutSamples(bool on);
    void configurationSet(std::uint8_t value) override;
    void interfaceSet(std::uint8_t interfaceNumber, std::uint8_t alternate) override;
    std::size_t isoIn(std::uint8_t endpoint, std::uint64_t frame, std::uint8_t* data,
                      std::size_t maxLength) override;
    void isoOut(std::uint8_t endpoint, std::uint64_t frame, const std::uint8_t* data,
                std::size_t length) override;

    std::uint8_t alternateSetting(std::uint8_t interfaceNumber);
    std::vector<std::uint32_t> outSamples(std::uint32_t channel);
    std::uint64_t inFrames();
    std::uint64_t outFrames();
    std::uint64_t outPackets();
    // OUT packets by length.
    std::vector<std::uint32_t> outPacketLengths();
    std::uint64_t malformedOutPackets();

protected:
    // Whether the unit streams now; the base asks before each iso packet, under its lock.
    virtual bool readyToStream() { return true; }
    std::mutex m_mutex;

private:
    Stream m_stream;
    std::uint8_t m_settings[8] = {};
    std::vector<std::uint8_t> m_pattern{6};
    std::size_t m_patternIndex = 0;
    std::uint8_t m_injected = 0;
    bool m_keepOut = false;
    std::vector<std::uint32_t> m_out[kChannels];
    std::vector<std::uint32_t> m_outLengths;
    std::uint64_t m_inFrames = 0;
    std::uint64_t m_outFrames = 0;
    std::uint64_t m_outPackets = 0;
    std::uint64_t m_malformed = 0;
};
