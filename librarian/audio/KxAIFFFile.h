#pragma once
// A sound in an AIFF file ("FORM"/"AIFF"): signed PCM of 8, 16 or 32 bits, the name in "NAME".
// The samples are held in host byte order; the rate is kept as the file's 80-bit value.

#include "librarian/audio/KxAudioFile.h"
#include "librarian/audio/internal/KxAudioSamples.h"

#include <cstdint>

class KxAIFFFile : public KxAudioFile {
public:
    // Mono 16-bit at 44100 Hz, no frames, no samples, no name.
    KxAIFFFile();

    const KxString& name() const override { return m_name; }
    std::uint16_t channelCount() const override { return m_channels; }
    // The 80-bit rate rounded to an integer; 0 when it does not fit 32 bits.
    std::uint32_t sampleRate() const override;
    std::uint16_t bitsPerSample() const override { return m_bitsPerSample; }
    int sampleFormat() const override { return KxAudioSampleSigned; }
    std::uint32_t dataSize() const override { return m_samples.size(); }
    const std::uint8_t* data() override { return m_samples.bytes(m_bitsPerSample / 8); }

    void setName(const KxString& name) override { m_name = name; }
    void setChannelCount(std::uint16_t channels) override { m_channels = channels; }
    void setSampleRate(std::uint32_t rate) override;
    void setBitsPerSample(std::uint16_t bits) override { m_bitsPerSample = bits; }
    // The frame count stays as it is.
    void setData(const void* bytes, std::uint32_t length) override { m_samples.assign(bytes, length); }

    std::uint32_t frameCount() const { return m_frameCount; }
    void setFrameCount(std::uint32_t frames) { m_frameCount = frames; }
    // The 10 bytes of the rate as the file holds them (IEEE 754 extended, big-endian).
    const std::uint8_t* sampleRateBytes() const { return m_sampleRate; }

    // "COMM", "NAME" when the sound has a name, then "SSND".
    KxErr write(IKxFile* file) override;
    KxErr read(IKxFile* file, bool loadNow, const KxString& defaultName) override;

private:
    std::uint16_t m_channels = 1;
    std::uint32_t m_frameCount = 0;
    std::uint16_t m_bitsPerSample = 16;
    std::uint8_t m_sampleRate[10] = {};
    KxAudioSamples m_samples;
    KxString m_name;
};

// Whether the file begins with a "FORM" container of form type "AIFF"; the file is left at 0.
bool KxIsAIFFFile(IKxFile* file);
