/*
 * Simulates the streaming side of a USB audio device: isoIn fills packets with a numbered sample
 * sequence, and isoOut checks, counts and optionally keeps what the host sends. Both work only
 * while interfaceSet has put their interface in the streaming setting and readyToStream agrees;
 * otherwise they report a protocol error. Settings, counters and samples are shared under m_mutex,
 * so they can be read while packets are moving.
 */
#include "sim/products/SimStereoUnitUsb.h"

#include <algorithm>

SimStereoUnitUsb::SimStereoUnitUsb(const Stream& stream) : m_stream(stream) {}

void SimStereoUnitUsb::setFramePattern(const std::vector<std::uint8_t>& pattern) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty pattern is ignored, because isoIn indexes it and divides by its size.
    if (!pattern.empty()) {
        m_pattern = pattern;
        m_patternIndex = 0;
    }
}

// Overrides the frame count of the next IN packet only; 0 means no override, so it cannot ask for
// an empty packet.
void SimStereoUnitUsb::injectInFrames(std::uint8_t frames) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_injected = frames;
}

void SimStereoUnitUsb::keepOutSamples(bool on) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keepOut = on;
}

void SimStereoUnitUsb::configurationSet(std::uint8_t) {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fill(std::begin(m_settings), std::end(m_settings), 0);
}

void SimStereoUnitUsb::interfaceSet(std::uint8_t interfaceNumber, std::uint8_t alternate) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (interfaceNumber < sizeof(m_settings)) {
        m_settings[interfaceNumber] = alternate;
    }
}

std::size_t SimStereoUnitUsb::isoIn(std::uint8_t endpoint, std::uint64_t, std::uint8_t* data,
                                    std::size_t maxLength) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (endpoint != m_stream.inEndpoint || m_settings[m_stream.inInterface] != streamingSetting() ||
        !readyToStream()) {
        protocolError("isochronous IN outside the streaming setting");
        return 0;
    }
    std::size_t frames = m_pattern[m_patternIndex];
    // The pattern also moves on when a count is injected. With {5, 6, 6} and 9 injected for the
    // second packet, the packets hold 5, 9, 6, 5 frames if they fit.
    m_patternIndex = (m_patternIndex + 1) % m_pattern.size();
    if (m_injected != 0) {
        frames = m_injected;
        m_injected = 0;
    }
    const std::uint32_t bytes = frameBytes();
    // Whole frames only: 50 bytes at 8 a frame allow 6.
    frames = std::min(frames, std::min<std::size_t>(maxLength, m_stream.maxPacket) / bytes);
    for (std::size_t f = 0; f < frames; ++f) {
        std::uint8_t* at = data + f * bytes;
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            // m_inFrames runs on across packets, so the sequence has no break at a packet's edge.
            const std::uint32_t sample = sequenceSample(c, m_inFrames);
            std::uint8_t* slot = at + c * m_stream.slotBytes;
            if (m_stream.slotBytes == 4) {
                *slot++ = kInSlotFill;
            }
            slot[0] = static_cast<std::uint8_t>(sample);
            slot[1] = static_cast<std::uint8_t>(sample >> 8);
            slot[2] = static_cast<std::uint8_t>(sample >> 16);
        }
        ++m_inFrames;
    }
    return frames * bytes;
}

void SimStereoUnitUsb::isoOut(std::uint8_t endpoint, std::uint64_t, const std::uint8_t* data,
                              std::size_t length) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (endpoint != m_stream.outEndpoint || m_settings[m_stream.outInterface] != streamingSetting() ||
        !readyToStream()) {
        protocolError("isochronous OUT outside the streaming setting");
        return;
    }
    ++m_outPackets;
    m_outLengths.push_back(static_cast<std::uint32_t>(length));
    const std::uint32_t bytes = frameBytes();
    // A malformed packet still has its whole frames taken: 20 bytes at 8 a frame give 2 frames,
    // and the odd 4 bytes are dropped.
    bool malformed = length % bytes != 0 || length > m_stream.maxPacket;
    const std::size_t frames = std::min<std::size_t>(length, m_stream.maxPacket) / bytes;
    for (std::size_t f = 0; f < frames; ++f) {
        const std::uint8_t* at = data + f * bytes;
        for (std::uint32_t c = 0; c < kChannels; ++c) {
            const std::uint8_t* slot = at + c * m_stream.slotBytes;
            if (m_stream.slotBytes == 4) {
                // A 4-byte slot carries its 24-bit sample in the upper three bytes, and the lowest
                // must be 0.
                malformed = malformed || *slot != 0;
                ++slot;
            }
            if (m_keepOut) {
                m_out[c].push_back(static_cast<std::uint32_t>(slot[0] | slot[1] << 8 | slot[2] << 16));
            }
        }
        ++m_outFrames;
    }
    // Counted once per packet, however many slots were wrong.
    if (malformed) {
        ++m_malformed;
    }
}

std::uint8_t SimStereoUnitUsb::alternateSetting(std::uint8_t interfaceNumber) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return interfaceNumber < sizeof(m_settings) ? m_settings[interfaceNumber] : 0;
}

// Returns a copy of what came while keepOutSamples was on, and nothing for an unknown channel.
std::vector<std::uint32_t> SimStereoUnitUsb::outSamples(std::uint32_t channel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return channel < kChannels ? m_out[channel] : std::vector<std::uint32_t>();
}

std::uint64_t SimStereoUnitUsb::inFrames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_inFrames;
}

std::uint64_t SimStereoUnitUsb::outFrames() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outFrames;
}

std::uint64_t SimStereoUnitUsb::outPackets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outPackets;
}

std::vector<std::uint32_t> SimStereoUnitUsb::outPacketLengths() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_outLengths;
}

std::uint64_t SimStereoUnitUsb::malformedOutPackets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_malformed;
}
